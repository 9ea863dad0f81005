// The editor's screens, in the order the user meets them: DES1, loading,
// DES2, marker states, transitions, control status of labels, vocal outputs,
// deleted states, purge, trailing empty states, nondeterminism check,
// removal of unreachable states, filing. Esc anywhere sets editor.cancel_flag
// and ends the dialog with nothing filed.

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>

#include "base/files.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/supcon.h"
#include "devtools/editor.h"
#include "dialogs/frame.h"
#include "dialogs/label_status.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/prompts.h"
#include "services/settings.h"

namespace {

// Thrown by a prompt that met Esc; edit_des_dialog turns it into the cancel.
struct edit_cancelled {};

// DES1 as it was read: what is written back over it is this file edited,
// so the premise of DES2 under DES1's name is this, not the file at the prompt.
file_identity des1_as_read;

int64_t count() { return static_cast<int64_t>(editor.states.size()); }

void line(const char* text)
{
    console_puts(text);
    newline_if_room();
}

// One key of a y/n question, echoed unless Enter; Esc cancels.
int answer_key()
{
    const int key = read_key();
    if (key == KEY_ESC)
        throw edit_cancelled{};
    if (key != KEY_ENTER)
        console_printf("%c", key);
    return key;
}
bool is_yes(int key) { return key == 'y' || key == 'Y'; }
bool is_no(int key) { return key == 'n' || key == 'N'; }

// A step that opens a screen of its own: cleared, the Esc hint, a line break.
void open_step_screen()
{
    clear_screen();
    show_esc_hint();
    newline_if_room();
}

// After two line breaks, whether the current state shown above is OK:
// `question` (with the Esc hint when `hint`) answered n or N says it is not.
bool not_ok(const char* question, bool hint)
{
    newline_if_room();
    newline_if_room();
    console_puts(question);
    if (hint)
        show_esc_hint();
    return is_no(answer_key());
}

// The current list of DES2's marker or vocal states under its heading
// (`format` holding one %s for DES2's name), `empty_word` after the indent
// when there are none, then not_ok's question.
bool state_list_not_ok(const char* format, const char* indent, bool (*show)(const des&),
                       const char* empty_word, bool hint)
{
    console_printf(format, editor.des2_name.c_str());
    newline_if_room();
    newline_if_room();
    console_puts(indent);
    if (show(editor.states))
        console_puts(empty_word);
    return not_ok("OK?  (*y/n)  ", hint);
}

// A step's opening question (`format` holding one %s for DES2's name)
// answered y or Y; any other key declines it.
bool ask_step_yes(const char* format)
{
    open_step_screen();
    console_printf(format, editor.des2_name.c_str());
    return is_yes(answer_key());
}

long read_number(long lo, long hi)
{
    char key = 0;
    const long v = read_int_range(&key, lo, hi);
    if (key == KEY_ESC)
        throw edit_cancelled{};
    return v;
}

// A state number or "*" (star set); -1 ends a list.
long read_state_or_star(bool& star)
{
    char key = 0;
    const long v = read_int_or_star(&key, EDIT_MAX_STATE);
    if (key == KEY_ESC)
        throw edit_cancelled{};
    star = key == '*';
    return v;
}

std::string read_event_text()
{
    std::string text;
    if (read_event_entry(text) == KEY_ESC)
        throw edit_cancelled{};
    return text;
}

bool is_numeric_text(const std::string& text)
{
    if (text.empty() || text.size() > 4)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The table record of a label by its exact name; -1 when there is none.
int find_label(const std::string& text)
{
    for (size_t i = 0; i < event_label_table.size(); ++i)
        if (event_label_table[i].name == text)
            return static_cast<int>(i);
    return -1;
}

// The number the edited DES carries for a label typed by name: the one it
// had when it was read or typed here, else the table's; -1 when neither
// knows the name. The table is read as EVENTLIST.TXT holds it now, so that
// labels another instance added meanwhile are known.
long carried_number(const std::string& text)
{
    for (const event_label& l : editor.labels)
        if (l.name == text)
            return l.number;
    eventlist_reload_now();
    const int k = find_label(text);
    return k < 0 ? -1 : event_label_table[static_cast<size_t>(k)].number;
}

// The change lists follow a relabelling of the DES by `map` (before, after).
void renumber_change_lists(const std::vector<state_pair>& map)
{
    if (map.empty())
        return;
    for (std::vector<transition_triple>* list : {&editor.added_transitions, &editor.deleted_transitions}) {
        std::vector<transition_triple> renumbered;
        for (const transition_triple& t : *list) {
            uint16_t event = t.event;
            for (const state_pair& p : map)
                if (p.first == event) {
                    event = static_cast<uint16_t>(p.second);
                    break;
                }
            insert_triple_sorted(renumbered, t.source, event, t.target);
        }
        list->swap(renumbered);
    }
}

void grow_to(int64_t state)
{
    if (state >= count())
        edit_resize(state + 1);
}

// Steps 1 and 2: DES1 named and loaded. False when the dialog ends.
bool load_des1(procedure_filing& filing)
{
    clear_screen();
    console_puts("EDIT");
    newline_if_room();
    newline_if_room();
    console_puts("DES2 = EDIT (DES1)");
    newline_if_room();
    newline_if_room();
    for (;;) {
        if (cursor_row() > 22) {
            clear_screen();
            newline_if_room();
        }
        console_puts("Enter DES1 to be edited ....  ");
        show_esc_hint();
        const int key = read_name(editor.des1_name, MAX_NAME_LENGTH);
        newline_if_room();
        if (key == KEY_ESC)
            throw edit_cancelled{};
        if (refused_work_name(editor.des1_name)) {
            newline_if_room();
            continue;
        }
        if (file_exists(make_user_path(editor.des1_name, ".DES"))) {
            filing.note_input(make_user_path(editor.des1_name, ".DES"));
            break;
        }
        newline_if_room();
        console_printf("Filename %s not in directory!", editor.des1_name.c_str());
        newline_if_room();
        newline_if_room();
    }
    newline_if_room();
    int64_t init = 0;
    if (read_des_file(editor.des1_name, editor.states, init) != 1) {
        editor.cancel_flag = 1;
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(editor.des1_name + ".DES"));
        return false;
    }
    if (init == -1) {
        console_printf("%s IS A CONTROL DATA FILE, AND CANNOT BE EDITED!", editor.des1_name.c_str());
        newline_if_room();
        press_enter_to_return(filing);
        editor.cancel_flag = 1;
        return false;
    }
    editor.loaded_count = count();
    editor.labels = carried_labels(editor.states);
    des1_as_read = identify_file(make_user_path(editor.des1_name, ".DES"));
    return true;
}

void ask_des2_name(procedure_filing& filing)
{
    editor.des2_name = editor.des1_name;
    console_printf("Save DES2 under new name (or else overwrite %s)?  (*y/n)   ",
                   editor.des1_name.c_str());
    const int key = answer_key();
    if (is_no(key)) {
        // DES1 itself is the result now, as it was read.
        note_result_name(filing, make_user_path(editor.des1_name, ".DES"), des1_as_read);
        newline_if_room();
        return;
    }
    newline_if_room();
    newline_if_room();
    if (ask_file_name(filing, "Enter new name of DES2 ....  ", ".DES", editor.des2_name, true))
        throw edit_cancelled{};
    if (editor.des2_name == editor.des1_name)
        filing.note_premise(make_user_path(editor.des1_name, ".DES"), des1_as_read);
}

// "*" in the marking or unmarking list: every current state changes and is
// listed, and the session notes that all were (un)marked.
void set_every_marker(bool marked)
{
    state_set& list = marked ? editor.marked_states : editor.unmarked_states;
    for (int64_t s = 0; s < count(); ++s) {
        uint8_t& flags = editor.states[static_cast<size_t>(s)].flags;
        flags = marked ? static_cast<uint8_t>(flags | STATE_MARKED)
                       : static_cast<uint8_t>(flags & ~STATE_MARKED);
        insert_state_sorted(list, s);
    }
    (marked ? editor.mark_all : editor.unmark_all) = 1;
}

// The cursor to the next cell of a list of states, at `col`: past row 20 a
// new screen (with the Esc hint when `hint`) from column 5; from column
// `last_col` a new line from column 5.
void place_state_cell(int& col, int last_col, bool hint)
{
    if (cursor_row() > 20) {
        clear_screen();
        if (hint)
            show_esc_hint();
        col = 5;
    }
    if (col >= last_col) {
        newline_if_room();
        col = 5;
    }
    set_cursor_col(col);
}

// The head of a marking or unmarking list (`first` and `star` lines, then an
// empty line) and its cells: each a state number or "*" read at the next
// cell (place_state_cell with `last_col` and `hint`), handed to `take`,
// which returns false to end the list. -1 ends it too.
void read_state_list(const char* first, const char* star_line, int last_col, bool hint,
                     const std::function<bool(bool star, long state, int& col)>& take)
{
    line(first);
    line(star_line);
    newline_if_room();
    int col = 5;
    for (;;) {
        place_state_cell(col, last_col, hint);
        bool star = false;
        const long v = read_state_or_star(star);
        if (!star && v == -1)
            return;
        if (!take(star, v, col))
            return;
    }
}

void mark_states()
{
    newline_if_room();
    newline_if_room();
    if (cursor_row() > 16) {
        clear_screen();
        show_esc_hint();
    }
    console_printf("Enter states of %s to be newly marked.  New states not in",
                   editor.des2_name.c_str());
    newline_if_room();
    read_state_list("current structure may be listed if required (type -1 to quit).",
                    "To mark all states, enter '*':", 75, true, [](bool star, long v, int& col) {
                        if (star) {
                            set_every_marker(true);
                        } else {
                            grow_to(v);
                            editor.states[static_cast<size_t>(v)].flags |= STATE_MARKED;
                            insert_state_sorted(editor.marked_states, v);
                        }
                        col += 8;
                        return true;
                    });
}

void unmark_states()
{
    newline_if_room();
    newline_if_room();
    if (cursor_row() > 17)
        clear_screen();
    read_state_list("Enter old marker states to be unmarked (type -1 to quit).",
                    "To unmark all states, enter '*':", 65, false, [](bool star, long v, int& col) {
                        if (star) {
                            set_every_marker(false);
                            return false;
                        }
                        if (v < count()) {
                            editor.states[static_cast<size_t>(v)].flags &=
                                static_cast<uint8_t>(~STATE_MARKED);
                            insert_state_sorted(editor.unmarked_states, v);
                            col += 8;
                        } else {
                            newline_if_room();
                            if (cursor_row() > 20)
                                clear_screen();
                            console_printf("Marker state %d is illegal, please reenter!",
                                           static_cast<int>(v));
                            newline_if_room();
                            newline_if_room();
                            col = 5;
                        }
                        return true;
                    });
}

// Step 4.
void edit_markers()
{
    newline_if_room();
    console_printf("# states assigned to %s is %d.", editor.des2_name.c_str(), static_cast<int>(count()));
    newline_if_room();
    newline_if_room();
    if (cursor_row() > 17)
        clear_screen();
    if (!state_list_not_ok("List of marker states of %s is currently: ", "     ",
                           edit_show_marker_states, " empty", true))
        return;
    mark_states();
    unmark_states();
}

void draw_add_head()
{
    line("Enter new transitions to adjoin.");
    line("To add multiple transitions, enter * for Exit state.");
    line("New exit or entrance states may be introduced as needed;");
    line("type -1 to quit:");
}

// A new screen of transition entries under `draw_head`.
void open_transition_screen(void (*draw_head)())
{
    clear_screen();
    newline_if_room();
    draw_head();
    newline_if_room();
    show_esc_hint();
}

// The first two fields of a transition entry, after the entry area below
// `last_head_row` has scrolled when full: the exit state (or "*") and the
// event label. False when either field is -1.
bool read_exit_and_label(int last_head_row, void (*draw_head)(), bool& star, long& exit,
                         std::string& text)
{
    scroll_entry_area(last_head_row, draw_head);
    console_puts(" Exit state:  ");
    exit = read_state_or_star(star);
    if (!star && exit == -1)
        return false;
    set_cursor_col(25);
    console_puts("Event label:  ");
    text = read_event_text();
    return text != "-1";
}

// The last field of a transition entry, ending its line; false when -1.
bool read_entrance(long& entrance)
{
    set_cursor_col(50);
    console_puts("Entrance state:  ");
    entrance = read_number(-1, EDIT_MAX_STATE);
    if (entrance == -1)
        return false;
    newline_if_room();
    return true;
}

void add_transitions()
{
    open_transition_screen(draw_add_head);
    for (;;) {
        bool star = false;
        long exit = 0;
        std::string text;
        if (!read_exit_and_label(5, draw_add_head, star, exit, text))
            return;
        uint16_t index = 0;
        const uint16_t event = typed_label_event(text, index);
        if (event == EVENT_LOOKUP_FAILED) {
            if (procedure_cancelled())
                throw edit_cancelled{};  // Esc while waiting to add the label
            return;
        }
        if (event >= LABEL_EVENT_BASE)
            note_new_label(editor.labels, index);
        long entrance = 0;
        if (!read_entrance(entrance))
            return;
        if (!star)
            grow_to(exit);
        grow_to(entrance);
        if (star) {
            for (int64_t s = 0; s < editor.loaded_count; ++s) {
                insert_transition_sorted(editor.states[static_cast<size_t>(s)].transitions, event, entrance);
                insert_triple_sorted(editor.added_transitions, s, event, entrance);
            }
        } else {
            insert_transition_sorted(editor.states[static_cast<size_t>(exit)].transitions, event, entrance);
            insert_triple_sorted(editor.added_transitions, exit, event, entrance);
        }
    }
}

void draw_delete_head()
{
    line("Enter old transitions to delete.");
    line("To delete multiple transitions, enter * for Exit state (type -1 to quit):");
}

void entry_message(const char* fmt, const std::string& value)
{
    newline_if_room();
    console_printf(fmt, value.c_str());
    close_entry_message();
}

void delete_transitions()
{
    open_transition_screen(draw_delete_head);
    for (;;) {
        bool star = false;
        long exit = 0, entrance = 0;
        std::string text;
        if (!read_exit_and_label(3, draw_delete_head, star, exit, text) || !read_entrance(entrance))
            return;
        const long label = is_numeric_text(text) ? -1 : carried_number(text);
        if (!star && exit >= count()) {
            entry_message("Exit state %s is illegal, please reenter!", std::to_string(exit));
            continue;
        }
        if (!is_numeric_text(text) && label < 0) {
            entry_message("Event %s does not exist, please reenter!", text);
            continue;
        }
        if (entrance >= count()) {
            entry_message("Entrance state %s is illegal, please reenter!", std::to_string(entrance));
            continue;
        }
        const uint16_t event = label >= 0 ? static_cast<uint16_t>(label)
                                          : static_cast<uint16_t>(std::stoi(text));
        const int64_t first = star ? 0 : exit, last = star ? count() - 1 : exit;
        for (int64_t s = first; s <= last; ++s) {
            delete_transition(editor.states[static_cast<size_t>(s)].transitions, event, entrance);
            insert_triple_sorted(editor.deleted_transitions, s, event, entrance);
        }
    }
}

// Step 5.
void edit_transitions()
{
    open_step_screen();
    console_printf("# transitions in %s is currently %d", editor.des2_name.c_str(),
                   static_cast<int>(count_transitions(editor.states)));
    if (!not_ok("Current transition list OK?  (*y/n)  ", false))
        return;
    add_transitions();
    delete_transitions();
}

void draw_status_head()
{
    line("Enter the event whose control status is to be modified.");
    line("type -1 to quit:");
    newline_if_room();
}

// Step 6. Each label typed is looked up in the list as EVENTLIST.TXT holds it
// then, and each answer toggles its number here; the table takes the numbers
// at the end, in one label step (dialogs/label_status.h) with the DES
// relabelled from the numbers it carries to the list's, so a label toggled
// twice changes nothing. A cancelled step changes neither.
void edit_control_status(procedure_filing& filing)
{
    if (!ask_step_yes("# Modify control status of events in %s? (y/*n)  "))
        return;
    newline_if_room();
    draw_status_head();
    show_esc_hint();
    std::vector<label_change> toggled;  // in the order first toggled
    std::vector<uint16_t> shown;        // each one's number when first shown
    for (;;) {
        scroll_entry_area(5, draw_status_head);
        console_puts("Event label:  ");
        const std::string text = read_event_text();  // Esc ends the edit here
        newline_if_room();
        if (text == "-1")
            break;
        if (!is_numeric_text(text))
            eventlist_reload_now();  // labels that other instances added meanwhile
        const int label = is_numeric_text(text) ? -1 : find_label(text);
        if (label < 0) {
            if (is_numeric_text(text))
                console_printf("Event %d is numerical and in [0,9999]; its control status cannot be changed.",
                               std::stoi(text));
            else
                console_printf("Event [%s] does not exist.", text.c_str());
            newline_if_room();
            line("Re-enter the event whose control status is to be modified.");
            line("type -1 to quit:");
            newline_if_room();
            continue;
        }
        // A copy: the table may be read again before this label is done.
        const event_label record = event_label_table[static_cast<size_t>(label)];
        auto it = std::find_if(toggled.begin(), toggled.end(),
                               [&](const label_change& c) { return c.name == record.name; });
        const uint16_t number = it != toggled.end() ? it->after : record.number;
        const bool controllable = event_controllable(number);
        console_printf(controllable ? "%s is controllable; change it to be uncontrollable (y/*n) "
                                    : "%s is uncontrollable; change it to be controllable (y/*n) ",
                       record.name.c_str());
        const int key = answer_key();
        newline_if_room();
        if (!is_yes(key))
            continue;
        const uint16_t after = static_cast<uint16_t>(controllable ? number - 1 : number + 1);
        if (it != toggled.end()) {
            it->after = after;
        } else {
            // `before` is what the DES carries, which the list may have moved
            // past; the step below numbers the DES from the list first.
            const long carried = carried_number(record.name);
            toggled.push_back({record.name, static_cast<uint16_t>(carried), after});
            shown.push_back(record.number);
        }
    }
    // A label toggled back to the status first shown changes nothing.
    std::vector<label_change> wanted;
    for (size_t i = 0; i < toggled.size(); ++i)
        if (toggled[i].after != shown[i])
            wanted.push_back(toggled[i]);
    if (wanted.empty())
        return;
    std::vector<state_pair> map;
    if (!apply_label_numbers(filing, editor.states, wanted, &map, {}, &editor.labels)) {
        // The DES keeps the old numbers, and so does the table.
        editor.cancel_flag = 1;
        throw edit_cancelled{};
    }
    renumber_change_lists(map);
}

bool valid_output(long v) { return v == 0 || (v >= 10 && v <= 99); }

// The state's vocal output set to `output`, its other bits kept.
void set_vocal_output(des_state& s, long output)
{
    s.vocal_output = static_cast<int16_t>((s.vocal_output & ~0x1FFF) | vocal_word(static_cast<int>(output)));
}

// The first number of a pair, asked on a row of its own (a fresh screen once
// the rows run out); -1 quits.
long ask_first_of_pair(const char* prompt, long most)
{
    if (cursor_row() > 19)
        clear_screen();
    newline_if_room();
    console_puts(prompt);
    return read_number(-1, most);
}

void illegal_vocalization()
{
    newline_if_room();
    if (cursor_row() > 17)
        clear_screen();
    console_puts("This vocalization is illegal; please reenter");
    newline_if_room();
}

void uniform_outputs()
{
    newline_if_room();
    newline_if_room();
    newline_if_room();
    console_puts("Make uniform alteration in a vocal state output?  (y/*n)  ");
    const int key = answer_key();
    newline_if_room();
    newline_if_room();
    if (!is_yes(key))
        return;
    line("Enter list of vocal state output pairs.");
    line("To make all states with Old output silent, enter 0 for New output.");
    line("Type -1 to quit:");
    newline_if_room();
    for (;;) {
        const long old_output = ask_first_of_pair("Old output:  ", 99);
        if (old_output == -1)
            break;
        set_cursor_col(40);
        console_puts("New output:  ");
        const long new_output = read_number(-1, 99);
        if (new_output == -1)
            break;
        if (!valid_output(old_output) || !valid_output(new_output)) {
            illegal_vocalization();
            continue;
        }
        insert_pair_sorted(editor.uniform_outputs, old_output, new_output);
    }
    // The first pair of each old output (the list is sorted by old, then new).
    for (des_state& s : editor.states) {
        const int64_t output = vocal_of(s);
        auto it = std::lower_bound(editor.uniform_outputs.begin(), editor.uniform_outputs.end(),
                                   state_pair{output, INT64_MIN});
        if (it != editor.uniform_outputs.end() && it->first == output)
            set_vocal_output(s, it->second);
    }
    clear_screen();
}

void state_outputs()
{
    line("For each state output to be altered, enter state and new output.");
    line("To make state silent, enter output 0.");
    line("Type -1 to quit:");
    newline_if_room();
    for (;;) {
        const long state = ask_first_of_pair(" State:  ", EDIT_MAX_STATE);
        if (state == -1)
            return;
        if (state == 0) {
            newline_if_room();
            newline_if_room();
            console_puts(" Direct vocalization of initial state is illegal! Please reenter.");
            newline_if_room();
            continue;
        }
        set_cursor_col(30);
        console_puts("Vocal Output:  ");
        const long output = read_number(-1, 99);
        if (output == -1)
            return;
        if (!valid_output(output)) {
            illegal_vocalization();
            continue;
        }
        grow_to(state);
        set_vocal_output(editor.states[static_cast<size_t>(state)], output);
        insert_pair_sorted(editor.state_outputs, state, output);
    }
}

// Step 7.
void edit_vocal_outputs()
{
    open_step_screen();
    if (!state_list_not_ok("List of vocal states of %s is currently:", "   ",
                           edit_show_vocal_states, " none", false))
        return;
    uniform_outputs();
    state_outputs();
}

bool is_deleted(int64_t state) { return find_state(editor.deleted_states, state); }

// The new initial state after deleting state 0: asked until it names a state
// of the DES that is not deleted itself.
void ask_new_initial_state()
{
    newline_if_room();
    newline_if_room();
    console_puts("Former initial state 0 will be deleted.");
    newline_if_room();
    newline_if_room();
    if (static_cast<int64_t>(editor.deleted_states.size()) >= count())
        return;  // every state goes: no state can be initial, state 0 stays as it is
    for (;;) {
        if (cursor_row() > 20)
            clear_screen();
        console_puts("Please enter the new initial state ....  ");
        const long state = read_number(-1, EDIT_MAX_STATE);
        newline_if_room();
        if (state >= 0 && state < count() && !is_deleted(state)) {
            editor.new_initial_state = state;
            return;
        }
    }
}

// Step 8.
void edit_delete_states()
{
    if (!ask_step_yes("Delete any states from %s?  (y/*n)  "))
        return;
    newline_if_room();
    newline_if_room();
    console_printf("Enter states of %s to delete", editor.des2_name.c_str());
    newline_if_room();
    line("To quit, enter -1");
    newline_if_room();
    int col = 5;
    for (;;) {
        if (col >= 75) {
            newline_if_room();
            col = 5;
        }
        if (cursor_row() > 19) {
            clear_screen();
            move_cursor(0, 1);
            console_printf("Continue to enter states of %s to delete (type -1 to quit):",
                           editor.des2_name.c_str());
            move_cursor(4, 3);
            col = 4;
        }
        set_cursor_col(col);
        const long state = read_number(-1, EDIT_MAX_STATE);
        if (state == -1)
            break;
        if (state < count()) {
            insert_state_sorted(editor.deleted_states, state);
            col += 7;
        } else {
            newline_if_room();
            newline_if_room();
            if (cursor_row() > 17)
                clear_screen();
            console_printf("State %d is not in %s!", static_cast<int>(state), editor.des2_name.c_str());
            newline_if_room();
            newline_if_room();
            col = 5;
        }
    }
    if (is_deleted(0))
        ask_new_initial_state();
}

// Steps 9 and 10: the deleted states lose every transition in and out; they
// stay as isolated states with their markers and outputs.
void purge_deleted_states()
{
    for (des_state& s : editor.states)
        s.flags |= STATE_REACHED;
    for (int64_t s : editor.deleted_states)
        editor.states[static_cast<size_t>(s)].flags &= static_cast<uint8_t>(~STATE_REACHED);
    purge_unflagged(editor.states);
    if (count() > 0)
        edit_drop_trailing_empty(editor.states, editor.new_initial_state);
}

// Step 12.
void ask_remove_unreachable()
{
    clear_screen();
    show_esc_hint();
    if (editor.new_initial_state != 0) {
        move_cursor(0, 1);
        console_printf("%s will be recoded with initial state relabelled to 0.", editor.des2_name.c_str());
        move_cursor(0, 3);
    } else {
        move_cursor(0, 1);
    }
    console_printf("Remove any unreachable state from %s and recode state set?   (y/*n)  ",
                   editor.des2_name.c_str());
    const int key = answer_key();
    if (key == KEY_ENTER)
        newline_if_room();
    if (is_yes(key)) {
        editor.remove_unreachable = 1;
        if (count() > 0)
            edit_recode_from_initial(editor.states, editor.new_initial_state);
    } else {
        // The file format knows only state 0 as initial: the chosen state is
        // renumbered to 0 and every state is kept.
        edit_move_initial_to_zero(editor.states, editor.new_initial_state);
    }
    newline_if_room();
    newline_if_room();
}

}  // namespace

