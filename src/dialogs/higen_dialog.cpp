// Higen: DES2 = HIGEN (DES1), computed in a child; the high-level generator
// of the output-control consistent vocal DES1.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/vocal_boxes.h"
#include "services/child_protocol.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

static void higen_dialog(procedure_filing& filing, des& result)
{
    show_banner("HIGEN", "DES2 = HIGEN (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    // The vocal initial state is the only code of its own here; every other code, 0 included, goes
    // to take_child_result.
    int code = run_timed_child(filing, [] { return prm_write_higen(); });
    if (code == RESULT_INITIAL_STATE_VOCAL)
        return end_with_box(filing, show_initial_state_not_silent);
    take_child_result(code, des2_name, result);
}

static void higen_log_entry(procedure_filing& filing, const des& result)
{
    // Appended as it stands, for example "B = Higen(A)", with the result's counts and the timing
    // added by the frame.
    write_log_entry(filing, log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Higen(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void higen_procedure(procedure_filing& filing)
{
    // Both functions match the callback signatures of run_procedure, so they are passed directly
    // without wrapping lambdas.
    run_procedure(filing, higen_dialog, higen_log_entry);
}
