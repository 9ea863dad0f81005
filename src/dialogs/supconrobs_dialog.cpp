// Supconrobs: DES3 = SUPCONROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES), computed
// in a child that alternates transition removal with Supcon (each Supcon in
// a nested child of its own) until nothing changes: a controllable and
// relatively observable sublanguage of the legal language DES2 for the plant
// DES1 under the unobservable events. The dialog writes its own log entry
// once the result is read back; a result that is missing or unreadable after
// success is said at the wait for Enter, without a log entry.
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
#include "services/prompts.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

constexpr const char* TITLE = "SUPCONROBS";
constexpr const char* SIGNATURE = "DES3 = SUPCONROBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)";

struct supconrobs_lists {
    event_set image, null;
    int64_t kind = 0;
};

void supconrobs_dialog(procedure_filing& filing, des& result)
{
    supconrobs_lists lists;
    show_banner(TITLE, SIGNATURE);
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 .................  ",
                           des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of legal language generator DES2 ........  ",
                           des2_name))
        return;
    // Only the second line is asked again when the name is refused.
    console_puts("Enter name of supremal controllable and");
    newline_if_room();
    // Each Supcon step reads the plant again from its file after the step
    // before it has written DES3: a DES3 named like DES1 would replace the
    // plant in the middle of the computation.
    if (ask_file_name(filing, " relatively observable sublanguage generator DES3 ...  ", ".DES",
                      des3_name, true, [](const std::string& name) {
                          return name == des1_name ? "Filename " + name + " is the name of DES1!"
                                                   : std::string();
                      })) {
        cancel_flag = 1;
        return;
    }
    read_event_list_choice(filing, lists.image, lists.null, lists.kind, EVENT_LIST_FOR_SUPCONROBS);
    if (cancel_flag || out_of_memory_flag)
        return;
    int code = run_null_list_child(filing, lists.kind, lists.image, lists.null,
                                   [&] { return prm_write_supconrobs(lists.null); });
    log_null_list_result(filing, code, "Supconrobs", lists.kind, lists.image, lists.null, result);
}

}  // namespace

void supconrobs_procedure(procedure_filing& filing)
{
    // The dialog writes the log entry itself; the entry only waits for Enter.
    run_procedure(filing, supconrobs_dialog, [](procedure_filing&, const des&) {});
}
