// The development Project: the natural projection of DES1 written as DES2,
// either in steps without any reduction or, keeping at every new state the
// selfloops of the erased events its members carry, reached and minimised
// after every step.
#include <cstdio>

#include "des/des_file.h"
#include "des/project.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"

namespace {

struct project_dev_run {
    event_set null_list, image_list;
    bool null_flag = false;
};

void show_project_dev_banner()
{
    show_banner("PROJECT", "DES2 = PROJECT (DES1, NULL [or IMAGE])");
}

void project_dev_new_screen()
{
    show_project_dev_banner();
    show_esc_hint();
}

void project_dev_dialog(procedure_filing& filing, project_dev_run& run, des& result)
{
    show_project_dev_banner();
    if (dev_ask_input_name(filing, "Enter name of DES1 to project .........  ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 to project onto ....  ", dev_des2_name))
        return;
    newline_if_room();
    console_puts("Retain the unobservable selfloops?  (y/*n)");
    int key = 0;
    if (dev_read_answer_key(key))
        return;
    newline_if_room();
    newline_if_room();
    const bool keep = key == 'y' || key == 'Y';

    if (cursor_row() > 12)
        project_dev_new_screen();
    newline_if_room();
    if (dev_enter_null_image(true, true, project_dev_new_screen, run.null_flag, run.null_list,
                             run.image_list))
        return;

    if (!dev_read_back(dev_name_slots[0], result))
        return;
    if (!run.null_flag)
        add_events_not_in_list(run.null_list, result, run.image_list);

    if (!dev_show_processing())
        return;
    note_run_start_time();
    if (keep)
        project_stepwise_minimize_keep_selfloops(result, run.null_list);
    else if (!run.null_list.empty())
        project_stepwise(result, run.null_list);
    note_run_end_time();
    // The log counts are those of the result in memory, so it must be the
    // file as well: a failed write is reported and logs nothing.
    dev_write_result(filing, dev_des2_name, result);
}

void log_project_dev(procedure_filing& filing, const project_dev_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Project(%s,", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        write_decimal_null_or_image(f, run.null_flag, run.null_list, run.image_list);
        std::fputs(")", f);
    });
}

}  // namespace

void project_dev_procedure(procedure_filing& filing)
{
    project_dev_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { project_dev_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) { log_project_dev(f, run, result); });
}
