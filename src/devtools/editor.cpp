// The editor's session, its growth rule, the marker and vocal listings, the
// structural steps before filing (trailing empty states, recoding from the
// initial state), the log entry and the procedure itself. The screens are in
// editor_dialog.cpp.

#include "devtools/editor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/oom.h"
#include "des/event_labels.h"
#include "des/supcon.h"
#include "dialogs/label_status.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

// The one session of the program; reset_editor replaces it whole.
edit_session editor;

namespace {

void reset_editor()
{
    // The DES storage is released before the session is replaced by a default one, so no states or
    // change lists carry over into the next edit.
    free_des(editor.states);
    editor = edit_session{};
}

// Every state i with map[i] >= 0 becomes state map[i] of a DES of `kept`
// states; transitions into dropped states go. The map may reorder states
// freely, so each list is sorted again.
void renumber_states(des& d, const std::vector<int64_t>& map, int64_t kept)
{
    // Every map value that is not negative must lie below `kept`, since it indexes `result`
    // directly.
    des result = alloc_state_array(kept);
    for (size_t i = 0; i < d.size(); ++i) {
        if (map[i] < 0)
            continue;
        des_state& to = result[static_cast<size_t>(map[i])];
        to.flags = d[i].flags;
        to.vocal_output = d[i].vocal_output;
        for (const des_transition& t : d[i].transitions) {
            const int64_t target = map[static_cast<size_t>(t.target)];
            if (target >= 0)
                to.transitions.push_back({target, t.event});
        }
        // Targets are renumbered, so the old transition order may no longer hold.
        std::sort(to.transitions.begin(), to.transitions.end(), transition_less);
    }
    // `d` is freed only once every state has been copied, because the loop reads both `d` and the
    // map.
    free_des(d);
    d = std::move(result);
}

// Each triple becomes sign[source,event,target], with commas between triples: sign '+' and (2, e,
// 3) give "+[2,<text of e>,3]", the event text coming from log_event_text with the session's
// labels.
void write_triples(FILE* f, const std::vector<transition_triple>& list, char sign)
{
    for (size_t i = 0; i < list.size(); ++i)
        std::fprintf(f, "%s%c[%ld,%s,%ld]", i ? "," : "", sign, static_cast<long>(list[i].source),
                     log_event_text(list[i].event, editor.labels).c_str(), static_cast<long>(list[i].target));
}

}  // namespace

void edit_resize(int64_t n)
{
    try {
        resize_state_array(editor.states, n);
    } catch (const std::bad_alloc&) {
        out_of_memory_flag = 1;
        // Not flushed here: exit restores the terminal first (atexit), then
        // flushes standard output, so the message stays readable.
        std::printf("Out of memory\n");
        std::exit(1);
    }
}

bool edit_show_marker_states(const des& d)
{
    bool none = true;
    for (size_t s = 0; s < d.size(); ++s) {
        if (!(d[s].flags & STATE_MARKED))
            continue;
        none = false;
        // Past row 22, the listing waits for Enter, clears the screen, shows the Esc hint and
        // starts again at column 5 of row 1.
        if (cursor_row() > 22) {
            move_cursor(0, STATUS_ROW);
            console_puts("Press <Enter> to page marker state table  ");
            wait_for_enter_key();
            clear_screen();
            show_esc_hint();
            move_cursor(5, 1);
        }
        const int col = cursor_col();
        console_printf("%d", static_cast<int>(s));
        // The column is taken before printing; each number gets a 7-column cell, and from column
        // 65 on the next one starts a new line indented 5 spaces.
        if (col >= 65) {
            newline_if_room();
            console_puts("     ");
        } else {
            set_cursor_col(col + 7);
        }
    }
    return none;
}

bool edit_show_vocal_states(const des& d)
{
    bool none = true;
    for (size_t s = 0; s < d.size(); ++s) {
        const int output = vocal_of(d[s]);
        // Only positive outputs are listed; zero and negative ones count as silent here.
        if (output <= 0)
            continue;
        none = false;
        if (cursor_row() > 21) {
            move_cursor(0, STATUS_ROW);
            console_puts("  Press <Enter> to page state output table  ");
            wait_for_enter_key();
            clear_screen();
            move_cursor(3, 1);
        }
        const int col = cursor_col();
        console_printf("[%5d,%3d] ", static_cast<int>(s), output);
        // Each "[state,output]" cell is 15 columns wide; from column 62 on, the next one starts a
        // new line indented 3 spaces.
        if (col >= 62) {
            newline_if_room();
            console_puts("   ");
        } else {
            set_cursor_col(col + 15);
        }
    }
    return none;
}

