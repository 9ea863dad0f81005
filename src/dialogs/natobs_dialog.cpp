// Natobs: (DES3,DES4) = NATOBS (DES1, DES2/DAT2/[EVENTLIST]), computed in this
// process: the natural observer DES3 of DES1 for an image list seeded from
// the events of DES2, the events tabled in control data DAT2 or a typed list,
// and DES4, one marked state with a selfloop for every event of the final
// image list. It uses the development procedures' name buffers and cancel
// flag and logs the pair as a staged entry.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/sets.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/natobs_dialog.h"
#include "observation/natobs.h"
#include "services/console.h"
#include "services/console_hooks.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

// A quotient still nondeterministic that no further image event mends.
constexpr const char* NATOBS_NO_OBSERVER = "The image list cannot be extended to a natural observer";

enum : int { SEED_DES2 = 1, SEED_DAT2 = 2, SEED_EVENTLIST = 3 };

// What the dialog hands to the entry.
struct natobs_outcome {
    des des3;  // the observer, for the log entry's counts
    des des4;
    event_set null_list;
    event_set seed;
    event_set image;
    std::vector<int64_t> class_map;
    int kind = SEED_DES2;
};

const std::string& des1() { return dev_name_slots[0]; }

void natobs_title(const std::string& formula)
{
    console_puts("NATURAL OBSERVER");
    newline_if_room();
    newline_if_room();
    console_puts(formula);
    newline_if_room();
    newline_if_room();
}

std::string seed_text(int kind)
{
    return kind == SEED_EVENTLIST ? std::string("[EVENTLIST]") : dev_des2_name;
}

void banner_2()
{
    clear_screen();
    natobs_title("(DES3,DES4) = NATOBS (" + des1() + ", DES2/DAT2/[EVENTLIST])");
}

void banner_3(int kind)
{
    clear_screen();
    natobs_title("(DES3,DES4) = NATOBS (" + des1() + ", " + seed_text(kind) + ")");
}

void banner_4(int kind)
{
    clear_screen();
    natobs_title("(" + dev_des3_name + "," + dev_des4_name + ") = NATOBS (" + des1() + ", " +
                 seed_text(kind) + ")");
}

// The name of DES2 or DAT2 at its prompt; false when the file is missing
// (the seed question is then asked again). Esc sets dev_cancel_flag.
bool ask_seed_file(const char* prompt, const char* ext)
{
    dev_des2_name.clear();
    if (cursor_row() > 22) {
        clear_screen();
        newline_if_room();
    }
    console_puts(prompt);
    show_esc_hint();
    const bool esc = read_name(dev_des2_name, MAX_NAME_LENGTH) == KEY_ESC;
    newline_if_room();
    bool found = true;
    if (esc) {
        dev_cancel_flag = 1;
    } else if (refused_work_name(dev_des2_name)) {
        found = false;
    } else if (!file_exists(make_user_path(dev_des2_name, ext))) {
        msg_not_in_directory(dev_des2_name);
        newline_if_room();
        found = false;
    }
    newline_if_room();
    return found;
}

// The typed seed list. Esc sets dev_cancel_flag.
void ask_seed_events(event_set& seed)
{
    static const char* head = "Enter desired event list; terminate list with -1.";
    console_puts(head);
    newline_if_room();
    newline_if_room();
    const uint8_t saved_cancel = cancel_flag;
    if (read_event_cells(seed, [] {
            clear_screen();
            console_puts(head);
        }))
        dev_cancel_flag = 1;
    cancel_flag = saved_cancel;
    newline_if_room();
    newline_if_room();
}

// The seed question, asked again after a seed file that does not exist.
// Returns the seed kind; dev_cancel_flag tells a cancel.
int ask_seed(event_set& seed)
{
    for (;;) {
        if (cursor_row() > 20) {
            banner_2();
            show_esc_hint();
        }
        console_puts("DES2/DAT2/EVENTLIST?  (*d/a/e) ... ");
        const int key = read_key();
        if (key == KEY_ESC) {
            dev_cancel_flag = 1;
            return SEED_DES2;
        }
        if (key != KEY_ENTER)
            console_printf("%c", key);
        newline_if_room();
        newline_if_room();
        if (key == 'e' || key == 'E') {
            ask_seed_events(seed);
            return SEED_EVENTLIST;
        }
        const bool dat = key == 'a' || key == 'A';
        const bool found =
            dat ? ask_seed_file("Enter name of DAT2 (Condat) file to be searched .....  ", ".DAT")
                : ask_seed_file("Enter name of DES2 to be searched .....  ", ".DES");
        if (dev_cancel_flag)
            return SEED_DES2;
        if (found)
            return dat ? SEED_DAT2 : SEED_DES2;
    }
}

