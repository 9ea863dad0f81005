// The NULL/IMAGE/IMAGE_DES event-list dialog shared by Project, Sup(s)qc,
// (S)Observable, Supnorm, Supscop, Suprobs, Supconrobs, Uncertmod and two
// development dialogs. It reads the form, then the entries; it computes
// nothing and creates no labels.
#include "dialogs/event_list_dialog.h"

#include <vector>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/settings.h"

// Filled at the IMAGE_DES prompt of read_event_list_choice and printed by
// write_event_list_fragment, so it must not change between the dialog and the log entry.
std::string image_des_name;

namespace {

// Which name buffers a header prints: 1 = des1_name, 2 = des2_name, 3 = des3_name.
struct purpose_text {
    // Printed alone as the first line of every header.
    const char* title;
    int result;         // 0: no "<result> = " part
    // The operation word of the signature line.
    const char* op;
    int args[2];        // 0 ends the list
    // The words that end the NULL line of the form offer ("list of event labels <erased>").
    const char* erased;
    // The words that end the instruction line once NULL is chosen.
    const char* nulled;
};

// Indexed by the EVENT_LIST_FOR_* values, so the order must stay 0 to 9 as in the enum.
const purpose_text PURPOSES[] = {
    {"PROJECT", 2, "PROJECT", {1, 0}, "erased by projection", "nulled by projection"},
    {"SUPREMAL QUASI-CONGRUENCE", 2, "SUPQC", {1, 0}, "erased", "nulled"},
    {"SUPREMAL STRONG QUASI-CONGRUENCE", 2, "SUPSQC", {1, 0}, "erased", "nulled"},
    {"SUPSCOP", 3, "SUPSCOP", {1, 2}, "erased by supscop", "nulled by supscop"},
    {"SUPNORM", 3, "SUPNORM", {1, 2}, "erased by supnorm", "nulled by supnorm"},
    {"OBSERVABLILITY", 0, "OBS", {1, 2}, "erased", "nulled"},
    {"STRONG OBSERVABLILITY", 0, "SOBS", {1, 2}, "erased", "nulled"},
    {"SUPROBS", 3, "SUPROBS", {1, 2}, "erased", "nulled"},
    {"SUPCONROBS", 3, "SUPCONROBS", {1, 2}, "erased", "nulled"},
    {"UNCERTMOD", 2, "UNCERTMOD", {1, 0}, "erased", "nulled"},
};

const purpose_text& text_of(int purpose)
{
    // An out-of-range purpose silently takes the PROJECT texts.
    if (purpose < 0 || purpose > 9)
        purpose = 0;
    return PURPOSES[purpose];
}

const std::string& name_buffer(int which)
{
    // Any value other than 1 or 2 gives des3_name.
    return which == 1 ? des1_name : which == 2 ? des2_name : des3_name;
}

void show_header(int purpose, const char* word)
{
    const purpose_text& t = text_of(purpose);
    // With des1_name "A", des2_name "B", des3_name "C", purpose 4 and word "NULL", the signature
    // is "C = SUPNORM (A, B, NULL)"; purpose 5 has no result, so it gives "OBS (A, B, NULL)".
    std::string signature;
    if (t.result)
        signature = name_buffer(t.result) + " = ";
    signature += t.op;
    signature += " (";
    // A 0 in args is skipped, so a one-argument purpose yields "(A, <word>)".
    for (int a : t.args)
        if (a)
            signature += name_buffer(a) + ", ";
    signature += word;
    signature += ")";
    clear_screen();
    console_puts(t.title);
    newline_if_room();
    newline_if_room();
    console_puts(signature);
    newline_if_room();
    newline_if_room();
}

const char* kind_word(int64_t kind)
{
    // Any kind other than NULL or IMAGE shows IMAGE_DES.
    return kind == EVENT_LIST_NULL ? "NULL" : kind == EVENT_LIST_IMAGE ? "IMAGE" : "IMAGE_DES";
}

void instruction_lines(int purpose, int64_t kind)
{
    // IMAGE and IMAGE_DES both get the "retained" line.
    if (kind == EVENT_LIST_NULL)
        console_printf("Enter list of event labels to be %s;", text_of(purpose).nulled);
    else
        console_puts("Enter list of event labels to be retained;");
    newline_if_room();
    console_puts("terminate list with -1.");
    newline_if_room();
    newline_if_room();
}

// Entries in cells 10 columns apart from column 5, seven to a row, until "-1".
// True when cancelled.
bool read_entries(int purpose, int64_t kind, event_set& list)
{
    // The instructions are printed once here; after that, new_screen repeats them under a banner
    // naming the chosen kind whenever read_list_cells passes row 21.
    instruction_lines(purpose, kind);
    auto new_screen = [&] {
        show_event_list_banner_kind(purpose, kind);
        show_esc_hint();
        instruction_lines(purpose, kind);
    };
    // Cells are 10 columns apart and wrap after column 74. Callers ignore the return and learn of
    // Esc through cancel_flag.
    return read_list_cells(10, 74, new_screen, [&] {
        std::string entry;
        if (read_event_entry(entry) == KEY_ESC) {
            cancel_flag = 1;
            return list_cell::cancelled;
        }
        if (entry == "-1") {
            newline_if_room();
            newline_if_room();
            return list_cell::ended;
        }
        uint16_t event = 0;
        // An unknown entry is not added. The message is shown, the cursor goes back to column 5,
        // and returning again reads the cell once more without moving to the next one.
        if (!lookup_existing_event(entry, event)) {
            newline_if_room();
            newline_if_room();
            console_printf("Event [%s] does not exist; please re-enter and continue the list:",
                           entry.c_str());
            if (kind == EVENT_LIST_NULL) {
                newline_if_room();
                console_puts("terminate list with -1.");
            }
            newline_if_room();
            newline_if_room();
            set_cursor_col(5);
            show_esc_hint();
            return list_cell::again;
        }
        insert_event_sorted(list, event);
        // Label events are recorded so that number_typed_lists, called from run_timed_child, can
        // renumber them before any child runs.
        if (event >= LABEL_EVENT_BASE)
            note_typed_label(list, entry, event);
        return list_cell::taken;
    });
}

}  // namespace

