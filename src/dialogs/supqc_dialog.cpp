// Sup(s)qc: DES2 = SUPQC (DES1, NULL/IMAGE/IMAGE_DES) or SUPSQC, computed in
// a child: the quotient of DES1 by its supremal (strong) quasi-congruence
// under the unobservable events. The child also hands back the partition (a
// class representative per state of DES1), which the log entry holds on
// request; the dialog says whether the quotient is deterministic.
#include <string>
#include <vector>

#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/makeit.h"
#include "dialogs/qc_partition.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "base/oom.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

// The texts for one mode; `opening` and `omitted` are the log fragments written after the event
// list, depending on whether the partition is reported.
struct qc_mode_texts {
    const char* title;
    const char* signature;
    int purpose;
    const char* report_question;
    const char* log_name;   // DES2, DES1
    const char* opening;    // of the reported partition
    const char* omitted;
};

// Entry 0 holds the QC texts and entry 1 the SQC texts; `texts()` picks between them.
const qc_mode_texts QC_TEXTS[2] = {
    {"SUPREMAL QUASI-CONGRUENCE", "DES2 = SUPQC (DES1, NULL/IMAGE/IMAGE_DES)",
     EVENT_LIST_FOR_SUPQC, "Report QC state partition in MAKEIT.TXT?  (y/*n)  ",
     "%s = Supqc(%s,", ",QC[", ",QC[omitted]"},
    {"SUPREMAL STRONG QUASI-CONGRUENCE", "DES2 = SUPSQC (DES1, NULL/IMAGE/IMAGE_DES)",
     EVENT_LIST_FOR_SUPSQC, "Report SQC state partition in MAKEIT.TXT?  (y/*n)  ",
     "%s = Supsqc(%s,", ",SQC[", ",SQC[omitted]"},
};

// One state is shared by the dialog and the log entry of a single run. The child fills `map_count`
// and `map`, and `deterministic` is set only once the result has been taken.
struct supqc_state {
    int mode = 1;  // 1 QC, 2 SQC
    event_set image, null;
    int64_t kind = 0;
    int64_t map_count = 0;
    std::vector<int64_t> map;
    bool deterministic = false;
    bool report = false;
    // Any mode other than 2 falls back to the QC texts.
    const qc_mode_texts& texts() const { return QC_TEXTS[mode == 2 ? 1 : 0]; }
};

// "qc"/"QC" or "sqc"/"SQC"; mixed cases are asked again. True when cancelled.
bool ask_qc_or_sqc(int& mode)
{
    return ask_mode_word("Select supqc/supsqc .................... qc/sqc? ", 3,
                         [](const std::string& word) {
                             if (word == "qc" || word == "QC")
                                 return 1;
                             return word == "sqc" || word == "SQC" ? 2 : 0;
                         },
                         mode);
}

void supqc_dialog(procedure_filing& filing, des& result, supqc_state& s)
{
    show_banner("SUPREMAL (STRONG) QUASI-CONGRUENCE",
                "DES2 = SUP(S)QC (DES1, NULL/IMAGE/IMAGE_DES)");
    if (ask_qc_or_sqc(s.mode)) {
        cancel_flag = 1;
        return;
    }
    const qc_mode_texts& t = s.texts();
    show_banner(t.title, t.signature);
    show_esc_hint();
    if (ask_input_des_name(filing, "Enter name of DES1 .....................  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 .....................  ", des2_name))
        return;
    read_event_list_choice(filing, s.image, s.null, s.kind, t.purpose);
    if (cancel_flag || out_of_memory_flag)
        return;
    // A long event-list dialog leaves the cursor near the bottom of the screen, so the banner is
    // drawn again before the report question.
    if (cursor_row() > 20) {
        show_event_list_banner_kind(t.purpose, s.kind);
        show_esc_hint();
    }
    newline_if_room();
    console_puts(t.report_question);
    int key = 0;
    if (read_answer_or_cancel(key, true))
        return;
    newline_if_room();
    newline_if_room();
    // Only y or Y asks for the report; Enter or any other key leaves it off, which matches the
    // starred default n.
    s.report = key == 'y' || key == 'Y';

    // A false result is reported as DES1 being unreadable, unless memory ran out; in that case the
    // out-of-memory report takes over.
    if (!complete_null_list(des1_name, s.kind, s.image, s.null)) {
        cancel_flag = 1;
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        return;
    }
    // Besides the quotient, the child hands back the partition through `map`, which the log entry
    // writes when a report was asked for.
    int code = run_timed_child(
        filing, [&] { return prm_write_supqc(s.null, &s.map_count, &s.map, s.mode); });
    take_child_result(code, des2_name, result);
    if (cancel_flag || out_of_memory_flag)
        return;
    // This is reached only when the child's result was taken without cancellation or lack of
    // memory.
    s.deterministic = announce_determinism(result, des2_name);
}

