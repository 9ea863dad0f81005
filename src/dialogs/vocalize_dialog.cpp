// Vocalize: DES2 = VOCALIZE (DES1, [VOCAL]), computed in a child; gives vocal
// outputs to the entrance states of chosen transitions. The user types
// triples (exit state, event, output); * as exit state stands for every state
// that carries the event (a star command).
#include <string>
#include <vector>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/makeit.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"

// One entry lives in vocalize_procedure and is shared by reference between the dialog, which fills
// it, and the log entry, which only reads it.
struct vocalize_entry {
    std::vector<vocal_quad> quads;   // goes to the child
    std::vector<state_pair> stars;   // (event, output) of the star commands
    uint8_t report = 0;              // 1: log every quadruple; 0: star commands first
};

static void vocalize_banner_with_names()
{
    console_puts("VOCALIZE");
    newline_if_room();
    newline_if_room();
    console_printf("%s = VOCALIZE (%s, [VOCAL])", des2_name.c_str(), des1_name.c_str());
    newline_if_room();
    newline_if_room();
}

static void vocalize_instructions()
{
    console_puts("Enter list of triples [exit state, event, vocal output].");
    newline_if_room();
    console_puts("To vocalize all instances of an event, enter * for Exit state.");
    newline_if_room();
    console_puts("Press <Enter> after each element and quit with -1.");
    newline_if_room();
    newline_if_room();
}

// The entrance state of the first transition of `state` with `event`, or -1.
static int64_t first_target(const des_state& state, uint16_t event)
{
    for (const des_transition& t : state.transitions)
        if (t.event == event)
            return t.target;
    return -1;
}

// Past row 21 the entry area moves up one row under a redrawn head.
static void scroll_triple_area()
{
    // The cursor is saved first because the scroll and the redraw of rows 0 to 7 move it. It is
    // put back one row higher because the contents moved up by one row.
    const int col = cursor_col(), row = cursor_row();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    scroll_screen_up();
    for (int r = 0; r <= 7; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, 0);
    vocalize_banner_with_names();
    vocalize_instructions();
    show_esc_hint();
    move_cursor(col, row - 1);
}

static void show_illegal_triple()
{
    // Near the bottom of the screen the whole screen is redrawn, so that the two blank lines and
    // the message still fit.
    if (cursor_row() > 21) {
        clear_screen();
        vocalize_banner_with_names();
        vocalize_instructions();
        show_esc_hint();
        newline_if_room();
    }
    newline_if_room();
    newline_if_room();
    console_puts("This entry is illegal; please reenter!");
    close_entry_message();
}

// Take one legal triple into the lists; false when it is illegal.
static bool take_triple(const des& des1, bool star, int64_t exit_state, uint16_t event,
                        long output, vocalize_entry& entry)
{
    // The output must have two digits. read_triples accepts -1 to 99, so 0 to 9 get past the
    // prompt but are refused here: an output of 5 is illegal and 10 is legal.
    if (event > MAX_NUMERIC_EVENT || output < 10 || output > 99)
        return false;
    const int16_t out = static_cast<int16_t>(output);
    // A star command adds a quad for every state that has the event, each at its first target. It
    // is legal even when no state carries the event, since it then adds only the pair. Setting
    // report to 1 makes ask_report put its question.
    if (star) {
        for (size_t s = 0; s < des1.size(); ++s) {
            int64_t target = first_target(des1[s], event);
            if (target >= 0)
                insert_quad_sorted(entry.quads, static_cast<int64_t>(s), event, target, out);
        }
        insert_pair_sorted(entry.stars, event, output);
        entry.report = 1;
        return true;
    }
    // Negative or too-large exit states are refused before indexing des1.
    if (exit_state < 0 || exit_state >= static_cast<int64_t>(des1.size()))
        return false;
    int64_t target = first_target(des1[static_cast<size_t>(exit_state)], event);
    if (target < 0)
        return false;
    insert_quad_sorted(entry.quads, exit_state, event, target, out);
    return true;
}

