// Supcon: DES3 = SUPCON (DES1, DES2), computed in a child; the generator of
// the supremal controllable sublanguage of the legal language DES2 with
// respect to the plant DES1.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/names.h"

static void supcon_dialog(procedure_filing& filing, des& result)
{
    show_banner("SUPCON", "DES3 = SUPCON (DES1, DES2)");
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 .............  ", des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of legal language generator DES2 ....  ", des2_name))
        return;
    console_puts("Enter name of supremal");
    newline_if_room();
    if (ask_result_des_name(filing, "  controllable sublanguage generator DES3 ......  ",
                            des3_name))
        return;
    int code = run_timed_child(
        filing, [] { return prm_write_supcon(des3_name, des1_name, des2_name); });
    take_child_result(code, des3_name, result);
}

static void supcon_log_entry(procedure_filing& filing, const des& result)
{
    write_log_entry(filing, log_way::direct, log_indent(des3_name), &result, [](FILE* f) {
        std::fprintf(f, "%s = Supcon(%s,%s)", des3_name.c_str(), des1_name.c_str(),
                     des2_name.c_str());
    });
}

void supcon_procedure(procedure_filing& filing)
{
    run_procedure(filing, supcon_dialog, supcon_log_entry);
}
