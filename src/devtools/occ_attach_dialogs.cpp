// ExtOCC and Attach. ExtOCC extends a list of retained events of DES1 by the
// controllable events that output control consistency needs, shows it and
// logs it (no file). Attach joins DES2 to a chosen state of DES1, writes the
// result as DES3 and tells whether it is deterministic.
#include <cinttypes>
#include <cstdio>

#include "des/des_file.h"
#include "des/dev_cores.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

constexpr int EXTENDOCC_LOG_INDENT = 11;  // under "ExtImage = "

void show_extendocc_banner()
{
    show_banner("EXTEND OUTPUT CONTROL CONSISTENCY EVENT SET",
                "EXTIMAGE = EXTENDOCC (DES1, NULL [or IMAGE])");
}

void extendocc_new_screen()
{
    show_extendocc_banner();
    show_esc_hint();
}

// null_flag records which list the user typed; extended receives the computed event set that is
// shown and logged.
struct extendocc_run {
    event_set null_list, image_list, extended;
    bool null_flag = false;
};

void print_events(FILE* f, const event_set& events)
{
    for (size_t i = 0; i < events.size(); ++i)
        std::fprintf(f, i ? ",%d" : "%d", events[i]);
}

void extendocc_dialog(procedure_filing& filing, extendocc_run& run)
{
    show_extendocc_banner();
    // Only DES1 is asked for. ExtOCC has no output name, because its result is shown and logged,
    // not filed.
    if (dev_ask_input_name(filing, "Enter name of DES1 .......... ", dev_name_slots[0]))
        return;
    if (cursor_row() > 12)
        extendocc_new_screen();
    newline_if_room();
    for (const char* line : {"Enter either", " NULL (list of event labels erased)", "or",
                             " IMAGE (event labels retained)"}) {
        console_puts(line);
        newline_if_room();
        newline_if_room();
    }
    // Esc is no answer to this question: it is asked again.
    dev_ask_null_or_image(false, extendocc_new_screen, run.null_flag);
    if (dev_read_event_list(run.null_flag ? "Enter list of event labels to be nulled;"
                                          : "Enter list of event labels to be retained;",
                            false, 75, run.null_flag ? run.null_list : run.image_list))
        return;
    newline_if_room();
    newline_if_room();

    des d;
    // DES1 is read back here because its events are needed to turn a NULL list into an image list.
    if (!dev_read_back(dev_name_slots[0], d))
        return;
    // After a NULL answer, the image list is filled from DES1's events that are not in the NULL
    // list, so the extension always works from image_list. For example, events {10,11,12} with
    // NULL [11] give the image list {10,12}.
    if (run.null_flag)
        add_events_not_in_list(run.image_list, d, run.null_list);

    if (cursor_row() > 20)
        extendocc_new_screen();
    // The position is saved before the processing message and restored after the computation, so
    // the results start on the processing line.
    const int col = cursor_col(), row = cursor_row();
    if (!dev_show_processing("Processing: Please wait..."))
        return;
    note_run_start_time();
    extend_occ_event_set(d, run.image_list, run.extended);
    note_run_end_time();
    move_cursor(col, row);

    // The heading ends at column 5, where the first event is printed; it is printed again at the
    // cursor whenever the listing passes row 20.
    auto heading = [] {
        console_puts("Extended event label list is:");
        newline_if_room();
        newline_if_room();
        set_cursor_col(5);
    };
    newline_if_room();
    heading();
    // Each event takes a 7-column cell starting at column 5, and a new row begins once the column
    // passes 75. Cells sit at 5, 12, ..., 75, so eleven events fit on a row.
    for (uint16_t e : run.extended) {
        if (cursor_col() > 75)
            move_cursor(5, cursor_row() + 1);
        if (cursor_row() > 20)
            heading();
        const int at = cursor_col(), on = cursor_row();
        console_printf("%d", e);
        move_cursor(at + 7, on);
    }
}

void log_extendocc(procedure_filing& filing, const extendocc_run& run)
{
    // No des is passed because ExtOCC files nothing. For example: ExtImage = Extendocc(G,Null[11])
    // ExtImage: [10,12].
    write_log_entry(filing, log_way::staged, EXTENDOCC_LOG_INDENT, nullptr, [&](FILE* f) {
        std::fprintf(f, "ExtImage = Extendocc(%s,", dev_name_slots[0].c_str());
        std::fputs(run.null_flag ? "Null[" : "Image[", f);
        print_events(f, run.null_flag ? run.null_list : run.image_list);
        std::fputs("])  ExtImage: [", f);
        print_events(f, run.extended);
        std::fputs("]", f);
    });
}

// a is the DES1 state that DES2's state 0 is joined to; deterministic keeps its true default
// unless announce_determinism runs.
struct attach_run {
    int64_t a = 0;
    bool deterministic = true;
};

void attach_dialog(procedure_filing& filing, attach_run& run, des& result)
{
    show_banner("ATTACH", "DES3 = ATTACH (DES1, [STATE1], DES2)");
    if (dev_ask_input_name(filing, "Enter name of DES1 ............. ", dev_name_slots[0]) ||
        dev_ask_input_name(filing, "Enter name of DES2 ............. ", dev_des2_name) ||
        dev_ask_output_name(filing, "Enter name of DES3 ............. ", dev_des3_name))
        return;
    int64_t n1 = 0;
    if (!dev_read_state_count(dev_name_slots[0], n1))
        return;
    console_printf("Enter state of %s to which state [0] of %s should be attached",
                   dev_name_slots[0].c_str(), dev_des2_name.c_str());
    newline_if_room();
    console_printf("                                    (between 0 and %ld) ................ ",
                   static_cast<long>(n1 - 1));
    // The state count n1 bounds the choice to 0 through n1-1, so a DES1 with 8 states accepts 0 to
    // 7.
    if (dev_read_number(0, static_cast<long>(n1 - 1), run.a, true))
        return;

    // Past the last prompt: the result's filing begins before its write.
    filing.begin_result();
    note_run_start_time();
    // attach_des reads DES1 and DES2 by name and writes DES3 itself; the dialog only reads the
    // result back afterwards.
    const dev_core_status status =
        attach_des(run.a, dev_name_slots[0], dev_des2_name, dev_des3_name);
    note_run_end_time();
    if (!dev_take_core_result(filing, status, dev_des3_name, result))
        return;
    // Determinism is shown on screen, and the same answer is kept for the log entry.
    run.deterministic = announce_determinism(result, dev_des3_name);
}

void log_attach(procedure_filing& filing, const attach_run& run, const des& result)
{
    // For state 3, an entry might read C = Attach(A,[3], B)  (7,12)  Deterministic., where the
    // pair is the state count and the transition count.
    write_log_entry(filing, log_way::staged, log_indent(dev_des3_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Attach(%s,[%" PRId64 "], %s)", dev_des3_name.c_str(),
                     dev_name_slots[0].c_str(), run.a, dev_des2_name.c_str());
        std::fprintf(f, "  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        std::fputs(run.deterministic ? "  Deterministic." : "  Nondeterministic.", f);
    });
}

}  // namespace

void extendocc_procedure(procedure_filing& filing)
{
    extendocc_run run;
    // The dialog and the log ignore the des argument, since ExtOCC produces no file of its own.
    run_dev_procedure(filing, [&](procedure_filing& f, des&) { extendocc_dialog(f, run); },
                      [&](procedure_filing& f, const des&) { log_extendocc(f, run); }, false);
}

void attach_procedure(procedure_filing& filing)
{
    attach_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { attach_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) { log_attach(f, run, result); });
}
