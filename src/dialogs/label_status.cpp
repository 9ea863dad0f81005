// The nondeterminism listing and the control-status question of new labels,
// shared by Create, Relabel and the editor.

#include "dialogs/label_status.h"

#include <algorithm>
#include <new>

#include "base/oom.h"
#include "des/basic_ops.h"
#include "des/event_labels.h"
#include "des/project.h"
#include "des/relabel.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

// One answer key: Enter gives a new line, any other key but Esc is echoed.
int read_answer_key()
{
    const int key = read_echoed_key(false);
    if (key == KEY_ENTER)
        newline_if_room();
    return key;
}

}  // namespace

// Finds duplicated events by comparing each transition only with its neighbours, so it relies on
// each state's transitions being ordered with equal events adjacent. For example, a state with
// events [3, 3, 5] lists both 3s but not the 5. An EMPTY_EVENT transition is listed even when it
// is alone.
std::vector<transition_triple> collect_nondeterministic_transitions(const des& d)
{
    std::vector<transition_triple> list;
    for (size_t s = 0; s < d.size(); ++s) {
        const std::vector<des_transition>& ts = d[s].transitions;
        for (size_t i = 0; i < ts.size(); ++i) {
            const uint16_t e = ts[i].event;
            const bool shared = (i > 0 && ts[i - 1].event == e) ||
                                (i + 1 < ts.size() && ts[i + 1].event == e);
            if (e == EMPTY_EVENT || shared)
                list.push_back({static_cast<int64_t>(s), e, ts[i].target});
        }
    }
    return list;
}

void show_nondeterministic_transitions(const std::vector<transition_triple>& list,
                                       int64_t state_count)
{
    // With more than 100000 states the numbers are printed seven digits wide instead of five, so
    // only three cells fit on a line instead of four.
    const bool wide = state_count > 100000;
    const int per_line = wide ? 3 : 4;
    newline_if_room();
    console_puts("Nondeterministic transitions: ");
    int cells = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const transition_triple& t = list[i];
        // Before each cell, once the listing reaches row 20, the user pages with Enter and the
        // heading is redrawn on a cleared screen.
        if (cursor_row() >= 20) {
            move_cursor(0, STATUS_ROW);
            console_puts("Press <Enter> to page transitions  ");
            wait_for_enter_key();
            clear_screen();
            show_esc_hint();
            newline_if_room();
            console_puts("Nondeterministic transitions: ");
            newline_if_room();
        }
        // A group is a run of consecutive entries with one event, not every entry of that event.
        // With four cells per line, a group of six leaves cells at 2, so the next group first ends
        // that half line and then adds a blank line.
        if (i == 0 || t.event != list[i - 1].event) {
            if (cells % per_line != 0)
                newline_if_room();
            newline_if_room();
            cells = 0;
        }
        const long source = static_cast<long>(t.source), target = static_cast<long>(t.target);
        if (t.event == EMPTY_EVENT)
            console_printf(wide ? "[%7ld,  e,%7ld]   " : "[%5ld,  e,%5ld]  ", source, target);
        else
            console_printf(wide ? "[%7ld,%3d,%7ld]   " : "[%5ld,%3d,%5ld]  ", source,
                           static_cast<int>(t.event), target);
        ++cells;
        if (cells % per_line == 0)
            newline_if_room();
    }
    newline_if_room();
}

void check_nondeterminism(const des& d, const std::string& name, uint8_t* cancel,
                          bool wait_for_enter)
{
    clear_screen();
    show_esc_hint();
    newline_if_room();
    console_printf("Check %s for nondeterminism?  (y/*n)  ", name.c_str());
    const int key = read_answer_key();
    newline_if_room();
    // Esc reports cancellation through *cancel. Any answer other than y or Y returns without
    // listing anything.
    if (key == KEY_ESC) {
        *cancel = 1;
        return;
    }
    if (key != 'y' && key != 'Y')
        return;
    const std::vector<transition_triple> list = collect_nondeterministic_transitions(d);
    newline_if_room();
    if (list.empty()) {
        console_printf("%s is OK.", name.c_str());
    } else {
        console_printf("WARNING: %s is nondeterministic!", name.c_str());
        newline_if_room();
        show_nondeterministic_transitions(list, static_cast<int64_t>(d.size()));
        // A listing that ended low on the screen is cleared away so the closing advice fits.
        if (cursor_row() >= 20) {
            clear_screen();
            show_esc_hint();
        }
        newline_if_room();
        console_printf("Please revise %s using the editor.", name.c_str());
        newline_if_room();
    }
    // The Enter wait is placed on the status row so it does not depend on where the listing ended.
    if (wait_for_enter) {
        move_cursor(0, STATUS_ROW);
        console_puts("Press <Enter> to continue  ");
        wait_for_enter_key();
    }
}