bool lookup_existing_event(const std::string& text, uint16_t& event)
{
    // Only one to four characters, all digits, count as a number. For example, "0123" gives 123
    // and "12345" goes to label lookup. Four digits are at most 9999, so stoi and the uint16_t
    // cast cannot overflow.
    bool digits = !text.empty() && text.size() <= 4;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        event = static_cast<uint16_t>(std::stoi(text));
        return true;
    }
    // The first label in table order whose name matches exactly wins.
    for (const event_label& l : event_label_table)
        if (l.name == text) {
            event = l.number;
            return true;
        }
    return false;
}

void show_event_list_banner(int purpose)
{
    show_header(purpose, "NULL/IMAGE/IMAGE_DES");
}

void show_event_list_banner_kind(int purpose, int64_t kind)
{
    show_header(purpose, kind_word(kind));
}

void show_event_list_forms(const char* erased, bool with_image_des)
{
    console_puts("Enter either");
    newline_if_room();
    newline_if_room();
    console_printf("  NULL (list of event labels %s)", erased);
    newline_if_room();
    newline_if_room();
    console_puts("or");
    newline_if_room();
    newline_if_room();
    console_puts("  IMAGE (event labels retained)");
    newline_if_room();
    newline_if_room();
    if (!with_image_des)
        return;
    console_puts("or");
    newline_if_room();
    newline_if_room();
    console_puts("  IMAGE_DES (single-state, marked, selflooped) DES representing list");
    newline_if_room();
    console_puts("\t   of event labels retained)");
    newline_if_room();
    newline_if_room();
}

bool ask_event_list_form(const std::function<void()>& redraw, int& key)
{
    for (;;) {
        if (cursor_row() > 20)
            redraw();
        console_puts("NULL/IMAGE/IMAGE_DES ? (n/i/d) ");
        key = read_echoed_key(true);
        if (key == KEY_ESC)
            return true;
        newline_if_room();
        newline_if_room();
        if (key == 'N' || key == 'n' || key == 'I' || key == 'i' || key == 'D' || key == 'd')
            return false;
    }
}