// The results may not replace the run's inputs, nor DES4 replace DES3: the
// two are filed together once the computation has ended.
std::string refuse_result(const std::string& name, int kind, bool des4)
{
    if (name == des1())
        return "Filename " + name + " is the name of DES1!";
    if (kind != SEED_EVENTLIST && name == dev_des2_name)
        return "Filename " + name + (kind == SEED_DAT2 ? " is the name of DAT2!"
                                                        : " is the name of DES2!");
    if (des4 && name == dev_des3_name)
        return "Filename " + name + " is the name of DES3!";
    return {};
}

bool read_input(const std::string& name, des& d, int64_t init)
{
    if (read_des_file(name, d, init) == 1)
        return true;
    if (!out_of_memory_flag)
        dev_fail(file_unreadable_text(name + (init == -1 ? ".DAT" : ".DES")));
    return false;
}

void natobs_dialog(procedure_filing& filing, natobs_outcome& out)
{
    clear_screen();
    natobs_title("(DES3,DES4) = NATOBS (DES1, DES2/DAT2/[EVENTLIST])");
    if (dev_ask_input_name_in_place(filing, "Enter name of DES1 to be projected by\r\n"
                                    "  natural observer ............................... ",
                                    dev_name_slots[0]))
        return;
    newline_if_room();
    console_puts("Select DES2 (to seed all events occurring in existing DES2)");
    newline_if_room();
    console_puts("or DAT2 (to seed all events tabled in existing Condat file DAT2)");
    newline_if_room();
    console_puts("or EVENTLIST (to seed list of events entered by user):");
    newline_if_room();
    newline_if_room();

    out.kind = ask_seed(out.seed);
    if (dev_cancel_flag)
        return;
    const int kind = out.kind;

    if (cursor_row() > 18) {
        banner_3(kind);
        show_esc_hint();
    }
    newline_if_room();
    if (dev_ask_output_name(filing, "Enter name of DES3 for projection of DES1 ........ ",
                            dev_des3_name,
                            [&](const std::string& n) { return refuse_result(n, kind, false); }))
        return;
    if (dev_ask_output_name(filing, "Enter name of DES4 representing natural\r\n"
                            "  observer's Image event list .................... ",
                            dev_des4_name,
                            [&](const std::string& n) { return refuse_result(n, kind, true); }))
        return;

    des input;
    if (!read_input(des1(), input, 0))
        return;
    if (kind != SEED_EVENTLIST) {
        des seed_file;
        if (!read_input(dev_des2_name, seed_file, kind == SEED_DAT2 ? -1 : 0))
            return;
        collect_event_set(seed_file, out.seed);
    }
    add_events_not_in_list(out.null_list, input, out.seed);
    if (out_of_memory_flag) {
        dev_cancel_flag = 1;
        return;
    }
    // The computation changes the lists it is given; the seed is kept as
    // typed for the log entry.
    event_set seed_copy = out.seed;
    event_set null_copy = out.null_list;
    free_des(input);

    if (cursor_row() >= 21) {
        banner_4(kind);
        show_esc_hint();
    }
    const int col = cursor_col(), row = cursor_row();
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("Processing: Please wait...");
    move_cursor(col, row);
    console_refresh();
    note_run_start_time();
    int result;
    {
        console_hooks_scope screen;
        const natobs_screen_names names{dev_des3_name, dev_des4_name, des1(), dev_des2_name, kind};
        result = natobs_compute(out.des3, des1(), null_copy, seed_copy, out.image,
                                out.class_map, 1, natobs_screen_report(names));
    }
    note_run_end_time();
    if (result == NATOBS_INPUT_UNREADABLE) {
        dev_fail(file_unreadable_text(des1() + ".DES"));
        return;
    }
    if (result != NATOBS_OK) {
        dev_fail(NATOBS_NO_OBSERVER);
        return;
    }

    out.des4 = alloc_state_array(1);
    out.des4[0].flags |= STATE_MARKED;
    for (uint16_t e : out.image)
        insert_transition_sorted(out.des4[0].transitions, e, 0);
    if (out_of_memory_flag)
        return;
    // DES3 and DES4 are filed together, each written whole, or neither is
    // (the old files stay), and nothing is logged then.
    // Their filing begins as they are written.
    filing.begin_result();
    replacement_group files;
    if (add_des_file(files, dev_des3_name, out.des3, 0) &&
        add_des_file(files, dev_des4_name, out.des4, 0) && files.commit()) {
        des_files_filed();
        return;
    }
    if (!out_of_memory_flag)
        dev_report_write_error(filing, files.failed_path);
    else
        dev_cancel_flag = 1;
}

