// SupQC&LCC: the quotient of DES1 by its supremal quasi-congruence with the
// local-control-consistency adjustment, under the natural projection that
// erases the null events, written as DES2. The log entry holds the state
// partition on request and says whether the quotient is deterministic.
#include <cstdio>
#include <vector>

#include "base/oom.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "dialogs/qc_partition.h"
#include "observation/quasi_congruence.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

struct supqc_lcc_run {
    event_set null_list, image_list;
    bool null_flag = false;
    std::vector<int64_t> class_map;  // per state of DES1, the smallest state of its class
    bool deterministic = false;
    bool report = false;
};

void show_supqc_lcc_banner()
{
    show_banner("QUASI-CONGRUENCE & LOCAL CONTROL CONSISTENCY",
                "DES2 = SupQC&LCC (DES1, NULL [or IMAGE])");
}

void supqc_lcc_new_screen()
{
    show_supqc_lcc_banner();
    show_esc_hint();
}

void supqc_lcc_dialog(procedure_filing& filing, supqc_lcc_run& run, des& result)
{
    show_supqc_lcc_banner();
    if (dev_ask_input_name(filing, "Enter name of DES1 ...........................  ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 ...........................  ", dev_des2_name))
        return;

    if (cursor_row() > 12)
        supqc_lcc_new_screen();
    newline_if_room();
    if (dev_enter_null_image(false, false, supqc_lcc_new_screen, run.null_flag, run.null_list,
                             run.image_list))
        return;
    if (cursor_row() > 20)
        supqc_lcc_new_screen();
    newline_if_room();
    console_puts("Report QC state partition in MAKEIT.TXT?  (y/*n)  ");
    int key = 0;
    if (dev_read_answer_key(key))
        return;
    newline_if_room();
    newline_if_room();
    run.report = key == 'y' || key == 'Y';

    int64_t input_states = 0;
    {
        des input;
        if (!dev_read_back(dev_name_slots[0], input))
            return;
        derive_null_image_lists(input, run.null_flag, run.null_list, run.image_list);
        input_states = static_cast<int64_t>(input.size());
    }

    if (!dev_show_processing())
        return;
    note_run_start_time();
    // Past the last prompt: the result's filing begins before its write.
    filing.begin_result();
    const int code = supqc_lcc_compute(dev_name_slots[0], dev_des2_name, run.null_list,
                                       run.image_list, run.class_map, QC_MODE_QC);
    note_run_end_time();
    if (code != QC_OK) {
        // DES1 was read a moment ago, so the quotient is what failed: its
        // file could not be written, and an old DES2 must not pass for it.
        dev_report_write_error(filing, des_file_path(dev_des2_name, 0));
        return;
    }
    if (!dev_read_back(dev_des2_name, result))
        return;
    // With nothing observable every state falls into the one class of state
    // 0, for which the computation hands back no map; the report must not
    // show that as a partition of singletons.
    if (run.class_map.empty())
        run.class_map.assign(static_cast<size_t>(input_states), 0);
    run.deterministic = announce_determinism(result, dev_des2_name);
}

void log_supqc_lcc(procedure_filing& filing, const supqc_lcc_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Supqc&lcc(%s,", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        write_decimal_null_or_image(f, run.null_flag, run.null_list, run.image_list);
        if (run.report) {
            std::fputs(",QC[", f);
            write_partition_classes(f, run.class_map);
            std::fputc(']', f);
        } else {
            std::fputs(",QC[omitted]", f);
        }
        std::fprintf(f, ")  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        std::fputs(run.deterministic ? "  Deterministic." : "  Nondeterministic.", f);
    });
}

}  // namespace

void supqc_lcc_procedure(procedure_filing& filing)
{
    supqc_lcc_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { supqc_lcc_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) { log_supqc_lcc(f, run, result); });
}
