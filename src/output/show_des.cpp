// SHOW DES: the status line and the marker, vocal and transition sections,
// each paged on a stack of its own; the shared SHOW name prompt.
//
// Viewer state machine: the section loop runs the sections from the one the
// jump key names (H: markers, vocal states, transitions; V: vocal states,
// transitions; T: transitions). Inside a section a page prompt appears when
// the cursor reaches row 22; its keys page forward (d, Enter), back (u), jump
// (H, V, T in either case: the jump flag ends the section and the loop runs
// again from the chosen one) or leave (Esc: the exit flag ends everything).
// A non-empty transition table ends SHOW at Enter on its last page; an empty
// one lets the loop start again, so only Esc leaves such a DES.
//
// Page marks: the marker and vocal lists store the state where the next
// page starts, the transition list the (state, list index) of the next
// page's first cell.
#include "output/show_des.h"

#include <cstdint>
#include <optional>

#include "base/files.h"
#include "base/oom.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/des_report.h"
#include "output/page_stack.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/prompts.h"
#include "services/settings.h"

std::string show_name;

bool show_read_name(procedure_filing& filing, const std::string& kind)
{
    clear_screen();
    console_puts("SHOW");
    newline_if_room();
    newline_if_room();
    console_puts("SHOW(" + kind + ")");
    newline_if_room();
    newline_if_room();
    return !ask_existing_name(filing, "Enter name of " + kind + " ...  ", "." + kind, show_name);
}

namespace {

// The DES on show, from loading to show_des_procedure's freeing.
des shown_des;
int64_t shown_init = 0;

constexpr int PROMPT_ROW = 22;  // a cursor on this row or below fills the page

enum class section { markers, vocals, transitions };

struct transition_mark {
    int64_t state;
    size_t index;
};

struct viewer_state {
    bool exit = false;
    bool jump = false;
    int jump_key = 'H';
    int64_t transition_total = 0;
};

viewer_state viewer;

void show_des_status_line()
{
    clear_screen();
    const long n = static_cast<long>(shown_des.size());
    console_printf("%s    # states: %ld", show_name.c_str(), n);
    if (n <= 0) {
        console_puts("    state set: empty ");
        console_puts("    initial state: none");
    } else {
        console_printf("    state set: 0 ... %ld", n - 1);
        console_printf("    initial state: %ld", static_cast<long>(shown_init));
    }
    newline_if_room();
}

void draw_page_top(section s)
{
    show_des_status_line();
    newline_if_room();
    switch (s) {
    case section::markers:
        console_puts("marker states:       ");
        break;
    case section::vocals:
        console_puts("vocal states:       ");
        break;
    case section::transitions:
        console_printf("# transitions: %ld", static_cast<long>(viewer.transition_total));
        newline_if_room();
        newline_if_room();
        console_puts("transitions: ");
        break;
    }
    newline_if_room();
    newline_if_room();
}

enum class pager_result {
    next,   // page forward: go on with the next cell
    back,   // page back: restart from the mark handed back (none: the section's start)
    done,   // Enter at the end of the section
    leave,  // Esc or a section jump
};

template <class Mark>
pager_result show_des_pager(section s, bool end_mode, page_stack<Mark>& stack, const Mark& next,
                            std::optional<Mark>& restart)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(" D(own)  U(p)  H(ead)  V(ocal table)  T(ransition table)  Esc (Exit Show)  ");
    for (;;) {
        int key = read_key();
        switch (key) {
        case 'd':
            if (end_mode)
                break;
            stack.push(next);
            draw_page_top(s);
            return pager_result::next;
        case KEY_ENTER:
            if (!end_mode) {
                stack.push(next);
                draw_page_top(s);
                return pager_result::next;
            }
            if (s == section::transitions)
                draw_page_top(s);
            else
                show_des_status_line();
            return pager_result::done;
        case 'u':
            if (!stack.pop(restart))
                break;
            draw_page_top(s);
            return pager_result::back;
        case KEY_ESC:
            viewer.exit = true;
            stack.clear();
            return pager_result::leave;
        case 'H': case 'h': case 'V': case 'v': case 'T': case 't':
            viewer.jump_key = key;
            viewer.jump = true;
            stack.clear();
            return pager_result::leave;
        default:
            break;  // every other key, upper-case D and U included
        }
    }
}

