// Localize: (LOC1, ..., LOCk) = LOCALIZE (PLANT, (PLANT1, ..., PLANTk), SUPER).
// Dialog and driver in one: a child-run Sync tells whether PLANT is the
// product of its components, the local controllers are computed in this
// process, the ControlEqu check optionally confirms them, and one staged log
// entry is written per controller as soon as they are made (and one for the
// check once it has run).
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "reduction/localize.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/core_screens.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/settings.h"

namespace {

// The Sync result of the product check, in the user directory.
const char PRODUCT_CHECK_NAME[] = "$$$$$$$$$$";

// How the dialog ends: straight back to the menu (Esc, or the product
// question declined), or through the closing steps (outcome flags, log, the
// wait for Enter).
enum class localize_end { to_menu, closing };

std::span<const std::string> components(int k)
{
    return {des_name_slots.data(), static_cast<size_t>(k)};
}

std::span<const std::string> controllers(int k)
{
    return {loc_name_slots.data(), static_cast<size_t>(k)};
}

// "(LOC1, LOC2, ..., LOCk) = LOCALIZE(...)" for k above 3, else every name.
// `locs` null: the generic controller names LOC1, LOC2, ... are shown.
void print_formula(int k, const std::array<std::string, MAX_NAME_SLOTS>* locs)
{
    auto loc = [&](int i) {
        return locs ? (*locs)[static_cast<size_t>(i)] : "LOC" + std::to_string(i + 1);
    };
    auto plant = [&](int i) { return des_name_slots[static_cast<size_t>(i)]; };
    if (k > 3) {
        console_printf("(%s, %s, ..., %s) = LOCALIZE(%s, (%s, %s, ..., %s), %s)", loc(0).c_str(),
                       loc(1).c_str(), loc(k - 1).c_str(), des1_name.c_str(), plant(0).c_str(),
                       plant(1).c_str(), plant(k - 1).c_str(), des2_name.c_str());
        return;
    }
    console_puts("(");
    for (int i = 0; i < k; ++i) {
        if (i > 0)
            console_puts(", ");
        console_puts(loc(i));
    }
    console_printf(") = LOCALIZE (%s, (", des1_name.c_str());
    for (int i = 0; i < k; ++i) {
        if (i > 0)
            console_puts(", ");
        console_puts(plant(i));
    }
    console_printf("), %s)", des2_name.c_str());
}

void banner_with_formula(int k, const std::array<std::string, MAX_NAME_SLOTS>* locs)
{
    clear_screen();
    console_puts("LOCALIZE");
    newline_if_room();
    newline_if_room();
    print_formula(k, locs);
    newline_if_room();
    newline_if_room();
}

void localize_banner()
{
    show_banner("LOCALIZE", "(LOC1, LOC2, ...) = LOCALIZE (PLANT, (PLANT1, PLANT2, ...), SUPER)");
}

void localize_banner_plants(int k)
{
    banner_with_formula(k, nullptr);
}

void localize_banner_names(int k)
{
    banner_with_formula(k, &loc_name_slots);
}

void clear_rows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
}

// "Processing:  Please wait... " on the status row, the cursor left where it was.
void show_processing()
{
    const int col = cursor_col(), row = cursor_row();
    clear_rows(MESSAGE_ROW, STATUS_ROW);
    move_cursor(0, STATUS_ROW);
    console_puts("Processing:  Please wait... ");
    move_cursor(col, row);
    console_refresh();
}

// The product check deletes and rewrites its work DES (PRODUCT_CHECK_NAME),
// so an input of that name, or of any work file's, would be lost.
std::string refuse_work_name(const std::string& name)
{
    if (name == PRODUCT_CHECK_NAME)
        return "Name " + name + " is reserved for work files; please choose another.";
    return reserved_work_name(name);
}

