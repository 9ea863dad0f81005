// Relabel: DES2 = RELABEL (DES1, EVENT_MAP_PAIR_LIST), computed in a child:
// DES1 with its events renamed through (old, new) pairs. Labels first typed
// as a new value get their control status asked afterwards, with the result
// kept in memory and the user directory's lock given back; DES2 is filed
// once the last answer is in (relabelled when a label was declared
// uncontrollable), so the file, EVENTLIST.TXT and the log entry all show the
// label's final number, and Esc there leaves an earlier DES2 as it was.
#include <algorithm>
#include <cstdio>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/label_status.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

static const char RELABEL_TITLE[] = "RELABEL";
static const char RELABEL_SIGNATURE[] = "DES2 = RELABEL (DES1, EVENT_MAP_PAIR_LIST)";
static const char PRESS_ENTER_LINE[] = "Press <Enter> after each element and quit with -1:";

// The pair list scrolled up by one row under a redrawn head (rows 0 to 6).
static void scroll_pair_list()
{
    int col = cursor_col(), row = cursor_row();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    scroll_screen_up();
    for (int r = 0; r <= 6; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, 0);
    console_puts(RELABEL_TITLE);
    newline_if_room();
    newline_if_room();
    console_puts(RELABEL_SIGNATURE);
    newline_if_room();
    newline_if_room();
    console_puts("Continue to enter list of event label pairs.");
    newline_if_room();
    console_puts(PRESS_ENTER_LINE);
    newline_if_room();
    newline_if_room();
    show_esc_hint();
    move_cursor(col, row - 1);
}

// One value of a pair: Esc cancels (true); "-1" or a text that gets no
// number leaves `event` at EVENT_LOOKUP_FAILED. `created` tells whether the
// lookup added a label (its table index in `index`).
static bool read_pair_value(const char* prompt, uint16_t& event, bool& created, uint16_t& index)
{
    console_puts(prompt);
    std::string text;
    event = EVENT_LOOKUP_FAILED;
    created = false;
    if (read_event_entry(text) == KEY_ESC) {
        cancel_flag = 1;
        return true;
    }
    if (text == "-1")
        return false;
    event = typed_label_event(text, index, &created);
    return event == EVENT_LOOKUP_FAILED && procedure_cancelled();
}

// The (old, new) pairs until -1; the labels created go to `new_labels`,
// every label typed to `typed`. True when cancelled.
static bool read_relabel_pairs(std::vector<state_pair>& pairs, std::vector<event_label>& new_labels,
                               std::vector<event_label>& typed)
{
    for (;;) {
        newline_if_room();
        if (cursor_row() > 21)
            scroll_pair_list();
        uint16_t old_event = 0, new_event = 0, index = 0;
        bool created = false;
        if (read_pair_value("Old value:  ", old_event, created, index))
            return true;
        if (old_event == EVENT_LOOKUP_FAILED)
            return false;
        if (old_event >= LABEL_EVENT_BASE)
            note_new_label(typed, index);
        set_cursor_col(25);
        if (read_pair_value("New value:  ", new_event, created, index))
            return true;
        if (created)
            note_new_label(new_labels, index);
        if (new_event != EVENT_LOOKUP_FAILED && new_event >= LABEL_EVENT_BASE)
            note_new_label(typed, index);
        newline_if_room();
        if (new_event == EVENT_LOOKUP_FAILED)
            return false;
        insert_pair_sorted(pairs, old_event, new_event);
    }
}

