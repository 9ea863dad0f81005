// The shared frame of the procedures-menu dialogs that compute in a child:
// banner, name prompts with their checks, event lists, the "Processing"
// status with the timed child run, the reading back of the result, the log
// entry and the closing steps. Each dialog keeps its own prompt texts, in
// order, in its own source and calls these pieces for the mechanics.
//
// Outcome flags, as the entry reads them after the dialog:
//   out_of_memory_flag set -> "Problem too large -- out of memory!", no log;
//   else a failure named   -> its cause on row 22 (set_procedure_failure,
//                             services/outcome.h), the wait for Enter, no log;
//   else cancel_flag set   -> back to the menu without message or log (Esc;
//                             the name prompts of services/prompts.h set it
//                             themselves);
//   else                   -> the log entry and the wait for Enter.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "des/des.h"
#include "des/sets.h"

class procedure_filing;  // services/filing.h

// Run one procedure entry: `dialog` fills the result DES and sets the
// outcome flags, `write_log` writes the MAKEIT.TXT entry on success; then
// the closing message, the freeing notice, and the result is freed.
// The filing is the menu choice's (services/filing.h), handed to both.
void run_procedure(procedure_filing& filing,
                   const std::function<void(procedure_filing& filing, des& result)>& dialog,
                   const std::function<void(procedure_filing& filing, const des& result)>& write_log);

// The title, two new lines, the signature, two new lines, on a cleared screen.
void show_banner(const char* title, const char* signature);
// The same lines from the cursor, the screen as it is.
void print_banner_lines(const char* title, const char* signature);

// An input DES name: asked until <name>.DES exists in the user directory;
// the names of work files are refused (reserved_work_name; a result refuses
// more, reserved_result_name).
// Esc sets cancel_flag and returns true; a name accepted clears cancel_flag.
// The file's label question is asked here (settle_input_labels).
bool ask_input_des_name(procedure_filing& filing, const char* prompt, std::string& name);
// The label question about an input, at its prompt (settle_des_labels,
// des/des_file.h): asked with no lock held rather than in the child, while
// the directory is held for its run. True when the procedure ends there: at
// Esc (or the wait for the directory given up), or when the file relabelled
// by the answer cannot be written back, its cause then named for the close
// (set_procedure_failure), since the child would compute with the file's
// numbers against the answer. The caller sets its own cancel flag.
bool settle_input_labels(const std::string& name);

// A result DES name through the shared file-name prompt (an existing file is
// replaced only when the user agrees; reserved_result_name refuses the names
// a result cannot take). Esc sets cancel_flag, returns true.
bool ask_result_des_name(procedure_filing& filing, const char* prompt, std::string& name);

// For procedures that change one DES: `question` (a format holding one %s
// for the input name) answered with one key. n/N: the result replaces the
// input (result = input, noted as the choice's result with the input as it
// is then for the result's premise: note_result_name, services/prompts.h);
// any other key: `new_name_prompt` asks for a new result name. Esc sets
// cancel_flag and returns true.
bool ask_assign_new_name(procedure_filing& filing, const char* question, const std::string& input,
                         const char* new_name_prompt, std::string& result);

// An event list: `first_line` as the head, and on every new screen the two
// parts of the continuation line; entries in cells of 10 columns from
// column 5, ended by "-1". Numbers of up to four digits are events, other
// texts labels (created when new). Esc sets cancel_flag and returns true.
// When the label table cannot grow, the list ends with out_of_memory_flag set.
bool read_event_list(const char* first_line, const char* continue_first,
                     const char* continue_second, event_set& events);

// What one cell of a list entry came to: `taken` moves the cursor to the
// next cell, `again` leaves it where the cell put it, `ended` ends the list,
// `cancelled` ends it as cancelled (the cell has set the flag).
enum class list_cell { taken, again, ended, cancelled };

// The cells of a list entry, from column 5 of the current row, `step`
// columns apart: a new row once the cursor is past `wrap_column`, and past
// row 21 `new_screen`, then column 5 and the Esc hint. `read_cell` reads the
// entry at the cursor. True when a cell cancelled.
bool read_list_cells(int step, int wrap_column, const std::function<void()>& new_screen,
                     const std::function<list_cell()>& read_cell);

// The cells of such a list, from column 5 of the current row; when the list
// runs past row 21, `redraw_head` starts a new screen with its head.
bool read_event_cells(event_set& events, const std::function<void()>& redraw_head);

// One event label typed at the cursor (read_event_entry), its event found
// or created by typed_label_event (the label's table index goes to `index`;
// `appended`, when given, tells whether it was created here). `ended` on
// "-1" and when no event can be had (out of memory, or no number left);
// `cancelled` on Esc, with no flag set (the dialog decides), and when the
// user gave up waiting for the user directory to add the label.
enum class label_entry { event, ended, cancelled };
label_entry read_event_label(uint16_t& event, uint16_t& index, bool* appended = nullptr);

// A label typed into the event list `events` (its name, and the number it
// had then): the list is kept by name, so that run_timed_child numbers it
// from EVENTLIST.TXT as it stands once the user directory is held, and the
// child and the log entry see the list's number, whatever another instance
// changed meanwhile. read_event_cells notes its labels itself. The lists
// noted are this procedure's: forget_typed_labels (after every menu choice)
// drops them.
void note_typed_label(event_set& events, const std::string& name, uint16_t number);
void forget_typed_labels();

