// Suprobs: DES3 = SUPROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES), computed in a
// child: a relatively observable sublanguage of the legal language DES2 with
// respect to the plant DES1 under the unobservable events, by removing the
// transitions and markings that break observability. The dialog writes its
// own log entry once the result is read back. A result missing or
// unreadable after success is said at the wait for Enter, without a log
// entry.
#include "base/files.h"
#include "base/oom.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

constexpr const char* TITLE = "SUPROBS";
constexpr const char* SIGNATURE = "DES3 = SUPROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)";

struct suprobs_lists {
    event_set image, null;
    int64_t kind = 0;
};

void suprobs_dialog(procedure_filing& filing, des& result)
{
    suprobs_lists lists;
    show_banner(TITLE, SIGNATURE);
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 .................. ",
                           des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of legal language generator DES2 ......... ",
                           des2_name))
        return;
    // Only the second line is asked again when the name is refused.
    console_puts("Enter name of supremal");
    newline_if_room();
    if (ask_result_des_name(filing, " relatively observable sublanguage generator DES3 ... ",
                            des3_name))
        return;
    read_event_list_choice(filing, lists.image, lists.null, lists.kind, EVENT_LIST_FOR_SUPROBS);
    if (cancel_flag || out_of_memory_flag)
        return;
    int code = run_null_list_child(
        filing, lists.kind, lists.image, lists.null, [&] { return prm_write_suprobs(lists.null); },
        "Processing:  Please wait... ");
    log_null_list_result(filing, code, "Suprobs", lists.kind, lists.image, lists.null, result);
}

}  // namespace

void suprobs_procedure(procedure_filing& filing)
{
    // The dialog writes the log entry itself; the entry only waits for Enter.
    run_procedure(filing, suprobs_dialog, [](procedure_filing&, const des&) {});
}
