// Sync: DES = SYNC (DES1, ..., DESk, k), the synchronous product of 2 to 30
// DES computed in a child. The dialog itself works out the events that the
// synchronisation blocks: events of the inputs that no transition of the
// result carries, shown on the screen and written into the log entry.
#include "base/oom.h"
#include "des/des_file.h"
#include "des/dev_cores.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/makeit.h"
#include "dialogs/sync_dialog.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"

void show_banner_sync()
{
    show_banner("SYNC", "DES = SYNC (DES1, DES2, ..., DESk, k)");
}

// Read input `name` and add the events of its transitions to `all`; false
// when it cannot be read (out_of_memory_flag tells an allocation failure).
static bool add_input_events(const std::string& name, event_set& all)
{
    // `ok` is set only after a successful read, inside the guard. The events are added to `all`,
    // so the calls for each input build up their union.
    bool ok = false;
    run_guarded([&] {
        des d;
        int64_t init = 0;
        if (read_des_file(name, d, init) != 1)
            return;
        collect_event_set(d, all);
        ok = true;
    });
    // A read that ran out of memory counts as a failure even if it reached the end.
    return ok && !out_of_memory_flag;
}

// Returns true when the user cancels or an input is refused. Each name is passed to `take_input`
// as soon as it is entered, so an unreadable input stops the dialog before the next prompt. The
// names fill des_name_slots[0..k-1].
bool ask_k_way_names(procedure_filing& filing, void (*banner)(), const char* k_prompt, int& k,
                     const std::function<bool(const std::string& name)>& take_input)
{
    banner();
    console_puts(k_prompt);
    char key = 0;
    // The read is limited to the range 2 to MAX_NAME_SLOTS; `key` reports whether Esc ended it.
    k = static_cast<int>(read_int_range(&key, 2, MAX_NAME_SLOTS));
    newline_if_room();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return true;
    }
    newline_if_room();
    for (int i = 1; i <= k; ++i) {
        char prompt[40];
        std::snprintf(prompt, sizeof prompt, "Enter name of DES%d ........ ", i);
        // Near the bottom of the screen the banner is redrawn so the remaining prompts have room.
        if (cursor_row() >= 20) {
            banner();
            show_esc_hint();
        }
        std::string& slot = des_name_slots[static_cast<size_t>(i - 1)];
        slot.clear();
        if (ask_input_des_name(filing, prompt, slot) || !take_input(slot))
            return true;
    }
    if (cursor_row() >= 20) {
        banner();
        show_esc_hint();
    }
    return ask_result_des_name(filing, "Enter name of DES ......... ", des3_name);
}

static void sync_dialog(procedure_filing& filing, int& k, des& result, event_set& blocked)
{
    event_set all;  // the events of the k inputs
    // A refused input sets the failure text itself, unless memory ran out, which is reported
    // elsewhere.
    auto take_input = [&](const std::string& name) {
        if (add_input_events(name, all))
            return true;
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(name + ".DES"));
        }
        return false;
    };
    if (ask_k_way_names(filing, show_banner_sync, "Enter value of k ....... (between 2 and 30) ",
                        k, take_input))
        return;

    int code = run_timed_child(filing, [&] { return prm_write_sync(des3_name, k); });
    take_child_result(code, des3_name, result);
    if (cancel_flag || out_of_memory_flag)
        return;

    // `blocked` receives the events in `all` that no transition of the result carries.
    run_guarded([&] { collect_blocked_events(all, result, blocked); });
    if (out_of_memory_flag)
        return;

    move_cursor(0, 20);
    clear_to_eol();
    move_cursor(0, 21);
    console_printf("Events blocked in %s: ", des3_name.c_str());
    if (blocked.empty()) {
        console_puts("None.\n");
    } else if (blocked.size() <= 7) {
        console_puts("[");
        for (size_t i = 0; i < blocked.size(); ++i)
            console_printf(i ? ",%3d" : "%3d", blocked[i]);
        console_puts("]");
    } else {
        console_puts("See MAKEIT.TXT file.\n");
    }
}

static void sync_log_entry(procedure_filing& filing, int k, const des& result,
                           const event_set& blocked)
{
    write_log_entry(filing, log_way::staged, log_indent(des3_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Sync(", des3_name.c_str());
        // The last name closes the parenthesis; for k = 3 this writes "A,B,C)".
        for (int i = 0; i < k; ++i)
            std::fprintf(f, i + 1 < k ? "%s," : "%s)",
                         des_name_slots[static_cast<size_t>(i)].c_str());
        // The size pair is the number of states and the number of transitions of the product.
        std::fprintf(f, "  (%ld,%ld)  ", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        std::fputs("Blocked_events = ", f);
        if (blocked.empty()) {
            std::fputs("None  ", f);
        } else {
            std::fputc('[', f);
            for (size_t i = 0; i < blocked.size(); ++i)
                std::fprintf(f, i ? ",%d" : "%d", blocked[i]);
            std::fputs("]  ", f);
        }
    });
}

void sync_procedure(procedure_filing& filing)
{
    // `k` and `blocked` are kept outside the dialog so the log entry can use what the dialog
    // found.
    int k = 0;
    event_set blocked;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { sync_dialog(filing, k, result, blocked); },
        [&](procedure_filing&, const des& result) { sync_log_entry(filing, k, result, blocked); });
}
