// Small owners of C files and descriptors, so that every open file is closed
// on every path out of a function.
#pragma once

#include <functional>

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A descriptor of `path` opened with `flags` (O_WRONLY or O_RDWR, with any
// of O_CREAT, O_TRUNC, O_APPEND, O_EXCL, O_CLOEXEC) only when it is a regular
// file, directly or through a link, or is missing and O_CREAT makes it; -1
// otherwise, with errno EINVAL for an entry of another kind. As for reading,
// the open does not block (a FIFO without a reader would wait there for
// good) and the type is checked before and on the open descriptor, which is
// then left blocking as a plain open gives it.
int open_regular_for_writing(const std::string& path, int flags, mode_t mode = 0666);

// Symbolic links that a write follows. In a directory that other users may
// write to, one of them may put a link at the name of a file that the
// program writes in place, leading to a file of this user's elsewhere. So a
// write follows a link only when its owner is the user who runs the program
// or root, and so does every link further on the way to the file (as the
// kernel's protected_symlinks judges a link in a sticky directory, here in
// any), and every link at a folder that a link's text goes through; the
// folders of the path itself, the program's own, are not looked at.
bool trusted_link_owner(uid_t owner);

// Where the links at `path` lead.
struct link_walk {
    std::string file;           // the path they end at (`path` itself when it is no link)
    bool through_link = false;  // `path` is a symbolic link
    bool refused = false;       // a link of another user stands on the way:
    bool refused_at_name = false;  // `path` itself
    uid_t refused_owner = 0;       // its owner
    // Each link followed, in order: its device and inode (a link is never
    // changed in place, so the same inode is the same link).
    std::vector<std::pair<dev_t, ino_t>> links;
};
// The links at `path` followed while each is trusted (at most 40, as the
// kernel follows), and so is each link at a folder that a link's text goes
// through. A name missing at the end is no error: `file` names where a file
// would be made. False with errno EACCES and `refused` set at a link of
// another user, ELOOP past 40 links, or the error of a look that failed
// otherwise.
bool walk_trusted_links(const std::string& path, link_walk& walk);

// open(2) of `path` with `flags` and `mode`, following only trusted links
// and checked on the descriptor: a name that is no link is opened with
// O_NOFOLLOW (a link swapped in makes the open fail, ELOOP); through a link,
// the file the links lead to is opened with O_NOFOLLOW, and after the open
// the links at `path` must still be the same trusted ones and lead to the
// very file of the descriptor (a link swapped in between is caught). -1
// otherwise, with errno (EACCES for a link of another user, ESTALE for a
// change meanwhile).
int open_through_trusted_links(const std::string& path, int flags, mode_t mode = 0666);

// open_regular_for_writing through open_through_trusted_links: for the
// files that the program writes in place in the user directory.
int open_regular_through_trusted_links(const std::string& path, int flags, mode_t mode = 0666);

// The user name of `uid`, or its number where it has none.
std::string account_name(uid_t uid);

// fopen, except that only a regular file is opened: a read-only mode ("r",
// "rb", "re", ...) through open_regular_for_reading, a write, append or
// update mode ("w", "a", "r+", "w+", "a+", with 'b', 'e' or 'x') through
// open_regular_for_writing, creating a missing file with mode 0666 less the
// umask as fopen does. Every reader and writer of a user's file then takes a
// FIFO or a device for a file it cannot open instead of hanging on it.
unique_file open_file(const std::string& path, const char* mode);

bool file_exists(const std::string& path);

// A file as a later look compares it: missing, or its device, inode, size
// and modification time, so that a file replaced or rewritten meanwhile
// (by another instance) is told from the one seen.
struct file_identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    // On a file system that numbers its files anew once they drop out of
    // the kernel's cache (numbers_files_anew), the inode names nothing a
    // moment later, and the size and time tell alone.
    bool numbered_anew = false;
};
file_identity identify_file(const std::string& path);
// Both missing, or the same device, inode, size and time (the inode left
// out where the file system numbers its files anew).
bool same_identity(const file_identity& a, const file_identity& b);
// Whether the file system of `path` (a file or a directory) numbers its
// files anew once they drop out of the kernel's cache or the medium is
// mounted again: the FAT family (vfat, exFAT, in the kernel or through
// FUSE) and FUSE file systems at large.
bool numbers_files_anew(const std::string& path);

// Whether the process `pid` has ended: no such process, or one that has
// ended and waits to be reaped (a zombie, state Z or X in /proc/<pid>/stat),
// which writes nothing more. Never this process. A pid reused by another
// program counts as running.
bool process_has_ended(pid_t pid);

// Delete a file; true when it is gone. Never a directory: remove() would take
// an empty directory as well, and a path that has gone wrong (a cut-short
// user directory) must not cost the user a folder. The removal hook is
// asked first; a file that it moved away already (kept under another name)
// counts as gone.
bool delete_file(const std::string& path);
// Delete the file `name` of the folder open as `dir_fd` (a work folder of
// the program's own, opened once so that no link swapped in for it is
// followed); no hook is asked: nothing there is a file of the user's.
bool delete_file_at(int dir_fd, const std::string& name);
bool directory_exists(const std::string& path);

// Read a whole line (without "\n" or "\r\n"); false at end of file.
bool read_text_line(FILE* f, std::string& line);

// Called before a file is created or replaced whole (replacement_file) or
// appended to (append_whole), with the file's path: the program installs
// one that holds the user-directory lock for writes there. False stops the
// write, which then fails like any other. None is installed by default.
using file_write_hook = std::function<bool(const std::string& path)>;
void set_file_write_hook(file_write_hook hook);
// The hook in force (empty when none), for one that wraps it.
file_write_hook installed_file_write_hook();
bool before_file_write(const std::string& path);

// Called by delete_file before it removes a file, with the file's path: the
// interactive program installs one that makes the removal of a file of the
// user's part of the procedure's filing, so that a rollback puts it back,
// and a child of the program one that refuses it (its parent files what it
// leaves). False keeps the file: the removal then fails, with errno set.
// None is installed by default.
using file_removal_hook = std::function<bool(const std::string& path)>;
void set_file_removal_hook(file_removal_hook hook);
// The hook in force (empty when none), for one that wraps it.
file_removal_hook installed_file_removal_hook();
