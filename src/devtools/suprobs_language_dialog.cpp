// Suprobs(language): the supremal relatively observable sublanguage of the
// legal language DES2 with respect to the plant DES1 and an explicit ambient
// language DES3, written as DES4, by the transition-removing algorithm
// (option 1) or the language-based one (option 2).
#include <cstdio>

#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "observation/relobs.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

constexpr int TRANSITION_REMOVING_OPTION = 1;
constexpr int MARKING_NOT_CONSIDERED = 2;

struct suprobs_language_run {
    int option = TRANSITION_REMOVING_OPTION;
    int marking = MARKING_NOT_CONSIDERED;  // SUPROBS_CONSIDER_MARKING or MARKING_NOT_CONSIDERED
    bool list_specified = false;
    event_set controllable, null_list, image_list;
    int64_t kind = EVENT_LIST_NULL;
    bool logged_result = false;  // DES4 was read back: the log entry is due
};

const char* signature_of(int option)
{
    return option == TRANSITION_REMOVING_OPTION
               ? "DES4 = TRSUPROBS (DES1, DES2, DES3, NULL/IMAGE/IMAGE_DES)"
               : "DES4 = LBSUPROBS (DES1, DES2, DES3, NULL/IMAGE/IMAGE_DES)";
}

// The language-based algorithm writes AMBIENT$$$$<i> for its listed events
// and deletes them at the end: none of them may be an input or the result.
std::string refuse_ambient_work_name(const std::string& name)
{
    return refuse_work_des_name(name, {"AMBIENT$$$$*"});
}

// One key answering a (y/*n) question, with the ESC hint; Esc sets
// dev_cancel_flag and returns true; `yes` is true for y and Y only.
bool ask_yes_default_no(const char* question, bool& yes)
{
    console_puts(question);
    show_esc_hint();
    const int key = read_key();
    if (key == KEY_ESC) {
        dev_cancel_flag = 1;
        return true;
    }
    if (key != KEY_ENTER && key >= 32 && key < 127)
        console_printf("%c", key);
    yes = key == 'y' || key == 'Y';
    return false;
}

// The option screen: true when the user left with Esc.
bool ask_option(suprobs_language_run& run)
{
    clear_screen();
    console_puts("SUPROBS");
    newline_if_room();
    newline_if_room();
    console_puts("DES4 = SUPROBS (DES1, DES2, DES3, NULL/IMAGE/IMAGE_DES)");
    newline_if_room();
    newline_if_room();
    show_esc_hint();
    newline_if_room();
    console_puts("1. Original transition-removing algorithm");
    newline_if_room();
    newline_if_room();
    console_puts("2. New language-based algorithm");
    for (int i = 0; i < 4; ++i)
        newline_if_room();
    console_puts("Please choose Option 1 or 2 ....  ");
    return dev_read_number(1, 2, run.option, false);
}

// The four names; the language-based algorithm's work names are refused.
// True when the dialog must return.
bool ask_names(procedure_filing& filing, const suprobs_language_run& run)
{
    name_refusal refuse;
    if (run.option != TRANSITION_REMOVING_OPTION)
        refuse = refuse_ambient_work_name;
    if (dev_ask_input_name_in_place(filing, "Enter name of plant generator DES1 .................. ",
                                    dev_name_slots[0], refuse) ||
        dev_ask_input_name(filing, "Enter name of legal language generator DES2 ......... ", dev_des2_name,
                           refuse) ||
        dev_ask_input_name(filing, "Enter name of ambient language generator DES3 ......... ",
                           dev_des3_name, refuse))
        return true;
    console_puts("Enter name of supremal");
    newline_if_room();
    return dev_ask_output_name(filing, " relatively observable sublanguage generator DES4 ... ",
                               dev_des4_name, refuse);
}

// The marking question and the controllable events. True when the dialog
// must return.
bool ask_marking_and_events(suprobs_language_run& run)
{
    bool yes = false;
    if (ask_yes_default_no("Consider marking infomation? (y/*n) ", yes))
        return true;
    run.marking = yes ? SUPROBS_CONSIDER_MARKING : MARKING_NOT_CONSIDERED;
    newline_if_room();
    newline_if_room();
    if (ask_yes_default_no("Specify list of controllable events? (y/*n) ", run.list_specified))
        return true;
    if (!run.list_specified)
        return false;
    newline_if_room();
    console_puts("Enter list of controllable events:");
    newline_if_room();
    newline_if_room();
    return read_controllable_events(run.controllable);
}

// Both lists completed from DES1, the chosen algorithm run and the result
// read back.
void compute(procedure_filing& filing, suprobs_language_run& run, des& result)
{
    note_run_start_time();
    {
        des d;
        if (!dev_read_back(dev_name_slots[0], d))
            return;
        if (!run.list_specified)
            collect_event_set(d, run.controllable);
        derive_null_image_lists(d, run.kind == EVENT_LIST_NULL, run.null_list, run.image_list);
    }
    // Past the last prompt: the results' filing begins before their write.
    filing.begin_result();
    const relobs_status status =
        run.option == TRANSITION_REMOVING_OPTION
            ? suprobs_tr_ambient(dev_name_slots[0], dev_des2_name, dev_des3_name, dev_des4_name,
                                 run.controllable, run.null_list, run.marking)
            : suprobs_language_based(dev_name_slots[0], dev_des2_name, dev_des3_name,
                                     dev_des4_name, run.controllable, run.null_list, run.marking);
    note_run_end_time();
    // The result is the one file written for certain: the language-based
    // algorithm's work DES share its directory, so the result names the
    // failure for both (an older DES4 must not pass for the new one).
    if (status == relobs_status::output_unwritable) {
        dev_report_write_error(filing, make_user_path(dev_des4_name, ".DES"));
        return;
    }
    // A pass table that could not be written leaves the result standing.
    if (status != relobs_status::done && status != relobs_status::table_unwritable) {
        dev_fail_relobs(status);
        return;
    }
    run.logged_result = dev_read_back(dev_des4_name, result);
}

void suprobs_language_dialog(procedure_filing& filing, suprobs_language_run& run, des& result)
{
    if (ask_option(run))
        return;
    const char* signature = signature_of(run.option);
    auto new_screen = [&] {
        show_banner("SUPROBS", signature);
        show_esc_hint();
    };
    show_banner("SUPROBS", signature);
    if (ask_names(filing, run))
        return;
    if (cursor_row() > 16)
        new_screen();
    newline_if_room();
    if (ask_marking_and_events(run))
        return;
    if (cursor_row() > 12)
        new_screen();
    if (dev_read_event_list_choice(filing, run.image_list, run.null_list, run.kind))
        return;
    if (cursor_row() > 12)
        new_screen();
    if (!dev_show_processing("Processing:  Please wait... "))
        return;
    compute(filing, run, result);
}

void log_suprobs_language(procedure_filing& filing, const suprobs_language_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des4_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = %s(%s,%s,%s,", dev_des4_name.c_str(),
                     run.option == TRANSITION_REMOVING_OPTION ? "TRsuprobs" : "LBsuprobs",
                     dev_name_slots[0].c_str(), dev_des2_name.c_str(), dev_des3_name.c_str());
        std::fputs("Controllable events[", f);
        write_decimal_events(f, run.controllable);
        std::fputs("],", f);
        write_decimal_list_fragment(f, run.kind, run.null_list, run.image_list);
        std::fputs(")", f);
    });
}

}  // namespace

void suprobs_language_procedure(procedure_filing& filing)
{
    suprobs_language_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { suprobs_language_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) {
                          if (run.logged_result)
                              log_suprobs_language(f, run, result);
                      });
}
