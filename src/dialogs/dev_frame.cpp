// The development dialog frame (see dialogs/dev_frame.h).
#include "dialogs/dev_frame.h"

#include <algorithm>

#include "des/des_file.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "base/files.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/filing.h"
#include "base/oom.h"
#include "services/settings.h"

// One slot more than MAX_COMPONENTS, so the component names can be indexed from 1 while slot 0
// stays DES1.
std::array<std::string, MAX_COMPONENTS + 1> dev_name_slots;
std::string dev_des2_name;
std::string dev_des3_name;
std::string dev_des4_name;
// Cleared at the start of each run_dev_procedure. The helpers below set it on Esc or on a failure.
// The run reads it once the dialog returns to decide whether a log entry is written.
uint8_t dev_cancel_flag = 0;

void run_dev_procedure(procedure_filing& filing,
                       const std::function<void(procedure_filing& filing, des& result)>& dialog,
                       const std::function<void(procedure_filing& filing, const des& result)>& write_log, bool freeing_line)
{
    des result;
    // What earlier prompts saw is no premise of this entry's results.
    filing.forget_premises();
    // Both flags are globals that an earlier entry may have left set. Without this reset, a stale
    // value would suppress this entry's log.
    dev_cancel_flag = 0;
    cancel_flag = 0;
    forget_typed_labels();  // only this entry's lists are numbered at its run
    // The return value is not checked here. An allocation failure inside the dialog is picked up
    // by report_out_of_memory below.
    run_guarded([&] { dialog(filing, result); });
    forget_settled_labels();  // the answers at the input prompts were this entry's
    forget_typed_labels();
    // cancel_flag: Esc at a name prompt of services/input.h, which cancels
    // the procedure whether or not the dialog notes it in dev_cancel_flag.
    if (!report_out_of_memory(filing) && !report_procedure_failure(filing) && !dev_cancel_flag &&
        !cancel_flag) {
        // The report and log entry of a large result may run out of memory
        // too; the wait for Enter comes all the same.
        if (!run_guarded([&] { write_log(filing, result); })) {
            // This allocation failure happened in the log stage, after report_out_of_memory had
            // already been consulted. It is reported here directly, and the flag is cleared.
            out_of_memory_flag = 0;
            msg_out_of_memory();
        }
        press_enter_to_return(filing);
    }
    // Reached on every path (success, failure or cancel), so the result is always freed.
    if (freeing_line)
        show_freeing_memory();
    free_des(result);
}

// Writes the flag both ways: true stores 1 and returns true, false stores 0. An accepted name
// therefore clears a flag set earlier in the same dialog.
static bool store_outcome(bool cancelled)
{
    dev_cancel_flag = cancelled ? 1 : 0;
    return cancelled;
}

// A label question about an input is asked at its prompt, with no lock
// held, rather than in the child, while the directory is held for its run.
static bool settled(bool cancelled, const std::string& name)
{
    // Short-circuits, so settle_input_labels runs only for an accepted name. A true answer from it
    // counts as a cancel.
    return cancelled || settle_input_labels(name);
}

// false asks for an existing file. The reserved work names are refused on top of `refuse`, and the
// accepted name's labels are settled before the outcome is stored.
bool dev_ask_input_name(procedure_filing& filing, const char* prompt, std::string& name, const name_refusal& refuse)
{
    return store_outcome(
        settled(ask_file_name(filing, prompt, ".DES", name, false, refusing_work_names(refuse)), name));
}

bool dev_ask_input_name_in_place(procedure_filing& filing, const char* prompt, std::string& name,
                                 const name_refusal& refuse)
{
    name.clear();
    return store_outcome(
        settled(ask_existing_name(filing, prompt, ".DES", name, refusing_work_names(refuse)), name));
}

// Unlike the input prompts, `refuse` is passed as given and no labels are settled. true marks the
// name as an output.
bool dev_ask_output_name(procedure_filing& filing, const char* prompt, std::string& name, const name_refusal& refuse,
                         result_report report)
{
    return store_outcome(ask_file_name(filing, prompt, ".DES", name, true, refuse, report));
}

