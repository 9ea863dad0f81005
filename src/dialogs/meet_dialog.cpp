// Meet: DES = MEET (DES1, ..., DESk, k), the meet product of 2 to 30 DES
// computed in a child.
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/sync_dialog.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"

void show_banner_meet()
{
    show_banner("MEET", "DES = MEET (DES1, DES2, ..., DESk, k)");
}

// ask_k_way_names reads k and the k input names and returns true on a cancel, so no child runs and
// result is left as it was; otherwise the child's exit code decides through take_child_result
// whether result is taken under des3_name.
static void meet_dialog(procedure_filing& filing, int& k, des& result)
{
    if (ask_k_way_names(filing, show_banner_meet, "Enter value of k ...... (between 2 and 30) ", k,
                        [](const std::string&) { return true; }))
        return;
    int code = run_timed_child(filing, [&] { return prm_write_meet(k); });
    take_child_result(code, des3_name, result);
}

static void meet_log_entry(procedure_filing& filing, int k, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(des3_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Meet(", des3_name.c_str());
        // Each name but the last is followed by a comma, and the last closes the bracket: for k =
        // 3 with slots A, B, C the entry reads "<DES3> = Meet(A,B,C)".
        for (int i = 0; i < k; ++i)
            std::fprintf(f, i + 1 < k ? "%s," : "%s)",
                         des_name_slots[static_cast<size_t>(i)].c_str());
    });
}

void meet_procedure(procedure_filing& filing)
{
    // k lives here so that the dialog lambda sets it and the log lambda reads the same value,
    // since both capture it by reference.
    int k = 0;
    run_procedure(
        filing, [&](procedure_filing& handed, des& result) { meet_dialog(handed, k, result); },
        [&](procedure_filing& handed, const des& result) { meet_log_entry(handed, k, result); });
}
