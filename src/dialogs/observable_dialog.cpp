// (S)Observable: OBS (DES1, DES2, NULL/IMAGE/IMAGE_DES), decided in a child
// that this dialog starts itself: whether the specification DES2 is
// (strongly) observable with respect to the plant DES1 under the
// unobservable events. The child answers with the verdict and a failure DES
// (a transition (e, 0) at state x for each failure at x under e), which the
// log entry lists when the verdict is false. The dialog writes the log entry;
// the entry only waits for Enter afterwards.
#include <string>
#include <vector>

#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "base/oom.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

constexpr const char* FAILURE_DES_UNREADABLE = "The failure DES of the procedure cannot be read";

struct observable_texts {
    int purpose;
    const char* verdict_true;    // DES2, DES1
    const char* verdict_false;   // DES2, DES1
    const char* second_line;
    const char* formula;         // after "true"/"false": DES1, DES2
    const char* failure_line;    // blanks, DES1, DES2
};

const observable_texts OBSERVABLE_TEXTS[2] = {
    {EVENT_LIST_FOR_OBS, "%s is observable with respect to %s",
     "%s is not observable with respect to %s\n",
     "observability fails are reported in MAKEIT.TXT", " = Obs(%s,%s,", "%sFailObs(%s,%s["},
    {EVENT_LIST_FOR_SOBS, "%s is strongly observable with respect to %s",
     "%s is not strongly observable with respect to %s\n",
     "strong observability fails are reported in MAKEIT.TXT", " = Sobs(%s,%s,",
     "%sFailSobs(%s,%s["},
};

struct observable_state {
    int mode = 1;  // 1 observability, 2 strong observability
    event_set image, null;
    int64_t kind = 0;
    uint8_t verdict = 0;
    des fail;
    const observable_texts& texts() const { return OBSERVABLE_TEXTS[mode == 2 ? 1 : 0]; }
};

// "o"/"O", or "so" in any case. True when cancelled.
bool ask_o_or_so(int& mode)
{
    return ask_mode_word("Test for observability/strong observability ..... o/so ? ", 2,
                         [](const std::string& word) {
                             const bool o = word == "o" || word == "O";
                             const bool so = word.size() == 2 && (word[0] == 's' || word[0] == 'S') &&
                                             (word[1] == 'o' || word[1] == 'O');
                             return o ? 1 : so ? 2 : 0;
                         },
                         mode);
}

// mola.prm of code 26, the child, and its answer. A failure DES that the
// answer names but that cannot be read is named here: its code (-1) would
// read as a mola.prm that could not be written.
int run_observable_child(observable_state& s)
{
    std::vector<std::string> body = {std::to_string(s.mode), des1_name, des2_name};
    for (uint16_t e : s.null)
        body.push_back(std::to_string(e));
    int written = prm_write_file(PROC_OBSERVABLE, body);
    if (written != 0)
        return written;
    int rc = run_child_command();
    if (rc != 0)
        return rc;
    rc = rst_read_observable(&s.fail, &s.verdict);
    if (rc == -1 && !out_of_memory_flag)
        set_procedure_failure(FAILURE_DES_UNREADABLE);
    return rc;
}

// A fresh screen headed by the banner of the chosen list when the text would
// run into the bottom rows.
void make_room(const observable_state& s)
{
    if (cursor_row() >= 19) {
        show_event_list_banner_kind(s.texts().purpose, s.kind);
        show_esc_hint();
    }
}

void observable_log_entry(procedure_filing& filing, const observable_state& s)
{
    const observable_texts& t = s.texts();
    const char* word = s.verdict ? "true" : "false";
    write_log_entry(filing, log_way::staged, log_indent(word), nullptr, [&](FILE* f) {
        std::fputs(word, f);
        std::fprintf(f, t.formula, des1_name.c_str(), des2_name.c_str());
        write_event_list_fragment(f, s.kind, s.image, s.null);
        std::fputc(')', f);
        if (s.verdict)
            return;
        std::fputc('\n', f);
        std::fprintf(f, t.failure_line, "        ", des1_name.c_str(), des2_name.c_str());
        bool first = true;
        for (size_t x = 0; x < s.fail.size(); ++x)
            for (const des_transition& tr : s.fail[x].transitions) {
                if (!first)
                    std::fputc(';', f);
                first = false;
                std::fprintf(f, "%ld,", static_cast<long>(x));
                if (tr.event == MARKER_EVENT)
                    std::fputc('_', f);
                else if (tr.event >= LABEL_EVENT_BASE)
                    std::fputs(event_text(tr.event).c_str(), f);
                else
                    std::fprintf(f, "%d", tr.event);
            }
        std::fputs("])", f);
    });
}

void observable_dialog(procedure_filing& filing)
{
    observable_state s;
    show_banner("(STRONG) OBSERVABLILITY", "OBS (DES1, DES2, NULL/IMAGE/IMAGE_DES)");
    if (ask_o_or_so(s.mode)) {
        cancel_flag = 1;
        return;
    }
    const observable_texts& t = s.texts();
    if (ask_input_des_name(filing, "Enter the name of DES1 ...............................  ",
                           des1_name))
        return;
    // DES2 is read by the child, which asks nobody: a label question about it
    // is asked here, with no lock held.
    if (ask_file_name(filing, "Enter the name of DES2 ...............................  ", ".DES",
                      des2_name, false, reserved_work_name) ||
        settle_input_labels(des2_name)) {
        cancel_flag = 1;
        return;
    }
    read_event_list_choice(filing, s.image, s.null, s.kind, t.purpose);
    if (cancel_flag || out_of_memory_flag)
        return;

    const int col = cursor_col(), row = cursor_row();
    int code = run_null_list_child(
        filing, s.kind, s.image, s.null, [&] { return run_observable_child(s); },
        "Processing:  Please wait... ");
    // Any other failure, and running out of memory while the answer was
    // read, leave no verdict; the close says why.
    if (child_run_failed(code) || out_of_memory_flag)
        return;

    for (int r = MESSAGE_ROW; r <= STATUS_ROW; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(col, row);
    make_room(s);
    if (s.verdict) {
        console_printf(t.verdict_true, des2_name.c_str(), des1_name.c_str());
    } else {
        console_printf(t.verdict_false, des2_name.c_str(), des1_name.c_str());
        newline_if_room();
        newline_if_room();
        make_room(s);
        console_puts("States and corresponding events at which\n");
        console_puts(t.second_line);
    }
    newline_if_room();
    newline_if_room();
    observable_log_entry(filing, s);
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
}

}  // namespace

void observable_procedure(procedure_filing& filing)
{
    // The dialog writes the log entry itself; the entry only waits for Enter.
    run_procedure(
        filing, [&](procedure_filing&, des&) { observable_dialog(filing); },
        [](procedure_filing&, const des&) {});
}
