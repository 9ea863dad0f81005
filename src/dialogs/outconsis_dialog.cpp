// Outconsis: DES2 = OUTCONSIS (DES1), computed in a child; an output-control
// consistent version of the vocal DES1. Also the box that Outconsis,
// Hiconsis and Higen show when DES1's initial state is vocal.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/vocal_boxes.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

#include <string>

// Clears rows clear_first to clear_last, then always draws the box from row 10: a rule of width
// underscores, the sorry text, the cancelled text and a closing rule, with the texts not fitted to
// width.
void show_sorry_box(int clear_first, int clear_last, int width, const char* sorry,
                    const char* cancelled)
{
    for (int row = clear_first; row <= clear_last; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
    // Row 10 is fixed whatever range was cleared; for show_initial_state_not_silent it falls
    // inside the cleared rows 10 to 15.
    move_cursor(0, 10);
    const std::string rule(static_cast<size_t>(width), '_');
    console_puts(rule);
    newline_if_room();
    newline_if_room();
    console_puts(sorry);
    newline_if_room();
    newline_if_room();
    console_puts(cancelled);
    newline_if_room();
    console_puts(rule);
    newline_if_room();
}

void show_initial_state_not_silent()
{
    show_sorry_box(10, 15, 77, "        Sorry! Initial state 0 of DES1 must be silent (output 0).",
                   "        Computation cancelled.");
}

// The box, then the wait for Enter, then cancel_flag, so the procedure ends without a log entry
// once the user has read the reason.
void end_with_box(procedure_filing& filing, void (*box)())
{
    box();
    press_enter_to_return(filing);
    cancel_flag = 1;
}

static void outconsis_dialog(procedure_filing& filing, des& result)
{
    show_banner("OUTCONSIS", "DES2 = OUTCONSIS (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    int code = run_timed_child(filing, [] { return prm_write_outconsis(); });
    // A child that finds DES1's initial state vocal produces no DES2, so the box takes the place
    // of take_child_result.
    if (code == RESULT_INITIAL_STATE_VOCAL)
        return end_with_box(filing, show_initial_state_not_silent);
    take_child_result(code, des2_name, result);
}

static void outconsis_log_entry(procedure_filing& filing, const des& result)
{
    // Writes, for example, "B = Outconsis(A)", indented by the length of DES2's name.
    write_log_entry(filing, log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Outconsis(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void outconsis_procedure(procedure_filing& filing)
{
    run_procedure(filing, outconsis_dialog, outconsis_log_entry);
}
