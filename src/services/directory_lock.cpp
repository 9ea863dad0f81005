// The user-directory lock: flock on mola.lck, polled while another instance
// holds it so that Esc can stop the wait.
#include "services/directory_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/event_labels.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/filing_record.h"
#include "services/foreign_links.h"
#include "services/input.h"
#include "services/outcome.h"
#include "services/settings.h"

namespace {

int lock_fd = -1;
std::string lock_path;  // the file the held lock is on
dev_t lock_device = 0;  // and that file's identity, as it was when locked
ino_t lock_inode = 0;
int scope_depth = 0;    // directory_lock_scope objects open, one inside another
bool loose_before_scopes = false;  // the lock was held loosely when the outermost began
// What the open scopes that asked to be told want done when a key read or
// the lock's release cuts into them, innermost last.
struct scope_interrupt {
    int id;
    std::function<void()> cut;
};
std::vector<scope_interrupt> interrupts;
int next_interrupt_id = 0;
// What the filing of the choice in progress asks of the lock (lock_watch).
lock_watch watch;

// The filing's comparison of its results, once the lock is newly taken.
bool settled(const std::string& redraw_line)
{
    return !watch.taken || watch.taken(redraw_line);
}


// How long one look for Esc lasts between two tries of the lock.
constexpr int WAIT_STEP_MS = 20;

int open_lock_file(const std::string& path)
{
    // Never through a link: the lock file is ours, and a link left at its
    // name must not make us create or lock a file elsewhere.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return fd;
}

// Whether the file that `fd` has locked is the one at `path` now, its
// identity at the name kept when it is: a file removed (or replaced) after
// its open is one that no other instance opens any more. `named` keeps
// what stood at the name at the last look, so that a name that has not
// changed since counts as the file locked even where the file system
// gives a descriptor another identity than its name (no instance could
// have put another file there meanwhile).
bool locked_file_at_name(int fd, const std::string& path, std::optional<std::pair<dev_t, ino_t>>& named)
{
    struct stat held, at_name;
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &at_name) != 0) {
        named.reset();
        return false;
    }
    const std::pair<dev_t, ino_t> now{at_name.st_dev, at_name.st_ino};
    const bool same = (held.st_dev == now.first && held.st_ino == now.second) || named == now;
    named = now;
    if (!same)
        return false;
    lock_device = now.first;
    lock_inode = now.second;
    return true;
}

// The lock on the file at `path`, through `fd` (opened there): a lock
// taken on a file that is no longer at the name is dropped, and the file
// now there opened and tried in turn, so that two instances never both
// hold the lock. Whoever removed the file made a new one to lock it, so
// this ends; should the name keep changing, the lock counts as held by
// another for now (EWOULDBLOCK) and is tried again while waiting. False
// with `fd` -1 when the file at the name cannot be opened (errno says why).
bool try_lock(int& fd, const std::string& path)
{
    std::optional<std::pair<dev_t, ino_t>> named;
    for (int tries = 0; tries < 8; ++tries) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            return false;
        if (locked_file_at_name(fd, path, named))
            return true;
        ::close(fd);
        fd = open_lock_file(path);
        if (fd < 0)
            return false;
    }
    errno = EWOULDBLOCK;
    return false;
}

void show_status(const std::string& text)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(text);
    console_refresh();
}

// The work DES and DAT files of a reserved name ($$$$$$.DES, ...) left in
// the directory: no procedure is at work there while nobody else holds the
// lock, so they are what a killed one left.
void remove_stale_work_files()
{
    const std::string dir = user_directory_prefix.empty() ? "." : user_directory_prefix;
    std::vector<std::string> stale;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0 &&
                (name.compare(dot, std::string::npos, ".DES") == 0 ||
                 name.compare(dot, std::string::npos, ".DAT") == 0) &&
                !reserved_work_name(name.substr(0, dot)).empty())
                stale.push_back(name);
        }
        ::closedir(d);
    }
    for (const std::string& name : stale)
        if (!filing_record_spares(user_directory_prefix, name))
            ::unlink((user_directory_prefix + name).c_str());
}

