// The procedure dialog frame: prompts, event lists, the timed child run, the
// default outcome policy, log entries and the closing steps shared by the
// procedures-menu dialogs.
#include "dialogs/frame.h"

#include <algorithm>

#include "base/files.h"
#include "base/oom.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/project.h"
#include "dialogs/label_status.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/settings.h"
#include "services/workfiles.h"

void show_banner(const char* title, const char* signature)
{
    clear_screen();
    print_banner_lines(title, signature);
}

void print_banner_lines(const char* title, const char* signature)
{
    console_puts(title);
    newline_if_room();
    newline_if_room();
    console_puts(signature);
    newline_if_room();
    newline_if_room();
}

bool ask_input_des_name(procedure_filing& filing, const char* prompt, std::string& name)
{
    const bool cancelled = ask_existing_name(filing, prompt, ".DES", name, reserved_work_name) ||
                           settle_input_labels(name);
    cancel_flag = cancelled ? 1 : 0;
    return cancelled;
}

bool settle_input_labels(const std::string& name)
{
    switch (settle_des_labels(name)) {
    case des_read_status::cancelled:
        return true;
    case des_read_status::rewrite_failed:
        set_procedure_failure(name + ".DES cannot be written in the user directory");
        return true;
    default:
        return false;
    }
}

bool ask_result_des_name(procedure_filing& filing, const char* prompt, std::string& name)
{
    if (ask_file_name(filing, prompt, ".DES", name, true)) {
        cancel_flag = 1;
        return true;
    }
    return false;
}

bool ask_assign_new_name(procedure_filing& filing, const char* question, const std::string& input,
                         const char* new_name_prompt, std::string& result)
{
    console_printf(question, input.c_str());
    int key = read_key();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return true;
    }
    if (key == 'n' || key == 'N') {
        result = input;
        note_result_name(filing, make_user_path(input, ".DES"));  // the input is the result now
        newline_if_room();
        newline_if_room();
        return false;
    }
    if (key != KEY_ENTER && key >= 32 && key < 127)
        console_putc(key);
    newline_if_room();
    newline_if_room();
    return ask_result_des_name(filing, new_name_prompt, result);
}

bool read_list_cells(int step, int wrap_column, const std::function<void()>& new_screen,
                     const std::function<list_cell()>& read_cell)
{
    set_cursor_col(5);
    for (;;) {
        if (cursor_col() > wrap_column)
            move_cursor(5, cursor_row() + 1);
        if (cursor_row() > 21) {
            new_screen();
            set_cursor_col(5);
            show_esc_hint();
        }
        const int col = cursor_col(), row = cursor_row();
        switch (read_cell()) {
        case list_cell::taken:
            move_cursor(col + step, row);
            break;
        case list_cell::again:
            break;
        case list_cell::ended:
            return false;
        case list_cell::cancelled:
            return true;
        }
    }
}

namespace {
// An event list of this procedure and the labels typed into it.
struct typed_list {
    event_set* events;
    std::vector<event_label> labels;  // by name, with the number each had when typed
};
std::vector<typed_list> typed_lists;

// Each list's labels take the numbers EVENTLIST.TXT gives them now, in one
// label step (a name the list no longer has is added to it again), and the
// list itself follows. False when the step could not begin.
bool number_typed_lists()
{
    if (typed_lists.empty())
        return true;
    bool numbered = true;
    const bool stepped = eventlist_step([&] {
        for (typed_list& t : typed_lists) {
            std::vector<state_pair> map;
            numbered = number_labels_from_list(t.labels, map) && numbered;
            renumber_events(*t.events, map);
        }
        return false;  // each list's step inside this one has saved what it added
    });
    return stepped && numbered;
}
}  // namespace

void note_typed_label(event_set& events, const std::string& name, uint16_t number)
{
    auto it = std::find_if(typed_lists.begin(), typed_lists.end(),
                           [&](const typed_list& t) { return t.events == &events; });
    if (it == typed_lists.end()) {
        typed_lists.push_back({&events, {}});
        it = typed_lists.end() - 1;
    }
    for (const event_label& l : it->labels)
        if (l.name == name)
            return;
    it->labels.push_back({name, number});
}

void forget_typed_labels()
{
    typed_lists.clear();
}

