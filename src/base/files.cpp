// File helpers shared by the readers of text and binary files.
#include "base/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

bool trusted_link_owner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

// The text of the link at `path` (`size`: its length as lstat gives it,
// 0 where the file system gives none); false with errno when it cannot be
// read.
static bool link_text(const std::string& path, off_t size, std::string& text)
{
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 255) + 1);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buf.size()) {
            text.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);  // longer than lstat said: made anew meanwhile
    }
}

static bool walk_links(const std::string& path, link_walk& walk, int& budget);

// The folders that a link's text `target` names on its way, read from the
// link's folder `from` ("" or ending in '/'): the kernel follows each that
// is a link, so each must be trusted as the link is, and so must the links
// that it leads through. False, with `walk` refused, at another user's.
static bool folders_trusted(const std::string& from, const std::string& target, link_walk& walk, int& budget)
{
    std::string at = target[0] == '/' ? "/" : from;
    size_t begin = 0;
    for (;;) {
        const size_t end = target.find('/', begin);
        if (end == std::string::npos)
            return true;  // the last name is the next hop's own
        const std::string part = target.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty())
                at += part + "/";
            continue;
        }
        at += part;
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            link_walk folder;
            if (!walk_links(at, folder, budget) && folder.refused) {
                walk.refused = true;
                walk.refused_owner = folder.refused_owner;
                walk.file = folder.file;
                errno = EACCES;
                return false;
            }
        }
        at += "/";
    }
}

bool walk_trusted_links(const std::string& path, link_walk& walk)
{
    int budget = 40;  // links looked at in all, as the kernel follows at most
    return walk_links(path, walk, budget);
}

static bool walk_links(const std::string& path, link_walk& walk, int& budget)
{
    walk = link_walk();
    std::string at = path;
    for (int hop = 0;; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            walk.file = at;
            return errno == ENOENT;  // where a file would be made
        }
        if (!S_ISLNK(st.st_mode)) {
            walk.file = at;
            return true;
        }
        walk.through_link = true;
        if (!trusted_link_owner(st.st_uid)) {
            walk.refused = true;
            walk.refused_at_name = hop == 0;
            walk.refused_owner = st.st_uid;
            walk.file = at;
            errno = EACCES;
            return false;
        }
        if (budget <= 0) {
            errno = ELOOP;
            return false;
        }
        --budget;
        std::string target;
        if (!link_text(at, st.st_size, target))
            return false;
        if (target.empty()) {
            errno = ENOENT;
            return false;
        }
        walk.links.push_back({st.st_dev, st.st_ino});
        // A relative target is taken from the link's own directory.
        const size_t slash = at.rfind('/');
        const std::string from = slash == std::string::npos ? "" : at.substr(0, slash + 1);
        if (!folders_trusted(from, target, walk, budget))
            return false;
        at = target[0] == '/' ? target : from + target;
    }
}

// open_through_trusted_links with the links at `path` walked already.
static int open_walked(const std::string& path, const link_walk& walk, int flags, mode_t mode)
{
    const int fd = ::open(walk.file.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0 || !walk.through_link)
        return fd;
    // After the open the links at `path` are looked at again: the same
    // links (none swapped in, all still trusted) leading to the file opened.
    link_walk again;
    struct stat opened, now;
    const bool same = walk_trusted_links(path, again) && again.links == walk.links &&
                      again.file == walk.file && ::fstat(fd, &opened) == 0 &&
                      ::stat(path.c_str(), &now) == 0 && opened.st_dev == now.st_dev &&
                      opened.st_ino == now.st_ino;
    if (same)
        return fd;
    ::close(fd);
    errno = again.refused ? EACCES : ESTALE;
    return -1;
}

int open_through_trusted_links(const std::string& path, int flags, mode_t mode)
{
    link_walk walk;
    return walk_trusted_links(path, walk) ? open_walked(path, walk, flags, mode) : -1;
}

int open_regular_through_trusted_links(const std::string& path, int flags, mode_t mode)
{
    // Looked at before opening, as open_regular_for_writing does.
    link_walk walk;
    if (!walk_trusted_links(path, walk))
        return -1;
    struct stat st;
    if (::lstat(walk.file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    return regular_or_closed(open_walked(path, walk, flags | O_NONBLOCK, mode));
}

std::string account_name(uid_t uid)
{
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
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

bool delete_file_at(int dir_fd, const std::string& name)
{
    return dir_fd >= 0 && ::unlinkat(dir_fd, name.c_str(), 0) == 0;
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
