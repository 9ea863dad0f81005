// Complement: DES2 = COMPLEMENT (DES1, LIST), computed in a child: the
// generator of the complement of DES1's marked language over DES1's events
// and an optional auxiliary list of events that DES1 does not use.
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

static void show_banner_with_names()
{
    char signature[96];
    std::snprintf(signature, sizeof signature, "%s = COMPLEMENT (%s, LIST)", des2_name.c_str(),
                  des1_name.c_str());
    show_banner("COMPLEMENT", signature);
}

// The auxiliary events, in cells 10 columns apart from column 5, until "-1".
// Unknown labels are created as new controllable labels. True when cancelled.
static bool read_auxiliary_list(event_set& events)
{
    newline_if_room();
    newline_if_room();
    console_puts("Enter auxiliary LIST of event labels not in DES1;");
    newline_if_room();
    console_puts("type -1 to quit:");
    newline_if_room();
    newline_if_room();
    return read_event_cells(events, [] {
        show_banner_with_names();
        console_puts("Continue to enter auxilary LIST");
        console_puts("of event labels not in DES1;");
    });
}

static void complement_dialog(procedure_filing& filing, des& result, event_set& events)
{
    show_banner("COMPLEMENT", "DES2 = COMPLEMENT (DES1, LIST)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    console_puts("Compute complement using event labels of DES1 only? (*y/n)  ");
    const default_yes_answer answer = read_default_yes_answer();
    if (answer == default_yes_answer::cancelled)
        return;
    if (answer == default_yes_answer::no && read_auxiliary_list(events))
        return;
    int code = run_timed_child(filing, [&] { return prm_write_complement(events); });
    take_child_result(code, des2_name, result);
}

static void complement_log_entry(procedure_filing& filing, const des& result,
                                 const event_set& events)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Complement(%s,[", des2_name.c_str(), des1_name.c_str());
        log_event_list(f, events);
        std::fputs("])", f);
    });
}

void complement_procedure(procedure_filing& filing)
{
    event_set events;
    run_procedure(
        filing,
        [&](procedure_filing& handed, des& result) { complement_dialog(handed, result, events); },
        [&](procedure_filing& handed, const des& result) {
            complement_log_entry(handed, result, events);
        });
}