void natobs_log_entry(procedure_filing& filing, const des& des4, const des& des3, int kind,
                      const event_set& seed)
{
    const int indent = static_cast<int>(dev_des3_name.size() + dev_des4_name.size()) + 6;
    write_log_entry(filing, log_way::staged, indent, nullptr, [&](FILE* f) {
        std::fprintf(f, "(%s,%s) = Natobs(%s,", dev_des3_name.c_str(), dev_des4_name.c_str(),
                     des1().c_str());
        if (kind == SEED_DES2) {
            std::fprintf(f, "%s.DES", dev_des2_name.c_str());
        } else if (kind == SEED_DAT2) {
            std::fprintf(f, "%s.DAT", dev_des2_name.c_str());
        } else {
            std::fputs("[", f);
            for (size_t i = 0; i < seed.size(); ++i) {
                if (i > 0)
                    std::fputs(",", f);
                if (seed[i] >= LABEL_EVENT_BASE)
                    std::fputs(event_text(seed[i]).c_str(), f);
                else
                    std::fprintf(f, "%d", seed[i]);
            }
            std::fputs("]", f);
        }
        std::fprintf(f, ")  ((%ld,%ld);(%ld,%ld))", static_cast<long>(des3.size()),
                     static_cast<long>(count_transitions(des3)), static_cast<long>(des4.size()),
                     static_cast<long>(count_transitions(des4)));
    });
}

}  // namespace

// The computation's report. Line breaks here stop above the status row and
// leave the column at 0; text goes at the cursor.
static void report_line_break()
{
    const int row = cursor_row();
    if (row < 23)
        move_cursor(0, row + 1);
}

static void natobs_report_banner(const natobs_screen_names& names)
{
    console_puts("NATURAL OBSERVER");
    report_line_break();
    report_line_break();
    const int type = names.banner_type;
    if (type == 1 || type == 2)
        console_puts("(" + names.output + "," + names.image_des + ") = NATOBS (" + names.input + ", " +
                     names.second + ")");
    else if (type == 3)
        console_puts("(" + names.output + "," + names.image_des + ") = NATOBS (" + names.input +
                     ", [EVENTLIST])");
    report_line_break();
    report_line_break();
}

void print_image_list(const event_set& events)
{
    report_line_break();
    int row = cursor_row();
    int col = 5;
    for (uint16_t e : events) {
        if (col > 75) {
            row = std::min(row + 1, 24);
            col = 5;
        }
        if (row > 20) {
            // The list goes on at the top of a fresh screen: written on at
            // the bottom rows it would overwrite itself.
            clear_screen();
            console_puts("Extended event label list is:");
            report_line_break();
            report_line_break();
            row = cursor_row();
            col = 5;
        }
        move_cursor(col, row);
        console_puts(std::to_string(e));
        col += 7;
    }
}

// One image list under its heading; low on the screen, a fresh screen with
// the banner first (and, for the observer's list, a line more).
static void show_image(const natobs_screen_names& names, const char* heading,
                       const event_set& image, bool gap_after_banner)
{
    if (cursor_row() > 16) {
        clear_screen();
        natobs_report_banner(names);
        if (gap_after_banner)
            report_line_break();
    }
    console_puts(heading);
    report_line_break();
    print_image_list(image);
    report_line_break();
    report_line_break();
}

natobs_report natobs_screen_report(const natobs_screen_names& names)
{
    natobs_report report;
    report.seed_image = [names](const event_set& image) {
        show_image(names, "DES2 (Seed) image: ", image, false);
    };
    report.observer_image = [names](const event_set& image) {
        show_image(names, "DES4 (Natural observer) image: ", image, true);
    };
    return report;
}

void natobs_procedure(procedure_filing& filing)
{
    natobs_outcome out;
    run_dev_procedure(
        filing, [&](procedure_filing&, des&) { natobs_dialog(filing, out); },
        [&](procedure_filing&, const des&) {
            natobs_log_entry(filing, out.des4, out.des3, out.kind, out.seed);
        },
        false);
    free_des(out.des3);
    free_des(out.des4);
}
