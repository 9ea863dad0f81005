// Create: the option screen, the typed entry of a DES (name, state count,
// markers, vocal states, transitions), the control status of new labels, the
// nondeterminism check, filing and the log entry. The ADS template goes to
// the user directory for completion in a text editor.

#include "dialogs/create_dialog.h"

#include <new>
#include <string>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/ads_file.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/sets.h"
#include "dialogs/frame.h"
#include "dialogs/label_status.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/settings.h"

namespace {

void print_lines(const char* const* lines, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        console_puts(lines[i]);
        newline_if_room();
    }
}

// Both bounds are inclusive: rows 16 to 21 clears six rows.
void clear_rows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
}

void show_create_title()
{
    console_printf("CREATE(%s)", des1_name.c_str());
    newline_if_room();
    newline_if_room();
}

// Printed again when the marker screen is redrawn, so the instructions survive a full screen.
const char* const marker_lines[] = {
    "Enter list of marker states in {0,1,...,Size-1}",
    "To mark all states, enter '*'",
    "",
    "To quit, enter -1",
    "",
};

const char* const vocal_lines[] = {
    "",
    "Enter vocal states with output: integer in 10,...,99",
    "",
    "To quit, enter -1 for State.",
    "",
};

void show_transition_lines()
{
    console_puts("");
    newline_if_room();
    console_puts("Enter transitions using:");
    newline_if_room();
    newline_if_room();
    console_puts("   States    : integers 0,1,2,...,Size-1");
    newline_if_room();
    console_puts("   Events    : even integers 0,2,4,... <= 9998 and e (uncontrollable events)");
    newline_if_room();
    console_puts("               odd integers 1,3,5,... <= 9999 (controllable events)");
    newline_if_room();
    console_printf("               or alphabetical labels (1-%d characters);", MAX_LABEL_LENGTH);
    newline_if_room();
    newline_if_room();
    console_puts("To quit, enter -1 for Exit State.");
    newline_if_room();
    newline_if_room();
}

// Step 3: marker cells 10 columns apart. False when cancelled.
bool enter_markers(des& d)
{
    newline_if_room();
    newline_if_room();
    print_lines(marker_lines, std::size(marker_lines));
    // The highest state number, passed as the bound to read_int_or_star; with 5 states it is 4,
    // and with 0 states it is -1.
    const long last = static_cast<long>(d.size()) - 1;
    int col = 0;
    for (;;) {
        // Cells sit at columns 0, 10, ..., 70; after the eighth cell col reaches 80, and the next
        // entry starts a new line.
        if (col >= 75) {
            newline_if_room();
            col = 0;
        }
        // Past row 21 the screen is cleared and its heading and hints are redrawn, and entry
        // resumes at column 0.
        if (cursor_row() > 21) {
            clear_screen();
            show_create_title();
            print_lines(marker_lines, std::size(marker_lines));
            newline_if_room();
            newline_if_room();
            show_esc_hint();
            col = 0;
        }
        set_cursor_col(col);
        char key = 0;
        const long v = read_int_or_star(&key, last);
        if (key == KEY_ESC)
            return false;
        // '*' marks every state and ends the step at once; any marks entered before it are kept.
        if (key == '*') {
            for (des_state& s : d)
                s.flags |= STATE_MARKED;
            return true;
        }
        if (v == -1)
            return true;
        // Entering the same state twice only sets the same flag again.
        d[static_cast<size_t>(v)].flags |= STATE_MARKED;
        col += 10;
    }
}

void draw_vocal_head()
{
    show_create_title();
    print_lines(vocal_lines, std::size(vocal_lines));
    show_esc_hint();
}

