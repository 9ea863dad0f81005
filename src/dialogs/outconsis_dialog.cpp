// Outconsis: DES2 = OUTCONSIS (DES1), computed in a child; an output-control
// consistent version of the vocal DES1. Also the box that Outconsis,
// Hiconsis and Higen show when DES1's initial state is vocal.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/vocal_boxes.h"
#include "services/console.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prm_writers.h"
#include "services/settings.h"
#include "services/workfiles.h"

#include <string>

void show_initial_state_not_silent()
{
    for (int row = 10; row <= 15; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
    move_cursor(0, 10);
    const std::string rule(77, '_');
    console_puts(rule);
    newline_if_room();
    newline_if_room();
    console_puts("        Sorry! Initial state 0 of DES1 must be silent (output 0).");
    newline_if_room();
    newline_if_room();
    console_puts("        Computation cancelled.");
    newline_if_room();
    console_puts(rule);
    newline_if_room();
}

static void outconsis_dialog(des& result)
{
    show_banner("OUTCONSIS", "DES2 = OUTCONSIS (DES1)");
    if (ask_input_des_name("Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name("Enter name of DES2 ....  ", des2_name))
        return;
    int code = run_timed_child([] { return prm_write_outconsis(); });
    if (code == RESULT_INITIAL_STATE_VOCAL) {
        show_initial_state_not_silent();
        press_enter_to_return();
        cancel_flag = 1;
        return;
    }
    take_child_result(code, des2_name, result);
}

static void outconsis_log_entry(const des& result)
{
    write_log_entry(log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Outconsis(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void outconsis_procedure()
{
    run_procedure(outconsis_dialog, outconsis_log_entry);
}