// `d` rebuilt into `result` with the events of `map` (old, new) replaced,
// any nondeterminism that this brings moved to fresh events and projected
// away; nothing is shown (`d` is only read, so a caller can still drop the
// result). `bad_target` receives a corrupted target.
static relabel_status relabel_and_project_quietly(const des& d, des& result,
                                                  const std::vector<state_pair>& map,
                                                  int64_t& bad_target, bool* projected = nullptr)
{
    event_set fresh;
    // `fresh` receives the events the relabelling introduced to split nondeterminism. On failure
    // the status is returned at once and `*projected` is left as the caller set it.
    const relabel_status status = relabel_des_events(d, result, map, fresh, &bad_target);
    if (status != relabel_status::ok)
        return status;
    // Projection runs only when fresh events exist, so a relabelling that created no
    // nondeterminism leaves `result` as relabel_des_events built it.
    if (!fresh.empty())
        project_stepwise_minimize(result, fresh);
    if (projected)
        *projected = !fresh.empty();
    return relabel_status::ok;
}

// `d` replaced by `result`.
static void take_relabelled(des& d, des& result)
{
    // The old contents of `d` are released before it takes over `result`.
    free_des(d);
    d = std::move(result);
}

static void show_relabel_failure(procedure_filing& filing, relabel_status status,
                                 int64_t bad_target)
{
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    // A corrupted target gets a message naming `bad_target`. Every other failure status gets the
    // generic message.
    if (status == relabel_status::corrupted_target)
        console_puts(corrupted_target_message(bad_target));
    else
        console_puts(FIX_SEMI_FAIL_MESSAGE);
    press_enter_to_return(filing);
}

// The pair of `map` for `before` set to `after` (none when they are equal).
static void set_map_pair(std::vector<state_pair>& map, uint16_t before, uint16_t after)
{
    // Removing any earlier pair for `before` keeps at most one pair per number. An identity pair
    // is never stored, so set_map_pair(map, 5, 5) on {(5, 7)} leaves the map empty.
    map.erase(std::remove_if(map.begin(), map.end(),
                             [&](const state_pair& p) { return p.first == before; }),
              map.end());
    if (before != after)
        insert_pair_sorted(map, before, after);
}

static uint16_t mapped_event(const std::vector<state_pair>& map, uint16_t e)
{
    // This is a linear search in which the first pair wins. A number that is not mapped is
    // returned unchanged.
    for (const state_pair& p : map)
        if (p.first == e)
            return static_cast<uint16_t>(p.second);
    return e;
}

// `result` is `d` with the events of `map` (before, after) replaced and
// nothing else changed: a DES that was nondeterministic stays so, for the
// nondeterminism check that the user answered.
static void rename_label_events(const des& d, des& result, const std::vector<state_pair>& map)
{
    // The whole DES is copied first, so with an empty map `result` is an exact copy.
    result = d;
    if (map.empty())
        return;
    for (des_state& s : result) {
        bool renamed = false;
        for (des_transition& t : s.transitions) {
            const uint16_t e = mapped_event(map, t.event);
            renamed = renamed || e != t.event;
            t.event = e;
        }
        // Only a list whose events changed is normalized, so the other lists stay as they were.
        if (renamed)
            normalize_list(s.transitions);
    }
}

