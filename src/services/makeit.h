// The procedure log MAKEIT.TXT of the user directory, the computing-time line
// of clocking mode, and the closing messages that procedure dialogs share.
// Entries are only ever appended to MAKEIT.TXT; the one cut is the undo of
// a torn filing, which takes back only the bytes of its own journaled entry
// (services/filing_record.h). An entry reaches it directly (as it
// was written, no wrapping) or staged (wrapped at LOG_LINE_WIDTH under the
// entry's indent). Either way the entry is put together in this process's
// memory, where no other process can reach it, and appended whole: an
// append that fails part way is cut back, so the log always ends with a
// complete entry. A procedure's results never depend on its log entry, but
// an entry that could not be added is said at the procedure's closing wait.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/files.h"
#include "des/sets.h"
#include "services/outcome.h"
#include "services/settings.h"  // makeit_path

class procedure_filing;  // services/filing.h: the choice's filing, which the frame hands down

constexpr int LOG_LINE_WIDTH = 74;      // longest line a staged entry gets, indent included
constexpr int MAX_TIME_INDENT = 39;     // blanks before "Computing time = " at most


// Computing time. The dialogs take run_start_time right before and
// run_end_time right after the computation with these, which read a steady
// clock in whole seconds, so a computing time never goes negative when the
// calendar clock is set back.
int64_t computing_clock_seconds();
void note_run_start_time();             // run_start_time = computing_clock_seconds()
// run_end_time = run_start_time + the whole seconds elapsed since
// note_run_start_time (computing_clock_seconds() if it was not called).
void note_run_end_time();

// run_end_time - run_start_time as "%02d:%02d:%02d", or from one day on as
// "%d (days) %02d:%02d:%02d" (a negative difference counts as 0).
std::string format_computing_time();
std::string format_computing_time(int64_t seconds);
// With clock_flag set: "\n", indent blanks (at most 39), "Computing time = "
// and the time; nothing otherwise. The entry's closing "\n\n" follows it.
void write_computing_time(FILE* stream, int indent);

// The events of an entry's list, comma-separated, each as print_event
// writes it (a label, or its number).
void log_event_list(FILE* stream, const event_set& events);

// These writers only make the entry's text; its append is the commit of the
// choice's filing (commit_result_filing, services/filing.h), which
// puts the results of the procedure's children in place first
// (file_child_results, services/child_results.h; when one cannot be, none
// is, "Error writing file: <its path>" stands on row 22, and the entry is
// not written: false, -1), journals the entry and appends it, and closes
// the filing's record. The entry ends the filing, whether it could be
// appended or not. After a filing cut
// by a key read nothing is filed or appended (false, -1), and the close
// says FAILURE_FILING_INTERRUPTED. While a log_batch lives, the entries are
// collected instead, and its append() is the commit.
// Direct entry: `write` fills a buffer that is then appended to MAKEIT.TXT
// as it stands; false when it could not be appended whole (nothing of it
// stays in the log then, and the closing wait says so).
bool makeit_write_direct(procedure_filing& filing, const std::function<void(FILE*)>& write);

// Staged entry: `write` fills a buffer whose text, up to its end or a zero
// byte, is appended to MAKEIT.TXT with wrapping: a character that would be
// the 75th of its line starts a new line behind `indent` blanks. indent: the
// length of the entry's text before " = " plus 3. 0 when appended whole; -1
// otherwise (nothing of it stays in the log then, and the closing wait says
// so).
int makeit_write_staged(procedure_filing& filing, int indent, const std::function<void(FILE*)>& write);
// The wrapping itself, on text.
std::string wrap_log_text(const std::string& text, int indent);

// The entries of one procedure that names several results, added together:
// while a log_batch lives, the entries written (direct or staged) are
// collected in memory, and append() adds them to MAKEIT.TXT in one piece,
// so that the log holds all of them or none (the closing wait then says the
// loss). A batch dropped without append() adds nothing.
struct log_batch {
    explicit log_batch(procedure_filing& filing);
    ~log_batch();
    log_batch(const log_batch&) = delete;
    log_batch& operator=(const log_batch&) = delete;
    bool append();

private:
    procedure_filing& filing_;
    std::string text;
    bool active = false;
};

