// The user-directory lock: flock on mola.lck, polled while another instance
// holds it so that Esc can stop the wait.
#include "services/directory_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/event_labels.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/filing_record.h"
#include "services/filing_state.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/premises.h"
#include "services/settings.h"

namespace {

// The filing of the menu choice in progress, if one is armed, and the
// process's own outside any choice.
procedure_filing::state* current = nullptr;
procedure_filing::state outside_any_choice;

int lock_fd = -1;
std::string lock_path;  // the file the held lock is on
int scope_depth = 0;    // directory_lock_scope objects open, one inside another
bool loose_before_scopes = false;  // the lock was held loosely when the outermost began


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

// Whether `path` was named at an input prompt of the choice in progress.
bool prompted_input(const std::string& path)
{
    return current &&
           std::find(current->inputs.begin(), current->inputs.end(), path) != current->inputs.end();
}

// A record of a filing that is not this process's open one, recovered
// (services/filing_record.h): under the lock (`by_lock`) whoever wrote it,
// else only once its writer has ended. False, with the cause named for the
// procedure, when the recovery stopped (nothing may be filed while its
// record stands) or when it put back a file that the choice has read as an
// input (nothing may be computed from what it read).
bool recover_torn_filing(bool by_lock)
{
    std::vector<std::string> changed;
    std::string why;
    const recovery_outcome outcome = recover_filing_record(by_lock, changed, why);
    if (outcome == recovery_outcome::stopped) {
        set_procedure_failure(why);
        return false;
    }
    for (const std::string& path : changed)
        if (prompted_input(path)) {
            set_procedure_failure(path.substr(user_directory_prefix.size()) +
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
    const char* value = std::getenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    return value && std::string(value) == "1";
}

}  // namespace

static void cut_result_filing();

directory_lock_scope::directory_lock_scope() : held_(enter_scope()) {}

directory_lock_scope::~directory_lock_scope()
{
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
    // here, and the next write takes the lock again. A filing cut so files
    // nothing.
    cut_result_filing();
    release_directory_lock();
}

// Filing

procedure_filing::state& filing_now()
{
    return current ? *current : outside_any_choice;
}

namespace {

// The phase of the choice's filing, and the check that a call finds it in
// one of the phases it may be called in.
void assert_phase(std::initializer_list<filing_phase> allowed)
{
    if (!current)
        return;
    const filing_phase phase = current->phase;
    for (filing_phase p : allowed)
        if (p == phase)
            return;
    assert(!"a filing call in a phase that does not allow it");
}

// The record has gone, whichever way: the lock's scope ends with the filing.
void finish_phase(filing_phase phase)
{
    if (!current)
        return;
    current->phase = phase;
    current->hold.reset();
}

// Every file the filing put in place gets its earlier file back. An undo
// that stops keeps its record for the next recovery and names its cause.
void roll_back(bool log_may_hold_entry = true)
{
    std::string why;
    if (!undo_filing_record(why, log_may_hold_entry))
        filing_now().undo_failure = why;
}

// Whether an append to `path` that failed may have left bytes there: only
// in a regular file (a FIFO, a device or a folder at the log's name takes
// none of them).
bool append_may_have_landed(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

procedure_filing::procedure_filing() : state_(std::make_unique<state>())
{
    end_result_filing();
    state_->outer = current;
    current = state_.get();
}

procedure_filing::~procedure_filing()
{
    end_result_filing();
    current = state_->outer;
}

void note_prompted_input(const std::string& path)
{
    if (current)
        current->inputs.push_back(path);
}

void note_prompted_result(const std::string& path)
{
    if (current)
        current->results.push_back(path);
}

std::string prompted_results_state()
{
    std::string state;
    if (!current)
        return state;
    for (const std::string& path : current->results) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            state += "-\n";
            continue;
        }
        state += std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' +
                 std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
                 std::to_string(st.st_mtim.tv_nsec) + '\n';
    }
    return state;
}

void begin_result_filing()
{
    if (!current || current->hold || current->phase == filing_phase::rolled_back)
        return;
    assert_phase({filing_phase::idle, filing_phase::committed});
    current->hold.emplace();
    if (!current->hold->held()) {
        current->hold.reset();
        return;
    }
    current->phase = filing_phase::locked;
}

void end_result_filing()
{
    // Whatever was staged and not committed goes back, while the lock is
    // still held.
    roll_back();
    if (current && (current->phase == filing_phase::locked || current->phase == filing_phase::staged))
        finish_phase(filing_phase::idle);
    else if (current)
        current->hold.reset();
}

std::string filing_undo_failure()
{
    std::string why;
    why.swap(filing_now().undo_failure);
    return why;
}

bool result_filing()
{
    return current && current->hold.has_value();
}

filing_phase result_filing_phase()
{
    return current ? current->phase : filing_phase::idle;
}

bool result_filing_cut()
{
    return current && current->phase == filing_phase::rolled_back;
}

commit_outcome commit_result_filing(const std::function<bool(std::string& text)>& entry,
                                    std::string& failed_path)
{
    if (result_filing_cut())
        return commit_outcome::cut;
    assert_phase({filing_phase::idle, filing_phase::locked, filing_phase::staged,
                  filing_phase::committed});
    if (!file_child_results(failed_path)) {
        end_result_filing();  // rolled back: none of the results is filed
        return commit_outcome::not_filed;
    }
    // Whether files of the user's are in place by now, for the record to
    // put back should the entry not follow them.
    const procedure_filing::state& filing = filing_now();
    const bool files_in_place = filing.record_open && !filing.record.members.empty();
    std::string text;
    const bool made = entry(text);
    // The entry is journaled before it is appended, so that a kill in the
    // middle of the append is cut back and one after it is kept.
    const bool journaled = made && record_filing_entry(makeit_path(), text);
    const bool appended = journaled && append_whole(makeit_path(), text);
    if (appended || !files_in_place) {
        // An entry of a filing that put no file in place, lost, is said at
        // the closing wait; the files and the log agree all the same.
        close_filing_record();
        finish_phase(filing_phase::committed);
        return appended ? commit_outcome::done : commit_outcome::entry_lost;
    }
    // Files in place without their entry are never kept: the record puts
    // the earlier files back and the log as it was. An undo that stops
    // keeps its record and says why (filing_undo_failure), as a recovery
    // does; otherwise the cause is said, unless an earlier one was named.
    const char* cause = !made        ? "its entry could not be put together"
                        : !journaled ? "its record (.kavfiling) could not be written"
                                     : "the entry could not be added to MAKEIT.TXT";
    roll_back(!journaled || append_may_have_landed(makeit_path()));
    drop_child_results();
    finish_phase(filing_phase::rolled_back);
    cancel_flag = 1;
    set_procedure_failure(std::string(FAILURE_NOT_FILED) + cause);
    return commit_outcome::rolled_back;
}

bool remove_in_filing(const std::string& path)
{
    if (!file_exists(path))
        return true;
    if (result_filing()) {
        assert_phase({filing_phase::locked, filing_phase::staged});
        if (!record_filing_removal(path))
            return false;
        current->phase = filing_phase::staged;
    }
    if (injected_fault(fault_site::rename, path))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool commit_filing_without_entry()
{
    if (result_filing_cut())
        return false;
    // Marked committed first, so that a record left by a failed removal
    // keeps the files rather than undoing them.
    if (filing_now().record_open)
        record_filing_entry(makeit_path(), "");
    close_filing_record();
    finish_phase(filing_phase::committed);
    return true;
}

// A key read in the middle of a filing, without the check: nothing of it
// stays filed (rolled back, the held results deleted), and the rest of the
// choice files and logs nothing; the failure is said at its close.
static void cut_result_filing()
{
    if (!result_filing())
        return;
    roll_back();
    drop_child_results();
    finish_phase(filing_phase::rolled_back);
    cancel_flag = 1;
    set_procedure_failure(FAILURE_FILING_INTERRUPTED);
}

bool directory_lock_held()
{
    return lock_fd >= 0;
}

void release_directory_lock()
{
    if (lock_fd < 0)
        return;
    premises_before_release();
    // A filing not committed by now is not kept without the lock, nor a
    // result of a child not filed; one still open is cut, so that nothing
    // more of it is filed or logged.
    if (result_filing())
        cut_result_filing();
    if (lock_fd < 0)
        return;  // the cut's end of the filing's scope gave the lock back
    roll_back();
    drop_child_results();
    ::close(lock_fd);  // closing the only descriptor ends the lock
    lock_fd = -1;
    lock_path.clear();
}

bool recover_before_reading()
{
    if (child_flag || !filing_record_stands())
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
    // Where no lock can be had at all, a record is recovered once the
    // process it names has ended.
    if (fd < 0)
        return recover_torn_filing(false);  // nothing can be created there (read-only, full)
    if (try_lock(fd)) {
        if (!taken(fd, path))
            return false;
        return settle_result_premises(redraw_line);
    }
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
        if (try_lock(fd))
            break;
    }
    const bool recovered = taken(fd, path);
    show_status(redraw_line);
    restore_cursor();
    return recovered && settle_result_premises(redraw_line);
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

// Whether a write at `name` (in the user directory) files a result of the
// choice: a work file or an input named at a prompt (rewritten by a label
// question) is none, while a name asked as a result always is.
static bool work_file_name(const std::string& name);

static bool files_a_result(const std::string& path, const std::string& name)
{
    if (!current)
        return false;
    if (std::find(current->results.begin(), current->results.end(), path) != current->results.end())
        return true;
    if (std::find(current->inputs.begin(), current->inputs.end(), path) != current->inputs.end())
        return false;
    return !work_file_name(name);
}

// A name of the user directory that holds a work file of the program, never
// a file of the user's.
static bool work_file_name(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.rfind("mola.", 0) == 0 ||
        name.rfind(CHILD_RESULT_PREFIX, 0) == 0 || name.rfind(FILING_RECORD_NAME, 0) == 0 ||
        name == "MAKEIT.TXT" ||
        name == "EVENTLIST.TXT" || is_replacement_temporary(name))
        return true;
    // A reserved work name ($$$$$$$$.DES, its control data .DAT, ...) holds
    // what a procedure reads back, never a result.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && !reserved_work_name(name.substr(0, dot)).empty();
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
    // the result is being filed, and nothing waits for a person.
    if (files_a_result(path, path.substr(prefix.size()))) {
        // After a cut, nothing more of the choice is filed.
        if (result_filing_cut()) {
            errno = ENOSPC;
            return false;
        }
        begin_result_filing();
    }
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

// The renames of a filing's results are recorded before they are made
// (services/filing_record.h); other renames are nothing of a filing's.
static bool record_result_renames(const std::vector<file_move>& moves, bool& journaled)
{
    journaled = false;
    const std::string& prefix = user_directory_prefix;
    if (result_filing_cut()) {
        for (const file_move& m : moves)
            if (!prefix.empty() && m.target.compare(0, prefix.size(), prefix) == 0 &&
                !work_file_name(m.target.substr(prefix.size())))
                return false;
        return true;
    }
    if (!result_filing())
        return true;
    std::vector<file_move> results;
    // Any file of the user's that the filing replaces, an input among them
    // (Supreduce's DAT2, rewritten with its DES3).
    for (const file_move& m : moves)
        if (!prefix.empty() && m.target.compare(0, prefix.size(), prefix) == 0 &&
            !work_file_name(m.target.substr(prefix.size())))
            results.push_back(m);
    if (results.empty())
        return true;
    assert_phase({filing_phase::locked, filing_phase::staged});
    if (!record_filing_moves(results))
        return false;
    if (current)
        current->phase = filing_phase::staged;
    // The record keeps every target's earlier file only when every target
    // of the step is the user's (and none lacks a second name: no hard
    // links, see keep_earlier_file).
    journaled = results.size() == moves.size() && filing_record_keeps(results);
    return true;
}

void install_directory_lock_hook()
{
    set_file_write_hook(lock_before_write);
    set_rename_hook(record_result_renames);
    eventlist_step_hooks hooks;
    hooks.begin = begin_label_step;
    hooks.end = end_label_step;
    set_eventlist_step_hooks(hooks);
}