void edit_des_dialog(procedure_filing& filing)
{
    try {
        if (!load_des1(filing))
            return;
        ask_des2_name(filing);
        edit_markers();
        edit_transitions();
        edit_control_status(filing);
        edit_vocal_outputs();
        edit_delete_states();
        purge_deleted_states();
        check_nondeterminism(editor.states, editor.des2_name, &editor.cancel_flag, true);
        if (editor.cancel_flag)
            return;
        ask_remove_unreachable();
    } catch (const edit_cancelled&) {
        editor.cancel_flag = 1;
        return;
    }
    if (out_of_memory_flag)
        return;
    // Filed with the numbers the list gives the DES's labels now, in the step
    // of the write: another instance may have changed a control status since.
    bool write_failed = false;
    std::vector<state_pair> map;
    const bool filed = apply_label_numbers(filing, editor.states, {}, &map, [&](const des& numbered) {
        // The edited DES's filing begins with its write, in the label step.
        filing.begin_result();
        write_failed = write_des_file(editor.des2_name, numbered, 0) != 0;
        return !write_failed;
    }, &editor.labels);
    if (filed) {
        renumber_change_lists(map);
        return;
    }
    editor.cancel_flag = 1;
    filing.end_uncommitted();  // nothing of it is filed: what it staged goes back
    if (write_failed && !procedure_cancelled()) {
        move_cursor(0, MESSAGE_ROW);
        clear_to_eol();
        console_printf("Error writing file: %s%s%s", user_directory_prefix.c_str(),
                       editor.des2_name.c_str(), ".DES");
        press_enter_to_return(filing);
    }
}