// The triple list; true when cancelled.
static bool read_triples(const des& des1, vocalize_entry& entry)
{
    // The bound for an exit state is the last state index, which is -1 for a DES with no states.
    const long last_state = static_cast<long>(des1.size()) - 1;
    for (;;) {
        if (cursor_row() > 21)
            scroll_triple_area();
        char key = 0;
        console_puts("Exit state:  ");
        long exit_state = read_int_or_star(&key, last_state);
        if (key == KEY_ESC)
            return true;
        const bool star = key == '*';
        // An exit state of -1 ends the list normally. The false return means not cancelled, so the
        // dialog goes on to ask_report.
        if (!star && exit_state == -1)
            return false;

        move_cursor(20, cursor_row());
        console_puts("Event:  ");
        uint16_t event = 0, index = 0;
        const label_entry got = read_event_label(event, index);
        // Any outcome other than an event ends the list. Only a cancelled read counts as
        // cancellation.
        if (got != label_entry::event)
            return got == label_entry::cancelled;

        move_cursor(40, cursor_row());
        console_puts("Entrance state vocal output:  ");
        long output = read_int_range(&key, -1, 99);
        if (key == KEY_ESC)
            return true;
        if (output == -1)
            return false;

        bool taken = false;
        // run_guarded returns false when it ran out of memory. Returning true then makes the
        // dialog set cancel_flag.
        if (!run_guarded([&] { taken = take_triple(des1, star, exit_state, event, output, entry); }))
            return true;  // out of memory: the entry reports it
        if (taken)
            newline_if_room();
        else
            show_illegal_triple();
    }
}

// The report question after star commands; true when cancelled.
static bool ask_report(vocalize_entry& entry)
{
    // Without a star command the report stays 0, and with an empty stars list the log entry prints
    // every quad.
    if (entry.report != 1)
        return false;
    newline_if_room();
    newline_if_room();
    if (cursor_row() > 21) {
        clear_screen();
        vocalize_banner_with_names();
        show_esc_hint();
        newline_if_room();
        newline_if_room();
    }
    console_puts("Report full list of found triples (else report only * command) (y/*n)? ");
    int key = 0;
    if (read_answer_or_cancel(key, false))
        return true;
    // Only y or Y picks the full list. Any other answer keeps the compact form, with star commands
    // first.
    entry.report = (key == 'y' || key == 'Y') ? 1 : 0;
    return false;
}

static void vocalize_dialog(procedure_filing& filing, des& result, vocalize_entry& entry)
{
    show_banner("VOCALIZE", "DES2 = VOCALIZE (DES1, [VOCAL])");
    if (ask_input_des_name(filing, "Enter name of DES1 ....  ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ....  ", des2_name))
        return;
    // DES1 is read into `result` and stays there as the DES that read_triples checks, until it is
    // freed before DES2 is read back.
    if (!read_des1_guarded(result)) {
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        }
        return;
    }

    clear_screen();
    vocalize_banner_with_names();
    vocalize_instructions();
    show_esc_hint();
    // Esc in the triples or in the report question cancels the whole choice before any child runs.
    if (read_triples(result, entry) || ask_report(entry)) {
        cancel_flag = 1;
        return;
    }

    // The child gets only the quads, which insert_quad_sorted keeps in order. The star pairs serve
    // the log alone.
    int code = run_timed_child(filing, [&] { return prm_write_vocalize(entry.quads); });
    free_des(result);  // DES1 gives way to the DES2 read back
    take_child_result(code, des2_name, result);
}

static void vocalize_log_entry(procedure_filing& filing, const des& result,
                               const vocalize_entry& entry)
{
    write_log_entry(filing, log_way::staged, log_indent(des2_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Vocalize(%s,[", des2_name.c_str(), des1_name.c_str());
        bool first = true;
        auto separate = [&] {
            if (!first)
                std::fputc(',', f);
            first = false;
        };
        // In the compact form each star pair is written as [*,event,output]. Every quad whose
        // (event, output) matches a star pair is then left out, and this includes a typed triple
        // with the same event and output. Example: star [*,5,20] over states 0 and 3 logs
        // "[*,5,20]" instead of "[0,5,20],[3,5,20]".
        if (entry.report == 0)
            for (const state_pair& p : entry.stars) {
                separate();
                // The pair holds the event first and the output second, as take_triple inserted
                // them.
                std::fprintf(f, "[*,%d,%d]", static_cast<int>(p.first), static_cast<int>(p.second));
            }
        for (const vocal_quad& q : entry.quads) {
            if (entry.report == 0 && find_pair(entry.stars, q.event, q.output))
                continue;
            separate();
            std::fprintf(f, "[%ld,%d,%d]", static_cast<long>(q.exit), static_cast<int>(q.event),
                         static_cast<int>(q.output));
        }
        std::fputs("])", f);
    });
}

void vocalize_procedure(procedure_filing& filing)
{
    // `entry` outlives both lambdas' calls because run_procedure runs within this scope. Both
    // capture it by reference.
    vocalize_entry entry;
    run_procedure(
        filing, [&](procedure_filing&, des& result) { vocalize_dialog(filing, result, entry); },
        [&](procedure_filing&, const des& result) { vocalize_log_entry(filing, result, entry); });
}