bool apply_label_numbers(procedure_filing& filing, des& d, const std::vector<label_change>& wanted,
                         std::vector<state_pair>* changes,
                         const std::function<bool(const des&)>& keep,
                         std::vector<event_label>* carried)
{
    if (changes)
        changes->clear();
    relabel_status status = relabel_status::ok;
    int64_t bad_target = 0;
    bool done = false;
    // The lambda returns true only when the table grew or a record's number changed. A false
    // `stepped` means the step never ran the lambda's work to completion, and nothing is reported.
    const bool stepped = eventlist_step([&] {
        std::vector<state_pair> map;  // number in the DES -> number it gets
        std::vector<state_pair> table_changes;  // (record, number before) for an undo
        const size_t table_size = event_label_table.size();
        bool grown = false;
        // The undo restores each changed record's number and cuts off every record that a merge
        // appended, returning the table to its state at the start of the step.
        auto undo = [&] {
            for (const state_pair& c : table_changes)
                event_label_table[static_cast<size_t>(c.first)].number =
                    static_cast<uint16_t>(c.second);
            event_label_table.resize(table_size);
        };
        if (carried) {
            // The numbers the DES carries are those of the labels' typing or
            // reading; the list may have moved on since.
            event_set conflicts;
            // Any result other than 1 means the carried labels could not be merged, and the table
            // is restored.
            if (merge_labels_in_table(*carried, map, conflicts, &grown) != 1) {
                undo();
                return false;
            }
            // Identity pairs are dropped so the map names only numbers that really move.
            map.erase(std::remove_if(map.begin(), map.end(),
                                     [](const state_pair& p) { return p.first == p.second; }),
                      map.end());
        }
        for (const label_change& w : wanted) {
            for (size_t k = 0; k < event_label_table.size(); ++k) {
                event_label& rec = event_label_table[k];
                if (rec.name != w.name)
                    continue;
                // The control status asked for, on the number the list has now.
                const uint16_t target = static_cast<uint16_t>((rec.number & ~1u) | (w.after & 1u));
                if (rec.number != target) {
                    table_changes.push_back({static_cast<int64_t>(k), rec.number});
                    rec.number = target;
                }
                // This is keyed by the number the DES carries, and it replaces any pair the
                // carried merge made for the same number.
                set_map_pair(map, w.before, target);
                break;
            }
        }
        {
            des relabelled;
            if (wanted.empty())
                rename_label_events(d, relabelled, map);  // no label is merged with another
            else
                status = relabel_and_project_quietly(d, relabelled, map, bad_target);
            // When `keep` refuses, `status` is still ok, so no failure message follows. A
            // relabelling failure keeps its status for the message shown after the step.
            if (status != relabel_status::ok || (keep && !keep(relabelled))) {
                // The DES keeps the old numbers, so the table must keep them too.
                undo();
                return false;
            }
            take_relabelled(d, relabelled);
        }
        // Carried labels take the numbers the DES was just filed with.
        if (carried)
            for (event_label& l : *carried)
                l.number = mapped_event(map, l.number);
        if (changes)
            *changes = map;
        done = true;
        return grown || !table_changes.empty();
    });
    if (!stepped)
        return false;
    // The failure message is shown only after the step has ended.
    if (status != relabel_status::ok)
        show_relabel_failure(filing, status, bad_target);
    return done;
}

bool number_labels_from_list(std::vector<event_label>& labels, std::vector<state_pair>& map)
{
    map.clear();
    int merged = 1;
    // Success needs both a completed step and a merge result of 1. Even when the merge fails, the
    // labels are renumbered through whatever map it produced.
    const bool stepped = eventlist_step([&] {
        event_set conflicts;
        bool grown = false;
        merged = merge_labels_in_table(labels, map, conflicts, &grown);
        map.erase(std::remove_if(map.begin(), map.end(),
                                 [](const state_pair& p) { return p.first == p.second; }),
                  map.end());
        for (event_label& l : labels)
            l.number = mapped_event(map, l.number);
        return grown;
    });
    return stepped && merged == 1;
}

std::vector<event_label> carried_labels(const des& d)
{
    event_set events;
    // Only events from LABEL_EVENT_BASE upward can be labels, and sorted insertion lists each one
    // once.
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (t.event >= LABEL_EVENT_BASE)
                insert_event_sorted(events, t.event);
    std::vector<event_label> labels;
    for (uint16_t e : events) {
        const std::string name = event_text(e);
        // An event with no record text is left out.
        if (!name.empty())
            labels.push_back({name, e});
    }
    return labels;
}

void renumber_events(event_set& events, const std::vector<state_pair>& map)
{
    if (map.empty())
        return;
    // The set is rebuilt rather than edited in place because renumbering can change the order. For
    // example, {3, 8} with the pair (8, 2) becomes {2, 3}.
    event_set renumbered;
    for (uint16_t e : events)
        insert_event_sorted(renumbered, mapped_event(map, e));
    events.swap(renumbered);
}