// A record of a filing that is not this process's open one, recovered
// (services/filing_record.h): under the lock (`by_lock`) whoever wrote it,
// else only once its writer has ended. False, with the cause named for the
// procedure, when the recovery stopped (nothing may be filed while its
// record stands) or when it put back a file that the choice has read as an
// input (nothing may be computed from what it read).
bool recover_torn_filing(bool by_lock)
{
    // Another user's link where the program writes in place stops the
    // procedure as another user's record does (services/foreign_links.h).
    const std::string link = other_users_link_text();
    if (!link.empty()) {
        set_procedure_failure(link);
        return false;
    }
    std::vector<std::string> changed;
    std::string why;
    const recovery_outcome outcome = recover_filing_record(by_lock, changed, why);
    if (outcome == recovery_outcome::stopped) {
        set_procedure_failure(why);
        return false;
    }
    for (const std::string& path : changed)
        if (watch.read_as_input && watch.read_as_input(path)) {
            set_procedure_failure(message_name(path.substr(user_directory_prefix.size())) +
                                  " was put back by the undo of an interrupted filing; "
                                  "run the procedure again");
            return false;
        }
    return true;
}

// The lock is this instance's now: a filing that a killed instance left
// half done is recovered first, while the files it kept and staged are
// still there, and before anything of the directory is read under the
// lock; then the labels that other instances added to EVENTLIST.TXT while
// they held it are taken in before any is given here, and what killed
// writers left goes (never a file that a standing record names, nor a live
// process's temporary). False when the recovery stopped: the lock is given
// back and the procedure says why.
bool taken(int fd, const std::string& path)
{
    lock_fd = fd;
    lock_path = path;
    if (!recover_torn_filing(true)) {
        release_directory_lock();
        return false;
    }
    eventlist_reload();
    remove_dead_writers_temporaries(user_directory_prefix);
    clear_stale_child_results();
    remove_stale_work_files();
    return true;
}

bool enter_scope()
{
    const bool loose = lock_fd >= 0;
    if (!hold_directory_lock(screen_row_trimmed(STATUS_ROW)))
        return false;
    if (scope_depth++ == 0)
        loose_before_scopes = loose;
    return true;
}

void leave_scope()
{
    if (--scope_depth == 0 && !loose_before_scopes)
        release_directory_lock();
}

bool key_under_lock_check()
{
    return program_fault_check();
}

}  // namespace

void set_lock_watch(const lock_watch& w)
{
    watch = w;
}

const lock_watch& installed_lock_watch()
{
    return watch;
}

// The open scopes that asked to be told are cut into: each told once,
// innermost first (a cut may end its own scope, and so the lock).
static void interrupt_scopes()
{
    std::vector<scope_interrupt> due;
    due.swap(interrupts);
    for (auto it = due.rbegin(); it != due.rend(); ++it)
        it->cut();
}

directory_lock_scope::directory_lock_scope() : held_(enter_scope()) {}

directory_lock_scope::directory_lock_scope(std::function<void()> on_interrupt)
    : held_(enter_scope())
{
    if (held_ && on_interrupt) {
        interrupt_id_ = ++next_interrupt_id;
        interrupts.push_back({interrupt_id_, std::move(on_interrupt)});
    }
}

directory_lock_scope::~directory_lock_scope()
{
    if (interrupt_id_)
        interrupts.erase(std::remove_if(interrupts.begin(), interrupts.end(),
                                        [&](const scope_interrupt& i) { return i.id == interrupt_id_; }),
                         interrupts.end());
    if (held_)
        leave_scope();
}

bool directory_lock_scope_open()
{
    return scope_depth > 0;
}

bool give_back_loose_directory_lock()
{
    if (scope_depth > 0)
        return false;
    release_directory_lock();
    return true;
}

void before_key_read()
{
    if (child_flag && key_under_lock_check()) {
        std::fputs("kav: a key was read in a child, whose parent holds the user-directory lock\n",
                   stderr);
        std::abort();
    }
    if (give_back_loose_directory_lock())
        return;
    if (key_under_lock_check()) {
        std::fputs("kav: a key was read under the user-directory lock\n", stderr);
        std::abort();
    }
    // Never wait for a person under the lock: the scope's stretch is cut
    // here (a filing cut so files nothing), and the next write takes the
    // lock again.
    interrupt_scopes();
    release_directory_lock();
}

bool directory_lock_held()
{
    return lock_fd >= 0;
}

void release_directory_lock()
{
    if (lock_fd < 0)
        return;
    if (watch.before_release)
        watch.before_release();
    // A stretch not ended by now (a filing not committed) is not kept
    // without the lock: its scope is cut into, so that nothing more of it
    // is filed or logged; nor is a result of a child not filed.
    interrupt_scopes();
    if (lock_fd < 0)
        return;  // the cut's end of the filing's scope gave the lock back
    drop_child_results();
    ::close(lock_fd);  // closing the only descriptor ends the lock
    lock_fd = -1;
    lock_path.clear();
    lock_device = 0;
    lock_inode = 0;
}

