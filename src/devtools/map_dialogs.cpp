// Statemap and InvRelabel: DES1 rewritten by a map the user types, written
// as DES2. Statemap renames states by (old, new) pairs; InvRelabel replaces
// old events by sets of new events and determinises the result. A long
// entry is kept on screen by scrolling it up under a fixed heading instead
// of clearing it.
#include <cinttypes>
#include <cstdio>
#include <functional>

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

// Past row 21: the screen moves up one row, and the banner and `heading`
// are drawn again over its top; the cursor keeps its column, one row up.
void scrolled_heading(const char* title, const char* signature,
                      const std::function<void()>& heading)
{
    // Until the cursor passes row 21 the entry just keeps writing downward; only past it does the
    // screen scroll and the heading get redrawn.
    if (cursor_row() <= 21)
        return;
    // The cursor is saved before the scroll so the next prompt resumes in the same column; the
    // scroll moves everything up one row, which is why it comes back at row - 1.
    const int col = cursor_col(), row = cursor_row();
    // The status line is cleared first so the scroll does not carry its text up into the entry
    // area.
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    move_cursor(0, 24);
    scroll_screen_up();
    // Rows 0 to 6 hold the banner and the heading, and after the scroll they show a copy shifted
    // up one row. They are wiped before being drawn again.
    for (int r = 0; r <= 6; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, 0);
    print_banner_lines(title, signature);
    heading();
    show_esc_hint();
    move_cursor(col, row - 1);
}

// The processing line and the timed `core`, which writes DES2; then DES2
// read back, or the outcome reported.
void run_core(procedure_filing& filing, const std::function<dev_core_status()>& core, des& result)
{
    // When dev_show_processing returns false, the result filing never begins and the core never
    // runs, so no DES2 is written.
    if (!dev_show_processing())
        return;
    // Past the last prompt: DES2's filing begins before the core writes it.
    filing.begin_result();
    // Only the core itself is timed; the read-back and the reporting in dev_take_core_result fall
    // outside the measured span.
    note_run_start_time();
    const dev_core_status status = core();
    note_run_end_time();
    // dev_take_core_result turns the core's status into either DES2 read back into result or a
    // reported outcome.
    dev_take_core_result(filing, status, dev_des2_name, result);
}

// The first banner, the list screen and every scrolled redraw share these two constants, so all
// three always match.
constexpr char STATEMAP_TITLE[] = "STATEMAP";
constexpr char STATEMAP_SIGNATURE[] = "DES2 = STATEMAP (DES1, STATE_MAP_PAIR_LIST)";

void statemap_dialog(procedure_filing& filing, std::vector<state_pair>& pairs, des& result)
{
    show_banner(STATEMAP_TITLE, STATEMAP_SIGNATURE);
    if (dev_ask_input_name(filing, "Enter name of DES1 ....  ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 ....  ", dev_des2_name))
        return;
    // n is DES1's state count, so both values are read in the range -1 to n-1, where -1 ends the
    // list. For example, a five-state DES1 accepts 0 to 4.
    int64_t n = 0;
    if (!dev_read_state_count(dev_name_slots[0], n))
        return;
    show_banner(STATEMAP_TITLE, STATEMAP_SIGNATURE);
    newline_if_room();
    show_esc_hint();
    console_puts("Enter list of state map pairs.");
    newline_if_room();
    console_puts("Press <Enter> after each element and quit with -1:");
    newline_if_room();
    newline_if_room();
    // This wording is redrawn by scrolled_heading after each scroll; it says "Continue" where the
    // first screen gave the opening instruction.
    auto heading = [] {
        console_puts("Continue to enter list of state map pairs.");
        newline_if_room();
        console_puts("Press <Enter> after each element and quit with -1:");
        newline_if_room();
        newline_if_room();
    };
    for (;;) {
        // The check runs before each prompt, so the Old and New prompts each get their own chance
        // to scroll the screen.
        scrolled_heading(STATEMAP_TITLE, STATEMAP_SIGNATURE, heading);
        console_puts("Old value:  ");
        long old_value = 0;
        // A true return abandons the dialog here, so the pairs already typed never reach the core.
        if (dev_read_number(-1, n - 1, old_value, false))
            return;
        if (old_value == -1)
            break;
        scrolled_heading(STATEMAP_TITLE, STATEMAP_SIGNATURE, heading);
        // The new value is typed on the same row as the old one, starting at column 25.
        set_cursor_col(25);
        console_puts("New value:  ");
        long new_value = 0;
        if (dev_read_number(-1, n - 1, new_value, false))
            return;
        if (new_value == -1)
            break;  // the old value just typed is dropped
        // Only complete pairs get this far; the vector belongs to statemap_procedure, which hands
        // the same pairs to the log.
        insert_pair_sorted(pairs, old_value, new_value);
        newline_if_room();
    }
    // If -1 is typed first, the core still runs, with an empty pair list.
    run_core(filing, [&] { return statemap_des(pairs, dev_name_slots[0], dev_des2_name); }, result);
}