// `value` is stored whatever key ended the entry. The line break comes before the Esc check, so
// Esc gets it too. Any key but Esc returns false.
bool dev_read_number(long lo, long hi, long& value, bool line_break)
{
    char key = 0;
    value = read_int_range(&key, lo, hi);
    if (line_break)
        newline_if_room();
    if (key != KEY_ESC)
        return false;
    dev_cancel_flag = 1;
    return true;
}

// For example, write_failed reports outcome.failed_file. Any other status but done names
// FAILURE_INPUT_UNREADABLE, unless out_of_memory_flag is already set, which run_dev_procedure
// reports instead.
bool dev_composition_failed(procedure_filing& filing, const composition_outcome& outcome)
{
    if (outcome.status == composition_status::done)
        return false;
    if (outcome.status == composition_status::write_failed)
        dev_report_write_error(filing, outcome.failed_file);
    else if (!out_of_memory_flag)
        dev_fail(FAILURE_INPUT_UNREADABLE);
    return true;
}

void dev_fail(const std::string& cause)
{
    dev_cancel_flag = 1;
    set_procedure_failure(cause);
}

bool dev_show_processing(const char* text)
{
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(text);
    // The computation that follows reads no key: show the line now.
    console_refresh();
    // If the lock is not obtained, the dialog must return without computing. The flag keeps that
    // return free of a log entry.
    if (hold_directory_lock(text))
        return true;
    dev_cancel_flag = 1;
    return false;
}

// read_des_file must answer exactly 1. On any other outcome the partly filled result is freed.
// When memory ran out, no failure is named, so the run shows the out-of-memory message instead.
bool dev_read_back(const std::string& name, des& result)
{
    int64_t init = 0;
    if (file_exists(make_user_path(name, ".DES")) && read_des_file(name, result, init) == 1)
        return true;
    free_des(result);
    if (!out_of_memory_flag)
        dev_fail(file_unreadable_text(name + ".DES"));
    return false;
}

// `d` is local and only its size is kept. On a failed read, dev_read_back has already freed it.
bool dev_read_state_count(const std::string& name, int64_t& count)
{
    des d;
    if (!dev_read_back(name, d))
        return false;
    count = static_cast<int64_t>(d.size());
    return true;
}

// Checked in order: write_failed, input_unreadable, any other non-ok status (silent cancel), then
// ok reads the file back.
bool dev_take_core_result(procedure_filing& filing, dev_core_status status, const std::string& name, des& result)
{
    if (status == dev_core_status::write_failed) {
        dev_report_write_error(filing, des_file_path(name, 0));
        return false;
    }
    if (status == dev_core_status::input_unreadable) {
        dev_fail(FAILURE_INPUT_UNREADABLE);
        return false;
    }
    if (status != dev_core_status::ok) {
        dev_cancel_flag = 1;  // a state the dialog itself checked: nothing to add
        return false;
    }
    return dev_read_back(name, result);
}

// The flag is set and the staged filing is withdrawn before the cancel check. A user who stopped
// waiting therefore still gets no log and nothing filed, only no message.
void dev_report_write_error(procedure_filing& filing, const std::string& path)
{
    dev_cancel_flag = 1;
    filing.end_uncommitted();  // a failure files nothing: what it staged goes back
    if (procedure_cancelled())
        return;  // the write failed because the user stopped waiting for it
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_printf("Error writing file: %s", path.c_str());
    press_enter_to_return(filing);
}

// begin_result comes before the write, so a failed write is ended uncommitted through
// dev_report_write_error. `init` picks the path, so the error names .DES or .DAT.
bool dev_write_result(procedure_filing& filing, const std::string& name, const des& d, int64_t init)
{
    // The last prompt is behind: the result's filing begins with its write.
    filing.begin_result();
    if (write_des_file(name, d, init) == 0)
        return true;
    dev_report_write_error(filing, des_file_path(name, init));
    return false;
}

