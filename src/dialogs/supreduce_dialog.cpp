// Supreduce: DES3 = SUPREDUCE (DES1, DES2, DAT2). Two child runs: the control
// data DAT2 = Condat(DES1, DES2), then the reduction of supervisor DES2 into
// DES3, optionally followed here by the removal of selfloops that control
// nothing. The entry reports the reduced size, the compression ratio and the
// lower-bound estimate, and logs directly to MAKEIT.TXT.
#include <cstdio>
#include <string>
#include <vector>

#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/sets.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "reduction/supreduce.h"
#include "services/console.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "base/oom.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "services/filing.h"

namespace {

// What one run of the dialog found, for the closing step.
struct supreduce_answers {
    long slb = 0;           // the lower-bound estimate (0: none)
    float ratio = 0.0f;     // the compression ratio
    uint8_t use_sync = 0;   // the reduced supervisor works with the plant as a Sync
    uint8_t slb_flag = 1;   // the estimate was asked for
    bool check_entries = false;  // a child run failed for a reason the user can mend
};

// The children write the control data and the reduced supervisor under the
// held-result work name (dialogs/frame.h), as .DAT and .DES; DAT2 and DES3
// themselves are written from memory, together, once the clean-up question
// is answered, so that Esc there or a failed reduction leaves an earlier
// DAT2 and DES3 as they were.
const char* const REDUCTION_WORK_NAME = HELD_RESULT_WORK_NAME;

}  // namespace

static void supreduce_banner()
{
    show_banner("SUPREDUCE", "DES3 = SUPREDUCE (DES1, DES2, DAT2)");
}

static void supreduce_banner_names()
{
    std::string signature = des4_name + " = SUPREDUCE (" + des1_name + ", " + des2_name + ", " +
                            des3_name + ")";
    show_banner("SUPREDUCE", signature.c_str());
}

static void clear_rows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
}

// One yes/no key with the starred default yes: Esc gives -1, n or N 0, any
// other key 1. A key other than Enter is echoed.
static int read_yes_default()
{
    const int key = read_echoed_key();
    if (key == KEY_ESC)
        return -1;
    return key == 'n' || key == 'N' ? 0 : 1;
}

static bool read_named(const std::string& name, des& d, int64_t init)
{
    return read_des_file(name, d, init) == 1;
}

// The events of the transitions of DES1 and DES2 are the same set: the
// reduced supervisor then works with the plant as a synchronous product.
static bool same_event_sets(bool& ok)
{
    des plant, supervisor;
    ok = read_named(des1_name, plant, 0) && read_named(des2_name, supervisor, 0);
    event_set a, b;
    if (ok) {
        collect_event_set(plant, a);
        collect_event_set(supervisor, b);
    }
    free_des(plant);
    free_des(supervisor);
    return ok && a == b;
}

static void supreduce_compute(procedure_filing& filing, supreduce_answers& run);

// Condat into the work DAT, an earlier one removed first (the lock is held
// from mola.prm on, so the removal is this run's).
static int prm_write_condat_fresh(held_result_file& control_work)
{
    if (!before_file_write(control_work.path))
        return RESULT_CANCELLED;
    std::remove(control_work.path.c_str());
    return prm_write_condat(REDUCTION_WORK_NAME);
}

// The prompts, then the two child runs. Ends with cancel_flag or
// out_of_memory_flag set, run.check_entries set, or DES3 written.
static void supreduce_dialog(procedure_filing& filing, supreduce_answers& run)
{
    supreduce_banner();
    if (ask_input_des_name(filing, "Enter name of plant generator DES1 ..........  ", des1_name))
        return;
    if (ask_input_des_name(filing, "Enter name of DES2 [= Supcon(DES1,DES?)] ....  ", des2_name))
        return;
    if (ask_file_name(filing, "Enter name of DAT2 [= Condat(DES1,DES2)] ....  ", ".DAT", des3_name,
                      false) ||
        ask_file_name(filing, "Enter name of DES3 ..........................  ", ".DES", des4_name,
                      true)) {
        cancel_flag = 1;
        return;
    }
    if (cursor_row() > 20) {
        supreduce_banner_names();
        show_esc_hint();
    }
    console_puts("Compute slb estimate (at cost of run time increase)? ......  (*y/n)");
    int answer = read_yes_default();
    if (answer < 0) {
        cancel_flag = 1;
        return;
    }
    newline_if_room();
    newline_if_room();
    run.slb_flag = static_cast<uint8_t>(answer);
    supreduce_compute(filing, run);
}

