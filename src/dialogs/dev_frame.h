// The frame of the development procedures (and Natobs), which compute in this
// process: their own name buffers and cancel flag, the name prompts, the
// processing line, the reading back of a result, the development event-list
// entry and NULL/IMAGE question, the closing steps, and the correspondence
// table of the k-way compositions. Log entries use write_log_entry of
// dialogs/frame.h.
//
// Outcome flags, as the entry reads them after the dialog:
//   out_of_memory_flag set -> "Problem too large -- out of memory!", no log;
//   else a failure named   -> its cause on row 22 (dev_fail), the wait for
//                             Enter, no log;
//   else dev_cancel_flag   -> back to the menu without message or log (so
//                             too cancel_flag, which Esc at a name prompt
//                             of services/input.h sets);
//   else                   -> the log entry and the wait for Enter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "des/compositions.h"
#include "des/dev_cores.h"
#include "des/des.h"
#include "des/sets.h"
#include "services/input.h"
#include "services/names.h"
#include "services/prompts.h"

class procedure_filing;  // services/filing.h

constexpr int MAX_COMPONENTS = MAX_NAME_SLOTS;  // components of a k-way development procedure

// Slot 0: DES1 (the first or only input, PLANT of the Supcon over plant
// components); slots 1..30: the component names of the k-way dialogs.
extern std::array<std::string, MAX_COMPONENTS + 1> dev_name_slots;
extern std::string dev_des2_name;
extern std::string dev_des3_name;
extern std::string dev_des4_name;
// 1 when the user cancelled or a step failed silently: no log entry then.
extern uint8_t dev_cancel_flag;

// Run one development procedure entry: `dialog` fills the result and sets
// the outcome flags, `write_log` writes the log entry (and whatever report
// precedes it) on success, followed by the wait for Enter; then, with
// `freeing_line`, "Freeing memory:  Please wait...", and the result is freed.
// An allocation failure anywhere in the dialog ends it as out of memory.
// The filing is the menu choice's (services/filing.h), handed to both.
void run_dev_procedure(procedure_filing& filing,
                       const std::function<void(procedure_filing& filing, des& result)>& dialog,
                       const std::function<void(procedure_filing& filing, const des& result)>& write_log,
                       bool freeing_line = true);

// Name prompts. Each empties the name first and stores its outcome into
// dev_cancel_flag (Esc: 1 and true returned; a name accepted: 0). The names
// of work files are refused (reserved_work_name); `refuse` turns down further
// names the dialog cannot take at this prompt.
// Input (the file must exist), followed by an empty line.
bool dev_ask_input_name(procedure_filing& filing, const char* prompt, std::string& name,
                        const name_refusal& refuse = {});
// Input carried in place: no empty line after the accepted name.
bool dev_ask_input_name_in_place(procedure_filing& filing, const char* prompt, std::string& name,
                                 const name_refusal& refuse = {});
// Output: an existing file is replaced only when the user agrees; the names
// a result cannot take are refused (reserved_result_name). With `report`
// text the procedure also files the report <name>.TXT.
bool dev_ask_output_name(procedure_filing& filing, const char* prompt, std::string& name,
                         const name_refusal& refuse = {}, result_report report = result_report::none);

// A number from `lo` to `hi` typed at the cursor into `value`; with
// `line_break` a line break follows it (Esc included). Esc sets
// dev_cancel_flag and returns true.
bool dev_read_number(long lo, long hi, long& value, bool line_break);
template <typename T>
bool dev_read_number(long lo, long hi, T& value, bool line_break)
{
    long read = 0;
    const bool cancelled = dev_read_number(lo, hi, read, line_break);
    value = static_cast<T>(read);
    return cancelled;
}

// The outcome of a k-way composition that did not end done: a file that
// could not be written is reported (dev_report_write_error), any other
// failure is named by dev_fail unless it ran out of memory. True when the
// composition failed (the dialog then returns).
bool dev_composition_failed(procedure_filing& filing, const composition_outcome& outcome);

// Rows 22 and 23 cleared and `text` printed on row 23; the cursor is left
// behind it. Then the user-directory lock is held (services/directory_lock.h):
// false, with dev_cancel_flag set, when the user gave up waiting for it (the
// dialog then returns). The dialog notes run_start_time and run_end_time
// around its computation itself.
[[nodiscard]] bool dev_show_processing(const char* text = "Processing:  Please wait...");

