// The filing of a menu choice as a transaction: its phases, checked at every
// call, its commit with or without an entry, and its rollback through the
// filing's record.
#include "services/filing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing_record.h"
#include "services/filing_state.h"
#include "services/foreign_links.h"
#include "services/outcome.h"
#include "services/settings.h"

void say_journal_failure(const journal_answer& answer, bool record_causes)
{
    switch (answer.status) {
    case journal_status::ok:
    case journal_status::given_up:
    case journal_status::refused:
        return;
    case journal_status::lock_lost:
        // Nothing more of the filing is done: its files are left to the
        // recovery of whoever holds the lock now.
        set_procedure_failure(FAILURE_LOCK_REMOVED);
        cancel_flag = 1;
        return;
    case journal_status::other_record:
        if (record_causes)
            set_procedure_failure(std::string("The record of another filing (") + FILING_RECORD_NAME +
                                  ") stands in the user directory");
        return;
    case journal_status::record_unwritable:
        if (record_causes)
            set_procedure_failure(std::string("The filing record cannot be written (") +
                                  std::strerror(answer.error) + "): " + FILING_RECORD_NAME);
        return;
    case journal_status::earlier_not_kept:
        set_procedure_failure("The earlier file cannot be kept (" + std::string(std::strerror(answer.error)) +
                              "): " + message_name(answer.path));
        return;
    }
}

