// Force: DES2 = FORCE (DES1, [FORCIBLE], [PREEMPTIBLE], TIMEOUT), computed in
// a child; at every state where a forcible and a preemptible event are both
// enabled, the preemptible transitions move behind a new timeout event. The
// dialog reads DES1 to check the lists against its events.
#include <string>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/event_list_dialog.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

// An event typed in a list that names no label: outside the numeric range
// and below the label range, so the containment checks refuse it.
static constexpr uint16_t UNKNOWN_LIST_EVENT = 11999;

// The computing-time line of a Force entry stands under this fixed indent.
static constexpr int FORCE_LOG_INDENT = 8;

struct force_lists {
    event_set forcible;
    event_set preemptible;
    uint16_t timeout = PLACEHOLDER_EVENT;
};

static void force_banner_with_names()
{
    clear_screen();
    console_puts("FORCE");
    newline_if_room();
    newline_if_room();
    console_printf("%s = FORCE (%s, [FORCIBLE], [PREEMPTIBLE], TIMEOUT)", des2_name.c_str(),
                   des1_name.c_str());
    newline_if_room();
    newline_if_room();
    show_esc_hint();
}

// A list entry: up to four digits give that number; other text is the exact
// name of a label in the table. Labels are never created here.
static uint16_t list_entry_event(const std::string& text)
{
    uint16_t event = 0;
    return lookup_existing_event(text, event) ? event : UNKNOWN_LIST_EVENT;
}

static void list_head(const char* kind, const char* terminate)
{
    console_printf("Enter list of %s events;", kind);
    newline_if_room();
    console_puts(terminate);
    newline_if_room();
    newline_if_room();
    set_cursor_col(5);
}

// A refusal: the message under a fresh screen when needed.
static void show_refusal(const std::string& message)
{
    newline_if_room();
    newline_if_room();
    if (cursor_row() > 17)
        force_banner_with_names();
    console_puts(message);
}

enum class list_end { done, cancelled, refused };

// One pass of a list: entries until "-1" (done), Esc (cancelled) or an entry
// that `refuse` turns down with a message (refused; the caller starts over).
template <class Refuse>
static list_end read_force_list(const char* kind, int redraw_row, event_set& list,
                                const Refuse& refuse)
{
    for (;;) {
        if (cursor_col() > 75)
            move_cursor(5, cursor_row() + 1);
        if (cursor_row() > redraw_row) {
            force_banner_with_names();
            list_head(kind, "terminate list with -1.");
            show_esc_hint();
        }
        const int col = cursor_col(), row = cursor_row();
        std::string text;
        if (read_event_entry(text) == KEY_ESC)
            return list_end::cancelled;
        move_cursor(col + 10, row);
        if (text == "-1")
            return list_end::done;
        uint16_t event = list_entry_event(text);
        std::string message = refuse(event);
        if (!message.empty()) {
            show_refusal(message);
            newline_if_room();
            newline_if_room();
            list.clear();
            return list_end::refused;
        }
        insert_event_sorted(list, event);
    }
}

// The timeout event; true when cancelled.
static bool ask_timeout(const event_set& alphabet, force_lists& lists)
{
    for (;;) {
        if (cursor_row() > 19)
            force_banner_with_names();
        newline_if_room();
        console_puts("Enter new controllable timeout event ... ");
        uint16_t event = 0, index = 0;
        const label_entry got = read_event_label(event, index);
        if (got != label_entry::event)
            return got == label_entry::cancelled;
        if (!find_event(alphabet, event)) {
            lists.timeout = event;
            return false;
        }
        show_refusal("Illegal entry!  Timeout event must not occur in " + des1_name + ".");
        newline_if_room();
    }
}

// The three lists; true when cancelled.
static bool read_force_lists(const event_set& alphabet, force_lists& lists)
{
    const std::string forcible_outside =
        "Illegal entry!  Forcible events must be contained in " + des1_name + ".";
    for (;;) {
        if (cursor_row() > 19)
            force_banner_with_names();
        list_head("forcible", "terminate list with -1");
        list_end end = read_force_list("forcible", 21, lists.forcible, [&](uint16_t e) {
            return find_event(alphabet, e) ? std::string() : forcible_outside;
        });
        if (end == list_end::cancelled)
            return true;
        if (end == list_end::done)
            break;
    }

    const std::string preemptible_outside =
        "Illegal entry!  Preemptible events must be contained in " + des1_name + ".";
    for (;;) {
        newline_if_room();
        newline_if_room();
        if (cursor_row() > 19)
            force_banner_with_names();
        list_head("preemptible", "terminate list with -1");
        list_end end = read_force_list("preemptible", 19, lists.preemptible, [&](uint16_t e) {
            if (find_event(lists.forcible, e))
                return std::string(
                    "Illegal entry!  Lists of forcible and preemptible events must be disjoint.");
            return find_event(alphabet, e) ? std::string() : preemptible_outside;
        });
        if (end == list_end::cancelled)
            return true;
        if (end == list_end::done)
            break;
    }
    return ask_timeout(alphabet, lists);
}

static void force_dialog(procedure_filing& filing, des& result, force_lists& lists)
{
    show_banner("FORCE", "DES2 = FORCE (DES1, [FORCIBLE], [PREEMPTIBLE], TIMEOUT)");
    if (ask_input_des_name(filing, "Enter name of DES1 ......... ", des1_name))
        return;
    if (ask_result_des_name(filing, "Enter name of DES2 ......... ", des2_name))
        return;

    des des1;
    event_set alphabet;
    if (!read_des1_guarded(des1, [&](const des& d) { collect_event_set(d, alphabet); })) {
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des1_name + ".DES"));
        }
        return;
    }
    if (read_force_lists(alphabet, lists)) {
        cancel_flag = 1;
        return;
    }
    free_des(des1);

    newline_if_room();
    int code = run_timed_child(
        filing, [&] { return prm_write_force(lists.forcible, lists.preemptible, lists.timeout); },
        "Processing:  Please wait... ");
    take_child_result(code, des2_name, result);
}

static void force_log_entry(procedure_filing& filing, const des& result, const force_lists& lists)
{
    write_log_entry(filing, log_way::direct, FORCE_LOG_INDENT, nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Force(%s", des2_name.c_str(), des1_name.c_str());
        std::fputs(",Forcible [", f);
        log_event_list(f, lists.forcible);
        std::fputs("],Preemptible [", f);
        log_event_list(f, lists.preemptible);
        std::fputs("],Timeout [", f);
        print_event(f, lists.timeout);
        std::fprintf(f, "])  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
    });
}

void force_procedure(procedure_filing& filing)
{
    force_lists lists;
    lists.timeout = PLACEHOLDER_EVENT;
    run_procedure(
        filing,
        [&](procedure_filing& handed, des& result) { force_dialog(handed, result, lists); },
        [&](procedure_filing& handed, const des& result) {
            force_log_entry(handed, result, lists);
        });
}
