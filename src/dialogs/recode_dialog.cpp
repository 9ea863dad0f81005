// Recode: DES2 = RECODE (DES1), computed in a child; the reachable part of
// DES1 with its states renumbered in breadth-first order.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/names.h"

static void recode_dialog(procedure_filing& filing, des& result)
{
    show_banner("REACH & BREADTH-FIRST SEARCH RECODE", "DES2 = RECODE (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    int code = run_timed_child(filing, [] { return prm_write_recode(); });
    take_child_result(code, des2_name, result);
}

static void recode_log_entry(procedure_filing& filing, const des& result)
{
    write_log_entry(filing, log_way::direct, log_indent(des2_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Recode(%s)", des2_name.c_str(), des1_name.c_str());
    });
}

void recode_procedure(procedure_filing& filing)
{
    run_procedure(filing, recode_dialog, recode_log_entry);
}
