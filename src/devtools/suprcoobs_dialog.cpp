// SupRelCoObs: the supremal relatively co-observable sublanguage of the
// legal language DES2 with respect to the plant DES1 for 2 to 30
// decentralized supervisors, each with an observation of its own, written as
// DES3. The computation (observation/suprcoobs.h) repeats one removal step
// per supervisor until a whole pass changes nothing; its work DES live in the
// user directory only while it runs.
#include <array>
#include <cstdio>

#include "base/files.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "observation/suprcoobs.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

constexpr int MAX_DECENTRALIZED_SUPERVISORS = 30;

// The IMAGE_DES name of each supervisor that chose one (slot i-1 for the
// i-th supervisor); the log entry names it.
static std::array<std::string, MAX_DECENTRALIZED_SUPERVISORS> suprcoobs_image_des_names;

static_assert(SUPERVISOR_NULL_LIST == EVENT_LIST_NULL, "one meaning of a null list");

namespace {

struct suprcoobs_run {
    std::vector<supervisor_observation> observations;
    bool logged_result = false;  // DES3 was read back: the log entry is due
};

void show_suprcoobs_banner()
{
    show_banner("SUPRCOOBS", "DES3 = SUPRCOOBS (DES1, DES2, (DEC1, DEC2,..., DECn)");
}

void suprcoobs_new_screen()
{
    show_suprcoobs_banner();
    show_esc_hint();
}

// The inputs are read again while the work DES are rewritten, and DES1 by
// every step after DES3 has been written.
std::string refuse_work_name(const std::string& name)
{
    return refuse_work_des_name(name, {SUPRCOOBS_CANDIDATE_DES, SUPRCOOBS_AMBIENT_DES});
}

std::string refuse_result_name(const std::string& name)
{
    if (name == dev_name_slots[0])
        return "Filename " + name + " is the name of the plant!";
    return "";
}

// The NULL/IMAGE/IMAGE_DES entry of the `supervisor`-th supervisor (from 1).
// True when cancelled (dev_cancel_flag set).
bool read_supervisor_observation(procedure_filing& filing, supervisor_observation& o, int supervisor)
{
    newline_if_room();
    show_event_list_forms("erased", true);
    int key = 0;
    if (ask_event_list_form(suprcoobs_new_screen, key)) {
        dev_cancel_flag = 1;
        return true;
    }
    if (key == 'N' || key == 'n' || key == 'I' || key == 'i') {
        const bool null = key == 'N' || key == 'n';
        o.kind = null ? EVENT_LIST_NULL : EVENT_LIST_IMAGE;
        if (dev_read_event_list(null ? "Enter list of event labels to be nulled;"
                                     : "Enter list of event labels to be retained;",
                                true, 74, null ? o.null_list : o.image_list))
            return true;
        newline_if_room();
        newline_if_room();
        return false;
    }
    o.kind = EVENT_LIST_IMAGE_DES;
    std::string& name = suprcoobs_image_des_names[static_cast<size_t>(supervisor - 1)];
    if (dev_ask_input_name(filing, "Enter name of IMAGE_DES  .........  ", name))
        return true;
    des d;
    int64_t init = 0;
    if (read_des_file(name, d, init) == 1)
        collect_event_set(d, o.image_list);
    return false;
}

void suprcoobs_dialog(procedure_filing& filing, suprcoobs_run& run, des& result)
{
    show_suprcoobs_banner();
    if (dev_ask_input_name_in_place(filing, "Enter name of plant generator DES1 .................. ",
                                    dev_name_slots[0], refuse_work_name) ||
        dev_ask_input_name_in_place(filing, "Enter name of legal language generator DES2 ......... ",
                                    dev_des2_name, refuse_work_name))
        return;
    console_puts("Enter name of supremal");
    newline_if_room();
    if (dev_ask_output_name(filing, " relatively co-observable sublanguage generator DES3 ... ",
                            dev_des3_name, refuse_result_name))
        return;

    if (cursor_row() > 12)
        suprcoobs_new_screen();
    console_printf("Enter number of decentralized supervisors ....... (between 2 and %d) ",
                   MAX_DECENTRALIZED_SUPERVISORS);
    int n = 0;
    if (dev_read_number(2, MAX_DECENTRALIZED_SUPERVISORS, n, true))
        return;

    run.observations.assign(static_cast<size_t>(n), supervisor_observation());
    for (int i = 1; i <= n; ++i) {
        suprcoobs_new_screen();
        console_printf("Enter observable or unobservable events of %dth decentralized supervisor", i);
        newline_if_room();
        newline_if_room();
        if (read_supervisor_observation(filing, run.observations[static_cast<size_t>(i - 1)], i))
            return;
        if (out_of_memory_flag)
            return;
    }

    if (!dev_show_processing("Processing:  Please wait... "))
        return;
    note_run_start_time();
    // Past the last prompt: the result's filing begins before its write.
    filing.begin_result();
    const suprcoobs_outcome outcome =
        suprcoobs_compute(dev_name_slots[0], dev_des2_name, dev_des3_name, run.observations);
    note_run_end_time();
    if (outcome.status == suprcoobs_status::output_unwritable) {
        dev_report_write_error(filing, outcome.failed_file);
        return;
    }
    if (outcome.status != suprcoobs_status::done) {
        if (!out_of_memory_flag)
            dev_fail(FAILURE_INPUT_UNREADABLE);
        return;
    }
    run.logged_result = dev_read_back(dev_des3_name, result);
}

void log_suprcoobs(procedure_filing& filing, const suprcoobs_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des3_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Suprcoobs(%s,%s,", dev_des3_name.c_str(), dev_name_slots[0].c_str(),
                     dev_des2_name.c_str());
        for (size_t i = 0; i < run.observations.size(); ++i) {
            const supervisor_observation& o = run.observations[i];
            std::fprintf(f, "%sDEC%d(", i ? "," : "", static_cast<int>(i + 1));
            if (o.kind == EVENT_LIST_NULL) {
                std::fputs("Null: [", f);
                write_decimal_events(f, o.null_list);
                std::fputs("]", f);
            } else if (o.kind == EVENT_LIST_IMAGE) {
                std::fputs("Image: [", f);
                write_decimal_events(f, o.image_list);
                std::fputs("]", f);
            } else {
                std::fprintf(f, "Image DES: %s", suprcoobs_image_des_names[i].c_str());
            }
            std::fputs(")", f);
        }
        std::fputs(")", f);
    });
}

}  // namespace

void suprcoobs_procedure(procedure_filing& filing)
{
    suprcoobs_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { suprcoobs_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) {
                          if (run.logged_result)
                              log_suprcoobs(f, run, result);
                      });
}
