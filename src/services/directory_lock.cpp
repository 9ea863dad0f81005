// The user-directory lock: flock on mola.lck, polled while another instance
// holds it so that Esc can stop the wait.
#include "services/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/event_labels.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/premises.h"
#include "services/settings.h"

namespace {

int lock_fd = -1;
std::string lock_path;  // the file the held lock is on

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

bool try_lock(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void show_status(const std::string& text)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(text);
    console_refresh();
}

// The lock is this instance's now: the labels that other instances added to
// EVENTLIST.TXT while they held it are taken in before any is given here,
// and the temporaries that killed writers left in the directory go. No
// writer of another instance can be at work there now, and a live process's
// temporary is kept all the same.
void taken(int fd, const std::string& path)
{
    lock_fd = fd;
    lock_path = path;
    eventlist_reload();
    remove_dead_writers_temporaries(user_directory_prefix);
}

}  // namespace

bool directory_lock_held()
{
    return lock_fd >= 0;
}

void release_directory_lock()
{
    if (lock_fd < 0)
        return;
    premises_before_release();
    // A result of a child not filed by now is not filed without the lock.
    drop_child_results();
    ::close(lock_fd);  // closing the only descriptor ends the lock
    lock_fd = -1;
    lock_path.clear();
}

bool hold_directory_lock(const std::string& redraw_line)
{
    if (child_flag)
        return true;  // the parent holds it for this run
    const std::string path = user_directory_prefix + DIRECTORY_LOCK_NAME;
    if (lock_fd >= 0) {
        if (path == lock_path)
            return true;
        release_directory_lock();  // the user directory has changed since
    }
    int fd = open_lock_file(path);
    if (fd < 0 && (errno == ELOOP || errno == EISDIR)) {
        // Something else stands at the lock's name: going on unlocked would
        // give up what the lock is for, so the procedure says why it stops.
        set_procedure_failure(std::string(DIRECTORY_LOCK_NAME) +
                              " in the user directory is not a file that can be locked");
        return false;
    }
    if (fd < 0)
        return true;  // nothing can be created there (read-only, full): nor by the procedure
    if (try_lock(fd)) {
        taken(fd, path);
        return settle_result_premises(redraw_line);
    }
    if (errno != EWOULDBLOCK) {
        ::close(fd);  // a file system without locks: nothing to wait for
        return true;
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
        if (try_lock(fd))
            break;
    }
    taken(fd, path);
    show_status(redraw_line);
    restore_cursor();
    return settle_result_premises(redraw_line);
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
    return hold_directory_lock(screen_row_trimmed(STATUS_ROW));
}

// A label step of the table that instances share: under the lock, which
// goes back at the step's end unless a procedure held it already, so that
// no question after a step stands under the lock.
static bool begin_label_step(bool& held_before)
{
    held_before = directory_lock_held();
    return hold_directory_lock(screen_row_trimmed(STATUS_ROW));
}

static void end_label_step(bool held_before)
{
    if (!held_before)
        release_directory_lock();
}

void install_directory_lock_hook()
{
    set_file_write_hook(lock_before_write);
    eventlist_step_hooks hooks;
    hooks.begin = begin_label_step;
    hooks.end = end_label_step;
    set_eventlist_step_hooks(hooks);
}
