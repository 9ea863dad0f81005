// Isomorph: ISOMORPH (DES1, DES2), decided in a child that this dialog starts
// itself; whether DES1 and DES2 are equal up to state numbering, with the
// state correspondence paged on the screen and, on request, in the log. The
// dialog writes the log entry; the entry only waits for Enter afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include "base/oom.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

struct isomorph_answer {
    uint8_t isomorphic = 0;
    uint8_t identical = 0;
    int64_t map_count = 0;
    std::vector<int64_t> map;  // image in DES2 of each state of DES1, as far as read
};

static void clear_rows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
}

// How many states of DES1 have a map entry: only the entries actually read
// are walked (an answer cut short, by a short file or by running out of
// memory while reading it, is never read past its end).
static int64_t mapped_states(int64_t state_count, const isomorph_answer& answer)
{
    return std::min<int64_t>(state_count, static_cast<int64_t>(answer.map.size()));
}

// The states whose image differs from themselves, in cells of 20 columns,
// four to a row, a page at a time. `identity` becomes 0 at the first such
// state. Esc at the paging line sets cancel_flag and ends the walk.
static void page_state_correspondence(int64_t state_count, uint8_t* identity,
                                      const std::vector<int64_t>& map)
{
    const int first_row = cursor_row();
    const int64_t limit = std::min<int64_t>(state_count, static_cast<int64_t>(map.size()));
    for (int64_t i = 0; i < limit; ++i) {
        const int64_t image = map[static_cast<size_t>(i)];
        if (image == i)
            continue;
        *identity = 0;
        if (cursor_row() > 19) {
            move_cursor(0, STATUS_ROW);
            clear_to_eol();
            console_puts("Press <Enter> to page corresponding states or <ESC> to return  ");
            int key;
            do
                key = read_key();
            while (key != KEY_ENTER && key != KEY_ESC);
            if (key == KEY_ESC) {
                cancel_flag = 1;
                break;
            }
            clear_rows(first_row, SCREEN_ROWS - 1);
            move_cursor(0, first_row + 1);
        }
        const int a = static_cast<int>(i), b = static_cast<int>(image);
        if (state_count <= 100000)
            console_printf("  [ %5d, %5d ]  ", a, b);
        else if (state_count <= 1000000)
            console_printf(" [ %6d, %6d ] ", a, b);
        else
            console_printf(" [%7d,%7d]  ", a, b);
    }
    newline_if_room();
}

static int run_isomorph_child(isomorph_answer& answer)
{
    int written = prm_write_file(PROC_ISOMORPH, {des1_name, des2_name});
    if (written != 0)
        return written;
    int rc = run_child_command();
    if (rc != 0)
        return rc;
    return rst_read_isomorph(&answer.isomorphic, &answer.identical, &answer.map_count,
                             &answer.map);
}

static void isomorph_log_entry(procedure_filing& filing, const isomorph_answer& answer,
                               int64_t state_count, bool identical, bool report)
{
    const char* word = answer.isomorphic ? "true" : "false";
    write_log_entry(filing, log_way::staged, log_indent(word), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Isomorph(%s,%s", word, des1_name.c_str(), des2_name.c_str());
        if (identical) {
            std::fputs(";identity", f);
        } else if (answer.isomorphic && report) {
            std::fputs(";[", f);
            bool first = true;
            const int64_t limit = mapped_states(state_count, answer);
            for (int64_t i = 0; i < limit; ++i) {
                const int64_t image = answer.map[static_cast<size_t>(i)];
                if (image == i)
                    continue;
                std::fprintf(f, first ? "[%ld,%ld]" : ",[%ld,%ld]", static_cast<long>(i),
                             static_cast<long>(image));
                first = false;
            }
            std::fputs("]", f);
        } else if (answer.isomorphic) {
            std::fputs(";state correspondence omitted", f);
        }
        std::fputs(")", f);
    });
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
}

// Steps 1 to 4: the child run between the time stamps, rows 22 and 23 cleared
// afterwards and the cursor back where it was. False when the run failed
// (the outcome flags are set).
static bool decide_isomorph(procedure_filing& filing, isomorph_answer& answer)
{
    const int col = cursor_col(), row = cursor_row();
    // The answer is read back into memory here: the pager and the report
    // question that follow give the lock back (the log entry takes it again).
    int code = run_timed_child(filing, [&] { return run_isomorph_child(answer); });
    clear_rows(MESSAGE_ROW, STATUS_ROW);
    move_cursor(col, row);
    return !child_run_failed(code);
}

// Step 5, isomorphic and not identical by the child: the pager, then the
// report question when some state moved. Sets `identical` when none did and
// `report` on y/Y. False when Esc answered the question (no log entry).
static bool ask_correspondence_report(const isomorph_answer& answer, int64_t state_count,
                                      bool& identical, bool& report)
{
    uint8_t identity = 1;
    page_state_correspondence(state_count, &identity, answer.map);
    identical = identity != 0;
    if (identical)
        return true;
    if (cursor_row() > 21) {
        clear_screen();
        console_puts("ISOMORPH");
        newline_if_room();
        newline_if_room();
        console_printf("ISOMORPH (%s, %s)", des1_name.c_str(), des2_name.c_str());
        newline_if_room();
        newline_if_room();
    }
    newline_if_room();
    newline_if_room();
    cancel_flag = 0;
    console_puts("Report state correspondence in MAKEIT.TXT? (y/*n) ");
    show_esc_hint();
    int key = 0;
    if (read_answer_or_cancel(key, false))
        return false;
    report = key == 'y' || key == 'Y';
    return true;
}

// Step 5: the verdict on the screen. False when the dialog ends without a
// log entry.
static bool show_isomorph_verdict(const isomorph_answer& answer, int64_t state_count,
                                  bool& identical, bool& report)
{
    identical = answer.identical != 0;
    report = false;
    if (!answer.isomorphic) {
        console_printf("%s and %s are not isomorphic", des1_name.c_str(), des2_name.c_str());
        newline_if_room();
        return true;
    }
    console_printf("%s and %s are isomorphic, under state correspondence", des1_name.c_str(),
                   des2_name.c_str());
    newline_if_room();
    newline_if_room();
    if (!identical && state_count > 0) {
        if (!ask_correspondence_report(answer, state_count, identical, report))
            return false;
    } else {
        identical = true;
    }
    if (identical) {
        console_puts("   IDENTITY");
        newline_if_room();
    }
    return true;
}

static void isomorph_dialog(procedure_filing& filing, des& des1)
{
    if (ask_two_input_des_names(filing, "ISOMORPH", "ISOMORPH (DES1, DES2)"))
        return;
    isomorph_answer answer;
    if (!decide_isomorph(filing, answer))
        return;
    // Running out of memory while reading the map leaves it incomplete: the
    // answer is then not shown or logged, and the entry reports the failure.
    if (out_of_memory_flag)
        return;

    if (!read_des1_guarded(des1)) {
        // No verdict and no log entry; the close says why.
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        }
        return;
    }
    const int64_t state_count = static_cast<int64_t>(des1.size());
    bool identical = false, report = false;
    if (show_isomorph_verdict(answer, state_count, identical, report))
        isomorph_log_entry(filing, answer, state_count, identical, report);
}

void isomorph_procedure(procedure_filing& filing)
{
    // The dialog writes the log entry itself; the entry only waits for Enter.
    run_procedure(filing, isomorph_dialog, [](procedure_filing&, const des&) {});
}