bool directory_lock_still_ours()
{
    if (lock_fd < 0)
        return true;
    struct stat st;
    return ::lstat(lock_path.c_str(), &st) == 0 && st.st_dev == lock_device && st.st_ino == lock_inode;
}

bool recover_before_reading()
{
    if (child_flag || (!filing_record_stands() && other_users_link_text().empty()))
        return true;
    const bool held_before = directory_lock_held();
    const bool recovered = hold_directory_lock(screen_row_trimmed(STATUS_ROW));
    if (!held_before)
        release_directory_lock();
    return recovered;
}

bool hold_directory_lock(const std::string& redraw_line)
{
    if (child_flag)
        return true;  // the parent holds it for this run
    const std::string path = user_directory_prefix + DIRECTORY_LOCK_NAME;
    if (lock_fd >= 0) {
        // Within a scope the lock stays as it is: a filing there finds a
        // removed lock file at its next step and stops (filing_record.h).
        if (path == lock_path && (scope_depth > 0 || directory_lock_still_ours()))
            return true;
        // The user directory has changed since, or the file of a loose hold
        // was removed (another instance may hold the one at its name now).
        release_directory_lock();
    }
    // No file can be opened at the lock's name (errno says why).
    auto no_lock_file = [] {
        if (errno == ELOOP || errno == EISDIR) {
            // Something else stands at the lock's name: going on unlocked
            // would give up what the lock is for, so the procedure says why
            // it stops.
            set_procedure_failure(std::string(DIRECTORY_LOCK_NAME) +
                                  " in the user directory is not a file that can be locked");
            return false;
        }
        // Where no lock can be had at all (read-only, full), a record is
        // recovered once the process it names has ended.
        return recover_torn_filing(false);
    };
    int fd = open_lock_file(path);
    if (fd < 0)
        return no_lock_file();
    if (try_lock(fd, path)) {
        if (!taken(fd, path))
            return false;
        return settled(redraw_line);
    }
    if (fd < 0)
        return no_lock_file();
    if (errno != EWOULDBLOCK) {
        ::close(fd);  // a file system without locks: nothing to wait for
        return recover_torn_filing(false);
    }
    // The wait may come in the middle of a prompt (a write through the
    // file hook): the cursor goes back where it was.
    const int col = cursor_col(), row = cursor_row();
    auto restore_cursor = [&] { move_cursor(col, row); };
    show_status(DIRECTORY_LOCK_WAITING);
    for (;;) {
        if (esc_key_typed(WAIT_STEP_MS, true)) {
            ::close(fd);
            restore_cursor();
            set_procedure_cancelled();
            return false;
        }
        if (try_lock(fd, path))
            break;
        if (fd < 0) {
            const int error = errno;
            show_status(redraw_line);
            restore_cursor();
            errno = error;
            return no_lock_file();
        }
    }
    const bool recovered = taken(fd, path);
    show_status(redraw_line);
    restore_cursor();
    return recovered && settled(redraw_line);
}

uint16_t typed_label_event(const std::string& text, uint16_t& index, bool* appended)
{
    // A new label is appended in a label step, which gives the lock back at
    // its end unless the procedure held it already, so that no other
    // instance waits while this user goes on typing.
    bool created = false;
    const uint16_t event = eventlist_lookup_or_add(text, index, &created);
    if (appended)
        *appended = created;
    if (created && eventlist_labels_unsaved())
        note_label_not_listed();  // said at the procedure's closing wait
    return event;
}

static bool lock_before_write(const std::string& path)
{
    const std::string& prefix = user_directory_prefix;
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return true;  // mola.ini, a printer file, ...: not the user directory's
    if (!hold_directory_lock(screen_row_trimmed(STATUS_ROW)))
        return false;
    // Whatever is asked about this write is asked before this point, with
    // the lock given back (give_back_loose_directory_lock): from here on
    // the file is being written, and nothing waits for a person.
    return true;
}

// A label step of the table that instances share is a scope: nothing cuts
// into it, and its end gives the lock back unless more holds it, so that no
// question after a step stands under the lock.
// (eventlist_step runs `end` on every way out of the step).
static bool begin_label_step(bool& held_before)
{
    held_before = directory_lock_held();
    return enter_scope();
}

static void end_label_step(bool)
{
    leave_scope();
}

void install_directory_lock_hook()
{
    set_file_write_hook(lock_before_write);
    install_filing_lock_check(directory_lock_still_ours);
    eventlist_step_hooks hooks;
    hooks.begin = begin_label_step;
    hooks.end = end_label_step;
    set_eventlist_step_hooks(hooks);
}
