// Ehsync and Ehmeet: the synchronous product or the meet of 2 to 30 DES
// computed in this process, with the tuple of component states behind every
// result state shown on the screen, written to <result>.TXT and put into the
// log entry; Ehsync also reports the events that the composition blocks.
#include <cinttypes>
#include <cstdio>

#include "des/des_file.h"
#include "des/dev_cores.h"
#include "devtools/compositions.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

struct k_way_run {
    composition_kind kind;
    int k = 0;
    event_set blocked;  // Ehsync only
    correspondence_table table;
};

void show_k_way_banner(const k_way_run& run)
{
    if (run.kind == composition_kind::sync)
        show_banner_sync();
    else
        show_banner_meet();
}

// The result may not replace one of its inputs.
std::string refuse_component_name(const k_way_run& run, const std::string& name)
{
    for (int i = 1; i <= run.k; ++i)
        if (name == dev_name_slots[static_cast<size_t>(i)])
            return "Filename " + name + " is the name of a component!";
    return "";
}

// The table's rows into a report file.
void write_correspondence(FILE* f, const correspondence_table& table)
{
    for (int64_t i = 0; i < table.rows; ++i) {
        std::fprintf(f, "%" PRId64 ": ", i);
        for (int64_t j = 0; j < table.width; ++j)
            std::fprintf(f, "<%" PRId64 "> %" PRId64 "    ", j, correspondence_cell(table, i, j));
        std::fputc('\n', f);
    }
}

// <result>.DES and the whole table as <result>.TXT, put in place together;
// false, with the file that could not be written reported, when neither is.
bool file_result_and_report(procedure_filing& filing, const des& result,
                            const correspondence_table& table)
{
    // The result and its report are filed together: the filing begins here.
    filing.begin_result();
    replacement_group files;
    if (add_des_file(files, dev_des3_name, result, 0)) {
        if (FILE* f = files.add(make_user_path(dev_des3_name, ".TXT")))
            write_correspondence(f, table);
        if (files.commit()) {
            des_files_filed();
            return true;
        }
    }
    if (out_of_memory_flag)
        dev_cancel_flag = 1;
    else
        dev_report_write_error(filing, files.failed_path);
    return false;
}

void k_way_dialog(procedure_filing& filing, k_way_run& run, des& result)
{
    const bool sync = run.kind == composition_kind::sync;
    show_k_way_banner(run);
    console_puts(sync ? "Enter value of k ....... (between 2 and 30) "
                      : "Enter value of k ...... (between 2 and 30) ");
    if (dev_read_number(2, MAX_COMPONENTS, run.k, true))
        return;
    newline_if_room();

    event_set events;  // every event of every component
    std::vector<std::string> components;
    for (int i = 1; i <= run.k; ++i) {
        char prompt[40];
        std::snprintf(prompt, sizeof prompt, "Enter name of DES%d ........ ", i);
        if (cursor_row() > 19) {
            show_k_way_banner(run);
            show_esc_hint();
        }
        std::string& slot = dev_name_slots[static_cast<size_t>(i)];
        if (dev_ask_input_name_in_place(filing, prompt, slot))
            return;
        // Read at once: Ehsync gathers the events, and an input that cannot
        // be read ends the dialog before anything is written.
        des d;
        if (!dev_read_back(slot, d))
            return;
        if (sync)
            collect_event_set(d, events);
        components.push_back(slot);
    }
    if (cursor_row() > 19) {
        show_k_way_banner(run);
        show_esc_hint();
    }
    if (dev_ask_output_name(filing,
            "Enter name of DES ......... ", dev_des3_name,
            [&](const std::string& name) { return refuse_component_name(run, name); },
            result_report::text))
        return;

    if (!dev_show_processing())
        return;
    note_run_start_time();
    dev_name_slots[0] = dev_name_slots[1];
    const composition_outcome outcome =
        compose_components(run.kind, components, events, result, run.table);
    note_run_end_time();
    if (dev_composition_failed(filing, outcome))
        return;
    // The DES and its report are filed together, each written whole, or
    // neither is (the old files stay) and nothing is logged.
    if (!file_result_and_report(filing, result, run.table))
        return;
    if (!sync)
        return;

    collect_blocked_events(events, result, run.blocked);
    move_cursor(0, 20);
    clear_to_eol();
    move_cursor(0, 21);
    console_printf("Events blocked in %s: ", dev_des3_name.c_str());
    if (run.blocked.empty()) {
        console_puts("None.\n");
    } else if (run.blocked.size() <= 7) {
        console_puts("[");
        for (size_t i = 0; i < run.blocked.size(); ++i)
            console_printf(i ? ",%3d" : "%3d", run.blocked[i]);
        console_puts("]");
    } else {
        console_puts("See MAKEIT.TXT file.\n");
    }
}