void log_statemap(procedure_filing& filing, const std::vector<state_pair>& pairs, const des& result)
{
    // For pairs (0,1) and (2,3), the entry reads, for example, OUT = Statemap(IN,[[0,1],[2,3]]).
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Statemap(%s,[", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        for (size_t i = 0; i < pairs.size(); ++i)
            std::fprintf(f, i ? ",[%" PRId64 ",%" PRId64 "]" : "[%" PRId64 ",%" PRId64 "]",
                         pairs[i].first, pairs[i].second);
        std::fputs("])", f);
    });
}

constexpr char INVRELABEL_TITLE[] = "INVRELABEL";
constexpr char INVRELABEL_SIGNATURE[] = "DES2 = INVRELABEL (DES1, RELABEL_EVENT_MAP)";

// Both the event-list reader (as its new-screen callback) and the continue question use this
// redraw when the entry runs past row 21.
void invrelabel_new_screen()
{
    show_banner(INVRELABEL_TITLE, INVRELABEL_SIGNATURE);
    show_esc_hint();
}


// Each map entry is keyed by an old event and collects the new events that replace it.
void invrelabel_dialog(procedure_filing& filing, std::vector<keyed_state_set>& map, des& result)
{
    show_banner(INVRELABEL_TITLE, INVRELABEL_SIGNATURE);
    if (dev_ask_input_name(filing, "Enter name of DES1 ....  ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 ....  ", dev_des2_name))
        return;
    show_banner(INVRELABEL_TITLE, INVRELABEL_SIGNATURE);
    newline_if_room();
    show_esc_hint();
    console_puts("Enter list of event label maps.");
    newline_if_room();
    newline_if_room();
    auto heading = [] {
        console_puts("Continue to enter list of event label maps.");
        newline_if_room();
        newline_if_room();
    };
    for (;;) {
        scrolled_heading(INVRELABEL_TITLE, INVRELABEL_SIGNATURE, heading);
        console_puts("Enter old event to be relabeled and quit with -1:  ");
        char key = 0;
        // read_event_or_e reports the key it stopped on through key, and that key is tested before
        // the returned value is used.
        const long old_event = read_event_or_e(&key);
        if (key == KEY_ESC) {
            // Esc at this prompt cancels the whole procedure: the flag is raised and the core
            // never runs.
            dev_cancel_flag = 1;
            return;
        }
        if (old_event == -1)
            break;
        newline_if_room();
        newline_if_room();
        // The new events of the old one, on a new screen of this dialog past
        // row 21.
        event_set events;
        if (dev_read_event_list("Enter list of new event labels to be mapped to;", true, 74, events,
                                invrelabel_new_screen))
            return;
        // Each new event is added under old_event; for example, old 10 with the list 11,13 gives
        // the entry 10 -> (11,13).
        for (int64_t e : events)
            insert_into_keyed_set(map, old_event, e);
        newline_if_room();
        newline_if_room();
        if (cursor_row() > 21)
            invrelabel_new_screen();
        console_puts("Continue to enter new event maps? (*y/n) ");
        show_esc_hint();
        int answer = 0;
        if (dev_read_answer_key(answer))
            return;
        // Any key other than n or N continues, which matches the starred default y in the prompt.
        if (answer == 'n' || answer == 'N')
            break;
        newline_if_room();
        newline_if_room();
    }
    run_core(filing, [&] { return invrelabel_des(map, dev_name_slots[0], dev_des2_name); }, result);
}

void log_invrelabel(procedure_filing& filing, const std::vector<keyed_state_set>& map, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = InvRelabel(%s,[", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        for (size_t i = 0; i < map.size(); ++i) {
            // For the map 10 -> (11,13), the entry reads, for example, OUT =
            // InvRelabel(IN,[[10,(11,13)]]).
            std::fprintf(f, i ? ",[%" PRId64 ",(" : "[%" PRId64 ",(", map[i].key);
            for (size_t j = 0; j < map[i].states.size(); ++j)
                std::fprintf(f, j ? ",%" PRId64 : "%" PRId64, map[i].states[j]);
            std::fputs(")]", f);
        }
        std::fputs("])", f);
    });
}

}  // namespace

void statemap_procedure(procedure_filing& filing)
{
    std::vector<state_pair> pairs;
    // pairs lives here so that the dialog fills it and the log reads the same vector afterwards.
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { statemap_dialog(f, pairs, result); },
                      [&](procedure_filing& f, const des& result) { log_statemap(f, pairs, result); });
}

void invrelabel_procedure(procedure_filing& filing)
{
    // map is shared in the same way: invrelabel_dialog fills it and log_invrelabel prints it.
    std::vector<keyed_state_set> map;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { invrelabel_dialog(f, map, result); },
                      [&](procedure_filing& f, const des& result) { log_invrelabel(f, map, result); });
}
