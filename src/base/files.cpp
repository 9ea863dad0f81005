// File helpers shared by the readers of text and binary files.
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool delete_file(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool directory_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_text_line(FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

static file_write_hook write_hook = nullptr;

void set_file_write_hook(file_write_hook hook)
{
    write_hook = hook;
}

bool before_file_write(const std::string& path)
{
    return !write_hook || write_hook(path);
}
