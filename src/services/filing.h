// The filing of a menu choice: one transaction per choice, from the first
// write of a result to its log entry, with explicit phases that every call
// checks in every build (services/directory_lock.h holds the lock alone).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"

struct file_move;  // base/replace_file.h

// The filing of a menu choice, owned by the frame that runs it (the menu's
// run_choice, for a development menu's choices too) and handed by reference
// to what the choice runs: the procedure's entry, its dialog and prompts,
// the child run's frame (run_timed_child), the log writers and the closing
// waits. Nothing reaches a filing otherwise: there is no filing in
// progress to look up, and a dialog run alone by a test is handed one by
// the test. It holds what the choice files and under what premises, and
// tells the lock (lock_watch, services/directory_lock.h) what the lock must
// ask of it while it stands. Its phases:
//   idle        nothing filed yet (or the last filing of the choice ended
//               uncommitted: end_uncommitted)
//   locked      a result is being written: the lock is held as in a scope,
//               so that no other instance files that name or logs before
//               the entry (begin)
//   staged      a rename or removal of a file of the user's has been
//               journaled in the record before it was made (stage;
//               services/filing_record.h)
//   committed   the entry appended and the record closed (commit), or the
//               explicit decision of a procedure that logs nothing to keep
//               its files without an entry (commit_without_entry)
//   cut         every file it put in place has its earlier one back, and
//               the rest of the choice files and logs nothing (cut, a phase
//               fault, or a commit whose entry could not be journaled or
//               appended); only the choice's end leaves it
// idle -> locked -> staged -> committed -> (locked: the choice's next
// filing); locked/staged -> cut; locked/staged -> idle (end_uncommitted).
// Whatever ends without a commit (the closing wait, Esc, a failure, the end
// of the choice, the lock given back) is undone through the record
// (end_uncommitted), which leaves a committed or cut filing as it is.
//
// The phases in which each method may be called, checked at every call in
// every build (filing_phase_allowed):
//                          idle locked staged committed cut
//   begin                   x                   x
//   begin_result            x     x      x      x       x   (begin unless open or cut)
//   stage                         x      x
//   stage_removal           x     x      x      x       x   (stages only while open)
//   commit                        x      x              x   (cut: answers cut)
//   commit_without_entry          x      x              x   (cut: answers false)
//   cut                           x      x
//   end_uncommitted         x     x      x      x       x
//   close                   x     x      x      x       x
// The entry of a procedure that filed no file (an entry alone, or a second
// entry of the choice) is a filing of its own: commit_begun begins
// it first. phase() and open() only tell. A call in a
// phase that does not allow it is a fault of the program: with the test
// builds' check on (KAV_KEY_UNDER_LOCK_CHECK=1, as the tests run) the
// program stops at once, naming the call and the phase on stderr
// ("procedure_filing::stage in phase idle, which does not allow it");
// without it the filing is cut, never carried on: every file it put in
// place gets its earlier file back, nothing more of the choice is filed or
// logged, and the close says FAILURE_NOTHING_FILED. So a fault costs the
// choice's result, never a file of the user's nor an entry of the log.
//
// A dialog begins the filing itself after its last prompt, before its
// result's first write (begin_result), or the frame does for it
// (run_timed_child, where a child run changed a file named at a result
// prompt or left results for the entry; the development frame's writers);
// renames of the user's files are journaled and staged by the filing's
// rename hook (base/replace_file.h), which it installs at its begin and
// takes away when it ends in idle or committed (a cut filing keeps it, to
// refuse the rest of the choice's renames, until it is destroyed). Its
// write hook (base/files.h), wrapping the lock's from its construction to
// its destruction, sees a write of a result with no filing begun, a fault
// of the program: with the check on the program stops, naming the file;
// without it the filing is begun there; after a cut it refuses the write.
// A key read while a filing is open is a fault of the program
// (before_key_read): with the check on the program stops; without it the
// lock tells the filing's scope, and the filing is cut (cut), said at the
// close as FAILURE_FILING_INTERRUPTED; so is a release of the lock while
// the filing is open. The lock begins, stages and cuts no filing itself.
//
// The units stand in layers, each including only those below it: base's
// files, the journal (services/filing_record.h), the lock
// (services/directory_lock.h), the filing (this header, its state in
// services/filing_state.h, its premises in services/premises.cpp), then the
// prompts (services/prompts.h), the log and its closing waits
// (services/makeit.h) and the frames (dialogs/frame.h, dialogs/dev_frame.h).
enum class filing_phase { idle, locked, staged, committed, cut };
constexpr int FILING_PHASES = 5;