// The paged cells of a list of states (the marker or the vocal states): the
// cell of every state that `has_cell`, printed by `print_cell`, `per_line`
// to a line. The page is full once the cursor reaches the prompt row: with
// `page_after_cell` the prompt comes right after the cell that filled it,
// otherwise before the next cell to print. The marks are the first state of
// each page after the first; `paged` says that the section has paged before
// the list began. A list that paged ends on a prompt of its own. False when
// the viewer leaves the section (Esc or a jump).
template <class Has, class Print>
bool page_state_cells(section s, bool page_after_cell, int per_line, bool paged,
                      page_stack<int64_t>& stack, Has has_cell, Print print_cell)
{
    const int64_t n = static_cast<int64_t>(shown_des.size());
    int64_t start = 0;
    for (;;) {
        int64_t cells = 0;
        bool restarted = false;
        // A page prompt; `mark` is where the next page begins.
        auto page_prompt = [&](int64_t mark) {
            paged = true;
            std::optional<int64_t> restart;
            const pager_result r = show_des_pager(s, false, stack, mark, restart);
            if (r == pager_result::back) {
                start = restart.value_or(0);
                restarted = true;
            }
            return r != pager_result::leave;
        };
        for (int64_t i = start; i < n && !restarted; ++i) {
            if (!has_cell(i))
                continue;
            if (!page_after_cell && cursor_row() >= PROMPT_ROW) {
                if (!page_prompt(i))
                    return false;
                if (restarted)
                    break;
            }
            print_cell(i);
            if (++cells % per_line == 0)
                newline_if_room();
            if (page_after_cell && cursor_row() >= PROMPT_ROW && !page_prompt(i + 1))
                return false;
        }
        if (restarted)
            continue;
        if (!paged)
            return true;
        std::optional<int64_t> restart;
        const pager_result r = show_des_pager(s, true, stack, n, restart);
        if (r != pager_result::back)
            return r != pager_result::leave;
        start = restart.value_or(0);
    }
}

void show_des_marker_section()
{
    const int64_t n = static_cast<int64_t>(shown_des.size());
    int64_t marked = 0;
    for (const des_state& st : shown_des)
        if (st.flags & STATE_MARKED)
            ++marked;
    if (n > 0 && marked == n) {
        console_puts("marker states: all");
        newline_if_room();
        newline_if_room();
        return;
    }
    if (marked == 0) {
        console_puts("marker states: none");
        newline_if_room();
        if (cursor_row() <= 22)
            newline_if_room();
        return;
    }
    console_puts("marker states:       ");
    newline_if_room();
    newline_if_room();

    page_stack<int64_t> stack;
    if (!page_state_cells(
            section::markers, true, 8, false, stack,
            [](int64_t i) { return (shown_des[static_cast<size_t>(i)].flags & STATE_MARKED) != 0; },
            [](int64_t i) { console_printf("%7ld  ", static_cast<long>(i)); }))
        return;
    newline_if_room();
}

void show_des_vocal_section()
{
    const int64_t n = static_cast<int64_t>(shown_des.size());
    if (!has_vocal_state(shown_des)) {
        newline_if_room();
        console_puts("vocal states: none");
        newline_if_room();
        if (cursor_row() <= 22)
            newline_if_room();
        return;
    }
    const char* format = n <= 100000 ? "[%5ld,%4d]   " : n <= 1000000 ? "[%6ld,%4d]  " : "[%7ld,%4d] ";

    page_stack<int64_t> stack;
    bool paged = false;
    newline_if_room();
    console_puts("vocal states:      ");
    newline_if_room();
    if (cursor_row() < PROMPT_ROW) {
        newline_if_room();
    } else {
        paged = true;
        std::optional<int64_t> restart;
        if (show_des_pager(section::vocals, false, stack, int64_t{0}, restart) == pager_result::leave)
            return;
    }
    if (!page_state_cells(
            section::vocals, false, 5, paged, stack,
            [](int64_t i) { return vocal_of(shown_des[static_cast<size_t>(i)]) > 0; },
            [format](int64_t i) {
                console_printf(format, static_cast<long>(i), vocal_of(shown_des[static_cast<size_t>(i)]));
            }))
        return;
    newline_if_room();
}

void print_transition_cell(int64_t state, const des_transition& t, bool wide)
{
    const long s = static_cast<long>(state), target = static_cast<long>(t.target);
    if (t.event >= LABEL_EVENT_BASE) {
        std::string label = event_text(t.event);
        console_printf(wide ? "[%7ld,%10s,%7ld]  " : "[%5ld,%10s,%5ld]  ", s, label.c_str(), target);
    } else if (t.event == EMPTY_EVENT) {
        console_printf(wide ? "[%7ld,  e,%7ld]  " : "[%5ld,  e,%5ld]  ", s, target);
    } else {
        console_printf(wide ? "[%7ld,%4d,%7ld]  " : "[%5ld,%5d,%5ld]  ", s, t.event, target);
    }
}

