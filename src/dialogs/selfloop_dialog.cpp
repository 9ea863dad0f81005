// Selfloop: DES2 = SELFLOOP (DES1, EVENT_LIST), computed in a child; the
// events typed are adjoined as selfloops at every state of DES1.
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

static void selfloop_dialog(des& result, event_set& events)
{
    show_banner("SELFLOOP", "DES2 = SELFLOOP (DES1, EVENT_LIST)");
    if (ask_input_des_name("Enter name of DES1 to be augmented ....  ", des1_name))
        return;
    if (ask_assign_new_name("Assign new name to %s?   (*y/n)   ", des1_name,
                            "Enter new name for DES2 ...............  ", des2_name))
        return;
    if (read_event_list("Enter list of events to be adjoined.  Terminate list with -1.",
                        "Continue to enter list of events to be adjoined.  ",
                        "Terminate list with -1.", events))
        return;
    int code = run_timed_child([&] { return prm_write_selfloop(events); });
    take_child_result(code, des2_name, result);
}

static void selfloop_log_entry(const des& result, const event_set& events)
{
    write_log_entry(log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Selfloop(%s,[", des2_name.c_str(), des1_name.c_str());
        log_event_list(f, events);
        std::fputs("])", f);
    });
}

void selfloop_procedure()
{
    event_set events;
    run_procedure([&](des& result) { selfloop_dialog(result, events); },
                  [&](const des& result) { selfloop_log_entry(result, events); });
}
