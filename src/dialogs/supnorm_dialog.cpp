// Supnorm and Supscop: DES3 = SUPNORM (DES1, DES2, NULL/IMAGE/IMAGE_DES) and
// DES3 = SUPSCOP (...), computed in a child: the supremal normal (and, for
// Supscop, also controllable) sublanguage of the legal language DES2 with
// respect to the plant DES1 under the unobservable events. One design with
// two sets of texts; an image list is turned into the null list here over
// the events of both DES1 and DES2.
#include <vector>

#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/makeit.h"
#include "services/names.h"
#include "base/oom.h"
#include "services/child_protocol.h"
#include "services/settings.h"

namespace {

struct normality_texts {
    const char* title;
    const char* signature;
    int purpose;
    int (*writer)(const std::vector<uint16_t>& events);
    const char* log_name;  // DES3, DES1, DES2
};

const normality_texts SUPNORM_TEXTS = {
    "SUPNORM", "DES3 = SUPNORM (DES1, DES2, NULL/IMAGE/IMAGE_DES)", EVENT_LIST_FOR_SUPNORM,
    prm_write_supnorm, "%s = Supnorm(%s,%s,"};
const normality_texts SUPSCOP_TEXTS = {
    "SUPSCOP", "DES3 = SUPSCOP (DES1, DES2, NULL/IMAGE/IMAGE_DES)", EVENT_LIST_FOR_SUPSCOP,
    prm_write_supscop, "%s = Supscop(%s,%s,"};

struct normality_lists {
    event_set image, null;
    int64_t kind = 0;
};

void normality_dialog(procedure_filing& filing, const normality_texts& t, des& result,
                      normality_lists& lists)
{
    show_banner(t.title, t.signature);
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 .............  ", des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of legal language generator DES2 ....  ", des2_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES3 ....  ", des3_name))
        return;
    read_event_list_choice(filing, lists.image, lists.null, lists.kind, t.purpose);
    if (cancel_flag || out_of_memory_flag)
        return;
    {
        // Both inputs are read whatever the form, so that one that cannot be
        // read stops the procedure before the child runs.
        des plant, legal;
        int64_t init = 0;
        const bool plant_read = read_des_file(des1_name, plant, init) == 1;
        if (!plant_read || read_des_file(des2_name, legal, init) != 1) {
            cancel_flag = 1;
            if (!out_of_memory_flag)
                set_procedure_failure(
                    file_unreadable_text((plant_read ? des2_name : des1_name) + ".DES"));
            return;
        }
        if (lists.kind != EVENT_LIST_NULL) {
            add_events_not_in_list(lists.null, plant, lists.image);
            add_events_not_in_list(lists.null, legal, lists.image);
        }
    }
    int code = run_timed_child(filing, [&] { return t.writer(lists.null); });
    take_child_result(code, des3_name, result);
}

void normality_log_entry(procedure_filing& filing, const normality_texts& t, const des& result,
                         const normality_lists& lists)
{
    write_log_entry(filing, log_way::staged, log_indent(des3_name), &result, [&](FILE* f) {
        std::fprintf(f, t.log_name, des3_name.c_str(), des1_name.c_str(), des2_name.c_str());
        write_event_list_fragment(f, lists.kind, lists.image, lists.null);
        std::fputc(')', f);
    });
}

void normality_procedure(procedure_filing& filing, const normality_texts& t)
{
    normality_lists lists;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { normality_dialog(filing, t, result, lists); },
        [&](procedure_filing&, const des& result) {
            normality_log_entry(filing, t, result, lists);
        });
}

}  // namespace

void supnorm_procedure(procedure_filing& filing)
{
    normality_procedure(filing, SUPNORM_TEXTS);
}

void supscop_procedure(procedure_filing& filing)
{
    normality_procedure(filing, SUPSCOP_TEXTS);
}