// Step 4: (state, output) pairs; state 0 refused. False when cancelled.
bool enter_vocal_states(des& d)
{
    clear_screen();
    draw_vocal_head();
    const long last = static_cast<long>(d.size()) - 1;
    for (;;) {
        scroll_entry_area(6, draw_vocal_head);
        console_puts("State:  ");
        char key = 0;
        const long state = read_int_range(&key, -1, last);
        if (key == KEY_ESC)
            return false;
        // State 0 is refused and the question is asked again, whatever output would follow.
        if (state == 0) {
            newline_if_room();
            newline_if_room();
            console_puts("Direct vocalization of initial state is illegal! Please reenter.");
            newline_if_room();
            newline_if_room();
            continue;
        }
        if (state == -1)
            return true;
        set_cursor_col(20);
        console_puts("Output:  ");
        const long output = read_int_range(&key, VOCAL_OUTPUT_MIN, VOCAL_OUTPUT_MAX);
        if (key == KEY_ESC)
            return false;
        newline_if_room();
        des_state& s = d[static_cast<size_t>(state)];
        // Only the low 13 bits are replaced by vocal_word(output) and the higher bits are kept;
        // entering a state a second time overwrites its earlier output.
        s.vocal_output = static_cast<int16_t>((s.vocal_output & ~0x1FFF) |
                                              vocal_word(static_cast<int>(output)));
    }
}

void draw_transition_head()
{
    show_create_title();
    show_transition_lines();
    show_esc_hint();
}

// Step 5: (exit, event, entrance) triples; labels new to the table that end
// up in a transition go into `new_labels`, and every label that does into
// `typed`. False when cancelled.
bool enter_transitions(des& d, std::vector<event_label>& new_labels,
                       std::vector<event_label>& typed)
{
    clear_screen();
    draw_transition_head();
    const long last = static_cast<long>(d.size()) - 1;
    for (;;) {
        scroll_entry_area(10, draw_transition_head);
        console_puts("Exit State:  ");
        char key = 0;
        const long exit = read_int_range(&key, -1, last);
        if (key == KEY_ESC)
            return false;
        if (exit == -1)
            return true;
        set_cursor_col(25);
        console_puts("Event Label:  ");
        uint16_t event = 0, index = 0;
        bool added = false;
        const label_entry got = read_event_label(event, index, &added);
        // Any answer other than an event ends the step: label_entry::ended keeps what was entered,
        // and every other answer cancels.
        if (got != label_entry::event)
            return got == label_entry::ended;  // -1, out of memory or no number left
        set_cursor_col(50);
        console_puts("Entrance State:  ");
        const long entrance = read_int_range(&key, -1, last);
        if (key == KEY_ESC)
            return false;
        // -1 here ends the step without adding this triple, and its label is not noted in either
        // list.
        if (entrance == -1)
            return true;
        newline_if_room();
        // Kept sorted by insert_transition_sorted, so the entry order of the transitions does not
        // matter.
        insert_transition_sorted(d[static_cast<size_t>(exit)].transitions, event, entrance);
        // A label added to the table is noted only once a transition really uses it.
        if (added)
            note_new_label(new_labels, index);
        // Events from LABEL_EVENT_BASE up are the alphabetical labels; they are noted in typed for
        // the label step and the log text.
        if (event >= LABEL_EVENT_BASE)
            note_new_label(typed, index);
    }
}