// Rows 22 and 23 cleared, `processing` on row 23, the user-directory lock
// held (services/directory_lock.h: loosely, so the next key read gives it
// back), the typed event lists numbered from the list (note_typed_label),
// then `run` (which writes mola.prm and runs the child) between the two time
// stamps of the computing time. A run that changed a file named at a result
// prompt has filed it: the lock is then held up to the log entry.
// Returns the result of `run`, or RESULT_CANCELLED, without running it, when
// the user gave up waiting for the lock.
int run_timed_child(procedure_filing& filing, const std::function<int()>& run,
                    const char* processing = "Processing:  Please wait...");

// The default outcome of a child run: 0 reads <name>.DES back into `result`
// (a missing or unreadable file is a failure: "<name>.DES cannot be read");
// RESULT_OUT_OF_MEMORY sets out_of_memory_flag; any other code is a failure
// (child_run_failed). A dialog with codes of its own handles them before
// calling this.
void take_child_result(int code, const std::string& name, des& result);

// A result kept back until the dialog's last question is answered: the child
// writes it under HELD_RESULT_WORK_NAME, the dialog reads it into memory and
// deletes the work file while the user directory is still locked, gives the
// lock back, asks, and writes the result under its own name from memory
// once every answer is in. So Esc at such a question leaves an earlier file
// of that name as it was, and nothing is logged.
constexpr char HELD_RESULT_WORK_NAME[] = "$$$$$$$$";

// Deletes the work DES (only while this instance holds the lock) on the paths
// that end before it is read; once read it
// is deleted at once (`remove`), before the lock is given back: a later
// delete could take another instance's work file.
struct held_result_file {
    std::string path;
    // The work file of that name with extension `ext` (".DAT" for control
    // data held the same way).
    explicit held_result_file(const char* ext = ".DES");
    void remove();
    ~held_result_file();
    held_result_file(const held_result_file&) = delete;
    held_result_file& operator=(const held_result_file&) = delete;
};

// take_child_result for a result the child wrote under the work name: read
// into `result`, then the work file deleted. A missing or unreadable one is
// the failure "<name>.DES cannot be read", `name` being the result's own.
void take_held_child_result(int code, held_result_file& work, const std::string& name,
                            des& result);

// DES1 (des1_name) read into `d` and, once read, `then` run on it, with an
// allocation failure caught (out_of_memory_flag set by the rule). False,
// with `d` freed, when DES1 could not be read; no other flag is set (the
// dialog decides). A failure inside `then` leaves the answer true.
bool read_des1_guarded(des& d, const std::function<void(const des&)>& then = {});

// <name>.DES read back into `result` for the log entry that a dialog writes
// itself: false, with no flag set and the result freed, when it is missing
// or cannot be read (an allocation failure there sets out_of_memory_flag).
bool read_result_for_log(const std::string& name, des& result);

// Log entries. `text` writes the entry's text; the frame adds the counts
// "  (%ld,%ld)" of `result` (when given), the computing time under `indent`
// with clocking mode on, and the closing empty line. Direct entries are
// appended to MAKEIT.TXT as they are; staged ones are built in memory and
// wrapped at the log's line width under `indent`.
enum class log_way { direct, staged };
void write_log_entry(procedure_filing& filing, log_way way, int indent, const des* result,
                     const std::function<void(FILE* f)>& text);

// The indent of a log entry whose text before " = " is `result_name`.
inline int log_indent(const std::string& result_name)
{
    return static_cast<int>(result_name.size()) + 3;
}

// One key of a question. Esc sets cancel_flag and answers true (the dialog
// then returns). Any other key but Enter is echoed; with `printable_only`
// only the printable ones (as read_echoed_key does).
bool read_answer_or_cancel(int& key, bool printable_only);

// A mode chosen by a word of up to `max_length` characters typed after
// `prompt` and the Esc hint: asked again (on a new screen past row 22) until
// `mode_of` gives the word a mode above 0, which goes to `mode`. Each answer
// ends its line with an empty line after it. True on Esc (no flag is set).
bool ask_mode_word(const char* prompt, int max_length,
                   const std::function<int(const std::string& word)>& mode_of, int& mode);

// The banner, then DES1 and DES2 (des2_name emptied first), each through
// ask_input_des_name with "Enter name of DES1 ....  " and "Enter name of
// DES2 ....  ". True when cancelled.
bool ask_two_input_des_names(procedure_filing& filing, const char* title, const char* signature);

// Whether `result` is deterministic, said on row 21 ("<name> is
// DETERMINISTIC." or "... NONDETERMINISTIC.") after rows 20 to the message
// row are cleared. Returns the answer, which the log entry repeats.
bool announce_determinism(const des& result, const std::string& name);

// The outcome flags of a child run that did not end in RESULT_OK:
// RESULT_OUT_OF_MEMORY sets out_of_memory_flag; any other code sets
// cancel_flag and names its cause (child_failure_text, services/workfiles.h)
// for the close to show, none for RESULT_CANCELLED. True when the run failed
// (the dialog then returns).
bool child_run_failed(int code);

// After the message that refuses an entry: two new lines and, from row 20
// on, two more and the cursor to the start of the message row.
void close_entry_message();