bool read_event_cells(event_set& events, const std::function<void()>& redraw_head)
{
    auto new_screen = [&] {
        redraw_head();
        newline_if_room();
        newline_if_room();
    };
    return read_list_cells(10, 74, new_screen, [&] {
        const int col = cursor_col(), row = cursor_row();
        std::string entry;
        if (read_event_entry(entry) == KEY_ESC) {
            cancel_flag = 1;
            return list_cell::cancelled;
        }
        if (entry == "-1")
            return list_cell::ended;
        uint16_t index = 0;
        uint16_t event = typed_label_event(entry, index);
        if (event == EVENT_LOOKUP_FAILED) {
            if (procedure_cancelled())
                return list_cell::cancelled;  // Esc while waiting to add the label
            if (out_of_memory_flag)
                return list_cell::ended;  // processing goes on; the entry reports the failure
            // No event for this text: the cell is typed again, from its start
            // (the editor's first redraw erases the refused text).
            move_cursor(col, row);
            return list_cell::again;
        }
        insert_event_sorted(events, event);
        if (event >= LABEL_EVENT_BASE)
            note_typed_label(events, entry, event);
        return list_cell::taken;
    });
}

bool read_event_list(const char* first_line, const char* continue_first,
                     const char* continue_second, event_set& events)
{
    console_puts(first_line);
    newline_if_room();
    newline_if_room();
    return read_event_cells(events, [&] {
        clear_screen();
        console_puts(continue_first);
        console_puts(continue_second);
    });
}

label_entry read_event_label(uint16_t& event, uint16_t& index, bool* appended)
{
    std::string text;
    if (read_event_entry(text) == KEY_ESC)
        return label_entry::cancelled;
    if (text == "-1")
        return label_entry::ended;
    event = typed_label_event(text, index, appended);
    if (event != EVENT_LOOKUP_FAILED)
        return label_entry::event;
    return procedure_cancelled() ? label_entry::cancelled : label_entry::ended;
}

int run_timed_child(procedure_filing& filing, const std::function<int()>& run, const char* processing)
{
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(processing);
    // Shown now: `run` may compute here before any child starts.
    console_refresh();
    // The work files and results are written under the user directory's
    // lock; the wait for it is not part of the computing time.
    if (!hold_directory_lock(processing) || !number_typed_lists())
        return RESULT_CANCELLED;
    // The results of this procedure's children are filed with its entry.
    hold_child_results_for_entry();
    // A child that files a result named at a prompt, or leaves results to be
    // filed with the entry, begins the filing: the lock is held on to the
    // entry, and a question before it would give the results up.
    const std::string results_before = filing.results_state();
    note_run_start_time();
    int code = run();
    note_run_end_time();
    if (filing.results_state() != results_before || child_results_held())
        filing.begin_result();
    return code;
}

// Read <name>.DES of the user directory into `result`; false when it is
// missing or cannot be read (an allocation failure also sets
// out_of_memory_flag).
static bool read_result_des(const std::string& name, des& result)
{
    // A result of the child not yet filed is read from its work name.
    const std::string read_name = held_child_result_name(name, 0);
    if (!file_exists(make_user_path(read_name, ".DES")))
        return false;
    int64_t init = 0;
    return read_des_file(read_name, result, init) == 1;
}

held_result_file::held_result_file(const char* ext)
    : path(make_user_path(std::string(HELD_RESULT_WORK_NAME), ext))
{
}

void held_result_file::remove()
{
    // Without the lock (the user gave up waiting for it) the file at the
    // work name belongs to the instance that holds it.
    if (!path.empty() && directory_lock_held())
        std::remove(path.c_str());
    path.clear();
}

held_result_file::~held_result_file()
{
    remove();
}

void take_held_child_result(int code, held_result_file& work, const std::string& name,
                            des& result)
{
    if (child_run_failed(code))
        return;
    bool ok = false;
    run_guarded([&] { ok = read_result_des(HELD_RESULT_WORK_NAME, result); });
    work.remove();
    if (!ok) {
        free_des(result);
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(name + ".DES"));
        }
    }
}