void enter_des(procedure_filing& filing, des& d)
{
    clear_screen();
    console_puts("CREATE");
    newline_if_room();
    newline_if_room();
    if (ask_file_name(filing, "Enter name of DES ....  ", ".DES", des1_name, true)) {
        cancel_flag = 1;
        return;
    }
    newline_if_room();
    console_puts("States will be numbered 0,1,2,3,....");
    newline_if_room();
    console_puts("The initial state is 0.");
    newline_if_room();
    newline_if_room();
    console_puts("Enter total number of states...  ");
    show_esc_hint();
    char key = 0;
    // 0 states is accepted; the later steps then have no state number to take.
    const long n = read_int_range(&key, 0, MAX_STATE_COUNT);
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return;
    }
    d = alloc_state_array(n);
    std::vector<event_label> new_labels, typed;
    // Markers, vocal states and transitions run in this order; a cancel at any step skips the rest
    // and sets cancel_flag.
    if (!enter_markers(d) || !enter_vocal_states(d) || !enter_transitions(d, new_labels, typed)) {
        cancel_flag = 1;
        return;
    }
    // Running out of memory during entry returns without setting cancel_flag, so the out-of-memory
    // report handles it.
    if (out_of_memory_flag)
        return;
    // Control status is asked only when the entry created labels.
    if (!new_labels.empty()) {
        assign_label_control_status(filing, d, new_labels, nullptr, {}, &typed);
        if (cancel_flag || out_of_memory_flag)
            return;
    }
    // check_nondeterminism can set cancel_flag; both flags are checked afterwards, before anything
    // is filed.
    check_nondeterminism(d, des1_name, &cancel_flag, false);
    if (cancel_flag || out_of_memory_flag)
        return;
    // Another instance may have changed a typed label's control status since:
    // the DES is filed with the numbers the list gives its labels then.
    bool write_failed = false;
    // The DES is written inside the callback with the numbered copy; filed is false if the
    // relabelling or the write fails.
    const bool filed = apply_label_numbers(filing, d, {}, nullptr, [&](const des& numbered) {
        // The new DES's filing begins with its write, in the label step.
        filing.begin_result();
        // write_des_file returns nonzero on failure, and write_failed then lets the caller report
        // it as a write error, not a relabelling error.
        write_failed = write_des_file(des1_name, numbered, 0) != 0;
        return !write_failed;
    }, &typed);
    if (!filed) {
        // A relabelling that failed has said so; Esc at the wait for the
        // directory files nothing, silently.
        if (write_failed)
            show_error_writing_file(filing, des1_name);
        cancel_flag = 1;
        return;
    }
    // Logged before the closing wait, which then says when the entry could
    // not be added; a session that ends at that wait keeps it.
    create_log_entry(filing, d, typed);
    show_filed_as(filing, des1_name);
}

}  // namespace

// Returns 0 when option 1 was chosen and the DES is still to be entered; returns 1 when nothing
// more is to be done (Esc, a refused name, or a template written or not).
int create_choose_entry_mode(procedure_filing& filing)
{
    clear_screen();
    console_puts("CREATE");
    newline_if_room();
    newline_if_room();
    show_esc_hint();
    newline_if_room();
    static const char* const lines[] = {
        "1. .DES file (prompts user to enter DES data fast and sequentially;",
        "   any entry errors can be corrected later using Edit)",
        "",
        "2. .ADS file (provides user with DES template for flexible ASCII",
        "   text file editing)",
        "",
        "",
    };
    print_lines(lines, std::size(lines));
    console_puts("Please choose Option 1 or 2 ....  ");
    char key = 0;
    const long option = read_int_range(&key, 1, 2);
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return 1;
    }
    if (option == 1)
        return 0;
    newline_if_room();
    newline_if_room();
    console_puts("Generate ADS file with template");
    newline_if_room();
    newline_if_room();
    if (ask_file_name(filing, "Enter name of ADS ....  ", ".ADS", des1_name, true)) {
        cancel_flag = 1;
        return 1;
    }
    const std::string path = make_user_path(des1_name, ".ADS");
    // Replaced only once written whole: a failure leaves an earlier file.
    // The template's filing begins with its write (it ends without an entry).
    filing.begin_result();
    // replace_file_with reports whether the template file was replaced whole.
    const bool written =
        replace_file_with(path, [&](FILE* f) { write_ads_template(f, des1_name); });
    if (written)
        filing.commit_without_entry();  // a template is filed without an entry
    if (!written) {
        // The template is announced only when it is really there.
        move_cursor(0, MESSAGE_ROW);
        clear_to_eol();
        console_printf("Error writing file: %s", path.c_str());
        press_enter_to_return(filing);
        return 1;
    }
    // When the cursor is low, rows 16 to 21 are cleared and the instructions restart at row 17, so
    // they fit above the closing wait.
    if (cursor_row() > 17) {
        clear_rows(16, 21);
        move_cursor(0, 17);
    }
    newline_if_room();
    console_puts("Now use your ASCII editor to complete the file");
    newline_if_room();
    print_path_shortened(path, 80);
    newline_if_room();
    console_puts("return to KAV, and use FD to convert");
    newline_if_room();
    // For a name CAT this prints "CAT.ADS to CAT.DES".
    console_printf("%s%s to %s%s", des1_name.c_str(), ".ADS", des1_name.c_str(), ".DES");
    newline_if_room();
    press_enter_to_return(filing);
    return 1;
}

