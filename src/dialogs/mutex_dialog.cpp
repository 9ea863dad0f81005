// Mutex: DES3 = MUTEX (DES1, DES2, EXCLUDED_STATE_PAIR_LIST), computed in a
// child: the product of DES1 and DES2 without the typed pairs of states
// (and what only leads into them uncontrollably).
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"

// This is the upper bound for either state of a pair, while -1 is accepted as the terminator.
constexpr long MAX_PAIR_STATE = 1999999;

static void pair_list_lines(const char* first)
{
    console_puts(first);
    newline_if_room();
    console_puts("Press <Enter> after each element and quit with -1:");
    newline_if_room();
    newline_if_room();
}

// The excluded pairs, until -1. True when cancelled.
static bool read_pair_list(std::vector<state_pair>& pairs)
{
    for (;;) {
        // Once input passes row 21, the screen is redrawn with a banner that already carries the
        // chosen names, so entry goes on near the top.
        if (cursor_row() > 21) {
            char signature[128];
            std::snprintf(signature, sizeof signature,
                          "%s = MUTEX (%s, %s, EXCLUDED_STATE_PAIR_LIST)", des3_name.c_str(),
                          des1_name.c_str(), des2_name.c_str());
            show_banner("MUTEX", signature);
            pair_list_lines("Continue to enter list of excluded state pairs.");
            show_esc_hint();
        }
        char key = 0;
        long first = read_int_range(&key, -1, MAX_PAIR_STATE);
        // Esc is checked before the value, so a cancel wins over whatever number was read.
        if (key == KEY_ESC) {
            cancel_flag = 1;
            return true;
        }
        if (first == -1)
            return false;
        // The second state is read on the same line, at column 15.
        set_cursor_col(15);
        long second = read_int_range(&key, -1, MAX_PAIR_STATE);
        if (key == KEY_ESC) {
            cancel_flag = 1;
            return true;
        }
        if (second == -1)
            return false;  // the half-typed pair is dropped
        // Pairs are stored in the order insert_pair_sorted keeps, and the log entry prints them as
        // stored.
        insert_pair_sorted(pairs, first, second);
        newline_if_room();
    }
}

static void mutex_dialog(procedure_filing& filing, des& result, std::vector<state_pair>& pairs)
{
    show_banner("MUTEX", "DES3 = MUTEX (DES1, DES2, EXCLUDED_STATE_PAIR_LIST)");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES3 ....  ", des3_name))
        return;
    newline_if_room();
    pair_list_lines("Enter list of excluded state pairs.");
    // A cancel inside the list returns before the child runs.
    if (read_pair_list(pairs))
        return;
    int code = run_timed_child(filing, [&] { return prm_write_mutex(pairs); });
    take_child_result(code, des3_name, result);
}

static void mutex_log_entry(procedure_filing& filing, const des& result,
                            const std::vector<state_pair>& pairs)
{
    write_log_entry(filing, log_way::staged, log_indent(des3_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Mutex(%s,%s,[", des3_name.c_str(), des1_name.c_str(),
                     des2_name.c_str());
        // The pairs (1,2) and (3,4) log as "D3 = Mutex(D1,D2,[[1,2],[3,4]])", and an empty list
        // gives "[]".
        for (size_t i = 0; i < pairs.size(); ++i)
            std::fprintf(f, i ? ",[%ld,%ld]" : "[%ld,%ld]", static_cast<long>(pairs[i].first),
                         static_cast<long>(pairs[i].second));
        std::fputs("])", f);
    });
}

void mutex_procedure(procedure_filing& filing)
{
    // pairs lives here so the log entry prints the same list the dialog read and passed to the
    // child.
    std::vector<state_pair> pairs;
    run_procedure(
        filing,
        [&](procedure_filing& handed, des& result) { mutex_dialog(handed, result, pairs); },
        [&](procedure_filing& handed, const des& result) {
            mutex_log_entry(handed, result, pairs);
        });
}
