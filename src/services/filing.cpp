// The filing of a menu choice as a transaction: its phases, checked at every
// call, its commit with or without an entry, and its rollback through the
// filing's record.
#include "services/filing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing_record.h"
#include "services/filing_state.h"
#include "services/foreign_links.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

// The filing of the menu choice in progress, if one is armed, and the
// process's own state outside any choice (its record, its outcome).
procedure_filing* current_filing = nullptr;
procedure_filing::state outside_any_choice;

const char* phase_name(filing_phase phase)
{
    switch (phase) {
    case filing_phase::idle: return "idle";
    case filing_phase::locked: return "locked";
    case filing_phase::staged: return "staged";
    case filing_phase::committed: return "committed";
    case filing_phase::rolled_back: return "rolled_back";
    }
    return "?";
}

// The process's open record undone: every file it put in place gets its
// earlier file back. An undo that stops keeps its record for the next
// recovery and names its cause for the closing wait.
void undo_record(bool log_may_hold_entry = true)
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

// The commit's work, on the state in force (a choice's, or the process's
// own outside any choice). `rolled_back` tells that the files were put back.
commit_outcome commit_entry(const std::function<bool(std::string& text)>& entry,
                            std::string& failed_path)
{
    // Another user's link put at the log or the label list since the lock
    // was taken: nothing is filed, and the link is named.
    const std::string link = other_users_link_text();
    if (!link.empty()) {
        undo_record();
        drop_child_results();
        cancel_flag = 1;
        set_procedure_failure(link);
        return commit_outcome::rolled_back;
    }
    if (!file_child_results(failed_path)) {
        undo_record();  // none of the results is filed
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
        return appended ? commit_outcome::done : commit_outcome::entry_lost;
    }
    // Files in place without their entry are never kept: the record puts
    // the earlier files back and the log as it was. An undo that stops
    // keeps its record and says why (filing_undo_failure), as a recovery
    // does; otherwise the cause is said, unless an earlier one was named.
    const char* cause = !made        ? "its entry could not be put together"
                        : !journaled ? "its record (.kavfiling) could not be written"
                                     : "the entry could not be added to MAKEIT.TXT";
    undo_record(!journaled || append_may_have_landed(makeit_path()));
    drop_child_results();
    cancel_flag = 1;
    // An append refused for a link of another user swapped in meanwhile
    // names it.
    const std::string swapped = other_users_link_text();
    set_procedure_failure(swapped.empty() ? std::string(FAILURE_NOT_FILED) + cause : swapped);
    return commit_outcome::rolled_back;
}

bool keep_without_entry()
{
    // Marked committed first, so that a record left by a failed removal
    // keeps the files rather than undoing them.
    if (filing_now().record_open)
        record_filing_entry(makeit_path(), "");
    close_filing_record();
    return true;
}

}  // namespace

bool program_fault_check()
{
    const char* value = std::getenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    return value && std::string(value) == "1";
}

procedure_filing::state& filing_now()
{
    return current_filing ? current_filing->data() : outside_any_choice;
}

procedure_filing::procedure_filing() : state_(std::make_unique<state>())
{
    end_result_filing();  // the outer filing's uncommitted part goes first
    state_->outer = current_filing;
    current_filing = this;
}

procedure_filing::~procedure_filing()
{
    roll_back();
    current_filing = state_->outer;
}

procedure_filing* procedure_filing::current()
{
    return current_filing;
}

filing_phase procedure_filing::phase() const
{
    return state_->phase;
}

bool procedure_filing::open() const
{
    return state_->hold.has_value();
}

bool procedure_filing::expect(std::initializer_list<filing_phase> allowed, const char* call)
{
    if (std::find(allowed.begin(), allowed.end(), state_->phase) != allowed.end())
        return true;
    if (program_fault_check()) {
        std::fprintf(stderr, "kav: procedure_filing::%s in phase %s, which does not allow it\n",
                     call, phase_name(state_->phase));
        std::abort();
    }
    // Never carried on: nothing of the choice stays filed.
    cut(FAILURE_NOTHING_FILED);
    return false;
}