// A controller may not replace an input of the run, nor another controller.
std::string refuse_controller_name(const std::string& name, int k, int j)
{
    if (name == des1_name)
        return "Filename " + name + " is the name of PLANT!";
    if (name == des2_name)
        return "Filename " + name + " is the name of SUPER!";
    for (int i = 0; i < k; ++i)
        if (name == des_name_slots[static_cast<size_t>(i)])
            return "Filename " + name + " is the name of PLANT" + std::to_string(i + 1) + "!";
    for (int i = 0; i + 1 < j; ++i)
        if (name == loc_name_slots[static_cast<size_t>(i)])
            return "Filename " + name + " is the name of LOC" + std::to_string(i + 1) + "!";
    return {};
}

bool read_named(const std::string& name, des& d)
{
    int64_t init = 0;
    return read_des_file(name, d, init) == 1;
}

// A step that failed: cancel_flag set and, unless it ran out of memory, the
// cause named for the close.
void fail_step(const std::string& cause)
{
    if (out_of_memory_flag)
        return;
    cancel_flag = 1;
    set_procedure_failure(cause);
}

// After a computation that failed without saying why: the first input that
// cannot be read (PLANT, the components, SUPER), else the files it writes.
void fail_computation(int k)
{
    std::vector<std::string> inputs{des1_name};
    for (const std::string& name : components(k))
        inputs.push_back(name);
    inputs.push_back(des2_name);
    for (const std::string& name : inputs) {
        des d;
        if (!read_named(name, d))
            return fail_step(file_unreadable_text(name + ".DES"));
    }
    fail_step(FAILURE_RESULT_UNWRITABLE);
}

// Removes the product-check DES however the check ends.
struct product_check_file {
    std::string path = make_user_path(std::string(PRODUCT_CHECK_NAME), ".DES");
    ~product_check_file() { std::remove(path.c_str()); }
};

// Is PLANT the synchronous product of the k components, up to minimisation
// and isomorphism? The Sync result is deleted before the child runs, so only
// this run's product can decide; a failed Sync or an unreadable file sets
// the outcome flags and gives false with `ran` false.
bool product_check(int k, bool& ran)
{
    ran = false;
    // The work DES and the child's files are the user directory's: the check
    // runs under its lock, given back once the work DES is gone again (the
    // questions that follow hold up no other instance).
    directory_lock_scope lock;
    if (!lock.held()) {
        cancel_flag = 1;  // given up, or the cause is named
        return false;
    }
    product_check_file work;
    std::remove(work.path.c_str());
    if (file_exists(work.path)) {
        fail_step(FAILURE_RESULT_UNWRITABLE);
        return false;
    }
    const int code = prm_write_sync(PRODUCT_CHECK_NAME, k);
    if (child_run_failed(code))
        return false;
    des plant, product;
    if (!read_named(des1_name, plant)) {
        fail_step(file_unreadable_text(des1_name + ".DES"));
        return false;
    }
    if (!read_named(PRODUCT_CHECK_NAME, product)) {
        fail_step(file_unreadable_text(std::string(PRODUCT_CHECK_NAME) + ".DES"));
        return false;
    }
    ran = true;
    if (plant.empty())
        return product.empty();
    if (product.empty())
        return false;
    minimize_des(plant);
    minimize_des(product);
    std::vector<int64_t> map;
    return isomorph_test(plant, product, map);
}

// The controllers' entries, written as soon as the controllers are filed
// and in one piece: the ControlEqu question that may follow is answered
// with the user directory given back, and Esc there leaves the
// controllers, which the log then already names.
void log_controller_entries(procedure_filing& filing, int k)
{
    log_batch entries(filing);
    for (int i = 0; i < k; ++i) {
        const std::string& loc = loc_name_slots[static_cast<size_t>(i)];
        des controller;
        if (!read_named(loc, controller))
            return;
        write_log_entry(filing, log_way::staged, log_indent(loc), &controller, [&](FILE* f) {
            std::fprintf(f, "%s = Localize(%s,%s,%s)", loc.c_str(), des1_name.c_str(),
                         des_name_slots[static_cast<size_t>(i)].c_str(), des2_name.c_str());
        });
    }
    entries.append();
}

