// Minstate: DES2 = MINSTATE (DES1), computed in a child: the state-minimal
// generator of DES1's languages; it may replace DES1 itself.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/names.h"

// Each ask step returns true on a cancel and leaves result untouched, and the child runs only
// after both names are settled.
static void minstate_dialog(procedure_filing& filing, des& result)
{
    show_banner("MINSTATE", "DES2 = MINSTATE (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    // The answer to this question decides what lands in des2_name, and the log entry prints
    // des2_name and des1_name side by side.
    if (ask_assign_new_name(filing, "Assign new name to %s? (*y/n)   ", des1_name,
                            "Enter name of DES2 ....  ", des2_name))
        return;
    int code = run_timed_child(filing, [] { return prm_write_minstate(); });
    take_child_result(code, des2_name, result);
}

static void minstate_log_entry(procedure_filing& filing, const des& result)
{
    write_log_entry(filing, log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Minstate(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void minstate_procedure(procedure_filing& filing)
{
    // No state passes between the dialog and the entry beyond the shared name buffers, so both
    // functions are handed on directly.
    run_procedure(filing, minstate_dialog, minstate_log_entry);
}