void supqc_log_entry(procedure_filing& filing, const des& result, const supqc_state& s)
{
    const qc_mode_texts& t = s.texts();
    write_log_entry(filing, log_way::staged, log_indent(des2_name), nullptr, [&](FILE* f) {
        std::fprintf(f, t.log_name, des2_name.c_str(), des1_name.c_str());
        write_event_list_fragment(f, s.kind, s.image, s.null);
        if (s.report) {
            std::fputs(t.opening, f);
            write_partition_classes(f, s.map);
            std::fputc(']', f);
        } else {
            std::fputs(t.omitted, f);
        }
        // The size pair is the number of states and the number of transitions of the quotient.
        std::fprintf(f, ")  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        std::fputs(s.deterministic ? "  Deterministic." : "  Nondeterministic.", f);
    });
}

}  // namespace

// The members are gathered by one counting pass, so a map of millions of
// states costs two passes.
void write_partition_classes(FILE* f, const std::vector<int64_t>& map)
{
    // A state i belongs to the class of map[i] when map[i] < i; a state that maps to itself is a
    // representative. For example, map = [0,0,2,0,2] writes "[0,1,3],[2,4]".
    const int64_t n = static_cast<int64_t>(map.size());
    // The first pass counts into start[e+1] the members that class e has above its representative.
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        int64_t e = map[static_cast<size_t>(i)];
        if (e >= 0 && e < i)
            ++start[static_cast<size_t>(e) + 1];
    }
    // Prefix sums turn the counts into offsets, so class e occupies members[start[e], start[e+1]).
    // In the example start becomes [0,2,2,3,3,3].
    for (int64_t e = 0; e < n; ++e)
        start[static_cast<size_t>(e) + 1] += start[static_cast<size_t>(e)];
    std::vector<int64_t> members(static_cast<size_t>(start[static_cast<size_t>(n)]));
    // These are the per-class write cursors, starting at each class's offset.
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    // States are placed in rising order, so each class lists its members in ascending order.
    for (int64_t i = 0; i < n; ++i) {
        int64_t e = map[static_cast<size_t>(i)];
        if (e >= 0 && e < i)
            members[static_cast<size_t>(next[static_cast<size_t>(e)]++)] = i;
    }
    bool first_class = true;
    // The last state is never visited, because a class needs a member above its representative.
    for (int64_t e = 0; e + 1 < n; ++e) {
        if (map[static_cast<size_t>(e)] != e)
            continue;
        int64_t b = start[static_cast<size_t>(e)], end = start[static_cast<size_t>(e) + 1];
        // Classes with no other member (singletons) are not written.
        if (b == end)
            continue;
        if (!first_class)
            std::fputc(',', f);
        first_class = false;
        std::fprintf(f, "[%ld", static_cast<long>(e));
        for (int64_t k = b; k < end; ++k)
            std::fprintf(f, ",%ld", static_cast<long>(members[static_cast<size_t>(k)]));
        std::fputc(']', f);
    }
}

// `s` lives across both lambdas, so the log entry sees what the dialog and the child produced.
void supqc_procedure(procedure_filing& filing)
{
    supqc_state s;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { supqc_dialog(filing, result, s); },
        [&](procedure_filing&, const des& result) { supqc_log_entry(filing, result, s); });
}