// The pairs with each event that `map` (before, after) names replaced.
static void renumber_pairs(std::vector<state_pair>& pairs, const std::vector<state_pair>& map)
{
    if (map.empty())
        return;
    for (state_pair& p : pairs) {
        bool first_done = false, second_done = false;
        for (const state_pair& c : map) {
            if (!first_done && p.first == c.first) {
                p.first = c.second;
                first_done = true;
            }
            if (!second_done && p.second == c.first) {
                p.second = c.second;
                second_done = true;
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The control-status questions for the labels that the pair list created,
// and what must follow them so that nothing disagrees afterwards: the table
// takes the new numbers only together with a DES2 rebuilt and written to its
// file (one label step); otherwise DES2 is written from memory once the
// answers are in; a cancel, a relabelling that did not take place or a DES2
// that cannot be written changes neither the table nor the file; the pair
// list takes the labels' new numbers for the log entry.
static void settle_new_labels(procedure_filing& filing, des& result,
                              const std::vector<event_label>& new_labels,
                              std::vector<state_pair>& pairs, std::vector<event_label>& typed)
{
    std::vector<state_pair> changed;  // (number before, number after)
    bool filed = false, write_failed = false;
    auto file = [&](const des& relabelled) {
        // DES2's filing begins with its write, in the label step.
        filing.begin_result();
        if (write_des_file(des2_name, relabelled, 0) == 0) {
            filed = true;
            return true;
        }
        write_failed = true;
        return false;
    };
    // The typed labels take the list's numbers in the step that files DES2:
    // another instance may have changed one's control status meanwhile.
    assign_label_control_status(filing, result, new_labels, &changed, file, &typed);
    if (!write_failed && !filed && !cancel_flag && !out_of_memory_flag &&
        !apply_label_numbers(filing, result, {}, &changed, file, &typed) && !write_failed)
        cancel_flag = 1;  // a relabelling that failed has said so
    if (write_failed) {
        show_error_writing_file(filing, des2_name);  // sets cancel_flag: no log entry then
        return;
    }
    if (cancel_flag || out_of_memory_flag)
        return;
    renumber_pairs(pairs, changed);
}

static void relabel_dialog(procedure_filing& filing, des& result, std::vector<state_pair>& pairs,
                           std::vector<event_label>& typed)
{
    show_banner(RELABEL_TITLE, RELABEL_SIGNATURE);
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    show_banner(RELABEL_TITLE, RELABEL_SIGNATURE);
    newline_if_room();
    show_esc_hint();
    console_puts("Enter list of event label pairs.");
    newline_if_room();
    console_puts(PRESS_ENTER_LINE);
    newline_if_room();
    std::vector<event_label> new_labels;
    if (read_relabel_pairs(pairs, new_labels, typed))
        return;
    // The pairs' labels are numbered from the list as the user directory,
    // held now, has it.
    auto number_pairs = [&] {
        std::vector<state_pair> map;
        if (!number_labels_from_list(typed, map))
            return false;
        renumber_pairs(pairs, map);
        return true;
    };
    if (new_labels.empty()) {
        int code = run_timed_child(filing, [&] {
            return number_pairs() ? prm_write_relabel(pairs) : RESULT_CANCELLED;
        });
        take_child_result(code, des2_name, result);
        return;
    }
    // Questions follow the run: DES2 is held back in memory until they are
    // answered.
    held_result_file work;
    int code = run_timed_child(filing, [&] {
        // Only this run's result may be read back.
        std::remove(work.path.c_str());
        return number_pairs() ? prm_write_relabel(pairs, HELD_RESULT_WORK_NAME) : RESULT_CANCELLED;
    });
    take_held_child_result(code, work, des2_name, result);
    if (cancel_flag || out_of_memory_flag)
        return;
    // Nothing the run still needs stands in a shared file: the questions
    // give the lock back, and the label step or the write of DES2 takes it
    // again.
    settle_new_labels(filing, result, new_labels, pairs, typed);
}

// A label as it was filed (its number when nothing names it), a number's digits.
static void print_pair_value(FILE* f, int64_t value, const std::vector<event_label>& typed)
{
    if (value >= LABEL_EVENT_BASE)
        std::fputs(log_event_text(static_cast<uint16_t>(value), typed).c_str(), f);
    else
        std::fprintf(f, "%ld", static_cast<long>(value));
}

static void relabel_log_entry(procedure_filing& filing, const des& result,
                              const std::vector<state_pair>& pairs,
                              const std::vector<event_label>& typed)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Relabel(%s,[", des2_name.c_str(), des1_name.c_str());
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i > 0)
                std::fputc(',', f);
            std::fputc('[', f);
            print_pair_value(f, pairs[i].first, typed);
            std::fputc(',', f);
            print_pair_value(f, pairs[i].second, typed);
            std::fputc(']', f);
        }
        std::fputs("])", f);
    });
}

void relabel_procedure(procedure_filing& filing)
{
    std::vector<state_pair> pairs;
    std::vector<event_label> typed;  // the pairs' labels, by name
    run_procedure(
        filing,
        [&](procedure_filing&, des& result) { relabel_dialog(filing, result, pairs, typed); },
        [&](procedure_filing&, const des& result) {
            relabel_log_entry(filing, result, pairs, typed);
        });
}
