// Temporary file plus rename, so that a file is replaced whole or not at all.
#include "base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/files.h"

namespace {
rename_hook rename_hook_in_force;

// What the fault injection does at one point (see the header).
enum class fault_action { none, fail, kill };
fault_action injected_action(fault_site site, const std::string& path);

// The directory's entries written to the disk (its new names durable).
void sync_directory(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

#ifndef NDEBUG
// The files this process synced and has not renamed into place since:
// (device, inode). A file leaves it at its rename's check, so that it
// stays small and an inode number that a later file reuses is not taken
// for that file's sync.
std::set<std::pair<dev_t, ino_t>>& synced_files()
{
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}
// The same files by device, size and modification time: a FUSE file system
// (exfat-fuse) numbers a file anew once the kernel drops it from its cache,
// so that a file synced a moment ago may show another inode at its rename.
std::set<std::tuple<dev_t, off_t, time_t, long>>& synced_stamps()
{
    static std::set<std::tuple<dev_t, off_t, time_t, long>> stamps;
    return stamps;
}
std::tuple<dev_t, off_t, time_t, long> stamp_of(const struct stat& st)
{
    return {st.st_dev, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Abort, as a failed assert does, when a source of `moves` that exists was
// not synced by this process.
void check_sources_synced(const std::vector<file_move>& moves)
{
    for (const file_move& m : moves) {
        struct stat st;
        if (::lstat(m.source.c_str(), &st) != 0)
            continue;  // nothing to rename: the rename fails on its own
        if (synced_files().erase({st.st_dev, st.st_ino}) != 0) {
            synced_stamps().erase(stamp_of(st));
            continue;
        }
        if (synced_stamps().erase(stamp_of(st)) != 0)
            continue;
        const std::string message = "kav: " + m.source + " is renamed into place as " + m.target +
                                    " without having been synced\n";
        if (::write(STDERR_FILENO, message.data(), message.size()) < 0) {
            // Aborting all the same.
        }
        std::abort();
    }
}
#endif
}  // namespace

bool sync_file(int fd)
{
    if (::fsync(fd) != 0)
        return false;
#ifndef NDEBUG
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        synced_files().insert({st.st_dev, st.st_ino});
        synced_stamps().insert(stamp_of(st));
    }
#endif
    return true;
}

bool sync_file_at(const std::string& path)
{
    // Only a regular file of that name: what a rename would move, and
    // never a wait on a FIFO.
    const int fd = open_regular_for_reading(path, O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = sync_file(fd);
    return ::close(fd) == 0 && ok;
}

namespace {

// The directory of `path` ("." for a bare name) and its last component.
void split_path(const std::string& path, std::string& dir, std::string& base)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

}  // namespace

void sync_directory_of_file(const std::string& path)
{
    std::string dir, base;
    split_path(path, dir, base);
    sync_directory(dir);
}

void set_rename_hook(rename_hook hook)
{
    rename_hook_in_force = std::move(hook);
}

rename_hook installed_rename_hook()
{
    return rename_hook_in_force;
}

bool before_renames(const std::vector<file_move>& moves, bool* journaled)
{
#ifndef NDEBUG
    check_sources_synced(moves);
#endif
    bool in_record = false;
    const bool ok = !rename_hook_in_force || rename_hook_in_force(moves, in_record);
    if (journaled)
        *journaled = ok && in_record;
    return ok;
}

namespace {
earlier_files_keeper installed_keeper;
}  // namespace

void set_earlier_files_keeper(earlier_files_keeper keeper)
{
    installed_keeper = keeper;
}

bool keep_earlier_files(const std::vector<file_move>& moves, std::string& failed_target)
{
    failed_target.clear();
    return moves.size() < 2 || !installed_keeper.keep || installed_keeper.keep(moves, failed_target);
}

void end_kept_step(bool done)
{
    if (installed_keeper.end)
        installed_keeper.end(done);
}

// Temporary names: "." BASE ".tmp" PID "-" SIX, where BASE is the target's
// name (its first MAX_TEMPORARY_BASE bytes), PID the writer's process id in
// decimal and SIX the six letters or digits that mkstemp picks. The dot
// hides them from ls; the pid tells whether the writer still runs. The SIX
// of a kept copy of an earlier file (keep_earlier_file, fresh_kept_name)
// begin with KEPT_LETTER, those of every other temporary never: a kept
// copy that is its file's only name may be the last copy of a user's
// earlier file (its record given up by the user), so no sweep removes it.
namespace {

constexpr char TEMPORARY_MARK[] = ".tmp";
constexpr size_t TEMPORARY_MARK_LENGTH = sizeof TEMPORARY_MARK - 1;
constexpr size_t TEMPORARY_RANDOM_LENGTH = 6;
constexpr size_t MAX_PID_DIGITS = 10;
// The longest name still leaves room for the dot, the mark, ten digits, the
// dash and the six letters within NAME_MAX.
constexpr size_t MAX_TEMPORARY_BASE =
    NAME_MAX - 1 - TEMPORARY_MARK_LENGTH - MAX_PID_DIGITS - 1 - TEMPORARY_RANDOM_LENGTH;

constexpr char KEPT_LETTER = 'K';

std::string temporary_base(const std::string& target_base)
{
    return target_base.substr(0, MAX_TEMPORARY_BASE);
}

bool kept_form(const std::string& name)
{
    return name.size() > TEMPORARY_RANDOM_LENGTH && name[name.size() - TEMPORARY_RANDOM_LENGTH] == KEPT_LETTER;
}

// A file made at a fresh name in the form of this process's replacement
// temporary of `target`, a kept copy's form where `kept` and never where
// not: its descriptor, its path in `made`; -1 with errno when none can be
// had.
int make_temporary(const std::string& target, bool kept, std::string& made)
{
    std::string dir, base;
    split_path(target, dir, base);
    const std::string name = target.substr(0, target.size() - base.size()) + "." + temporary_base(base) +
                             TEMPORARY_MARK + std::to_string(::getpid()) + "-XXXXXX";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::vector<char> templ(name.begin(), name.end());
        templ.push_back('\0');
        const int fd = ::mkstemp(templ.data());
        if (fd < 0)
            return -1;
        const std::string got = templ.data();
        if (kept_form(got) == kept) {
            made = got;
            return fd;
        }
        ::close(fd);
        ::unlink(got.c_str());
        if (!kept)
            continue;
        std::string marked = got;
        marked[marked.size() - TEMPORARY_RANDOM_LENGTH] = KEPT_LETTER;
        const int marked_fd = ::open(marked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (marked_fd >= 0) {
            made = marked;
            return marked_fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Whether the temporary `name` of `dir` is a kept copy that is its file's
// only name: never swept.
bool only_name_of_kept_copy(const std::string& dir, const std::string& name)
{
    struct stat st;
    return kept_form(name) && ::lstat((dir + "/" + name).c_str(), &st) == 0 && st.st_nlink <= 1;
}

// The base and writer of a temporary name; false for any other name.
bool parse_temporary(const std::string& name, std::string& base, pid_t& pid)
{
    const size_t n = name.size();
    if (n < 1 + 1 + TEMPORARY_MARK_LENGTH + 1 + 1 + TEMPORARY_RANDOM_LENGTH || name[0] != '.')
        return false;
    const size_t dash = n - TEMPORARY_RANDOM_LENGTH - 1;
    if (name[dash] != '-')
        return false;
    for (size_t i = dash + 1; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    size_t digits = dash;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == dash || dash - digits > MAX_PID_DIGITS || digits < 1 + 1 + TEMPORARY_MARK_LENGTH ||
        name.compare(digits - TEMPORARY_MARK_LENGTH, TEMPORARY_MARK_LENGTH, TEMPORARY_MARK) != 0)
        return false;
    long long value = std::strtoll(name.c_str() + digits, nullptr, 10);
    if (value <= 0 || value > INT_MAX)
        return false;
    pid = static_cast<pid_t>(value);
    base = name.substr(1, digits - TEMPORARY_MARK_LENGTH - 1);
    return true;
}

sweep_guard installed_sweep_guard = nullptr;

// Remove the temporaries in `dir` of the target base `base` (or, when it is
// empty, of every target) whose writer `gone` says is gone, never one that
// the sweep guard spares. One pass over the directory; the names are
// collected first, so that no entry is unlinked while the directory is read.
void remove_temporaries_in(const std::string& dir, const std::string& base,
                           const std::function<bool(pid_t)>& gone)
{
    std::vector<std::string> dead;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name, found_base;
        pid_t writer = 0;
        if (!base.empty() && (name.size() <= base.size() || name.compare(1, base.size(), base) != 0))
            continue;
        if (parse_temporary(name, found_base, writer) && (base.empty() || found_base == base) &&
            gone(writer) && !only_name_of_kept_copy(dir, name))
            dead.push_back(std::move(name));
    }
    ::closedir(d);
    if (installed_sweep_guard && !dead.empty())
        dead.erase(std::remove_if(dead.begin(), dead.end(),
                                  [&](const std::string& name) {
                                      return installed_sweep_guard(dir, name);
                                  }),
                   dead.end());
    for (const std::string& name : dead)
        ::unlink((dir + "/" + name).c_str());
}

// The temporaries in `dir` of dead writers (see above).
void remove_dead_temporaries_in(const std::string& dir, const std::string& base)
{
    remove_temporaries_in(dir, base, [](pid_t writer) { return process_has_ended(writer); });
}

// Remove the temporaries of `target` left by writers that have ended.
void remove_dead_temporaries(const std::string& target)
{
    std::string dir, target_base;
    split_path(target, dir, target_base);
    remove_dead_temporaries_in(dir, temporary_base(target_base));
}

write_path_map path_map = nullptr;

// The path a write of `path` goes to ("" when refused, errno EPERM).
std::string mapped_write_path(const std::string& path, write_kind kind)
{
    if (!path_map)
        return path;
    std::string target = path_map(path, kind);
    if (target.empty())
        errno = EPERM;
    return target;
}

}  // namespace

void set_write_path_map(write_path_map map)
{
    path_map = map;
}

void remove_writers_temporaries(const std::string& target, long long writer)
{
    std::string dir, target_base;
    split_path(target, dir, target_base);
    remove_temporaries_in(dir, temporary_base(target_base),
                          [writer](pid_t pid) { return pid == writer; });
}

void set_sweep_guard(sweep_guard guard)
{
    installed_sweep_guard = guard;
}

void remove_dead_writers_temporaries(const std::string& dir)
{
    remove_dead_temporaries_in(dir.empty() ? "." : dir, std::string());
}

bool is_replacement_temporary(const std::string& name)
{
    std::string base;
    pid_t pid = 0;
    return parse_temporary(name, base, pid);
}

bool replacement_file::open(const std::string& requested_path)
{
    abandon();
    const std::string path = mapped_write_path(requested_path, write_kind::replace);
    if (path.empty() || !before_file_write(path))
        return false;
    final_path = path;
    if (through_own_link) {
        link_walk walk;
        if (!walk_trusted_links(path, walk))
            return false;
        final_path = walk.file;
    }
    int fd = make_temporary(final_path, false, temp_path);
    if (fd < 0)
        return false;
    // mkstemp creates 0600; give the file the mode that fopen would have given.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream = ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        temp_path.clear();
        return false;
    }
    return true;
}

bool replacement_file::commit()
{
    return finish() && put_in_place();
}

bool replacement_file::finish()
{
    if (!stream)
        return false;
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    if (ok && durable)
        ok = sync_file(::fileno(stream));
    ok = (std::fclose(stream) == 0) && ok;
    stream = nullptr;
    if (ok && injected_write_failure(final_path))
        ok = false;
    if (!ok) {
        ::unlink(temp_path.c_str());
        temp_path.clear();
    }
    return ok;
}

bool replacement_file::put_in_place()
{
    if (stream || temp_path.empty())
        return false;
    bool ok = before_renames({{temp_path, final_path}});
    if (ok)
        ok = !injected_fault(fault_site::rename, final_path) &&
             std::rename(temp_path.c_str(), final_path.c_str()) == 0;
    else
        errno = ENOSPC;
    if (!ok)
        ::unlink(temp_path.c_str());
    temp_path.clear();
    if (ok && durable)
        sync_directory_of_file(final_path);
    if (ok)
        remove_dead_temporaries(final_path);
    return ok;
}

void replacement_file::abandon()
{
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temp_path.empty()) {
        ::unlink(temp_path.c_str());
        temp_path.clear();
    }
}

bool replace_file_with(const std::string& path, const std::function<void(FILE*)>& write)
{
    replacement_file out;
    if (!out.open(path))
        return false;
    write(out.stream);
    return out.commit();
}

bool append_whole(const std::string& requested_path, const std::string& text)
{
    const std::string path = mapped_write_path(requested_path, write_kind::append);
    if (path.empty() || !before_file_write(path))
        return false;
    // Only a regular file is appended to: a FIFO or a device at the path
    // would hang the write or swallow it. A link is followed only when it
    // is this user's or root's: another user's, in a directory that others
    // may write to, would send this user's text to a file of theirs.
    int fd = open_regular_through_trusted_links(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    if (fd < 0)
        return false;
    off_t start = -1;  // where this append began, once a first piece is written
    size_t done = 0;
    // A kill in the middle of the append: half of it is written first.
    const fault_action action = injected_action(fault_site::append, path);
    size_t stop = action == fault_action::kill ? text.size() / 2 : text.size();
    bool ok = action != fault_action::fail;
    if (!ok)
        errno = ENOSPC;
    while (ok && done < stop) {
        ssize_t n = ::write(fd, text.data() + done, stop - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        if (start < 0) {
            // With O_APPEND the offset is the end of what was just written.
            off_t end = ::lseek(fd, 0, SEEK_CUR);
            start = end < 0 ? -1 : end - n;
        }
        done += static_cast<size_t>(n);
        if (done == stop && stop < text.size())
            ::raise(SIGKILL);
    }
    if (!ok && start >= 0 && ::ftruncate(fd, start) != 0) {
        // Nothing more can be done: the error is reported all the same.
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

// ---------------------------------------------------------------------------
// Groups

FILE* replacement_group::add(const std::string& path)
{
    member m;
    m.target = path;
    m.file = std::make_unique<replacement_file>();
    FILE* stream = nullptr;
    if (!broken && m.file->open(path)) {
        stream = m.file->stream;
        m.target = m.file->final_path;  // where the write path sent it
    } else if (!broken) {
        broken = true;
        failed_path = path;
    }
    members.push_back(std::move(m));
    return stream;
}

void replacement_group::adopt(const std::string& work_path, const std::string& path)
{
    member m;
    m.source = work_path;
    m.target = path;
    if (!broken && !before_file_write(path)) {
        broken = true;
        failed_path = path;
    }
    members.push_back(std::move(m));
}

void replacement_group::fail(const std::string& path)
{
    if (!broken)
        failed_path = path;
    broken = true;
}

bool make_hard_link(const std::string& from, const std::string& to)
{
    const char* refused = std::getenv(NO_HARD_LINKS_VARIABLE);
    if (refused && *refused) {
        errno = EPERM;
        return false;
    }
    return ::link(from.c_str(), to.c_str()) == 0;
}

bool links_refused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

std::string fresh_kept_name(const std::string& target)
{
    std::string name;
    const int fd = make_temporary(target, true, name);
    if (fd < 0)
        return "";
    ::close(fd);
    ::unlink(name.c_str());
    return name;
}

bool is_temporary_of(const std::string& name, const std::string& target)
{
    std::string base;
    pid_t pid = 0;
    return parse_temporary(name, base, pid) && base == temporary_base(target);
}

bool keep_earlier_file(const std::string& target, std::string& kept, bool& had_old)
{
    kept.clear();
    struct stat st;
    had_old = ::lstat(target.c_str(), &st) == 0;
    if (!had_old)
        return errno == ENOENT;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name;
        const int fd = make_temporary(target, true, name);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(name.c_str());
        if (make_hard_link(target, name)) {
            kept = name;
            return true;
        }
        if (errno == EEXIST)
            continue;  // taken in between: another name
        return links_refused(errno);
    }
    return false;
}

bool replacement_group::commit()
{
    if (broken) {
        abandon();
        return false;
    }
    // Each content on the disk before any rename: a written member's at its
    // finish, an adopted work file's here (whoever wrote it).
    for (member& m : members)
        if (m.file ? !m.file->finish() : !sync_file_at(m.source)) {
            failed_path = m.target;
            abandon();
            return false;
        }
    std::vector<file_move> moves;
    for (const member& m : members)
        moves.push_back({m.file ? m.file->temp_path : m.source, m.target});
    bool journaled = false;
    if (!before_renames(moves, &journaled)) {
        failed_path = members.empty() ? std::string() : members.front().target;
        abandon();
        return false;
    }
    // Outside a journaled filing the step keeps the earlier files of its
    // targets until the last rename, so that a rename failing later puts
    // them back.
    std::string unkept;
    if (!journaled && !keep_earlier_files(moves, unkept)) {
        failed_path = unkept;
        abandon();
        return false;
    }
    for (member& m : members) {
        const std::string& source = m.file ? m.file->temp_path : m.source;
        if (injected_fault(fault_site::rename, m.target) ||
            std::rename(source.c_str(), m.target.c_str()) != 0) {
            failed_path = m.target;
            // In a journaled filing its rollback puts every target back; an
            // adopted work file not renamed stays where it is for it to go.
            if (!journaled)
                end_kept_step(false);
            abandon();
            return false;
        }
        if (m.file)
            m.file->temp_path.clear();
    }
    if (!journaled)
        end_kept_step(true);
    // The new names durable: each directory of the targets synced once.
    std::vector<std::string> directories;
    for (const member& m : members) {
        std::string dir, base;
        split_path(m.target, dir, base);
        if (std::find(directories.begin(), directories.end(), dir) == directories.end())
            directories.push_back(dir);
    }
    for (const std::string& dir : directories)
        sync_directory(dir);
    for (member& m : members)
        remove_dead_temporaries(m.target);
    members.clear();
    return true;
}

void replacement_group::abandon()
{
    for (member& m : members) {
        if (m.file)
            m.file->abandon();
    }
    members.clear();
    broken = false;
}

// ---------------------------------------------------------------------------
// Fault injection (a test hook: see the header)

namespace {

// The count of this write among the writes counted in `path`, or -1 when
// the file cannot be used (then nothing fails).
long long count_in_file(const char* path)
{
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    long long count = -1;
    if (::flock(fd, LOCK_EX) == 0) {
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        count = (n > 0 ? std::strtoll(buf, nullptr, 10) : 0) + 1;
        const std::string text = std::to_string(count) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
            count = -1;
    }
    ::close(fd);
    return count;
}


fault_action injected_action(fault_site site, const std::string& path)
{
    const char* name = std::getenv(TEST_FAIL_REPLACE_VARIABLE);
    if (name && *name && (site == fault_site::write || site == fault_site::append)) {
        const size_t slash = path.rfind('/');
        if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0)
            return fault_action::fail;
    }
    // Kills and KAV_FAIL_STEP count every point; KAV_FAIL_WRITE only writes
    // and appends.
    const bool failing = site == fault_site::write || site == fault_site::append;
    const char* kill_setting = std::getenv(KILL_AT_VARIABLE);
    const char* fail_setting = failing ? std::getenv(FAIL_WRITE_VARIABLE) : nullptr;
    if (!fail_setting || !*fail_setting)
        fail_setting = std::getenv(FAIL_STEP_VARIABLE);
    const bool kill = kill_setting && *kill_setting;
    const char* setting = kill ? kill_setting : fail_setting;
    if (!setting || !*setting)
        return fault_action::none;
    char* end = nullptr;
    const long long n = std::strtoll(setting, &end, 10);
    if (n <= 0)
        return fault_action::none;
    long long count = 0;
    if (*end == ':' && end[1]) {
        count = count_in_file(end + 1);
    } else {
        static long long own_count = 0;
        count = ++own_count;
    }
    if (count != n)
        return fault_action::none;
    return kill ? fault_action::kill : fault_action::fail;
}

}  // namespace

bool injected_fault(fault_site site, const std::string& path)
{
    switch (injected_action(site, path)) {
    case fault_action::none:
        return false;
    case fault_action::kill:
        ::raise(SIGKILL);
        return true;
    case fault_action::fail:
        break;
    }
    errno = ENOSPC;
    return true;
}

bool injected_write_failure(const std::string& path)
{
    return injected_fault(fault_site::write, path);
}

void injected_pause()
{
    const char* setting = std::getenv(PAUSE_AT_VARIABLE);
    if (!setting || !*setting)
        return;
    char* end = nullptr;
    const long long n = std::strtoll(setting, &end, 10);
    if (n <= 0 || *end != ':')
        return;
    const std::string rest = end + 1;
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
        return;
    const std::string count_path = rest.substr(0, colon), flag = rest.substr(colon + 1);
    if (count_in_file(count_path.c_str()) != n)
        return;
    // The bound only keeps a test that never sets the flag from hanging.
    for (int waited_ms = 0; waited_ms < 60000 && ::access(flag.c_str(), F_OK) != 0; waited_ms += 10)
        ::usleep(10000);
}
