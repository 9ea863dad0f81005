// Nonconflict: NONCONFLICT (DES1, DES2), decided in a child; whether every
// reachable state of the meet of DES1 and DES2 can still reach marking. The
// verdict is shown and logged as "true" or "false"; no DES is produced.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

static void nonconflict_dialog(procedure_filing& filing, uint8_t& verdict)
{
    if (ask_two_input_des_names(filing, "NONCONFLICT", "NONCONFLICT (DES1, DES2)"))
        return;
    const int col = cursor_col(), row = cursor_row();
    int code = run_timed_child(filing, [&] { return prm_write_nonconflict(&verdict); });
    if (child_run_failed(code))
        return;
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    move_cursor(col, row);
    newline_if_room();
    newline_if_room();
    console_printf(verdict == 1 ? "%s and %s are NONCONFLICTING" : "%s and %s are CONFLICTING!",
                   des1_name.c_str(), des2_name.c_str());
    newline_if_room();
}

// "true = Nonconflict(...)" / "false = ...": the text before " = " is the
// verdict, so the computing time stands under an indent of 7 or 8.
static void nonconflict_log_entry(procedure_filing& filing, uint8_t verdict)
{
    const char* word = verdict == 1 ? "true" : "false";
    write_log_entry(filing, log_way::direct, log_indent(word), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Nonconflict(%s,%s)", word, des1_name.c_str(), des2_name.c_str());
    });
}

void nonconflict_procedure(procedure_filing& filing)
{
    uint8_t verdict = 0;
    run_procedure(
        filing, [&](procedure_filing&, des&) { nonconflict_dialog(filing, verdict); },
        [&](procedure_filing&, const des&) { nonconflict_log_entry(filing, verdict); });
}
