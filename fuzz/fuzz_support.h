// Small helpers the fuzz targets share: a private user directory on a
// memory-backed file system, whole-file writes and reads, and the comparison
// of two generators. Header only; every target is one program.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "des/des.h"

namespace fuzz {

inline std::string& work_dir_storage()
{
    static std::string dir;
    return dir;
}

// Every file of the directory, then the directory itself (subdirectories one
// level deep, as the reduction's TmpData, are emptied and removed too).
inline void remove_tree(const std::string& dir)
{
    if (DIR* d = opendir(dir.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
        for (const std::string& name : names) {
            std::string path = dir + "/" + name;
            if (unlink(path.c_str()) != 0)
                remove_tree(path);
        }
    }
    rmdir(dir.c_str());
}

// A file, or a folder with what it holds.
inline void remove_path(const std::string& path)
{
    if (unlink(path.c_str()) != 0)
        remove_tree(path);
}

inline void remove_work_dir() { remove_tree(work_dir_storage()); }

// A fresh directory under /dev/shm (or /tmp), removed at exit; no trailing '/'.
inline const std::string& make_work_dir(const char* tag)
{
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string text = base + "/kav_" + tag + "_XXXXXX";
    std::vector<char> templ(text.begin(), text.end());
    templ.push_back(0);
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    work_dir_storage() = templ.data();
    std::atexit(remove_work_dir);
    return work_dir_storage();
}

inline void write_file(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    if (std::fclose(f) != 0)
        std::abort();
}

inline void write_file(const std::string& path, const std::string& text)
{
    write_file(path, text.data(), text.size());
}

// The whole file; "" when it cannot be read.
inline std::string read_file(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Same states, marking, outputs and transitions (in order).
inline bool same_des(const des& a, const des& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i].flags & STATE_MARKED) != (b[i].flags & STATE_MARKED))
            return false;
        if (vocal_of(a[i]) != vocal_of(b[i]))
            return false;
        const auto& x = a[i].transitions;
        const auto& y = b[i].transitions;
        if (x.size() != y.size())
            return false;
        for (size_t j = 0; j < x.size(); ++j)
            if (!transition_equal(x[j], y[j]))
                return false;
    }
    return true;
}

// A failed property: say which, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