// The record has gone, whichever way: the lock's scope ends with the filing.
void procedure_filing::finish(filing_phase phase)
{
    state_->phase = phase;
    state_->hold.reset();
}

void procedure_filing::begin()
{
    if (!expect({filing_phase::idle, filing_phase::committed}, "begin"))
        return;
    state_->hold.emplace();
    if (!state_->hold->held()) {
        state_->hold.reset();
        return;
    }
    state_->phase = filing_phase::locked;
}

void procedure_filing::stage()
{
    if (expect({filing_phase::locked, filing_phase::staged}, "stage"))
        state_->phase = filing_phase::staged;
}

commit_outcome procedure_filing::commit(const std::function<bool(std::string& text)>& entry,
                                        std::string& failed_path)
{
    if (state_->phase == filing_phase::rolled_back)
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
        finish(filing_phase::rolled_back);
        break;
    }
    return outcome;
}

bool procedure_filing::commit_without_entry()
{
    if (state_->phase == filing_phase::rolled_back)
        return false;
    keep_without_entry();
    finish(filing_phase::committed);
    return true;
}

void procedure_filing::roll_back()
{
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
    undo_record();
    drop_child_results();
    finish(filing_phase::rolled_back);
    cancel_flag = 1;
    if (why)
        set_procedure_failure(why);
}

void procedure_filing::close()
{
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
        cut(screen_row_trimmed(MESSAGE_ROW).empty() ? FAILURE_NOTHING_FILED : nullptr);
        return;
    }
    roll_back();
}

// The calls of the frames and the hooks

void note_prompted_input(const std::string& path)
{
    if (current_filing)
        current_filing->data().inputs.push_back(path);
}

void note_prompted_result(const std::string& path)
{
    if (current_filing)
        current_filing->data().results.push_back(path);
}

bool prompted_input(const std::string& path)
{
    if (!current_filing)
        return false;
    const std::vector<std::string>& inputs = current_filing->data().inputs;
    return std::find(inputs.begin(), inputs.end(), path) != inputs.end();
}

std::string prompted_results_state()
{
    std::string state;
    if (!current_filing)
        return state;
    for (const std::string& path : current_filing->data().results) {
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
    if (current_filing && !current_filing->open() &&
        current_filing->phase() != filing_phase::rolled_back)
        current_filing->begin();
}

void close_result_filing()
{
    if (current_filing)
        current_filing->close();
    else
        undo_record();
}

void end_result_filing()
{
    if (current_filing)
        current_filing->roll_back();
    else
        undo_record();
}

std::string filing_undo_failure()
{
    std::string why;
    why.swap(filing_now().undo_failure);
    return why;
}

bool result_filing()
{
    return current_filing && current_filing->open();
}

filing_phase result_filing_phase()
{
    return current_filing ? current_filing->phase() : filing_phase::idle;
}

bool result_filing_cut()
{
    return current_filing && current_filing->phase() == filing_phase::rolled_back;
}

commit_outcome commit_result_filing(const std::function<bool(std::string& text)>& entry,
                                    std::string& failed_path)
{
    if (current_filing)
        return current_filing->commit(entry, failed_path);
    return commit_entry(entry, failed_path);
}

bool stage_removal(const std::string& path)
{
    if (!result_filing())
        return true;
    if (!record_filing_removal(path))
        return false;
    current_filing->stage();
    return !result_filing_cut();  // after a phase fault the removal is not made
}

bool remove_in_filing(const std::string& path)
{
    if (!file_exists(path))
        return true;
    if (!stage_removal(path) || injected_fault(fault_site::rename, path))
        return false;
    // Gone already where the record kept it by a rename (no hard links).
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool commit_filing_without_entry()
{
    if (current_filing)
        return current_filing->commit_without_entry();
    return keep_without_entry();
}