// Condat, the reduction and the optional clean-up of selfloops that control
// nothing; DAT2 and DES3 are filed last, once every answer is in.
static void supreduce_compute(procedure_filing& filing, supreduce_answers& run)
{
    // The inputs are read before Condat: a label question that a read may
    // ask then waits for no other instance, and nothing comes between Condat
    // and the reduction, which reads its DAT2.
    bool inputs_read = false;
    run.use_sync = same_event_sets(inputs_read) ? 1 : 0;
    if (!inputs_read) {
        if (!out_of_memory_flag)
            run.check_entries = true;
        return;
    }

    // The reduction reads the control data, so it must be this run's: a
    // failed Condat ends the dialog before anything stale is reduced.
    held_result_file control_work(".DAT");
    int code = prm_write_condat_fresh(control_work);
    if (code == RESULT_OUT_OF_MEMORY) {
        out_of_memory_flag = 1;
        return;
    }
    // A result code of the child is an entry to check; a run that gave none
    // (no mola.prm, the child killed or failed, no mola.rst) or whose file
    // could not be written says why.
    if (code < 0 || code == RESULT_OUTPUT_UNWRITABLE) {
        cancel_flag = 1;
        set_procedure_failure(child_failure_text(code));
        return;
    }
    if (code != RESULT_OK) {
        run.check_entries = true;
        return;
    }

    held_result_file work;
    code = run_timed_child(filing, [&] {
        // Only this run's reduction may be read back.
        std::remove(work.path.c_str());
        return prm_write_supreduce(&run.slb, &run.ratio, run.slb_flag, REDUCTION_WORK_NAME,
                                   REDUCTION_WORK_NAME);
    });
    if (code < 0 || code == RESULT_OUTPUT_UNWRITABLE) {
        // Silent only when the user gave up waiting for the user directory.
        cancel_flag = 1;
        set_procedure_failure(child_failure_text(code));
        return;
    }
    if (code == RESULT_OUT_OF_MEMORY) {
        out_of_memory_flag = 1;
        return;
    }
    if (code > 0) {
        run.check_entries = true;
        return;
    }
    des reduced, cleaned, control;
    const bool read = file_exists(work.path) && read_named(REDUCTION_WORK_NAME, reduced, 0);
    const bool control_read =
        read && file_exists(control_work.path) && read_named(REDUCTION_WORK_NAME, control, -1);
    work.remove();
    control_work.remove();
    if (!control_read) {
        cancel_flag = 1;
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(read ? des3_name + ".DAT" : des4_name + ".DES"));
        return;
    }
    copy_des(cleaned, reduced);

    if (run.use_sync == 1) {
        supreduce_cleanup_selfloops(cleaned, control);
        std::vector<int64_t> map;
        bool unchanged = count_transitions(cleaned) == count_transitions(reduced) &&
                         isomorph_test(cleaned, reduced, map);
        if (!unchanged) {
            if (cursor_row() > 20)
                supreduce_banner_names();
            // Everything the run needs is in memory now: the question
            // gives the lock back, and the writes of DAT2 and DES3 below
            // take it again.
            console_puts("Execute clean-up procedure? (*y/n)");
            const int answer = read_yes_default();
            if (answer < 0) {
                cancel_flag = 1;
                return;
            }
            run.use_sync = static_cast<uint8_t>(answer);
        }
    }

    // Written from memory in either case, so DES3 always carries its label
    // section; DAT2 and DES3 are put in place together or not at all.
    const des& chosen = run.use_sync == 1 ? cleaned : reduced;
    // Their filing begins as they are written.
    filing.begin_result();
    replacement_group files;
    if (add_des_file(files, des3_name, control, -1) && add_des_file(files, des4_name, chosen, 0) &&
        files.commit()) {
        des_files_filed();
        return;
    }
    if (out_of_memory_flag)
        cancel_flag = 1;
    else
        show_error_writing_path(filing, files.failed_path);  // sets cancel_flag: no log entry then
}

static void supreduce_log_entry(procedure_filing& filing, const des& result,
                               const supreduce_answers& run)
{
    write_log_entry(filing, log_way::direct, log_indent(des4_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Supreduce(%s,%s,%s)", des4_name.c_str(), des1_name.c_str(),
                     des2_name.c_str(), des3_name.c_str());
        std::fprintf(f, "  (%ld,%ld", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        if (run.slb_flag == 1 && run.slb > 0)
            std::fprintf(f, ";slb=%ld)", run.slb);
        else
            std::fputs(")", f);
    });
}

static void supreduce_report(const des& result, const supreduce_answers& run)
{
    clear_rows(17, 21);
    move_cursor(0, 18);
    const int states = static_cast<int>(result.size());
    console_printf(states == 1 ? "Reduced supervisor %s has %d state; compression ratio = "
                               : "Reduced supervisor %s has %d states; compression ratio = ",
                   des4_name.c_str(), states);
    console_printf("%f", static_cast<double>(run.ratio));
    int verify_row = 20;
    if (run.slb != 0) {
        move_cursor(0, 19);
        clear_to_eol();
        console_printf("Lower bound estimate of minimal state size: %d", static_cast<int>(run.slb));
        verify_row = 21;
    }
    move_cursor(0, verify_row);
    console_printf(run.use_sync == 1
                       ? "Verify %s = Sync(%s,%s), possibly after application of Minstate"
                       : "Verify %s = Meet(%s,%s), possibly after application of Minstate",
                   des2_name.c_str(), des1_name.c_str(), des4_name.c_str());
}

void supreduce_procedure(procedure_filing& filing)
{
    supreduce_answers run;
    cancel_flag = 0;
    run_guarded([&] { supreduce_dialog(filing, run); });

    des result;
    if (report_out_of_memory(filing) || report_procedure_failure(filing)) {
        // Reported: nothing else is shown.
    } else if (run.check_entries) {
        move_cursor(0, MESSAGE_ROW);
        clear_to_eol();
        console_puts("Error, check the entries");
        press_enter_to_return(filing);
    } else if (!cancel_flag) {
        bool read = false;
        run_guarded([&] { read = read_named(des4_name, result, 0); });
        if (read) {
            supreduce_log_entry(filing, result, run);
            supreduce_report(result, run);
            press_enter_to_return(filing);
        } else if (!report_out_of_memory(filing)) {
            set_procedure_failure(file_unreadable_text(des4_name + ".DES"));
            report_procedure_failure(filing);
        }
    }
    clear_rows(MESSAGE_ROW, STATUS_ROW);
    show_freeing_memory();
    cancel_flag = 0;
    free_des(result);
}
