// File helpers shared by the readers of text and binary files.
#include "base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// A descriptor opened with O_NONBLOCK, kept when it is a regular file (what
// was looked at before the open may have been replaced since) and closed
// otherwise. I/O on a regular file never blocks anyway; the flag is cleared
// so that the descriptor is exactly what a plain open would have given.
static int regular_or_closed(int fd)
{
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_regular_for_reading(const std::string& path, int extra_flags)
{
    // Looked at before opening, too: opening a FIFO, even without waiting,
    // would let a writer waiting at its other end go on to a broken pipe.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return regular_or_closed(::open(path.c_str(), O_RDONLY | O_NONBLOCK | extra_flags));
}

int open_regular_for_writing(const std::string& path, int flags, mode_t mode)
{
    // Looked at before opening, as for reading: opening a FIFO, even without
    // waiting, would let a reader waiting at its other end go on and read
    // nothing. A missing file is for O_CREAT to make.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    return regular_or_closed(::open(path.c_str(), flags | O_NONBLOCK, mode));
}

// The stream of an opened descriptor (closed when no stream can be had).
static unique_file stream_of(int fd, const char* mode)
{
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f)
        ::close(fd);
    return unique_file(f);
}

unique_file open_file(const std::string& path, const char* mode)
{
    const bool cloexec = std::strchr(mode, 'e') != nullptr;
    if (mode[0] != 'r' || std::strchr(mode, '+')) {
        const bool update = std::strchr(mode, '+') != nullptr;
        int flags = update ? O_RDWR : O_WRONLY;
        if (mode[0] == 'w')
            flags |= O_CREAT | O_TRUNC;
        else if (mode[0] == 'a')
            flags |= O_CREAT | O_APPEND;
        else if (mode[0] != 'r') {
            errno = EINVAL;
            return nullptr;
        }
        if (std::strchr(mode, 'x'))
            flags |= O_EXCL;
        if (cloexec)
            flags |= O_CLOEXEC;
        return stream_of(open_regular_for_writing(path, flags), mode);
    }
    return stream_of(open_regular_for_reading(path, cloexec ? O_CLOEXEC : 0), mode);
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool process_has_ended(pid_t pid)
{
    if (pid == ::getpid())
        return false;
    if (::kill(pid, 0) == -1)
        return errno == ESRCH;
    // It runs, or has ended and waits for its parent. The state follows the
    // command name, which is in parentheses and may itself hold ") ", so it
    // is read after the last ')'.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string stat(buf, static_cast<size_t>(n));
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return false;
    const char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

static file_removal_hook removal_hook;

void set_file_removal_hook(file_removal_hook hook)
{
    removal_hook = std::move(hook);
}

file_removal_hook installed_file_removal_hook()
{
    return removal_hook;
}

bool delete_file(const std::string& path)
{
    if (!removal_hook)
        return ::unlink(path.c_str()) == 0;
    if (!removal_hook(path))
        return false;
    // Where a filing keeps the earlier file by a rename (no hard links), it
    // is gone from its name already.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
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

static file_write_hook write_hook;

void set_file_write_hook(file_write_hook hook)
{
    write_hook = std::move(hook);
}

file_write_hook installed_file_write_hook()
{
    return write_hook;
}

bool before_file_write(const std::string& path)
{
    return !write_hook || write_hook(path);
}

file_identity identify_file(const std::string& path)
{
    file_identity id;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.numbered_anew = numbers_files_anew(path);
    return id;
}

bool same_identity(const file_identity& a, const file_identity& b)
{
    if (!a.exists || !b.exists)
        return a.exists == b.exists;
    const bool inodes_tell = !(a.numbered_anew && b.numbered_anew);
    return a.device == b.device && (!inodes_tell || a.inode == b.inode) && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

bool numbers_files_anew(const std::string& path)
{
    constexpr unsigned long msdos_magic = 0x4d44, exfat_magic = 0x2011bab0, fuse_magic = 0x65735546;
    struct statfs fs;
    if (::statfs(path.empty() ? "." : path.c_str(), &fs) != 0)
        return false;
    const unsigned long type = static_cast<unsigned long>(fs.f_type);
    return type == msdos_magic || type == exfat_magic || type == fuse_magic;
}
