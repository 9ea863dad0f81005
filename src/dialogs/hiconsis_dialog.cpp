// Hiconsis: DES2 = HICONSIS (DES1), computed in a child; a hierarchically
// consistent version of the vocal DES1. The outputs that DES2 has and DES1
// had not are the new high-level event labels, reported in the log.
#include <string>

#include "base/oom.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/vocal_boxes.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

// The 13-bit outputs of all states (silent states give 0), as a sorted set.
static event_set output_set(const des& d)
{
    // The mask keeps the low 13 bits of each state's output, so a state whose vocal_output is
    // 0x2005 counts as output 5; silent states all add the same 0.
    event_set outputs;
    for (const des_state& s : d)
        insert_event_sorted(outputs, static_cast<uint16_t>(s.vocal_output & 0x1FFF));
    return outputs;
}

// Shown through end_with_box when the child answers RESULT_VOCAL_OVERFLOW.
static void show_vocal_output_overflow()
{
    show_sorry_box(9, 20, 75, "               Sorry! Vocal output overflow.",
                   "               Computation cancelled.");
}

// The option question: true after Esc; option 1 for multiple new outputs.
static bool ask_hiconsis_option(uint8_t& option)
{
    // Past row 15 the ten lines of the question would run down to the status rows, so they start
    // on a cleared screen instead.
    if (cursor_row() > 15)
        clear_screen();
    static const char* const lines[] = {
        "Hierarchical consistency may require the addition of new low-level state",
        "outputs (i.e. high-level event labels).  Available options are:",
        "",
        "Single new state output (possibly split, in multiple new locations) (*s)",
        "",
        "or",
        "",
        "Multiple new state outputs (distinct for each new location) (m)",
        "",
        "Select (*s/m)  "};
    for (const char* line : lines) {
        newline_if_room();
        console_puts(line);
    }
    int key = 0;
    if (read_answer_or_cancel(key, false))
        return true;
    newline_if_room();
    newline_if_room();
    // Any key but m or M, Enter included, keeps the starred default s (option 0).
    option = (key == 'm' || key == 'M') ? 1 : 0;
    return false;
}

static void hiconsis_dialog(procedure_filing& filing, des& result, event_set& new_labels)
{
    show_banner("HICONSIS", "DES2 = HICONSIS (DES1)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    uint8_t option = 0;
    if (ask_hiconsis_option(option))
        return;

    // The status line goes up before DES1 is read here, because that read comes before
    // run_timed_child shows it again.
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("Processing:  Please wait...");
    console_refresh();
    // The outputs of DES1 are taken before the child runs, to be set against those of the result
    // afterwards.
    event_set before;
    bool read = false;
    {
        // The input lives only in this block, so its states are freed before the child is started.
        des input;
        read = read_des1_guarded(input, [&](const des& d) { before = output_set(d); });
    }
    if (!read) {
        // Out of memory already carries its own message; any other read failure is named for the
        // close, and the set cancel_flag keeps the log entry away.
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        }
        return;
    }

    int code = run_timed_child(filing, [&] { return prm_write_hiconsis(option); });
    // The child's own codes are handled before take_child_result, which would report them as a
    // plain child failure.
    if (code == RESULT_INITIAL_STATE_VOCAL)
        return end_with_box(filing, show_initial_state_not_silent);
    if (code == RESULT_VOCAL_OVERFLOW)
        return end_with_box(filing, show_vocal_output_overflow);
    take_child_result(code, des2_name, result);
    // Only a result that was read back whole is compared.
    if (code != RESULT_OK || cancel_flag || out_of_memory_flag)
        return;
    // run_guarded catches an allocation failure while the sets are built. For DES1 outputs {0,3}
    // and result outputs {0,3,7,9}, new_labels becomes [7,9].
    run_guarded([&] {
        for (uint16_t output : output_set(result))
            if (!find_event(before, output))
                new_labels.push_back(output);  // ascending, as the set is
    });
}

static void hiconsis_log_entry(procedure_filing& filing, const des& result,
                               const event_set& new_labels)
{
    // Staged, so a long label list wraps under the indent of "DES2 = ", as in "B = Hiconsis(A)
    // New event labels: [7,9]".
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Hiconsis(%s)", des2_name.c_str(), des1_name.c_str());
        std::fputs("   New event labels: [", f);
        for (size_t i = 0; i < new_labels.size(); ++i)
            std::fprintf(f, i > 0 ? ",%d" : "%d", static_cast<int>(new_labels[i]));
        std::fputs("]", f);
    });
}

void hiconsis_procedure(procedure_filing& filing)
{
    // Shared by both callbacks: the dialog fills it and the log entry prints it.
    event_set new_labels;
    run_procedure(
        filing,
        [&](procedure_filing& handed, des& result) {
            hiconsis_dialog(handed, result, new_labels);
        },
        [&](procedure_filing& handed, const des& result) {
            hiconsis_log_entry(handed, result, new_labels);
        });
}
