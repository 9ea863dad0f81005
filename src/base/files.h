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

// A descriptor of `path` opened for reading (O_RDONLY with `extra_flags`,
// e.g. O_CLOEXEC) only when it is a regular file, directly or through a
// link; -1 otherwise. The open does not block (a FIFO waits for a writer
// there), and the type is checked on the open descriptor, so an entry swapped
// in between is caught; a device such as /dev/zero, a FIFO or a directory is
// refused as a file that cannot be read.
int open_regular_for_reading(const std::string& path, int extra_flags = 0);

// fopen, except that a read-only mode ("r", "rb", "re", ...) opens only a
// regular file, through open_regular_for_reading: every reader of a user's
// file then takes a FIFO or a device for a file it cannot read instead of
// hanging on it. Write, append and update modes are plain fopen.
unique_file open_file(const std::string& path, const char* mode);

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
