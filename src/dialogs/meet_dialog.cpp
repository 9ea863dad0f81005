// Meet: DES = MEET (DES1, ..., DESk, k), the meet product of 2 to 30 DES
// computed in a child.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/prm_writers.h"
#include "services/settings.h"

void show_banner_meet()
{
    show_banner("MEET", "DES = MEET (DES1, DES2, ..., DESk, k)");
}

static void meet_dialog(int& k, des& result)
{
    show_banner_meet();
    console_puts("Enter value of k ...... (between 2 and 30) ");
    char key = 0;
    k = static_cast<int>(read_int_range(&key, 2, MAX_NAME_SLOTS));
    newline_if_room();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return;
    }
    newline_if_room();
    for (int i = 1; i <= k; ++i) {
        char prompt[40];
        std::snprintf(prompt, sizeof prompt, "Enter name of DES%d ........ ", i);
        if (cursor_row() >= 20) {
            show_banner_meet();
            show_esc_hint();
        }
        std::string& slot = des_name_slots[static_cast<size_t>(i - 1)];
        slot.clear();
        if (ask_input_des_name(prompt, slot))
            return;
    }
    if (cursor_row() >= 20) {
        show_banner_meet();
        show_esc_hint();
    }
    if (ask_result_des_name("Enter name of DES ......... ", des3_name))
        return;
    int code = run_timed_child([&] { return prm_write_meet(k); });
    take_child_result(code, des3_name, result);
}

static void meet_log_entry(int k, const des& result)
{
    write_log_entry(log_way::staged, log_indent(des3_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Meet(", des3_name.c_str());
        for (int i = 0; i < k; ++i)
            std::fprintf(f, i + 1 < k ? "%s," : "%s)",
                         des_name_slots[static_cast<size_t>(i)].c_str());
    });
}

void meet_procedure()
{
    int k = 0;
    run_procedure([&](des& result) { meet_dialog(k, result); },
                  [&](const des& result) { meet_log_entry(k, result); });
}
