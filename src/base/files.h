// Small owners of C files and descriptors, so that every open file is closed
// on every path out of a function.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

struct file_closer {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

inline unique_file open_file(const std::string& path, const char* mode)
{
    return unique_file(std::fopen(path.c_str(), mode));
}

bool file_exists(const std::string& path);

// Delete a file; true when it is gone. Never a directory: remove() would take
// an empty directory as well, and a path that has gone wrong (a cut-short
// user directory) must not cost the user a folder.
bool delete_file(const std::string& path);
bool directory_exists(const std::string& path);

// Read a whole line (without "\n" or "\r\n"); false at end of file.
bool read_text_line(FILE* f, std::string& line);

// Called before a file is created or replaced whole (replacement_file) or
// appended to (append_whole), with the file's path: the program installs
// one that holds the user-directory lock for writes there. False stops the
// write, which then fails like any other. None is installed by default.
using file_write_hook = bool (*)(const std::string& path);
void set_file_write_hook(file_write_hook hook);
bool before_file_write(const std::string& path);
