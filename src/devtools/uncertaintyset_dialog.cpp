// Uncertaintyset (shown in the menu as Synthsupobs): the observer of DES1
// under a null list, where every observer state also gets a selfloop on each
// null event that a state of its uncertainty set can execute; written as
// DES2.
#include <cstdio>

#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/dev_shared.h"
#include "dialogs/dev_frame.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "observation/observer.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"

namespace {

struct uncertaintyset_run {
    event_set null_list, image_list;
    int64_t kind = EVENT_LIST_NULL;
    bool logged_result = false;  // DES2 was read back: the log entry is due
};

void show_uncertaintyset_banner()
{
    show_banner("UNCERTAINTYSET", "DES2 = UNCERTAINTYSET (DES1, NULL/IMAGE/IMAGE_DES)");
}

void uncertaintyset_new_screen()
{
    show_uncertaintyset_banner();
    show_esc_hint();
}

// The observer of d with the selfloops of its uncertainty sets.
des observer_with_uncertainty_selfloops(const des& d, const event_set& null_list)
{
    des observer;
    copy_des(observer, d);
    std::vector<keyed_state_set> sets;
    if (!build_observer_uncertainty_sets(observer, null_list, sets))
        return observer;  // no null transition: DES1 is its own observer
    for (const keyed_state_set& set : sets) {
        std::vector<des_transition>& loops =
            observer[static_cast<size_t>(set.key)].transitions;
        for (int64_t x : set.states)
            for (const des_transition& t : d[static_cast<size_t>(x)].transitions)
                if (find_event(null_list, t.event))
                    insert_transition_sorted(loops, t.event, set.key);
    }
    return observer;
}

void uncertaintyset_dialog(procedure_filing& filing, uncertaintyset_run& run, des& result)
{
    show_uncertaintyset_banner();
    if (dev_ask_input_name(filing, "Enter name of DES1 .................. ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 .................. ", dev_des2_name))
        return;
    if (cursor_row() > 16)
        uncertaintyset_new_screen();
    if (dev_read_event_list_choice(filing, run.image_list, run.null_list, run.kind))
        return;
    if (cursor_row() > 12)
        uncertaintyset_new_screen();
    if (!dev_show_processing("Processing:  Please wait... "))
        return;
    note_run_start_time();
    des d;
    if (!dev_read_back(dev_name_slots[0], d))
        return;
    derive_null_image_lists(d, run.kind == EVENT_LIST_NULL, run.null_list, run.image_list);
    {
        des observer = observer_with_uncertainty_selfloops(d, run.null_list);
        free_des(d);
        // An older DES2 must not pass for the new one: a failed write logs nothing.
        if (!dev_write_result(filing, dev_des2_name, observer))
            return;
    }
    note_run_end_time();
    run.logged_result = dev_read_back(dev_des2_name, result);
}

void log_uncertaintyset(procedure_filing& filing, const uncertaintyset_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Uncertaintyset(%s,", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        // Events as numbers, labels included, like every development entry.
        write_decimal_list_fragment(f, run.kind, run.null_list, run.image_list);
        std::fputs(")", f);
    });
}

}  // namespace

void uncertaintyset_procedure(procedure_filing& filing)
{
    uncertaintyset_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { uncertaintyset_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) {
                          if (run.logged_result)
                              log_uncertaintyset(f, run, result);
                      });
}