void edit_drop_trailing_empty(des& d, int64_t keep_state)
{
    if (d.empty())
        return;
    // Old REACHED marks are cleared first, so only this pass decides which states count as
    // reached.
    for (des_state& s : d)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    d[0].flags |= STATE_REACHED;
    // Breadth-first from state 0, with the editor's own trace.
    bfs_queue queue;
    bfs_queue_push(queue, 0);
    int64_t reached = 1;
    debug_trace("B_REACH: %ld", 1L);
    while (!bfs_queue_empty(queue)) {
        const int64_t s = bfs_queue_pop(queue);
        for (const des_transition& t : d[static_cast<size_t>(s)].transitions) {
            des_state& target = d[static_cast<size_t>(t.target)];
            if (target.flags & STATE_REACHED)
                continue;
            target.flags |= STATE_REACHED;
            bfs_queue_push(queue, t.target);
            // Progress is traced once per 10000 reached states.
            if (++reached % 10000 == 0)
                debug_trace("B_REACH: %ld", static_cast<long>(reached));
        }
    }
    // A state that some transition enters must stay, reached or not, or the
    // filed DES would hold targets past its last state.
    int64_t floor = keep_state;
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            floor = std::max(floor, t.target);
    size_t n = d.size();
    // States are dropped from the end only, stopping at the first one that is reached, marked,
    // vocal or has transitions: with 5 states and floor 2, an empty unreached state 4 goes, a
    // marked state 3 stops the scan, and an empty state 2 is never looked at.
    while (n > 0 && static_cast<int64_t>(n - 1) > floor) {
        const des_state& s = d[n - 1];
        if ((s.flags & (STATE_REACHED | STATE_MARKED)) || vocal_of(s) != 0 || !s.transitions.empty())
            break;
        --n;
    }
    if (n < d.size()) {
        d.resize(n);
        // shrink_to_fit gives back the memory of the removed states.
        d.shrink_to_fit();
    }
}

void edit_recode_from_initial(des& d, int64_t initial)
{
    // An initial state outside the DES leaves it unchanged.
    if (initial < 0 || initial >= static_cast<int64_t>(d.size()))
        return;
    for (des_state& s : d)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    d[static_cast<size_t>(initial)].flags |= STATE_REACHED;
    // The REACHED marks left after reach_bfs decide which states are kept.
    reach_bfs(initial, d);
    bool all = true;
    for (const des_state& s : d)
        all = all && (s.flags & STATE_REACHED);
    // Nothing changes when every state is reached and the initial state is already 0.
    if (all && initial == 0)
        return;
    std::vector<int64_t> map(d.size(), -1);
    map[static_cast<size_t>(initial)] = 0;
    int64_t next = 1;
    // For example, 4 states with initial 2 and states 0, 2, 3 reached give the map [1, -1, 0, 2]
    // and 3 kept states; state 1 is dropped.
    for (size_t i = 0; i < d.size(); ++i)
        if (static_cast<int64_t>(i) != initial && (d[i].flags & STATE_REACHED))
            map[i] = next++;
    renumber_states(d, map, next);
}

void edit_move_initial_to_zero(des& d, int64_t initial)
{
    // An initial state of 0, or one outside the DES, needs no renumbering.
    if (initial <= 0 || initial >= static_cast<int64_t>(d.size()))
        return;
    std::vector<int64_t> map(d.size());
    for (size_t i = 0; i < d.size(); ++i)
        map[i] = static_cast<int64_t>(i) < initial ? static_cast<int64_t>(i) + 1 : static_cast<int64_t>(i);
    map[static_cast<size_t>(initial)] = 0;
    renumber_states(d, map, static_cast<int64_t>(d.size()));
}