namespace {

// Whether an append to `path` that failed may have left bytes there: only
// in a regular file (a FIFO, a device or a folder at the log's name takes
// none of them).
bool append_may_have_landed(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A commit given up with files in place: every file back (the log as it
// was, where `log_may_hold_entry`), the results held from a child dropped,
// and the rest of the choice files nothing; `why` is said at its close.
commit_outcome procedure_filing::roll_back_commit(const std::string& why, bool log_may_hold_entry)
{
    undo_record(log_may_hold_entry);
    drop_child_results();
    cancel_flag = 1;
    set_procedure_failure(why);
    return commit_outcome::rolled_back;
}

// The commit's work: the results in place, the entry journaled and appended.
commit_outcome procedure_filing::commit_entry(const std::function<bool(std::string& text)>& entry,
                            std::string& failed_path)
{
    // Another user's link put at the log or the label list since the lock
    // was taken: nothing is filed, and the link is named.
    if (const std::string link = other_users_link_text(); !link.empty())
        return roll_back_commit(link);
    if (!file_child_results(failed_path)) {
        undo_record();  // none of the results is filed
        return commit_outcome::not_filed;
    }
    // Whether files of the user's are in place by now, for the record to
    // put back should the entry not follow them.
    filing_journal& journal = state_->journal;
    const bool files_in_place = journal.files_in_place();
    std::string text;
    const bool made = entry(text);
    // The entry is journaled before it is appended, so that a kill in the
    // middle of the append is cut back and one after it is kept.
    bool journaled = false;
    if (made) {
        const journal_answer answer = record_filing_entry(journal, makeit_path(), text);
        // The commit says its own cause for a record it cannot write.
        say_journal_failure(answer, false);
        journaled = static_cast<bool>(answer);
    }
    const bool appended = journaled && append_whole(makeit_path(), text);
    if (appended || !files_in_place) {
        // An entry of a filing that put no file in place, lost, is said at
        // the closing wait; the files and the log agree all the same.
        close_filing_record(journal);
        return appended ? commit_outcome::done : commit_outcome::entry_lost;
    }
    // Files in place without their entry are never kept: the record puts
    // the earlier files back and the log as it was. An undo that stops
    // keeps its record and says why (take_undo_failure), as a recovery
    // does; otherwise the cause is said, unless an earlier one was named.
    const char* cause = !made        ? "its entry could not be put together"
                        : !journaled ? "its record (.kavfiling) could not be written"
                                     : "the entry could not be added to MAKEIT.TXT";
    const bool log_may_hold_entry = !journaled || append_may_have_landed(makeit_path());
    // An append refused for a link of another user swapped in meanwhile
    // names it.
    const std::string swapped = other_users_link_text();
    return roll_back_commit(swapped.empty() ? std::string(FAILURE_NOT_FILED) + cause : swapped,
                            log_may_hold_entry);
}

bool procedure_filing::keep_without_entry()
{
    // Marked committed first, so that a record left by a failed removal
    // keeps the files rather than undoing them.
    filing_journal& journal = state_->journal;
    if (journal.record_open)
        record_filing_entry(journal, makeit_path(), "");
    close_filing_record(journal);
    return true;
}

// The filing's open record undone: every file it put in place gets its
// earlier file back. An undo that stops keeps its record for the next
// recovery and names its cause for the closing wait.
void procedure_filing::undo_record(bool log_may_hold_entry)
{
    std::string why;
    if (!undo_filing_record(state_->journal, why, log_may_hold_entry))
        state_->undo_failure = why;
}

const char* filing_phase_name(filing_phase phase)
{
    switch (phase) {
    case filing_phase::idle: return "idle";
    case filing_phase::locked: return "locked";
    case filing_phase::staged: return "staged";
    case filing_phase::committed: return "committed";
    case filing_phase::cut: return "cut";
    }
    return "?";
}

const char* filing_call_name(filing_call call)
{
    switch (call) {
    case filing_call::begin: return "begin";
    case filing_call::begin_result: return "begin_result";
    case filing_call::stage: return "stage";
    case filing_call::stage_removal: return "stage_removal";
    case filing_call::commit: return "commit";
    case filing_call::commit_without_entry: return "commit_without_entry";
    case filing_call::cut: return "cut";
    case filing_call::end_uncommitted: return "end_uncommitted";
    case filing_call::close: return "close";
    }
    return "?";
}

// A name of the user directory that holds a work file of the program,
// never a file of the user's.
static bool work_file_name(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.rfind("mola.", 0) == 0 ||
        name.rfind(CHILD_RESULT_PREFIX, 0) == 0 || name.rfind(FILING_RECORD_NAME, 0) == 0 ||
        name == "MAKEIT.TXT" || name == "EVENTLIST.TXT" || is_replacement_temporary(name))
        return true;
    // A reserved work name ($$$$$$$$.DES, its control data .DAT, ...) holds
    // what a procedure reads back, never a result.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && is_reserved_work_name(name.substr(0, dot));
}

// A path of the user directory that is a file of the user's, never a work file.
static bool users_file(const std::string& path)
{
    const std::string& prefix = user_directory_prefix;
    return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 &&
           !work_file_name(path.substr(prefix.size()));
}

// The filing's hooks of base/files.h and base/replace_file.h. Each wraps
// `base`, the hook that was in force before any filing's (the lock's):
// the hooks of a filing that stands outside another's (a development
// menu's choice in the main menu's) are not wrapped, so that only one
// filing's hooks ever judge a write.
struct procedure_filing::result_write_hook {
    procedure_filing* filing;
    file_write_hook base;
    bool operator()(const std::string& path) const
    {
        return (!base || base(path)) && filing->result_write(path);
    }
};

struct procedure_filing::result_removal_hook {
    procedure_filing* filing;
    file_removal_hook base;
    bool operator()(const std::string& path) const
    {
        return (!base || base(path)) && filing->result_removal(path);
    }
};

struct procedure_filing::result_rename_hook {
    procedure_filing* filing;
    bool operator()(const std::vector<file_move>& moves, bool& journaled) const
    {
        return filing->result_renames(moves, journaled);
    }
};

// `hook` without an outer filing's wrapper `Wrapper` around it: the hook
// that was in force before any filing's.
template <class Wrapper, class Hook>
static Hook hook_below_filings(const Hook& hook)
{
    const Wrapper* outer = hook.template target<Wrapper>();
    return outer ? outer->base : hook;
}

procedure_filing::procedure_filing(filing_way way) : state_(std::make_unique<state>())
{
    state_->plain = way == filing_way::plain;
    state_->watch_before = installed_lock_watch();
    set_lock_watch({[this](const std::string& redraw_line) { return settle_premises(redraw_line); },
                    [this] { premises_before_release(); },
                    [this](const std::string& path) { return named_as_input(path); }});
    state_->write_before = installed_file_write_hook();
    state_->rename_before = installed_rename_hook();
    state_->removal_before = installed_file_removal_hook();
    if (state_->plain)
        return;  // its writes, renames and removals are made as they come
    set_file_write_hook(result_write_hook{this, hook_below_filings<result_write_hook>(state_->write_before)});
    set_file_removal_hook(
        result_removal_hook{this, hook_below_filings<result_removal_hook>(state_->removal_before)});
}

procedure_filing::~procedure_filing()
{
    end_uncommitted();
    set_lock_watch(state_->watch_before);
    if (state_->plain)
        return;  // it installed no hook of base's: any in force now stays
    set_file_write_hook(state_->write_before);
    set_file_removal_hook(state_->removal_before);
    set_rename_hook(state_->rename_before);
}

// The rename hook stands from the filing's begin to its end: while it is
// open, and once it is cut (refusing the rest of the choice's renames).
void procedure_filing::follow_phase()
{
    const bool hooked = !state_->plain && (state_->phase == filing_phase::locked ||
                                           state_->phase == filing_phase::staged ||
                                           state_->phase == filing_phase::cut);
    if (hooked && !state_->renames_hooked)
        set_rename_hook(result_rename_hook{this});
    else if (!hooked && state_->renames_hooked)
        set_rename_hook(state_->rename_before);
    state_->renames_hooked = hooked;
}

// Whether a write at `path` (in the user directory) files a result of the
// choice: a work file or an input named at a prompt (rewritten by a label
// question) is none, while a name asked as a result always is.
bool procedure_filing::files_a_result(const std::string& path) const
{
    if (named_as_result(path))
        return true;
    return !named_as_input(path) && users_file(path);
}

bool procedure_filing::result_write(const std::string& path)
{
    const std::string& prefix = user_directory_prefix;
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0 || !files_a_result(path))
        return true;
    // After a cut, nothing more of the choice is filed.
    if (state_->phase == filing_phase::cut) {
        errno = ENOSPC;
        return false;
    }
    // A result is written only into a filing that its dialog (or the frame
    // for it) has begun.
    if (!open())
        begin_unbegun("written", path.substr(prefix.size()));
    return true;
}

// A result written or removed (`how`) with no filing begun is a fault of
// the program: the test builds stop, naming it; the program begins the
// filing here, so that the result is filed all the same.
void procedure_filing::begin_unbegun(const char* how, const std::string& name)
{
    if (program_fault_check()) {
        std::fprintf(stderr, "kav: %s was %s with no filing begun\n", name.c_str(), how);
        std::abort();
    }
    begin_result();
}

// A removal of a file of the user's (a result named at a prompt, a file
// that a procedure's clean-up takes away) is part of the filing: journaled
// in the record before it is made, so that a failure or a rollback puts
// the file back. One with no filing begun is a fault of the program, as a
// result written with none is: the test builds stop, naming the file; the
// program begins the filing here, so that the file can come back all the
// same. Work files, and anything outside the user directory, are removed
// as they are.
bool procedure_filing::result_removal(const std::string& path)
{
    const std::string& prefix = user_directory_prefix;
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return true;
    const std::string name = path.substr(prefix.size());
    // A work file, nothing at the name, or a directory (which delete_file
    // never removes): nothing to file.
    if (!users_file(path) || !file_exists(path) || directory_exists(path))
        return true;
    if (!hold_directory_lock(screen_row_trimmed(STATUS_ROW)))
        return false;
    if (state_->phase == filing_phase::cut) {
        errno = EPERM;
        return false;
    }
    if (!open()) {
        begin_unbegun("removed", name);
        if (!open()) {
            errno = EPERM;  // the user gave up waiting for the lock
            return false;
        }
    }
    errno = 0;
    if (!stage_removal(path) || injected_fault(fault_site::rename, path)) {
        if (!errno)
            errno = ENOSPC;
        return false;
    }
    return true;
}

bool procedure_filing::stage_removal(const std::string& path)
{
    if (!expect(filing_call::stage_removal))
        return false;
    if (!open())
        return true;
    const journal_answer answer = record_filing_removal(state_->journal, path);
    if (!answer) {
        say_journal_failure(answer);
        errno = answer.error;
        return false;
    }
    stage();
    return state_->phase != filing_phase::cut;  // after a phase fault the removal is not made
}

// The renames of the filing's results are recorded before they are made
// (services/filing_record.h); other renames are nothing of a filing's.
bool procedure_filing::result_renames(const std::vector<file_move>& moves, bool& journaled)
{
    journaled = false;
    if (state_->phase == filing_phase::cut) {
        for (const file_move& m : moves)
            if (users_file(m.target))
                return false;
        return true;
    }
    if (!open())
        return true;
    std::vector<file_move> results;
    // Any file of the user's that the filing replaces, an input among them
    // (Supreduce's DAT2, rewritten with its DES3).
    for (const file_move& m : moves)
        if (users_file(m.target))
            results.push_back(m);
    if (results.empty())
        return true;
    if (const journal_answer answer = record_filing_moves(state_->journal, results); !answer) {
        say_journal_failure(answer);
        errno = answer.error;
        return false;
    }
    stage();
    if (state_->phase == filing_phase::cut)
        return false;  // a phase fault: the renames are not made
    // The record keeps every target's earlier file only when every target
    // of the step is the user's (and none lacks a second name: no hard
    // links, see keep_earlier_file).
    journaled = results.size() == moves.size() && filing_record_keeps(state_->journal, results);
    return true;
}

filing_phase procedure_filing::phase() const
{
    return state_->phase;
}

bool procedure_filing::open() const
{
    return state_->hold.has_value();
}

bool procedure_filing::expect(filing_call call)
{
    if (state_->plain || filing_phase_allowed(call, state_->phase))
        return true;
    if (program_fault_check()) {
        std::fprintf(stderr, "kav: procedure_filing::%s in phase %s, which does not allow it\n",
                     filing_call_name(call), filing_phase_name(state_->phase));
        std::abort();
    }
    // Never carried on: nothing of the choice stays filed.
    cut_filing(FAILURE_NOTHING_FILED);
    return false;
}

// The record has gone, whichever way: the lock's scope ends with the filing.
void procedure_filing::finish(filing_phase phase)
{
    state_->phase = phase;
    state_->hold.reset();
    follow_phase();
}

void procedure_filing::begin()
{
    if (!expect(filing_call::begin) || state_->plain)
        return;
    // A key read under the hold (without the check) or the lock given back
    // while it stands cuts the filing: nothing of it stays filed, and the
    // rest of the choice files and logs nothing; the failure is said at its
    // close.
    state_->hold.emplace([this] { cut(FAILURE_FILING_INTERRUPTED); });
    if (!state_->hold->held()) {
        state_->hold.reset();
        return;
    }
    state_->phase = filing_phase::locked;
    follow_phase();
}

void procedure_filing::begin_result()
{
    if (expect(filing_call::begin_result) && !open() && state_->phase != filing_phase::cut)
        begin();
}

void procedure_filing::stage()
{
    if (expect(filing_call::stage))
        state_->phase = filing_phase::staged;
}

commit_outcome procedure_filing::commit(const std::function<bool(std::string& text)>& entry,
                                        std::string& failed_path)
{
    if (!expect(filing_call::commit) || state_->phase == filing_phase::cut)
        return commit_outcome::cut;
    const commit_outcome outcome = commit_entry(entry, failed_path);
    switch (outcome) {
    case commit_outcome::done:
    case commit_outcome::entry_lost:
        finish(filing_phase::committed);
        break;
    case commit_outcome::not_filed:
        finish(filing_phase::idle);
        break;
    case commit_outcome::rolled_back:
    case commit_outcome::cut:
        finish(filing_phase::cut);
        break;
    }
    return outcome;
}

bool procedure_filing::commit_without_entry()
{
    if (!expect(filing_call::commit_without_entry) || state_->phase == filing_phase::cut)
        return false;
    keep_without_entry();
    finish(filing_phase::committed);
    return true;
}

void procedure_filing::end_uncommitted()
{
    if (!expect(filing_call::end_uncommitted))
        return;
    // Whatever was staged and not committed goes back, while the lock is
    // still held.
    undo_record();
    if (state_->phase == filing_phase::locked || state_->phase == filing_phase::staged)
        finish(filing_phase::idle);
    else
        state_->hold.reset();
}

void procedure_filing::cut(const char* why)
{
    if (expect(filing_call::cut))
        cut_filing(why);
}

void procedure_filing::cut_filing(const char* why)
{
    undo_record();
    drop_child_results();
    finish(filing_phase::cut);
    cancel_flag = 1;
    if (why)
        set_procedure_failure(why);
}

void procedure_filing::close()
{
    if (!expect(filing_call::close))
        return;
    const bool pending = state_->phase == filing_phase::staged ||
                         (state_->phase == filing_phase::locked && child_results_held());
    const bool ended_otherwise = cancel_flag || out_of_memory_flag ||
                                 !procedure_failure().empty() || procedure_cancelled();
    if (pending && !ended_otherwise) {
        if (program_fault_check()) {
            std::fprintf(stderr, "kav: a procedure ended with its results staged and no commit\n");
            std::abort();
        }
        // Said on row 22 unless the procedure's own failure stands there.
        cut_filing(screen_row_trimmed(MESSAGE_ROW).empty() ? FAILURE_NOTHING_FILED : nullptr);
        return;
    }
    end_uncommitted();
}

// What the choice's prompts named

void procedure_filing::note_input(const std::string& path)
{
    if (!state_->plain)
        state_->inputs.push_back(path);
}

void procedure_filing::note_result(const std::string& path)
{
    if (!state_->plain)
        state_->results.push_back(path);
}

bool procedure_filing::named_as_input(const std::string& path) const
{
    const std::vector<std::string>& inputs = state_->inputs;
    return std::find(inputs.begin(), inputs.end(), path) != inputs.end();
}

bool procedure_filing::named_as_result(const std::string& path) const
{
    const std::vector<std::string>& results = state_->results;
    return std::find(results.begin(), results.end(), path) != results.end();
}

std::string procedure_filing::results_state() const
{
    std::string now;
    for (const std::string& path : state_->results) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            now += "-\n";
            continue;
        }
        now += std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' +
               std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec) + '\n';
    }
    return now;
}

std::string procedure_filing::take_undo_failure()
{
    std::string why;
    why.swap(state_->undo_failure);
    return why;
}

commit_outcome procedure_filing::commit_begun(const std::function<bool(std::string& text)>& entry,
                                              std::string& failed_path)
{
    if (!open() && phase() != filing_phase::cut && !state_->plain) {
        begin();
        if (!open())
            return commit_outcome::entry_lost;  // given up waiting, or the cause is named
    }
    return commit(entry, failed_path);
}

bool procedure_filing::remove_file(const std::string& path)
{
    // The filing's removal hook journals it first (result_removal).
    return !file_exists(path) || delete_file(path);
}
