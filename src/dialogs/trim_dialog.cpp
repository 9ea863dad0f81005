// Trim: DES2 = TRIM (DES1), computed in a child; the reachable and
// coreachable part of DES1.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/names.h"

// Each ask_ call returns true when the dialog is to end, so the child only runs once DES1 exists
// and DES2 has a name.
static void trim_dialog(procedure_filing& filing, des& result)
{
    show_banner("TRIM", "DES2 = TRIM (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 to be trimmed ....  ", des1_name))
        return;
    if (ask_assign_new_name(filing, "Assign new name to %s?   (*y/n)   ", des1_name,
                            "Enter new name for DES2 ....  ", des2_name))
        return;
    // The child's exit code and the DES2 name go to take_child_result, which is left to decide
    // what `result` holds for the log entry.
    int code = run_timed_child(filing, [] { return prm_write_trim(); });
    take_child_result(code, des2_name, result);
}

static void trim_log_entry(procedure_filing& filing, const des& result)
{
    // The entry reads the shared des1_name and des2_name, so it depends on the dialog having set
    // them first.
    write_log_entry(filing, log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Trim(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void trim_procedure(procedure_filing& filing)
{
    run_procedure(filing, trim_dialog, trim_log_entry);
}