// The rows on the screen, as many as fit above row 21.
void show_correspondence(const correspondence_table& table)
{
    for (int64_t i = 0; i < table.rows && cursor_row() <= 20; ++i) {
        console_printf("%" PRId64 ": ", i);
        for (int64_t j = 0; j < table.width; ++j) {
            if (cursor_col() > 55) {
                newline_if_room();
                if (cursor_row() > 20)
                    return;
            }
            console_printf("<%" PRId64 "> %" PRId64 "    ", j, correspondence_cell(table, i, j));
        }
        newline_if_room();
    }
}

void k_way_log_entry(procedure_filing& filing, const k_way_run& run, const des& result)
{
    const bool sync = run.kind == composition_kind::sync;
    write_log_entry(filing, log_way::staged, log_indent(dev_des3_name), nullptr, [&](FILE* f) {
        std::fprintf(f, sync ? "%s = Sync(" : "%s = Meet(", dev_des3_name.c_str());
        for (int i = 1; i <= run.k; ++i)
            std::fprintf(f, i < run.k ? "%s," : "%s", dev_name_slots[static_cast<size_t>(i)].c_str());
        std::fputs(";[", f);
        for (int64_t i = 0; i < run.table.rows; ++i) {
            std::fprintf(f, i ? ",[%" PRId64 ": " : "[%" PRId64 ": ", i);
            for (int64_t j = 0; j < run.table.width; ++j)
                std::fprintf(f, j ? ",<%" PRId64 "> %" PRId64 : "<%" PRId64 "> %" PRId64, j,
                             correspondence_cell(run.table, i, j));
            std::fputc(']', f);
        }
        std::fprintf(f, "])  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        if (!sync)
            return;
        std::fputs("  Blocked_events = ", f);
        if (run.blocked.empty()) {
            std::fputs("None  ", f);
        } else {
            std::fputc('[', f);
            for (size_t i = 0; i < run.blocked.size(); ++i)
                std::fprintf(f, i ? ",%d" : "%d", run.blocked[i]);
            std::fputs("]  ", f);
        }
    });
}

// The screen report, <result>.TXT and the log entry of a finished run.
void k_way_report(procedure_filing& filing, const k_way_run& run, const des& result)
{
    const bool sync = run.kind == composition_kind::sync;
    if (cursor_row() > 5) {
        if (sync) {
            show_banner_sync();
        } else {
            clear_screen();
            console_puts("EHMEET");
            newline_if_room();
            newline_if_room();
            console_puts("DES3 = EHMEET (DES1, DES2)");
            newline_if_room();
        }
        show_esc_hint();
    }
    newline_if_room();
    console_puts(sync ? "DESs synchronize at the following corresponding states:"
                      : "DESs meet at the following corresponding states:");
    newline_if_room();
    show_correspondence(run.table);
    newline_if_room();
    // Filed with the DES before this report.
    console_printf("All detailed relations are reported in %s.TXT.", dev_des3_name.c_str());
    k_way_log_entry(filing, run, result);
}

void k_way_procedure(procedure_filing& filing, composition_kind kind)
{
    k_way_run run;
    run.kind = kind;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { k_way_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) { k_way_report(f, run, result); });
}

}  // namespace

void ehsync_procedure(procedure_filing& filing)
{
    k_way_procedure(filing, composition_kind::sync);
}

void ehmeet_procedure(procedure_filing& filing)
{
    k_way_procedure(filing, composition_kind::meet);
}
