// Uncertmod: DES2 = UNCERTMOD (DES1, NULL/IMAGE/IMAGE_DES), computed in a
// child: the observer of DES1 under the unobservable events, each observer
// state selflooped with the unobservable events its uncertainty set enables.
// The dialog writes its own log entry once the result is read back. Unlike
// the frame, a child that ran out of memory returns to the menu silently,
// and a result that is missing or unreadable after success still waits for
// Enter, without a log entry.
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "base/oom.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

constexpr const char* TITLE = "UNCERTMOD";
constexpr const char* SIGNATURE = "DES2 = UNCERTMOD (DES1, NULL/IMAGE/IMAGE_DES)";

struct uncertmod_lists {
    event_set image, null;
    int64_t kind = 0;
};

void redraw_banner()
{
    show_banner(TITLE, SIGNATURE);
    show_esc_hint();
}

void uncertmod_log_entry(procedure_filing& filing, const des& result,
                         const uncertmod_lists& lists)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Uncertmod(%s,", des2_name.c_str(), des1_name.c_str());
        write_event_list_fragment(f, lists.kind, lists.image, lists.null);
        std::fputc(')', f);
    });
}

void uncertmod_dialog(procedure_filing& filing, des& result)
{
    uncertmod_lists lists;
    show_banner(TITLE, SIGNATURE);
    if (ask_input_des_name(filing, "Enter name of DES1 .................. ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 .................. ", des2_name))
        return;
    if (cursor_row() > 16)
        redraw_banner();
    read_event_list_choice(filing, lists.image, lists.null, lists.kind, EVENT_LIST_FOR_UNCERTMOD);
    if (cancel_flag || out_of_memory_flag)
        return;
    {
        des input;
        int64_t init = 0;
        if (read_des_file(des1_name, input, init) != 1) {
            cancel_flag = 1;
            if (!out_of_memory_flag)
                set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
            return;
        }
        if (lists.kind != EVENT_LIST_NULL)
            add_events_not_in_list(lists.null, input, lists.image);
    }
    if (cursor_row() > 12)
        redraw_banner();
    int code = run_timed_child(filing, [&] { return prm_write_uncertmod(lists.null); },
                               "Processing:  Please wait... ");
    if (child_run_failed(code))
        return;
    if (!read_result_for_log(des2_name, result)) {
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des2_name + ".DES"));
        }
        return;
    }
    uncertmod_log_entry(filing, result, lists);
}

}  // namespace

void uncertmod_procedure(procedure_filing& filing)
{
    // The dialog writes the log entry itself; the entry only waits for Enter.
    run_procedure(filing, uncertmod_dialog, [](procedure_filing&, const des&) {});
}