// The methods of procedure_filing that the table governs.
enum class filing_call {
    begin,
    begin_result,
    stage,
    stage_removal,
    commit,
    commit_without_entry,
    cut,
    end_uncommitted,
    close
};
constexpr int FILING_CALLS = 9;

// The table above, one row per call, one column per phase.
constexpr bool FILING_PHASE_TABLE[FILING_CALLS][FILING_PHASES] = {
    //  idle   locked staged committed cut
    {true, false, false, true, false},  // begin
    {true, true, true, true, true},     // begin_result
    {false, true, true, false, false},  // stage
    {true, true, true, true, true},     // stage_removal
    {false, true, true, false, true},   // commit
    {false, true, true, false, true},   // commit_without_entry
    {false, true, true, false, false},  // cut
    {true, true, true, true, true},     // end_uncommitted
    {true, true, true, true, true},     // close
};

constexpr bool filing_phase_allowed(filing_call call, filing_phase phase)
{
    return FILING_PHASE_TABLE[static_cast<int>(call)][static_cast<int>(phase)];
}
const char* filing_phase_name(filing_phase phase);
const char* filing_call_name(filing_call call);

// What a commit came to: done; entry_lost (a filing that put no file in
// place, whose entry alone could not be appended: nothing of it stays in
// the log); not_filed (a held result could not be put in place: undone,
// nothing is logged, `failed_path` names it, back to idle); rolled_back
// (files were in place and the entry could not be journaled or appended:
// the record put the earlier files back and the log as it was, the filing
// is cut, and the cause is named, FAILURE_NOT_FILED and why, unless an
// earlier cause was; where that undo stopped, its record stands and
// take_undo_failure says why); cut (the filing was cut before: nothing
// is filed or logged).
enum class commit_outcome { done, entry_lost, not_filed, rolled_back, cut };

// A filing journals (the menu's: every choice's), or is plain: a dialog
// that a test runs alone, outside any menu choice, may be handed a plain
// one, which files directly. It checks no phase and installs no hook of
// base's: its results are written and renamed as they come, unjournaled
// and unchecked; its entry is appended by commit (an entry that cannot be
// appended is lost, and the results stay: entry_lost); its end undoes
// nothing but what a commit left in its record. The choice's prompts
// note nothing in it, and the lock asks it only for the premises.
enum class filing_way { journaled, plain };

class procedure_filing {
public:
    explicit procedure_filing(filing_way way = filing_way::journaled);
    ~procedure_filing();
    procedure_filing(const procedure_filing&) = delete;
    procedure_filing& operator=(const procedure_filing&) = delete;

    // idle or committed -> locked: the lock held as a scope to the entry.
    // Nothing when the lock cannot be had (the user gave up waiting).
    void begin();
    // A result is about to be filed (after the last prompt, before its
    // first write): begin, unless the filing is open or cut.
    void begin_result();
    // locked or staged -> staged: a rename or removal of a file of the
    // user's has been journaled (its record written before it is made).
    void stage();
    // The commit with its entry: the results held from a child put in place
    // (file_child_results; when one cannot be, none is, and `failed_path`
    // names it), then `entry()` gives the entry's text (false when it could
    // not be put together), which is journaled in the record and then
    // appended to MAKEIT.TXT in one piece (append_whole), the log synced and
    // the record removed. In phase cut it answers cut.
    commit_outcome commit(const std::function<bool(std::string& text)>& entry,
                          std::string& failed_path);
    // A file of the user's about to be removed while the filing is open:
    // journaled in the record first (stage), so that its undo puts it back.
    // Nothing while it is not open. False when the file must stay (the
    // record could not be written, the filing was cut); where the record
    // keeps the file by a rename it is gone from its name already.
    bool stage_removal(const std::string& path);
    // The commit of a procedure that files without an entry (a text, a
    // picture or an ADS file of a DES, Shortest-path's empty path): its
    // files stay, its record goes. False in phase cut.
    bool commit_without_entry();
    // The filing ends without its commit: undone through the record (an
    // undo that stops leaves its record for the next recovery and its cause
    // for the closing wait, take_undo_failure), back to idle; a filing
    // cut or committed stays so.
    void end_uncommitted();
    // A key read in the middle of the filing (without the check): undone,
    // the held results deleted, and the rest of the choice files and logs
    // nothing (phase cut); `why` (when given) is said at its close.
    void cut(const char* why);
    // The closing wait of the choice's procedure: a filing that ends with
    // staged results or results held from a child, neither cancelled nor
    // failed nor committed, forgot its commit. That is a fault of the
    // program (see above), said as FAILURE_NOTHING_FILED unless a line of
    // the procedure's own stands on row 22; anything else: end_uncommitted.
    void close();

