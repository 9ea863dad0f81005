// Allevents: DES2 = ALLEVENTS (DES1/DAT1/[EVENTLIST]), built in a child; a
// one-state marked DES carrying as selfloops every event of a DES, every
// event tabled in a control-data file, or the events the user types.
#include "base/files.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

enum allevents_mode { ALLEVENTS_DES = 1, ALLEVENTS_DAT = 2, ALLEVENTS_LIST = 3 };

static const char ALLEVENTS_TITLE[] = "ALLEVENTS";
static const char ALLEVENTS_SIGNATURE[] = "DES2 = ALLEVENTS (DES1/DAT1/[EVENTLIST])";

enum class source_answer { found, not_found, cancelled };

// The DES1 or DAT1 name into des1_name; a missing file is reported.
static source_answer ask_source_name(const char* prompt, const char* ext)
{
    // Cleared before each read, so a name that was refused or missing on an earlier pass does not
    // carry over.
    des1_name.clear();
    // Near the foot of the screen the prompt starts again on a cleared screen.
    if (cursor_row() > 22) {
        clear_screen();
        newline_if_room();
    }
    console_puts(prompt);
    show_esc_hint();
    int key = read_name(des1_name, MAX_NAME_LENGTH);
    newline_if_room();
    if (key == KEY_ESC)
        return source_answer::cancelled;
    source_answer answer = source_answer::found;
    // A refused work name counts as not found, so the source question is asked again; no directory
    // message is printed for it here.
    if (refused_work_name(des1_name)) {
        answer = source_answer::not_found;
    } else if (!file_exists(make_user_path(des1_name, ext))) {
        msg_not_in_directory(des1_name);
        newline_if_room();
        answer = source_answer::not_found;
    }
    newline_if_room();
    return answer;
}

// The source question until a source is settled; true when cancelled.
static bool ask_source(int& mode, event_set& events)
{
    // Repeats only while a named file is refused or missing; a typed list, a found file or Esc
    // ends it.
    for (;;) {
        if (cursor_row() > 20) {
            show_banner(ALLEVENTS_TITLE, ALLEVENTS_SIGNATURE);
            show_esc_hint();
        }
        console_puts("DES1/DAT1/EVENTLIST?  (*d/a/e) ... ");
        int key = 0;
        if (read_answer_or_cancel(key, false))
            return true;
        newline_if_room();
        newline_if_room();
        if (key == 'e' || key == 'E') {
            mode = ALLEVENTS_LIST;
            if (read_event_list("Enter desired event list; terminate list with -1.",
                                "Enter desired event list; terminate list with -1.", "",
                                events))
                return true;
            newline_if_room();
            newline_if_room();
            return false;
        }
        source_answer answer;
        // Any key but a or e, Enter included, selects DES1, the starred default.
        if (key == 'a' || key == 'A') {
            mode = ALLEVENTS_DAT;
            answer = ask_source_name("Enter name of DAT1 (Condat) file to be searched .....  ",
                                     ".DAT");
        } else {
            mode = ALLEVENTS_DES;
            answer = ask_source_name("Enter name of DES1 to be searched .....  ", ".DES");
        }
        // Esc at the name prompt sets cancel_flag here before the dialog returns.
        if (answer == source_answer::cancelled) {
            cancel_flag = 1;
            return true;
        }
        if (answer == source_answer::found) {
            // A found file clears cancel_flag, so an earlier state of the flag does not cancel the
            // run.
            cancel_flag = 0;
            return false;
        }
    }
}

static void allevents_dialog(procedure_filing& filing, des& result, int& mode, event_set& events)
{
    show_banner(ALLEVENTS_TITLE, ALLEVENTS_SIGNATURE);
    show_esc_hint();
    newline_if_room();
    console_puts("Select DES1 (to report all events occurring in existing DES1),");
    newline_if_room();
    console_puts("or DAT1 (to report all events tabled in existing Condat file DAT1),");
    newline_if_room();
    console_puts("or EVENTLIST (to report all events entered by user):");
    newline_if_room();
    newline_if_room();
    cancel_flag = 0;
    if (ask_source(mode, events))
        return;
    if (cursor_row() > 18) {
        show_banner(ALLEVENTS_TITLE, ALLEVENTS_SIGNATURE);
        show_esc_hint();
    }
    newline_if_room();
    if (ask_result_des_name(filing, "Enter name of target DES2 (single state, marked,\r\n"
                            "   with desired events attached as selfloops) ......  ",
                            des2_name))
        return;
    // A typed list leaves des1_name as the last dialog left it; the child
    // does not read that line in mode 3.
    int code = run_timed_child(filing, [&] { return prm_write_allevents(mode, events); });
    // The child's exit code decides whether the DES2 it wrote becomes the result.
    take_child_result(code, des2_name, result);
}

static void allevents_log_entry(procedure_filing& filing, const des& result, int mode,
                                const event_set& events)
{
    // A typed list is logged staged with its events; a file source is logged directly, by name and
    // extension (for example "X = Allevents(PLANT.DAT)").
    const log_way way = mode == ALLEVENTS_LIST ? log_way::staged : log_way::direct;
    write_log_entry(filing, way, log_indent(des2_name), &result, [&](FILE* f) {
        if (mode == ALLEVENTS_LIST) {
            std::fprintf(f, "%s = Allevents([", des2_name.c_str());
            log_event_list(f, events);
            std::fputs("])", f);
        } else {
            std::fprintf(f, "%s = Allevents(%s.%s)", des2_name.c_str(), des1_name.c_str(),
                         mode == ALLEVENTS_DAT ? "DAT" : "DES");
        }
    });
}

void allevents_procedure(procedure_filing& filing)
{
    int mode = ALLEVENTS_DES;
    event_set events;
    run_procedure(
        filing,
        [&](procedure_filing& handed, des& result) {
            allevents_dialog(handed, result, mode, events);
        },
        [&](procedure_filing& handed, const des& result) {
            allevents_log_entry(handed, result, mode, events);
        });
}