void edit_write_log_text(FILE* f)
{
    // The text looks like "DES2 = Edit(DES1,[mark +[1],-[3]],[trans +[...]],rch)", with each group
    // written only when it has content.
    std::fprintf(f, "%s = Edit(%s", editor.des2_name.c_str(), editor.des1_name.c_str());
    bool marked_part = false;
    if (editor.mark_all) {
        std::fputs(",[mark +[all]", f);
        marked_part = true;
    } else if (!editor.marked_states.empty()) {
        std::fputs(",[mark ", f);
        for (size_t i = 0; i < editor.marked_states.size(); ++i)
            std::fprintf(f, "%s+[%ld]", i ? "," : "", static_cast<long>(editor.marked_states[i]));
        marked_part = true;
    }
    // The "[mark " bracket is opened by whichever of the marked and unmarked parts comes first and
    // closed once after both.
    if (editor.unmark_all || !editor.unmarked_states.empty()) {
        std::fputs(",", f);
        if (!marked_part)
            std::fputs("[mark ", f);
        if (editor.unmark_all) {
            std::fputs("-[all]", f);
        } else {
            for (size_t i = 0; i < editor.unmarked_states.size(); ++i)
                std::fprintf(f, "%s-[%ld]", i ? "," : "", static_cast<long>(editor.unmarked_states[i]));
        }
        std::fputs("]", f);
    } else if (marked_part) {
        std::fputs("]", f);
    }
    if (!editor.deleted_states.empty()) {
        std::fputs(",[states ", f);
        for (size_t i = 0; i < editor.deleted_states.size(); ++i)
            std::fprintf(f, "%s-[%ld]", i ? "," : "", static_cast<long>(editor.deleted_states[i]));
        std::fputs("]", f);
    }
    // The "[trans " bracket follows the same rule: it is opened by the added or the deleted
    // triples, whichever is written first, and closed once.
    const bool added = !editor.added_transitions.empty();
    if (added) {
        std::fputs(",[trans ", f);
        write_triples(f, editor.added_transitions, '+');
    }
    if (!editor.deleted_transitions.empty()) {
        std::fputs(",", f);
        if (!added)
            std::fputs("[trans ", f);
        write_triples(f, editor.deleted_transitions, '-');
        std::fputs("]", f);
    } else if (added) {
        std::fputs("]", f);
    }
    if (!editor.state_outputs.empty()) {
        std::fputs(",[voc ", f);
        for (size_t i = 0; i < editor.state_outputs.size(); ++i)
            std::fprintf(f, "%s[%ld,%ld]", i ? "," : "", static_cast<long>(editor.state_outputs[i].first),
                         static_cast<long>(editor.state_outputs[i].second));
        std::fputs("]", f);
    }
    if (!editor.uniform_outputs.empty()) {
        std::fputs(",[unif ", f);
        for (size_t i = 0; i < editor.uniform_outputs.size(); ++i)
            std::fprintf(f, "%s[%ld,%ld]", i ? "," : "",
                         static_cast<long>(editor.uniform_outputs[i].first),
                         static_cast<long>(editor.uniform_outputs[i].second));
        std::fputs("]", f);
    }
    if (editor.remove_unreachable)
        std::fputs(",rch", f);
    std::fputs(")", f);
}

void edit_log_entry(procedure_filing& filing)
{
    makeit_write_staged(filing, static_cast<int>(editor.des2_name.size()) + 3, [](FILE* f) {
        edit_write_log_text(f);
        // The counts are the state and transition counts of the session's DES when the entry is
        // written, followed by a blank line.
        std::fprintf(f, "  (%ld,%ld)\n\n", static_cast<long>(editor.states.size()),
                     static_cast<long>(count_transitions(editor.states)));
    });
}

void edit_procedure(procedure_filing& filing)
{
    // The session is reset both before and after the dialog, so nothing from an earlier edit is
    // seen and nothing is kept afterwards.
    reset_editor();
    try {
        edit_des_dialog(filing);
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
    }
    // The log entry and the completion screen appear only when both report calls return false and
    // cancel_flag is clear; report_procedure_failure runs only when report_out_of_memory returned
    // false.
    if (!report_out_of_memory(filing) && !report_procedure_failure(filing) && !editor.cancel_flag) {
        edit_log_entry(filing);
        clear_screen();
        move_cursor(0, 7);
        console_puts("EDITING COMPLETE");
        newline_if_room();
        press_enter_to_return(filing);
    }
    reset_editor();
}
