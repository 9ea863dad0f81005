// RelObs: is DES3 relatively observable with respect to the plant DES1 and
// the ambient language DES2 under a null (or image) list, counting offences
// of the controllable events only? The verdict goes to the screen and the
// log; the enabled-event table of the test stays in Table.txt only when the
// verdict is negative.
#include <cstdio>

#include "base/files.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "observation/relobs.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

// The one spelling of the table file, as the test writes it.
const char* const RELOBS_TABLE_FILE = "Table.txt";

struct relobs_run {
    event_set controllable, null_list, image_list;
    bool null_chosen = false;
    uint8_t verdict = 1;
};

void show_relobs_banner()
{
    show_banner("RELATIVELY OBSERVABLE", "RELATIVELY OBSERVABLE (DES1, DES2, DES3, NULL [or IMAGE])");
}

void relobs_new_screen()
{
    show_relobs_banner();
    show_esc_hint();
}

void relobs_dialog(procedure_filing& filing, relobs_run& run)
{
    show_relobs_banner();
    if (dev_ask_input_name_in_place(filing, "Enter name of plant generator DES1 ................ ",
                                    dev_name_slots[0]) ||
        dev_ask_input_name_in_place(filing, "Enter name of ambient language generator DES2 ........ ",
                                    dev_des2_name) ||
        dev_ask_input_name(filing, "Enter name of language generator DES3 to be checked ........ ",
                           dev_des3_name))
        return;

    if (cursor_row() > 16)
        relobs_new_screen();
    console_puts("Enter list of controllable events:");
    newline_if_room();
    newline_if_room();
    if (read_controllable_events(run.controllable))
        return;
    // The marking counts as a controllable "event": offences of the marking
    // make the verdict negative too.
    insert_event_sorted(run.controllable, MARKER_EVENT);

    if (cursor_row() > 12)
        relobs_new_screen();
    newline_if_room();
    if (dev_enter_null_image(false, false, relobs_new_screen, run.null_chosen, run.null_list,
                             run.image_list))
        return;
    if (!dev_show_processing("Processing:  Please wait... "))
        return;
    note_run_start_time();
    {
        des d;
        if (!dev_read_back(dev_name_slots[0], d))
            return;
        derive_null_image_lists(d, run.null_chosen, run.null_list, run.image_list);
    }
    // Past the last prompt: the results' filing begins before their write.
    filing.begin_result();
    run.verdict = 1;
    const relobs_status status = relobs_test(dev_name_slots[0], dev_des2_name, dev_des3_name,
                                             run.controllable, run.null_list, run.image_list,
                                             run.verdict);
    note_run_end_time();
    if (status != relobs_status::done && status != relobs_status::table_unwritable) {
        dev_cancel_flag = 1;
        dev_fail_relobs(status);
        return;
    }

    const std::string table = user_directory_prefix + RELOBS_TABLE_FILE;
    for (int row = 19; row <= MESSAGE_ROW; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
    move_cursor(0, 20);
    if (run.verdict) {
        console_printf("%s is %s-observable with respect to %s ", dev_des3_name.c_str(),
                       dev_des2_name.c_str(), dev_name_slots[0].c_str());
        // In the filing, as the table was written: a rollback puts back the
        // table that an earlier run left.
        filing.remove_file(table);
    } else {
        console_printf("%s is not %s-observable with respect to %s.", dev_des3_name.c_str(),
                       dev_des2_name.c_str(), dev_name_slots[0].c_str());
        newline_if_room();
        // The table is all the user has to look into: say so when it is
        // missing rather than send them to a file that is not there.
        if (status == relobs_status::table_unwritable)
            console_printf("Error writing file: %s", table.c_str());
        else
            console_puts("Check Table.txt to find the states leading observability to failure.");
    }
}

void log_relobs(procedure_filing& filing, const relobs_run& run)
{
    const char* verdict = run.verdict ? "true" : "false";
    write_log_entry(filing, log_way::staged, log_indent(verdict), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = RelObs(%s,%s,%s,", verdict, dev_name_slots[0].c_str(),
                     dev_des2_name.c_str(), dev_des3_name.c_str());
        write_decimal_null_or_image(f, run.null_chosen, run.null_list, run.image_list);
        std::fputs(")", f);
    });
}

}  // namespace

void relobs_procedure(procedure_filing& filing)
{
    relobs_run run;
    run_dev_procedure(filing, [&](procedure_filing& f, des&) { relobs_dialog(f, run); },
                      [&](procedure_filing& f, const des&) { log_relobs(f, run); });
}