bool dev_read_event_list(const char* header, bool allow_e, int wrap_column, event_set& events,
                         const std::function<void()>& new_screen)
{
    // Printed once now, then again after each new screen, so every screen starts with the header
    // and the -1 hint.
    auto head = [&] {
        console_puts(header);
        newline_if_room();
        console_puts("terminate list with -1.");
        newline_if_room();
        newline_if_room();
    };
    head();
    auto next_screen = [&] {
        if (new_screen)
            new_screen();
        else
            clear_screen();
        head();
    };
    // 7 is the column step between cells. The callback reads one cell: Esc cancels, -1 ends the
    // list, and any other value is inserted in sorted order. Without `allow_e` the range is -1 to
    // MAX_NUMERIC_EVENT.
    return read_list_cells(7, wrap_column, next_screen, [&] {
        char key = 0;
        long value = allow_e ? read_event_or_e(&key) : read_int_range(&key, -1, MAX_NUMERIC_EVENT);
        if (key == KEY_ESC) {
            dev_cancel_flag = 1;
            return list_cell::cancelled;
        }
        if (value == -1)
            return list_cell::ended;
        insert_event_sorted(events, static_cast<uint16_t>(value));
        return list_cell::taken;
    });
}

// Loops until an accepted key. Esc without `esc_cancels`, like any other key, gets the two line
// breaks and the question again.
bool dev_ask_null_or_image(bool esc_cancels, const std::function<void()>& redraw,
                           bool& null_chosen)
{
    for (;;) {
        if (cursor_row() > 20)
            redraw();
        console_puts("NULL/IMAGE ? (n/i) ");
        const int key = read_echoed_key(true);
        if (key == KEY_ESC && esc_cancels) {
            dev_cancel_flag = 1;
            return true;
        }
        newline_if_room();
        newline_if_room();
        if (key == 'n' || key == 'N' || key == 'i' || key == 'I') {
            null_chosen = key == 'n' || key == 'N';
            return false;
        }
    }
}

bool dev_ask_null_image(bool erased_by_projection, bool esc_cancels, bool allow_e,
                        int wrap_column, const std::function<void()>& redraw, bool& null_chosen,
                        event_set& list)
{
    show_event_list_forms(erased_by_projection ? "erased by projection" : "erased", false);
    if (dev_ask_null_or_image(esc_cancels, redraw, null_chosen))
        return true;
    // An image choice asks for the labels retained. A null choice asks for those nulled, worded
    // for projection when `erased_by_projection` is set.
    const char* header = !null_chosen ? "Enter list of event labels to be retained;"
                         : erased_by_projection ? "Enter list of event labels to be nulled by projection;"
                                                : "Enter list of event labels to be nulled;";
    return dev_read_event_list(header, allow_e, wrap_column, list);
}

bool dev_enter_null_image(bool erased_by_projection, bool allow_e,
                          const std::function<void()>& redraw, bool& null_chosen,
                          event_set& null_list, event_set& image_list)
{
    event_set typed;
    if (dev_ask_null_image(erased_by_projection, true, allow_e, 74, redraw, null_chosen, typed))
        return true;
    (null_chosen ? null_list : image_list).swap(typed);
    newline_if_room();
    newline_if_room();
    return false;
}

void derive_null_image_lists(const des& d, bool null_chosen, event_set& null_list,
                             event_set& image_list)
{
    // add_events_not_in_list fills its first argument from d's events absent from the third.
    if (null_chosen)
        add_events_not_in_list(image_list, d, null_list);
    else
        add_events_not_in_list(null_list, d, image_list);
}

bool dev_read_event_list_choice(procedure_filing& filing, event_set& image, event_set& null, int64_t& kind)
{
    // Cleared before and after the shared dialog, so an Esc there is carried only in
    // dev_cancel_flag. Out of memory also makes the caller return.
    cancel_flag = 0;
    read_event_list_choice(filing, image, null, kind, EVENT_LIST_FOR_SUPROBS);
    if (cancel_flag) {
        cancel_flag = 0;
        dev_cancel_flag = 1;
        return true;
    }
    return out_of_memory_flag != 0;
}

bool dev_read_answer_key(int& key)
{
    // Any key but Esc is left in `key` with false returned.
    key = read_echoed_key();
    if (key != KEY_ESC)
        return false;
    dev_cancel_flag = 1;
    return true;
}
