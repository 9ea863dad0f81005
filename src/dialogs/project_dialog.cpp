// Project: DES2 = PROJECT (DES1, NULL/IMAGE/IMAGE_DES), computed in a child:
// the natural projection of DES1 that erases the null events. An image list
// is turned into the null list here, over DES1's events, before the run.
#include "base/oom.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/makeit.h"
#include "services/child_protocol.h"
#include "services/names.h"
#include "services/settings.h"

// Owned by project_procedure and shared by reference with both lambdas, so the log entry writes
// the list as it was chosen.
struct project_lists {
    event_set image, null;
    int64_t kind = 0;
};

static void project_dialog(procedure_filing& filing, des& result, project_lists& lists)
{
    show_banner("PROJECT", "DES2 = PROJECT (DES1, NULL/IMAGE/IMAGE_DES)");
    if (ask_input_des_name(filing, "Enter name of DES1 to project .........  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 to project onto ....  ", des2_name))
        return;
    read_event_list_choice(filing, lists.image, lists.null, lists.kind, EVENT_LIST_FOR_PROJECT);
    // read_event_list_choice reports a cancel or lack of memory only through these flags.
    if (cancel_flag || out_of_memory_flag)
        return;
    // ok starts false, so a guarded call that ends without assigning it counts as a failure.
    bool ok = false;
    run_guarded([&] { ok = complete_null_list(des1_name, lists.kind, lists.image, lists.null); });
    if (!ok) {
        // Running out of memory is already reported by its flag; any other failure is put down to
        // DES1's file, named with ".DES", and cancels the procedure.
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        }
        return;
    }
    // Only the completed null list goes to the child; image and kind are kept just for the log
    // entry.
    int code = run_timed_child(filing, [&] { return prm_write_project(lists.null); });
    take_child_result(code, des2_name, result);
}

static void project_log_entry(procedure_filing& filing, const des& result,
                              const project_lists& lists)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        // With the fragment and closing parenthesis this gives "DES2 = Project(DES1,...)", the
        // list shown in the form the user chose.
        std::fprintf(f, "%s = Project(%s,", des2_name.c_str(), des1_name.c_str());
        write_event_list_fragment(f, lists.kind, lists.image, lists.null);
        std::fputc(')', f);
    });
}

void project_procedure(procedure_filing& filing)
{
    project_lists lists;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { project_dialog(filing, result, lists); },
        [&](procedure_filing&, const des& result) { project_log_entry(filing, result, lists); });
}