// A step that failed: dev_cancel_flag set and `cause` named for the close
// (set_procedure_failure, services/outcome.h).
void dev_fail(const std::string& cause);

// Read <name>.DES of the user directory back into `result`: false, with the
// failure "<name>.DES cannot be read" named, when it is missing or cannot be
// read (an allocation failure sets out_of_memory_flag instead).
bool dev_read_back(const std::string& name, des& result);

// The number of states of <name>.DES, read as dev_read_back reads it (false
// when it cannot be read); the DES itself is not kept.
bool dev_read_state_count(const std::string& name, int64_t& count);


// The result <name>.DES of a development core that wrote it: read back
// (dev_read_back) when the core succeeded; a file that could not be written
// is reported (dev_report_write_error), an input that could not be read is
// named as the failure, a state refused sets dev_cancel_flag. True when the
// result was read.
bool dev_take_core_result(procedure_filing& filing, dev_core_status status, const std::string& name,
                          des& result);

// Write `d` as <name>.DES (init 0) or <name>.DAT (init -1); on failure the
// error line "Error writing file: ..." is shown with the wait for Enter and
// dev_cancel_flag is set. True when written.
bool dev_write_result(procedure_filing& filing, const std::string& name, const des& d, int64_t init = 0);
// That error line for the file at `path`, the wait for Enter, dev_cancel_flag set.
void dev_report_write_error(procedure_filing& filing, const std::string& path);

// The development event-list entry: `header`, "terminate list with -1.",
// entries from column 5 in steps of 7 columns, wrapped past `wrap_column`,
// a new screen past row 21 (cleared, or drawn by `new_screen` when given,
// then the head again); -1 ends the list. Entries are numbers 0..9999, or
// with `allow_e` also "e" for EMPTY_EVENT. Esc sets dev_cancel_flag and
// returns true.
bool dev_read_event_list(const char* header, bool allow_e, int wrap_column, event_set& events,
                         const std::function<void()>& new_screen = {});

// The question alone: "NULL/IMAGE ? (n/i) " asked until n, N, i or I (past
// row 20 after `redraw`); true when Esc cancelled it (with `esc_cancels`).
bool dev_ask_null_or_image(bool esc_cancels, const std::function<void()>& redraw,
                           bool& null_chosen);
// The NULL/IMAGE lines, the question and the list it selects. `erased_by_projection`
// chooses the wordings "... erased by projection)" and "... nulled by
// projection;". Before each question, past row 20, `redraw` starts a new
// screen (banner and ESC hint). With `esc_cancels` Esc sets dev_cancel_flag
// and returns true; otherwise it asks again. `null_chosen` tells which list
// was entered into `list`.
bool dev_ask_null_image(bool erased_by_projection, bool esc_cancels, bool allow_e,
                        int wrap_column, const std::function<void()>& redraw, bool& null_chosen,
                        event_set& list);
// dev_ask_null_image as the development dialogs ask it (Esc cancels, rows
// wrap past column 74): the list entered goes into `null_list` or
// `image_list` as chosen, and two line breaks follow it. True when cancelled.
bool dev_enter_null_image(bool erased_by_projection, bool allow_e,
                          const std::function<void()>& redraw, bool& null_chosen,
                          event_set& null_list, event_set& image_list);
// The other list, once DES1 is read: for a null list the image list gets
// every event of d's transitions not in it, and the other way round.
// The shared event-list dialog (NULL, IMAGE or IMAGE_DES) asked from a
// development procedure: Esc there cancels the procedure. True when the
// dialog must return (cancelled or out of memory).
bool dev_read_event_list_choice(procedure_filing& filing, event_set& image, event_set& null, int64_t& kind);
// One key of a development question, echoed as read_echoed_key does; Esc sets
// dev_cancel_flag and answers true (the dialog then returns).
bool dev_read_answer_key(int& key);

void derive_null_image_lists(const des& d, bool null_chosen, event_set& null_list,
                             event_set& image_list);

// The correspondence table of a k-way composition lives with the
// compositions (des/compositions.h).