    filing_phase phase() const;
    // From begin to the commit or the rollback: the lock is held for it.
    bool open() const;

    // What the choice's prompts named. An input accepted at an input
    // prompt: a write of it (a label question rewriting it) files no
    // result, and a recovery that puts it back stops the choice.
    void note_input(const std::string& path);
    // A result accepted at a result prompt: a write of it files a result.
    void note_result(const std::string& path);
    // The premise of a result: the file as its prompt saw it (`seen`,
    // base/files.h). While the choice lasts the lock compares the file with
    // it whenever it is taken anew, so that a file changed by another
    // instance meanwhile is not replaced without asking. A later premise of
    // a path replaces an earlier one.
    void note_premise(const std::string& path, const file_identity& seen);
    // Whether a result prompt of the choice has named `path`, or an input
    // prompt has.
    bool named_as_result(const std::string& path) const;
    bool named_as_input(const std::string& path) const;
    // What the files named at result prompts are now (device, inode, size,
    // time, or missing), to tell whether a child run wrote one.
    std::string results_state() const;
    // Every premise dropped, the files named kept.
    void forget_premises();

    // The commit of an entry, begun first where the filing is not open (a
    // procedure that filed no file: an entry alone, or a second entry of
    // the choice); entry_lost when the lock cannot be had for it.
    commit_outcome commit_begun(const std::function<bool(std::string& text)>& entry,
                                std::string& failed_path);
    // A file of the user's removed as part of the filing (an earlier file
    // that the results make stale), through delete_file (base/files.h),
    // whose removal hook journals it in the record first (stage_removal),
    // so that the filing's rollback puts it back (a plain filing removes it
    // as it is). A missing file is no failure. False when it stays.
    bool remove_file(const std::string& path);
    // Why the last undo stopped ("" when none did); cleared as it is read.
    std::string take_undo_failure();

private:
    struct result_write_hook;
    struct result_removal_hook;
    struct result_rename_hook;
    // The hooks of base/files.h and base/replace_file.h while the filing
    // stands: a write of a result checked (begun, refused after a cut), the
    // renames of its results journaled and staged.
    void follow_phase();
    bool files_a_result(const std::string& path) const;
    bool result_write(const std::string& path);
    bool result_removal(const std::string& path);
    void begin_unbegun(const char* how, const std::string& name);
    bool result_renames(const std::vector<file_move>& moves, bool& journaled);
    // The check of a call's phase against the table; false after a fault.
    bool expect(filing_call call);
    // The lock's questions while the filing stands (services/directory_lock.h):
    // the premises compared when it is taken anew, brought up to date
    // before it is given back.
    bool settle_premises(const std::string& redraw_line);
    void premises_before_release();
    // The filing cut: undone, the held results deleted, phase cut.
    void cut_filing(const char* why);
    void finish(filing_phase phase);
    // The commit's steps (services/filing.cpp).
    commit_outcome commit_entry(const std::function<bool(std::string& text)>& entry,
                                std::string& failed_path);
    commit_outcome roll_back_commit(const std::string& why, bool log_may_hold_entry = true);
    bool keep_without_entry();
    void undo_record(bool log_may_hold_entry = true);
    struct state;
    std::unique_ptr<state> state_;
};

// Row 22 of a procedure whose filing was cut by a key read.
constexpr const char* FAILURE_FILING_INTERRUPTED =
    "Nothing was filed: the procedure waited for a key in the middle of filing";
// Row 22 of a procedure whose filing met a fault of the program (a call in
// a phase that does not allow it, a forgotten commit): rolled back.
constexpr const char* FAILURE_NOTHING_FILED = "Nothing was filed";
// The head of the cause said when a commit is rolled back.
constexpr const char* FAILURE_NOT_FILED = "The result could not be filed: ";

// A failure of the filing's journal (services/filing_record.h) named as
// the procedure's cause, the first one kept (set_procedure_failure); the
// lock lost also cancels the procedure. Without `record_causes` a record
// that cannot be written is left for the caller to say.
struct journal_answer;
void say_journal_failure(const journal_answer& answer, bool record_causes = true);

