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

static void higen_dialog(des& result)
{
    show_banner("HIGEN", "DES2 = HIGEN (DES1)");
    if (ask_input_des_name("Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name("Enter name of DES2 ....  ", des2_name))
        return;
    int code = run_timed_child([] { return prm_write_higen(); });
    if (code == RESULT_INITIAL_STATE_VOCAL)
        return end_with_box(show_initial_state_not_silent);
    take_child_result(code, des2_name, result);
}

static void higen_log_entry(const des& result)
{
    write_log_entry(log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Higen(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void higen_procedure()
{
    run_procedure(higen_dialog, higen_log_entry);
}