void show_des_transition_section()
{
    page_stack<transition_mark> stack;
    std::optional<transition_mark> restart;
    if (viewer.transition_total == 0) {
        if (cursor_row() >= 20 &&
            show_des_pager(section::transitions, false, stack, transition_mark{0, 0}, restart) ==
                pager_result::leave)
            return;
        for (;;) {
            console_puts("transition table : empty");
            newline_if_room();
            pager_result r = show_des_pager(section::transitions, true, stack, transition_mark{0, 0}, restart);
            if (r != pager_result::back)
                return;  // Enter starts the sections again; Esc and jumps as usual
        }
    }

    if (cursor_row() < 20) {
        newline_if_room();
        console_printf("# transitions: %ld", static_cast<long>(viewer.transition_total));
        newline_if_room();
        newline_if_room();
        console_puts("transitions: ");
        newline_if_room();
        newline_if_room();
        if (cursor_row() < PROMPT_ROW)
            newline_if_room();
        else if (show_des_pager(section::transitions, false, stack, transition_mark{0, 0}, restart) ==
                 pager_result::leave)
            return;
    } else if (show_des_pager(section::transitions, false, stack, transition_mark{0, 0}, restart) ==
               pager_result::leave) {
        return;
    }

    const int64_t n = static_cast<int64_t>(shown_des.size());
    const bool wide = n > 100000;
    const int per_line = wide ? 2 : 3;
    transition_mark start{0, 0};
    int64_t cells = 0;
    for (;;) {
        bool restarted = false;
        for (int64_t s = start.state; s < n && !restarted; ++s) {
            const auto& list = shown_des[static_cast<size_t>(s)].transitions;
            for (size_t j = s == start.state ? start.index : 0; j < list.size(); ++j) {
                if (cursor_row() >= PROMPT_ROW) {
                    pager_result r = show_des_pager(section::transitions, false, stack, transition_mark{s, j}, restart);
                    if (r == pager_result::leave)
                        return;
                    if (r == pager_result::back) {
                        start = restart.value_or(transition_mark{0, 0});
                        cells = 0;
                        restarted = true;
                        break;
                    }
                }
                print_transition_cell(s, list[j], wide);
                if (++cells % per_line == 0)
                    newline_if_room();
            }
        }
        if (restarted)
            continue;
        pager_result r = show_des_pager(section::transitions, true, stack, transition_mark{n, 0}, restart);
        if (r == pager_result::leave)
            return;
        if (r == pager_result::done) {
            newline_if_room();
            viewer.exit = true;
            return;
        }
        start = restart.value_or(transition_mark{0, 0});
        cells = 0;
    }
}

}  // namespace

void show_des_dialog(procedure_filing& filing)
{
    viewer = viewer_state{};
    if (!show_read_name(filing, "DES")) {
        viewer.exit = true;
        return;
    }
    newline_if_room();
    shown_init = 0;
    if (!read_des_file(show_name, shown_des, shown_init)) {
        viewer.exit = true;
        // The entry's close says it (run_show_viewer) and waits for Enter.
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(show_name + ".DES"));
        else
            press_enter_to_return(filing);
        return;
    }
    if (shown_init == -1) {
        clear_screen();
        newline_if_room();
        console_puts("This is a DAT file.");
        newline_if_room();
        console_puts("Use show DAT command.");
        newline_if_room();
        press_enter_to_return(filing);
        return;
    }
    viewer.transition_total = count_transitions(shown_des);

    show_des_status_line();
    newline_if_room();
    while (!viewer.exit) {
        viewer.jump = false;
        show_des_status_line();
        newline_if_room();
        switch (viewer.jump_key) {
        case 'H': case 'h':
            show_des_marker_section();
            if (viewer.exit || viewer.jump)
                break;
            show_des_vocal_section();
            if (viewer.exit || viewer.jump)
                break;
            show_des_transition_section();
            break;
        case 'V': case 'v':
            show_des_vocal_section();
            if (viewer.exit || viewer.jump)
                break;
            show_des_transition_section();
            break;
        default:
            show_des_transition_section();
            break;
        }
    }
}

void run_show_viewer(procedure_filing& filing, void (*dialog)(procedure_filing& filing),
                     des& shown)
{
    run_guarded([&] { dialog(filing); });
    if (!report_out_of_memory(filing))
        report_procedure_failure(filing);
    free_des(shown);
}

void show_des_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, show_des_dialog, shown_des);
}
