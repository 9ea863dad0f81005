// ExLocalize: one local controller DES3 of the supervisor DES2 for the plant
// DES1, exercising DES2's control over a list of events, by one of three
// localization algorithms: the original one, the one under partial
// observation (a null or image list) and the one of quadratic complexity.
// Its log entry is appended to MAKEIT.TXT directly and says whether the
// controller is deterministic.
#include <cstdio>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/project.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "reduction/localize.h"
#include "services/console.h"
#include "services/core_screens.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

constexpr int EXLOCALIZE_TIME_INDENT = 8;

struct exlocalize_run {
    long option = 0;  // 1 original, 2 partial observation, 3 quadratic
    event_set events;  // to be checked by the controller
    event_set null_list, image_list;
    bool null_flag = false;
};

void show_exlocalize_banner()
{
    show_banner("EXLOCALIZE", "DES3 = EXLOCALIZE (DES1, DES2, EVENT_LIST)");
}

void exlocalize_new_screen()
{
    show_exlocalize_banner();
    show_esc_hint();
}

// The controller replaces its file while the reduction still reads the plant
// and the supervisor from theirs, so it cannot take either name.
std::string refuse_controller_name(const std::string& name)
{
    if (name == dev_name_slots[0])
        return "Filename " + name + " is the name of DES1!";
    if (name == dev_des2_name)
        return "Filename " + name + " is the name of DES2!";
    return {};
}

enum class exlocalize_end {
    to_menu,  // straight back to the menu
    closing,  // the closing: the log entry unless cancelled, then the wait for Enter
};

// The controller's progress lines, drawn as core messages are (a line feed
// where the screen has room).
localize_report exlocalize_screen_report()
{
    localize_report report;
    report.generating = [](int64_t, const std::string& name) {
        draw_core_message(-1, "\nGenerating " + name + ".DES...\n\n");
    };
    report.generated = [](const std::string& name) { draw_core_message(-1, name + ".DES is generated.\n\n"); };
    report.not_generated = [](const std::string& name) {
        draw_core_message(-1, "\n" + name + ".DES cannot be generated: possible error in data entry.\n");
    };
    return report;
}

// A computation that failed before any controller was reduced: the input
// that cannot be read (DES1, then DES2), else the work files it writes.
void name_exlocalize_failure()
{
    for (const std::string& name : {dev_name_slots[0], dev_des2_name}) {
        des d;
        int64_t init = 0;
        if (read_des_file(name, d, init) != 1) {
            if (!out_of_memory_flag)
                dev_fail(file_unreadable_text(name + ".DES"));
            return;
        }
    }
    dev_fail(FAILURE_RESULT_UNWRITABLE);
}

exlocalize_end exlocalize_dialog(procedure_filing& filing, exlocalize_run& run, des& result)
{
    clear_screen();
    console_puts("EXLOCALIZE");
    for (int i = 0; i < 3; ++i)
        newline_if_room();
    for (const char* line : {"1. Original Supervisor Localization",
                             "2. Supervisor Localization under Partial Observation"}) {
        console_puts(line);
        newline_if_room();
        newline_if_room();
    }
    console_puts("3. New Localization Algorithm with Quadratic Complexity");
    for (int i = 0; i < 3; ++i)
        newline_if_room();
    console_puts("Please choose Option 1, 2, 3, ... ");
    if (dev_read_number(1, 3, run.option, false))
        return exlocalize_end::to_menu;

    show_exlocalize_banner();
    if (dev_ask_input_name(filing, "Enter name of plant generator DES1 ......... ", dev_name_slots[0]) ||
        dev_ask_input_name(filing, "Enter name of legal language generator DES2 .... ", dev_des2_name) ||
        dev_ask_output_name(filing, "Enter name of localized controller DES3 .... ", dev_des3_name,
                            refuse_controller_name))
        return exlocalize_end::to_menu;

    if (cursor_row() > 12)
        exlocalize_new_screen();
    if (dev_read_event_list("Enter list of event labels to be checked by localize;", true, 75,
                            run.events))
        return exlocalize_end::closing;

    if (run.option == 2) {
        if (cursor_row() > 12)
            exlocalize_new_screen();
        newline_if_room();
        newline_if_room();
        if (dev_enter_null_image(true, true, exlocalize_new_screen, run.null_flag, run.null_list,
                                 run.image_list))
            return exlocalize_end::to_menu;
        des plant;
        if (!dev_read_back(dev_name_slots[0], plant))
            return exlocalize_end::to_menu;
        if (!run.null_flag)
            add_events_not_in_list(run.null_list, plant, run.image_list);
    }

    newline_if_room();
    const int col = cursor_col(), row = cursor_row();
    if (!dev_show_processing("Processing:  Please wait... "))
        return exlocalize_end::to_menu;
    move_cursor(col, row);
    note_run_start_time();
    localize_report report = exlocalize_screen_report();
    // A controller the reduction could not make says so in the report; any
    // other failure is named below.
    bool told = false;
    report.not_generated = [&told, say = report.not_generated](const std::string& name) {
        told = true;
        say(name);
    };
    // Past the last prompt: the controllers' filing begins before they are written.
    filing.begin_result();
    int code = -1;
    switch (run.option) {
    case 1:
        code = exlocalize_original(dev_name_slots[0], dev_des2_name, dev_des3_name, run.events, &report);
        break;
    case 2:
        code = exlocalize_partial_observation(dev_name_slots[0], dev_des2_name, dev_des3_name,
                                              run.events, run.null_list, &report);
        break;
    default:
        code = exlocalize_quadratic(dev_name_slots[0], dev_des2_name, dev_des3_name, run.events, &report);
        break;
    }
    note_run_end_time();
    if (code != 0) {
        dev_cancel_flag = 1;
        if (!told && !out_of_memory_flag)
            name_exlocalize_failure();
    } else {
        dev_read_back(dev_des3_name, result);
    }
    return exlocalize_end::closing;
}

