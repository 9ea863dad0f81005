// Condat: DES3 = CONDAT (DES1, DES2), computed in a child: the control data
// of supervisor DES2 for plant DES1, filed as DES3.DAT. The log entry carries
// a controllability verdict, worked out here from the control data read back.
#include "base/files.h"
#include "base/oom.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_results.h"
#include "services/child_protocol.h"
#include "services/input.h"
#include "services/prompts.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

static void condat_dialog(procedure_filing& filing, des& table)
{
    show_banner("CONDAT", "DES3 = CONDAT (DES1, DES2)");
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 ......  ", des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of supervisor DES2 ...........  ", des2_name))
        return;
    // A cancelled or refused DAT name sets cancel_flag here, since ask_file_name only reports it.
    if (ask_file_name(filing, "Enter name of control data file DES3 ....  ", ".DAT", des3_name,
                      true)) {
        cancel_flag = 1;
        return;
    }
    int code = run_timed_child(filing, [] { return prm_write_condat(); });
    if (child_run_failed(code))
        return;
    bool ok = false;
    // ok is true only when the .DAT file exists and read_des_file returns 1; run_guarded wraps the
    // read.
    run_guarded([&] {
        int64_t init = -1;
        // The control data is read back under the name that held_child_result_name gives for
        // des3_name.
        const std::string read_name = held_child_result_name(des3_name, -1);
        ok = file_exists(make_user_path(read_name, ".DAT")) &&
             read_des_file(read_name, table, init) == 1;
    });
    // On failure the table is freed and the run cancelled, but no unreadable-file failure is set
    // when memory ran out.
    if (!ok) {
        free_des(table);
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des3_name + ".DAT"));
        }
    }
}

static void condat_log_entry(procedure_filing& filing, const des& table)
{
    // No result DES is passed; the verdict is written into the entry text instead.
    write_log_entry(filing, log_way::direct, log_indent(des3_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Condat(%s,%s)", des3_name.c_str(), des1_name.c_str(),
                     des2_name.c_str());
        // The verdict comes from all_events_controllable applied to the control-data table read
        // back above.
        std::fputs(all_events_controllable(table) ? "  Controllable." : "  Uncontrollable.", f);
    });
}

void condat_procedure(procedure_filing& filing)
{
    run_procedure(filing, condat_dialog, condat_log_entry);
}