void create_enter_des(procedure_filing& filing, des& d)
{
    // An allocation failure anywhere in the typed entry becomes the out-of-memory handling rather
    // than escaping the procedure.
    try {
        enter_des(filing, d);
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
    }
}

void create_write_log_text(FILE* f, const des& d, const std::vector<event_label>& labels)
{
    std::fprintf(f, "%s = Create(%s", des1_name.c_str(), des1_name.c_str());
    size_t marked = 0;
    for (const des_state& s : d)
        marked += (s.flags & STATE_MARKED) ? 1 : 0;
    // The emptiness check matters: with 0 states marked equals size, and "[mark all]" would be
    // written for a DES with nothing to mark.
    if (!d.empty() && marked == d.size()) {
        std::fputs(",[mark all]", f);
    } else if (marked > 0) {
        std::fputs(",[mark ", f);
        const char* sep = "";
        for (size_t s = 0; s < d.size(); ++s)
            if (d[s].flags & STATE_MARKED) {
                std::fprintf(f, "%s%ld", sep, static_cast<long>(s));
                sep = ",";
            }
        std::fputs("]", f);
    }
    bool any_vocal = false;
    for (size_t s = 0; s < d.size(); ++s)
        if (vocal_of(d[s]) > 0) {
            // The first vocal state opens ",[voc " and later ones follow a comma; states 2 and 4
            // with outputs 15 and 20 give ",[voc [2,15],[4,20]]".
            std::fprintf(f, "%s[%ld,%d]", any_vocal ? "," : ",[voc ", static_cast<long>(s),
                         vocal_of(d[s]));
            any_vocal = true;
        }
    if (any_vocal)
        std::fputs("]", f);
    bool any_transition = false;
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& t : d[s].transitions) {
            // Same scheme for transitions: state 0 to 1 on event 3 gives ",[tran [0,3,1]" with its
            // closing bracket added after the loop; labels are written through log_event_text with
            // the typed list.
            std::fprintf(f, "%s[%ld,%s,%ld]", any_transition ? "," : ",[tran ",
                         static_cast<long>(s), log_event_text(t.event, labels).c_str(),
                         static_cast<long>(t.target));
            any_transition = true;
        }
    if (any_transition)
        std::fputs("]", f);
    std::fputs(")", f);
}

void create_log_entry(procedure_filing& filing, const des& d,
                      const std::vector<event_label>& labels)
{
    // The indent is the name's length plus 3 for " = "; for CAT it is 6.
    makeit_write_staged(filing, static_cast<int>(des1_name.size()) + 3, [&](FILE* f) {
        create_write_log_text(f, d, labels);
        // The entry ends with the state and transition counts, for example "  (5,7)", followed by
        // a blank line.
        std::fprintf(f, "  (%ld,%ld)\n\n", static_cast<long>(d.size()),
                     static_cast<long>(count_transitions(d)));
    });
}

void create_procedure(procedure_filing& filing)
{
    cancel_flag = 0;
    des d;
    // A return of 1 means nothing is to be entered, so the run is treated as cancelled.
    if (create_choose_entry_mode(filing) == 1)
        cancel_flag = 1;
    else
        create_enter_des(filing, d);
    // The entry has been written before the closing wait.
    if (!report_out_of_memory(filing))
        report_procedure_failure(filing);
    show_freeing_memory();
    // d is freed whichever path was taken, including when no state was ever allocated.
    free_des(d);
}
