// The controllable-event entry, the decimal lists of the log entries and the
// work-name refusal shared by the development dialogs (see
// devtools/dev_shared.h).
#include "devtools/dev_shared.h"

#include "base/oom.h"
#include "des/des_file.h"
#include "dialogs/dev_frame.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"

static void controllable_entry_head()
{
    console_puts("Enter list of controllable events:");
    newline_if_room();
    console_puts("to list all controllable events, enter '*'");
    newline_if_room();
    newline_if_room();
    console_puts("to quit, enter -1.");
    newline_if_room();
    newline_if_room();
}

bool read_controllable_events(event_set& events)
{
    // The head is printed once here; new_screen clears the screen and prints the same head again
    // whenever read_list_cells calls it for a fresh screen.
    controllable_entry_head();
    auto new_screen = [] {
        clear_screen();
        controllable_entry_head();
    };
    return read_list_cells(7, 74, new_screen, [&] {
        char key = 0;
        // read_int_or_star reports Esc or '*' through `key`, so those are tested before the
        // number.
        const long value = read_int_or_star(&key, MAX_NUMERIC_EVENT);
        if (key == KEY_ESC) {
            dev_cancel_flag = 1;
            return list_cell::cancelled;
        }
        // With '*', DES1 is read from dev_name_slots[0] and every odd event on its transitions
        // joins the list; any other read result adds nothing, and the entry ends in both cases.
        if (key == '*') {
            des d;
            int64_t init = 0;
            if (read_des_file(dev_name_slots[0], d, init) == 1)
                for (const des_state& s : d)
                    for (const des_transition& t : s.transitions)
                        if (t.event % 2 == 1)
                            insert_event_sorted(events, t.event);
            newline_if_room();
            return list_cell::ended;
        }
        // The -1 check comes before the insert, so -1 never reaches the uint16_t cast below.
        if (value == -1) {
            newline_if_room();
            return list_cell::ended;
        }
        // insert_event_sorted keeps the set sorted; an event typed twice is not listed twice by
        // the name's account.
        insert_event_sorted(events, static_cast<uint16_t>(value));
        return list_cell::taken;
    });
}

void write_decimal_events(FILE* f, const event_set& events)
{
    // Only the first event goes out without a leading comma: {1, 3} gives "1,3", and an empty set
    // writes nothing.
    for (size_t i = 0; i < events.size(); ++i)
        std::fprintf(f, i ? ",%d" : "%d", events[i]);
}

void write_decimal_null_or_image(FILE* f, bool null, const event_set& null_list,
                                 const event_set& image_list)
{
    // For example, `null` with null_list {2, 4} writes "Null[2,4]", and an empty list gives
    // "Null[]".
    std::fputs(null ? "Null[" : "Image[", f);
    write_decimal_events(f, null ? null_list : image_list);
    std::fputs("]", f);
}

void write_decimal_list_fragment(FILE* f, int64_t kind, const event_set& null_list,
                                 const event_set& image_list)
{
    // Any kind other than EVENT_LIST_IMAGE_DES and EVENT_LIST_NULL writes the Image form.
    if (kind == EVENT_LIST_IMAGE_DES)
        std::fputs(image_des_name.c_str(), f);
    else
        write_decimal_null_or_image(f, kind == EVENT_LIST_NULL, null_list, image_list);
}

std::string refuse_work_des_name(const std::string& name,
                                 std::initializer_list<const char*> work_names)
{
    for (const char* work : work_names) {
        const std::string w = work;
        // A trailing '*' makes a numbered pattern: for "AMBIENT$$$$*" the stem is "AMBIENT$$$$",
        // "AMBIENT$$$$12" is refused, but "AMBIENT$$$$" alone (no digits) and "AMBIENT$$$$1a" (a
        // non-digit after the stem) are not.
        const bool numbered = !w.empty() && w.back() == '*';
        const std::string stem = numbered ? w.substr(0, w.size() - 1) : w;
        if (numbered ? name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
                           name.find_first_not_of("0123456789", stem.size()) == std::string::npos
                     : name == stem)
            return "Name " + name + " is reserved for work files; please choose another.";
    }
    // The empty string means the name is accepted.
    return "";
}

void dev_fail_relobs(relobs_status status)
{
    // With out_of_memory_flag set, no cause is named here, whatever the status.
    if (out_of_memory_flag)
        return;
    switch (status) {
    case relobs_status::input_unreadable:
        return dev_fail(FAILURE_INPUT_UNREADABLE);
    case relobs_status::output_unwritable:
        return dev_fail(FAILURE_RESULT_UNWRITABLE);
    case relobs_status::relabel_failed:
        return dev_fail("No fresh event label is left for the computation");
    case relobs_status::nested_failed:
        return dev_fail("A nested Supcon run failed");
    // These two statuses name no cause.
    case relobs_status::done:
    case relobs_status::table_unwritable:
        return;
    }
}