bool read_des1_guarded(des& d, const std::function<void(const des&)>& then)
{
    bool read = false;
    run_guarded([&] {
        int64_t init = 0;
        read = read_des_file(des1_name, d, init) == 1;
        if (read && then)
            then(d);
    });
    if (!read)
        free_des(d);
    return read;
}

bool read_result_for_log(const std::string& name, des& result)
{
    if (read_result_des(name, result))
        return true;
    free_des(result);
    return false;
}

void take_child_result(int code, const std::string& name, des& result)
{
    if (child_run_failed(code))
        return;
    bool ok = false;
    run_guarded([&] { ok = read_result_des(name, result); });
    if (!ok) {
        free_des(result);
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(name + ".DES"));
        }
    }
}

void write_log_entry(procedure_filing& filing, log_way way, int indent, const des* result,
                     const std::function<void(FILE* f)>& text)
{
    auto write = [&](FILE* f) {
        text(f);
        if (result)
            std::fprintf(f, "  (%ld,%ld)", static_cast<long>(result->size()),
                         static_cast<long>(count_transitions(*result)));
        write_computing_time(f, indent);
        std::fputs("\n\n", f);
    };
    if (way == log_way::direct)
        makeit_write_direct(filing, write);
    else
        makeit_write_staged(filing, indent, write);
}

void run_procedure(procedure_filing& filing,
                   const std::function<void(procedure_filing& filing, des& result)>& dialog,
                   const std::function<void(procedure_filing& filing, const des& result)>& write_log)
{
    des result;
    cancel_flag = 0;  // a new procedure: only its own Esc cancels it
    forget_typed_labels();  // only this entry's lists are numbered at its run
    // What earlier prompts saw is no premise of this entry's results.
    filing.forget_premises();
    // An allocation that fails anywhere in the dialog (lists, labels, the
    // result read back) ends it with out_of_memory_flag set, reported below,
    // instead of ending the program.
    run_guarded([&] { dialog(filing, result); });
    forget_settled_labels();  // the answers at the input prompts were this entry's
    forget_typed_labels();
    if (!report_out_of_memory(filing) && !report_procedure_failure(filing) && !cancel_flag) {
        write_log(filing, result);
        press_enter_to_return(filing);
    }
    // Results not filed by the entry (Esc, a failure) are deleted.
    drop_child_results();
    show_freeing_memory();
    free_des(result);
}

bool read_answer_or_cancel(int& key, bool printable_only)
{
    key = read_echoed_key(printable_only);
    if (key != KEY_ESC)
        return false;
    cancel_flag = 1;
    return true;
}

bool ask_mode_word(const char* prompt, int max_length,
                   const std::function<int(const std::string& word)>& mode_of, int& mode)
{
    for (;;) {
        if (cursor_row() > 22) {
            clear_screen();
            newline_if_room();
        }
        console_puts(prompt);
        show_esc_hint();
        std::string word;
        const int key = read_word(word, max_length);
        newline_if_room();
        if (key == KEY_ESC) {
            newline_if_room();
            return true;
        }
        const int chosen = mode_of(word);
        if (chosen > 0) {
            mode = chosen;
            newline_if_room();
            return false;
        }
    }
}

bool ask_two_input_des_names(procedure_filing& filing, const char* title, const char* signature)
{
    show_banner(title, signature);
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return true;
    des2_name.clear();
    return ask_input_des_name(filing, "Enter name of DES2 ....  ", des2_name);
}

bool announce_determinism(const des& result, const std::string& name)
{
    const bool deterministic = is_deterministic(result);
    for (int row = 20; row <= MESSAGE_ROW; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
    move_cursor(0, 21);
    console_printf(deterministic ? "%s is DETERMINISTIC." : "%s is NONDETERMINISTIC.", name.c_str());
    return deterministic;
}

bool child_run_failed(int code)
{
    if (code == RESULT_OK)
        return false;
    if (code == RESULT_OUT_OF_MEMORY) {
        out_of_memory_flag = 1;
        return true;
    }
    cancel_flag = 1;
    std::string cause = child_failure_text(code);
    if (!cause.empty())
        set_procedure_failure(cause);
    return true;
}

void close_entry_message()
{
    newline_if_room();
    newline_if_room();
    if (cursor_row() >= 20) {
        newline_if_room();
        newline_if_room();
        move_cursor(0, MESSAGE_ROW);
    }
}