void log_control_equ_entry(procedure_filing& filing, int k, uint8_t verdict)
{
    const std::string truth = verdict ? "true" : "false";
    write_log_entry(filing, log_way::staged, log_indent(truth), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = ControlEqu(%s,(", truth.c_str(), des1_name.c_str());
        for (int i = 0; i < k; ++i)
            std::fprintf(f, i ? ",%s" : "%s", loc_name_slots[static_cast<size_t>(i)].c_str());
        std::fprintf(f, "), %s)", des2_name.c_str());
    });
}

// The controllers' progress lines, drawn as core messages are (a line feed
// where the screen has room); before each controller the screen is redrawn
// when low.
localize_report localize_screen_report(int k)
{
    localize_report report;
    report.generating = [k](int64_t, const std::string& name) {
        if (cursor_row() > 19) {
            localize_banner_names(k);
            show_processing();
        }
        draw_core_message(-1, "Generating " + name + ".DES...");
    };
    report.reduced = [](const std::string&) { draw_core_message(-1, "\n"); };
    report.generated = [](const std::string& name) { draw_core_message(-1, name + ".DES generated.\n\n"); };
    report.not_generated = [](const std::string& name) {
        draw_core_message(-1, "\n" + name + ".DES cannot be generated: possible error in data entry.\n");
    };
    return report;
}

// Each step of the dialog returns how the dialog ends, or nothing when the
// next step follows.
using step_end = std::optional<localize_end>;

// After an input's label question ended the dialog: back to the menu at Esc,
// through the closing steps when a cause was named.
localize_end settled_end()
{
    return procedure_failure().empty() ? localize_end::to_menu : localize_end::closing;
}

// PLANT, the number of components and each component (read at once, so that
// an unreadable one ends the dialog before anything runs).
step_end ask_plants(procedure_filing& filing, int& k)
{
    localize_banner();
    // A label question about PLANT is asked here, not in the child.
    if (ask_existing_name(filing, "Enter name of PLANT ......... ", ".DES", des1_name,
                          refuse_work_name) ||
        settle_input_labels(des1_name)) {
        cancel_flag = 1;
        return settled_end();
    }
    cancel_flag = 0;

    console_printf("Enter number of independent plant components ... (between 1 and %d) ",
                   MAX_NAME_SLOTS);
    char key = 0;
    k = static_cast<int>(read_int_range(&key, 1, MAX_NAME_SLOTS));
    if (key == KEY_ESC)
        return localize_end::to_menu;
    newline_if_room();

    for (int m = 1; m <= k; ++m) {
        if (cursor_row() >= 20) {
            localize_banner();
            show_esc_hint();
        }
        const std::string prompt = "Enter name of PLANT" + std::to_string(m) + " ........ ";
        std::string& slot = des_name_slots[static_cast<size_t>(m - 1)];
        if (ask_file_name(filing, prompt, ".DES", slot, false, refuse_work_name) ||
            settle_input_labels(slot)) {
            cancel_flag = 1;
            return settled_end();
        }
        des component;
        if (!read_named(slot, component)) {
            fail_step(file_unreadable_text(slot + ".DES"));
            return localize_end::closing;
        }
    }
    return std::nullopt;
}

// The product check; when PLANT is not the product of its components, the
// user decides whether to go on.
step_end check_product(int k, uint8_t& product_ok)
{
    bool ran = false;
    product_ok = product_check(k, ran) ? 1 : 0;
    if (!ran)
        return localize_end::closing;
    if (product_ok == 0) {
        newline_if_room();
        console_puts("Input PLANT is not the synchronous product of input PLANT components,");
        newline_if_room();
        console_puts("  and ControlEqu procedure will be invalid; continue?  (y/*n)");
        int answer = 0;
        if (read_answer_or_cancel(answer, true))
            return localize_end::to_menu;
        newline_if_room();
        if (answer != 'y' && answer != 'Y')
            return localize_end::to_menu;
    }
    return std::nullopt;
}

// SUPER and the names of the k controllers.
step_end ask_super_and_controllers(procedure_filing& filing, int k)
{
    if (cursor_row() >= 20) {
        localize_banner();
        show_esc_hint();
    }
    // SUPER is read in the computation: its label question comes here.
    if (ask_file_name(filing, "Enter name of SUPER ......... ", ".DES", des2_name, false,
                      refuse_work_name) ||
        settle_input_labels(des2_name)) {
        cancel_flag = 1;
        return settled_end();
    }

    if (cursor_row() >= 13) {
        localize_banner_plants(k);
        show_esc_hint();
    }
    for (int j = 1; j <= k; ++j) {
        if (cursor_row() >= 20) {
            localize_banner_plants(k);
            show_esc_hint();
        }
        const std::string prompt = "Enter name of LOC" + std::to_string(j) + " ........ ";
        if (ask_file_name(filing, prompt, ".DES", loc_name_slots[static_cast<size_t>(j - 1)], true,
                          [&](const std::string& name) { return refuse_controller_name(name, k, j); }))
            return localize_end::to_menu;
    }
    return std::nullopt;
}

// The work name of controller v (0-based), for its DES and its DAT: made
// only of the signs of work names, "$#" and v + 1 times "#".
std::string controller_work_name(int v)
{
    return "$#" + std::string(static_cast<size_t>(v) + 1, '#');
}

// The controllers' work files, removed however the run ends (only while
// this instance holds the lock: without it they may be another's).
struct controller_work_files {
    std::vector<std::string> names;
    explicit controller_work_files(int k)
    {
        for (int v = 0; v < k; ++v)
            names.push_back(controller_work_name(v));
    }
    ~controller_work_files()
    {
        if (!directory_lock_held())
            return;
        for (const std::string& name : names) {
            std::remove(make_user_path(name, ".DES").c_str());
            std::remove(make_user_path(name, ".DAT").c_str());
        }
    }
};

// The failure of a file that could not be written, named as the program
// names such a file.
void fail_unwritten(const std::string& path)
{
    fail_step(error_writing_text(path));
}

// Every controller made under its work name put in place, with its DAT when
// the DAT files stay, all together or none; with the clean-up, an earlier
// DAT of a controller goes. False, with the file named, when nothing was
// filed.
bool file_controllers(procedure_filing& filing, int k, int skip_cleanup,
                      const controller_work_files& work)
{
    // The controllers' filing begins as they are put in place.
    filing.begin_result();
    const bool keep_dat = skip_cleanup != 0 || k < 2;
    replacement_group files;
    for (int v = 0; v < k; ++v) {
        const std::string& loc = loc_name_slots[static_cast<size_t>(v)];
        const std::string& name = work.names[static_cast<size_t>(v)];
        files.adopt(make_user_path(name, ".DES"), make_user_path(loc, ".DES"));
        if (keep_dat)
            files.adopt(make_user_path(name, ".DAT"), make_user_path(loc, ".DAT"));
    }
    if (!files.commit()) {
        fail_unwritten(files.failed_path);
        return false;
    }
    // With the clean-up, an earlier DAT of a controller goes (its selfloops
    // are gone), in the filing: an undo puts it back with the controllers.
    if (!keep_dat)
        for (const std::string& loc : controllers(k))
            if (!filing.remove_file(make_user_path(loc, ".DAT"))) {
                fail_unwritten(make_user_path(loc, ".DAT"));
                return false;
            }
    return true;
}

// The clean-up question and the timed computation of the controllers under
// work names, then their filing; every controller file must be there
// afterwards. A controller that the reduction could not make says so in the
// report, a file that could not be written is named; any other failure is
// named too.
step_end generate_controllers(procedure_filing& filing, int k)
{
    newline_if_room();
    console_puts("Execute clean up procedure?  (*y/n)");
    int answer = 0;
    if (read_answer_or_cancel(answer, true))
        return localize_end::to_menu;
    newline_if_room();
    const int skip_cleanup = answer == 'n' || answer == 'N' ? 1 : 0;

    show_processing();
    if (cursor_row() > 12) {
        localize_banner_names(k);
        show_esc_hint();
    }
    note_run_start_time();
    localize_report report = localize_screen_report(k);
    bool told = false;
    report.not_generated = [&told, say = report.not_generated](const std::string& name) {
        told = true;
        if (!procedure_cancelled())  // not written because the user said so: silent
            say(name);
    };
    report.not_written = [&told](const std::string& file) {
        told = true;
        fail_unwritten(user_directory_prefix + file);
    };
    controller_work_files work(k);
    const int rc = localize_run(k, k, des1_name, des2_name, components(k), controllers(k),
                                skip_cleanup, 1, &report, work.names);
    note_run_end_time();
    if (rc != 0) {
        cancel_flag = 1;
        if (procedure_cancelled())
            return localize_end::to_menu;  // the user gave up the directory or a result: as Esc
        if (!told)
            fail_computation(k);
        return localize_end::closing;
    }
    if (!file_controllers(filing, k, skip_cleanup, work))
        return localize_end::closing;
    for (int j = 0; j < k; ++j) {
        const std::string& loc = loc_name_slots[static_cast<size_t>(j)];
        if (!file_exists(make_user_path(loc, ".DES"))) {
            fail_step(file_unreadable_text(loc + ".DES"));
            return localize_end::closing;
        }
    }
    log_controller_entries(filing, k);
    // Controllers rolled back for want of their entries: nothing to check.
    if (filing.phase() == filing_phase::cut)
        return localize_end::closing;
    return std::nullopt;
}

// The ControlEqu check, offered when PLANT is the product of its components.
localize_end confirm_control_equ(int k, uint8_t product_ok, uint8_t& verdict, bool& check_declined)
{
    newline_if_room();
    check_declined = true;
    if (product_ok != 1)
        return localize_end::closing;
    if (cursor_row() > 17)
        localize_banner_names(k);
    newline_if_room();
    // The controllers and their entries are written: the question gives the
    // lock back (the check only reads).
    console_printf("Confirm localization control-equivalent to %s?  (*y/n)", des2_name.c_str());
    int answer = 0;
    if (read_answer_or_cancel(answer, true)) {
        // An entry of the controllers that could not be added is still said.
        return log_entry_lost_unsaid() ? localize_end::closing : localize_end::to_menu;
    }
    newline_if_room();
    newline_if_room();
    check_declined = answer == 'n' || answer == 'N';
    if (!check_declined) {
        // A file the check cannot read gives no verdict: "fails" would be a
        // wrong answer.
        if (!localize_control_equ_check(k, des2_name, components(k), controllers(k), verdict)) {
            fail_step(FAILURE_INPUT_UNREADABLE);
            return localize_end::closing;
        }
        console_puts(verdict ? "Localization succeeds!" : "Localization fails!");
        newline_if_room();
    }
    return localize_end::closing;
}

localize_end localize_dialog(procedure_filing& filing, int& k, uint8_t& product_ok,
                             uint8_t& verdict, bool& check_declined)
{
    step_end end = ask_plants(filing, k);
    if (!end)
        end = check_product(k, product_ok);
    if (!end)
        end = ask_super_and_controllers(filing, k);
    if (!end)
        end = generate_controllers(filing, k);
    return end ? *end : confirm_control_equ(k, product_ok, verdict, check_declined);
}

}  // namespace

void localize_procedure(procedure_filing& filing)
{
    int k = 0;
    uint8_t product_ok = 0, verdict = 0;
    bool check_declined = true;
    cancel_flag = 0;
    // An allocation failure anywhere (the inputs, the product check, the
    // controllers, the check) ends the dialog through the closing steps.
    localize_end end = localize_end::closing;
    run_guarded([&] { end = localize_dialog(filing, k, product_ok, verdict, check_declined); });
    if (end == localize_end::to_menu) {
        cancel_flag = 1;
        return;
    }
    if (!out_of_memory_flag && !cancel_flag && !check_declined && product_ok == 1)
        run_guarded([&] { log_control_equ_entry(filing, k, verdict); });
    if (report_out_of_memory(filing) || report_procedure_failure(filing))
        return;
    press_enter_to_return(filing);
}