void note_new_label(std::vector<event_label>& labels, uint16_t index)
{
    // An index past the table is ignored. A name already listed keeps its first entry and number.
    if (index >= event_label_table.size())
        return;
    const event_label& record = event_label_table[index];
    for (const event_label& l : labels)
        if (l.name == record.name)
            return;
    labels.push_back(record);
}

void assign_label_control_status(procedure_filing& filing, des& d,
                                 const std::vector<event_label>& labels,
                                 std::vector<state_pair>* changes,
                                 const std::function<bool(const des&)>& keep,
                                 std::vector<event_label>* carried)
{
    if (changes)
        changes->clear();
    clear_screen();
    show_esc_hint();
    newline_if_room();
    console_puts("Assign control status of new events with alphabetical labels?  (y/*n)  ");
    int key = read_answer_key();
    newline_if_room();
    // Esc cancels through the global cancel_flag. Any answer other than y or Y returns with `d`
    // untouched.
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return;
    }
    if (key != 'y' && key != 'Y')
        return;
    // The answers are gathered first and the table is changed afterwards in
    // one label step, so no other instance waits while this user answers and
    // none of its labels filed meanwhile is lost.
    std::vector<label_change> wanted;
    for (const event_label& label : labels) {
        newline_if_room();
        console_printf("Assign event %s as controllable or uncontrollable (*c/u)",
                       label.name.c_str());
        key = read_key();
        if (key != KEY_ENTER && key != KEY_ESC)
            console_printf("%c", key);
        newline_if_room();
        if (key == KEY_ESC) {
            // Nothing of a cancelled entry is filed.
            cancel_flag = 1;
            return;
        }
        // Only a label that is now controllable and answered u or U is changed, to the number one
        // lower, for example 13 becoming 12. Every other key keeps it controllable.
        if ((key == 'u' || key == 'U') && event_controllable(label.number))
            wanted.push_back({label.name, label.number, static_cast<uint16_t>(label.number - 1)});
    }
    bool applied = false;
    if (wanted.empty()) {
        // The DES is rebuilt all the same (made deterministic); the table
        // stays as it is, and a DES that changed is filed (with `carried`,
        // in the step that gives it the list's numbers, whatever changed).
        run_guarded([&] {
            int64_t bad_target = 0;
            bool projected = false;
            des result;
            const relabel_status status =
                relabel_and_project_quietly(d, result, {}, bad_target, &projected);
            if (status != relabel_status::ok) {
                show_relabel_failure(filing, status, bad_target);
            } else {
                take_relabelled(d, result);
                // With both `carried` and `keep`, the DES is filed under the list's numbers
                // through an empty wanted list. Otherwise `keep` is called only when projection
                // changed the DES.
                if (carried && keep)
                    applied = apply_label_numbers(filing, d, {}, changes, keep, carried);
                else
                    applied = !projected || !keep || keep(d);
            }
        });
    } else {
        run_guarded(
            [&] { applied = apply_label_numbers(filing, d, wanted, changes, keep, carried); });
    }
    // An out-of-memory failure, which leaves `applied` false, is reported through its own flag
    // rather than as a cancel.
    if (!applied && !out_of_memory_flag)
        cancel_flag = 1;
}

void scroll_entry_area(int last_head_row, const std::function<void()>& draw_head)
{
    // Nothing moves until the cursor is below row 21.
    if (cursor_row() <= 21)
        return;
    const int col = cursor_col(), row = cursor_row();
    // The status row is cleared before the scroll, so its text does not rise into the entry area.
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    scroll_screen_up();
    for (int r = 0; r <= last_head_row; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, 0);
    draw_head();
    // The cursor returns to its saved column one row higher, because the scroll moved its line up
    // by one.
    move_cursor(col, row - 1);
}

std::string log_event_text(uint16_t event)
{
    const std::string text = event_text(event);
    // An event with no label text is written as its decimal number.
    return text.empty() ? std::to_string(event) : text;
}

std::string log_event_text(uint16_t event, const std::vector<event_label>& carried)
{
    // The first carried label with this number wins over the table's current text.
    for (const event_label& l : carried)
        if (l.number == event)
            return l.name;
    return log_event_text(event);
}