// Row 22 at the closing wait after a log entry that could not be added,
// unless an error line (show_error_writing_line) of the procedure stands there.
constexpr const char* LOG_ENTRY_LOST = "The entry could not be added to MAKEIT.TXT";
// True when an entry of the procedure could not be added, or a commit was
// rolled back for want of its entry (FAILURE_NOT_FILED), and no closing
// wait has said so yet: a dialog left with Esc after writing its entries
// goes through its closing wait then, so that the loss is said.
bool log_entry_lost_unsaid();

// Row 22 at a closing wait after a label typed in a procedure could not be
// appended to EVENTLIST.TXT (a full disk, something else than a file at its
// name), unless the list was saved whole since or row 22 holds another line.
constexpr const char* LABEL_NOT_LISTED = "A new label could not be added to EVENTLIST.TXT";
// Row 22 when both of the above are to be said at one closing wait.
constexpr const char* LOG_ENTRY_AND_LABEL_LOST =
    "The entry could not be added to MAKEIT.TXT, nor a new label to EVENTLIST.TXT";

// The causes that several places name.
constexpr const char* FAILURE_INPUT_UNREADABLE = "An input file cannot be read";
constexpr const char* FAILURE_RESULT_UNWRITABLE = "The result cannot be written in the user directory";
// "<file> cannot be read" (file: a name with its extension).
std::string file_unreadable_text(const std::string& file);
// "Error writing file: <path>", the path shortened in its middle where the
// whole would run past row 22 (the file's name at its end stays whole).
std::string error_writing_text(const std::string& path);
// When a cause is named: the text on row 22 (on rows 21 and 22 when it runs
// past a row, show_message), the wait for Enter, the cause cleared. True
// when there was one.
bool report_procedure_failure(procedure_filing& filing);
// The same on a screen of the shell's own, which runs no procedure and so
// has no filing to end (the menu before a choice is run).
bool report_procedure_failure_outside_choice();
// A notice before a choice that then goes on: `text` on row 22 and the wait
// for Enter at NOTICE_BEFORE_CHOICE_WAIT on row 23 (a filing record set
// aside, said at every choice while it stands).
constexpr const char* NOTICE_BEFORE_CHOICE_WAIT = "Press <Enter> to continue  ";
void show_notice_before_choice(const std::string& text);

// Closing messages. Every closing wait ends the procedure's filing, gives
// back the user-directory lock through its key read (services/directory_lock.h)
// and says on row 22 when a log entry of the procedure could not be added.
// row 23: "Press <Enter> to return to KAV Procedures  "; waits for Enter
int press_enter_to_return(procedure_filing& filing);
// The same wait on a screen of the shell's own, outside any choice's
// procedure (a menu's refusal before a choice runs): no filing to end.
int press_enter_to_return_outside_choice();
// The same close while a started program is watched
// (wait_for_enter_key_watching): false, with the line shown but no Enter
// taken, as soon as `watch` answers true.
bool press_enter_to_return_watching(procedure_filing& filing, const std::function<bool()>& watch,
                                    int watch_ms);
// The close of an operation that ran out of memory: when out_of_memory_flag
// is set, "Problem too large -- out of memory!" on row 22, the wait for
// Enter, and the flag cleared. True when it was set.
bool report_out_of_memory(procedure_filing& filing);
// "<name> has been filed as <path>", then the wait
void show_filed_as(procedure_filing& filing, const std::string& name);
void show_freeing_memory();             // row 23: "Freeing memory:  Please wait..."
// Sets cancel_flag; row 22 message, then the wait.
void show_error_writing_file(procedure_filing& filing, const std::string& name);
// The same message for any file or device: "Error writing file: <path>".
void show_error_writing_path(procedure_filing& filing, const std::string& path);
// Only the message line on row 22, for a side report that could not be
// written while the procedure's results stand (its own closing wait follows,
// and keeps the line even when the log entry is lost as well).
void show_error_writing_line(const std::string& path);