void print_events(FILE* f, const event_set& events)
{
    for (size_t i = 0; i < events.size(); ++i)
        std::fprintf(f, i ? ",%ld" : "%ld", static_cast<long>(events[i]));
}

// "DES3 = Localize(DES1,DES2,[events]" (option 1) or "NewLocalize(" (options
// 2 and 3), with `partial` the observation list as it was typed, then the
// counts and whether the controller is deterministic.
void write_exlocalize_entry(procedure_filing& filing, const exlocalize_run& run, const des& controller,
                            bool partial)
{
    write_log_entry(filing, log_way::direct, EXLOCALIZE_TIME_INDENT, nullptr, [&](FILE* f) {
        std::fprintf(f, run.option == 1 ? "%s = Localize(%s,%s,[" : "%s = NewLocalize(%s,%s,[",
                     dev_des3_name.c_str(), dev_name_slots[0].c_str(), dev_des2_name.c_str());
        print_events(f, run.events);
        std::fputc(']', f);
        if (partial) {
            std::fputs(run.null_flag ? ",NULL[" : ",Image[", f);
            print_events(f, run.null_flag ? run.null_list : run.image_list);
            std::fputc(']', f);
        }
        std::fprintf(f, ")  (%ld,%ld)", static_cast<long>(controller.size()),
                     static_cast<long>(count_transitions(controller)));
        std::fputs(is_deterministic(controller) ? "  deterministic" : "  nondeterministic", f);
    });
}

void log_exlocalize(procedure_filing& filing, const exlocalize_run& run, const des& controller)
{
    write_exlocalize_entry(filing, run, controller, false);
}

void log_exlocalize_partial(procedure_filing& filing, const exlocalize_run& run, const des& controller)
{
    write_exlocalize_entry(filing, run, controller, true);
}

}  // namespace

void exlocalize_procedure(procedure_filing& filing)
{
    exlocalize_run run;
    des result;
    dev_cancel_flag = 0;
    exlocalize_end end = exlocalize_end::to_menu;
    run_guarded([&] { end = exlocalize_dialog(filing, run, result); });
    // A controller not made files nothing: an earlier file of its name,
    // removed in the filing before the reduction, comes back first.
    if (dev_cancel_flag || out_of_memory_flag)
        filing.end_uncommitted();
    if (!report_out_of_memory(filing) && !report_procedure_failure(filing) &&
        end == exlocalize_end::closing) {
        if (!dev_cancel_flag &&
            !run_guarded([&] {
                if (run.option == 2)
                    log_exlocalize_partial(filing, run, result);
                else
                    log_exlocalize(filing, run, result);
            })) {
            out_of_memory_flag = 0;
            msg_out_of_memory();
        }
        press_enter_to_return(filing);
    }
    free_des(result);
}
