// Selfloop: DES2 = SELFLOOP (DES1, EVENT_LIST), computed in a child; the
// events typed are adjoined as selfloops at every state of DES1.
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

// events belongs to selfloop_procedure, so the log entry later lists exactly what was typed here.
static void selfloop_dialog(procedure_filing& filing, des& result, event_set& events)
{
    show_banner("SELFLOOP", "DES2 = SELFLOOP (DES1, EVENT_LIST)");
    if (ask_input_des_name(filing, "Enter name of DES1 to be augmented ....  ", des1_name))
        return;
    if (ask_assign_new_name(filing, "Assign new name to %s?   (*y/n)   ", des1_name,
                            "Enter new name for DES2 ...............  ", des2_name))
        return;
    // A true return means the list was cancelled, so no child runs and DES2 stays as it was.
    if (read_event_list("Enter list of events to be adjoined.  Terminate list with -1.",
                        "Continue to enter list of events to be adjoined.  ",
                        "Terminate list with -1.", events))
        return;
    // The typed events travel to the child in the parameter file; the child does the adjoining.
    int code = run_timed_child(filing, [&] { return prm_write_selfloop(events); });
    take_child_result(code, des2_name, result);
}

static void selfloop_log_entry(procedure_filing& filing, const des& result,
                               const event_set& events)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        // Together with log_event_list and the closing "])" this writes, for example, "B =
        // Selfloop(A,[...])".
        std::fprintf(f, "%s = Selfloop(%s,[", des2_name.c_str(), des1_name.c_str());
        log_event_list(f, events);
        std::fputs("])", f);
    });
}

void selfloop_procedure(procedure_filing& filing)
{
    // Shared by reference with both lambdas: the dialog fills it before the log entry reads it.
    event_set events;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { selfloop_dialog(filing, result, events); },
        [&](procedure_filing&, const des& result) { selfloop_log_entry(filing, result, events); });
}