void read_event_list_choice(procedure_filing& filing, event_set& image, event_set& null,
                            int64_t& kind, int purpose)
{
    // A fresh header is drawn first when the cursor is past row 12, before the many lines of the
    // form offer.
    if (cursor_row() > 12) {
        show_event_list_banner(purpose);
        show_esc_hint();
    }
    newline_if_room();
    // This dialog always offers IMAGE_DES.
    show_event_list_forms(text_of(purpose).erased, true);
    int key = 0;
    if (ask_event_list_form(
            [&] {
                show_event_list_banner(purpose);
                show_esc_hint();
            },
            key)) {
        cancel_flag = 1;
        return;
    }
    if (key == 'N' || key == 'n') {
        kind = EVENT_LIST_NULL;
        // The return of read_entries is ignored because Esc has already set cancel_flag.
        read_entries(purpose, kind, null);
        return;
    }
    if (key == 'I' || key == 'i') {
        kind = EVENT_LIST_IMAGE;
        read_entries(purpose, kind, image);
        return;
    }
    kind = EVENT_LIST_IMAGE_DES;
    if (ask_file_name(filing, "Enter name of IMAGE_DES  .........  ", ".DES", image_des_name,
                      false, reserved_work_name)) {
        cancel_flag = 1;
        return;
    }
    // Inside run_guarded, an allocation failure sets out_of_memory_flag. An unreadable file leaves
    // image empty while kind stays IMAGE_DES.
    run_guarded([&] {
        des d;
        int64_t init = 0;
        if (read_des_file(image_des_name, d, init) == 1)
            collect_event_set(d, image);
    });
}

void write_event_list_fragment(FILE* f, int64_t kind, const event_set& image,
                               const event_set& null)
{
    // An IMAGE_DES is logged by its name only, not by its events.
    if (kind == EVENT_LIST_IMAGE_DES) {
        std::fputs(image_des_name.c_str(), f);
        return;
    }
    const event_set& list = kind == EVENT_LIST_NULL ? null : image;
    std::fputs(kind == EVENT_LIST_NULL ? "Null[" : "Image[", f);
    log_event_list(f, list);
    std::fputc(']', f);
}

int run_null_list_child(procedure_filing& filing, int64_t kind, const event_set& image,
                        event_set& null, const std::function<int()>& run,
                        const char* processing)
{
    // Completion runs inside the timed call, after run_timed_child has taken the directory lock
    // and renumbered typed labels, so it sees the final label numbers and its time counts as
    // computing time.
    return run_timed_child(
        filing,
        [&]() -> int {
            // When DES1 cannot be read, run is never called.
            if (!complete_null_list(des1_name, kind, image, null)) {
                cancel_flag = 1;
                return RESULT_INPUT_UNREADABLE;
            }
            return run();
        },
        processing);
}

void log_null_list_result(procedure_filing& filing, int code, const char* operation, int64_t kind,
                          const event_set& image, const event_set& null, des& result)
{
    // child_run_failed has already set the flag and any failure text.
    if (child_run_failed(code))
        return;
    if (!read_result_for_log(des3_name, result)) {
        // An allocation failure during the read is reported through out_of_memory_flag, so no
        // second failure text is set.
        if (!out_of_memory_flag) {
            cancel_flag = 1;
            set_procedure_failure(file_unreadable_text(des3_name + ".DES"));
        }
        return;
    }
    write_log_entry(filing, log_way::staged, log_indent(des3_name), &result, [&](FILE* f) {
        // For example, "C = SUPROBS(A,B," followed by the list fragment and ")"; write_log_entry
        // then appends the state and transition counts of result.
        std::fprintf(f, "%s = %s(%s,%s,", des3_name.c_str(), operation, des1_name.c_str(),
                     des2_name.c_str());
        write_event_list_fragment(f, kind, image, null);
        std::fputc(')', f);
    });
}

bool complete_null_list(const std::string& name, int64_t kind, const event_set& image,
                        event_set& null)
{
    des d;
    int64_t init = 0;
    if (read_des_file(name, d, init) != 1)
        return false;
    // A NULL list is passed on as typed. Otherwise, if DES1's transition events are {1,2,3} and
    // image is {2}, then 1 and 3 are added to null.
    if (kind != EVENT_LIST_NULL)
        add_events_not_in_list(null, d, image);
    return true;
}
