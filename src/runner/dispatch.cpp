// The child's dispatcher. mola.prm starts with three "%d" lines: the debug
// flag, the minimiser switch and the procedure code; the handler of the code
// reads the rest. A header that cannot be read in full is never acted on.
#include "runner/dispatch.h"

#include <array>
#include <cstdio>
#include <new>

#include "base/oom.h"
#include "runner/child_hooks.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/settings.h"
#include "services/workfiles.h"

// The rows of the dispatch table, one per procedure code, in code order.
// The build checks them against the codes of services/child_protocol.h:
// every code below PROC_CODE_COUNT has exactly one row and no row names a
// code at or above it, so a code added without its handler, or the count
// raised without a row, does not compile.
// The handler is held by reference, so that no row can name a null handler
// (a check of the pointers against null is no constant expression for g++
// under the sanitizers).
struct dispatch_row {
    int code;
    void (&handler)(unique_file& prm);
};

static constexpr dispatch_row dispatch_rows[] = {
    {PROC_CREATE, handle_create},
    {PROC_SELFLOOP, handle_selfloop},
    {PROC_TRIM, handle_trim},
    {PROC_SYNC, handle_sync},
    {PROC_MEET, handle_meet},
    {PROC_SUPCON, handle_supcon},
    {PROC_MUTEX, handle_mutex},
    {PROC_CONDAT, handle_condat},
    {PROC_SUPREDUCE, handle_supreduce},
    {PROC_MINSTATE, handle_minstate},
    {PROC_COMPLEMENT, handle_complement},
    {PROC_LOCALIZE_OLD, handle_localize_old},
    {PROC_FORCE, handle_force},
    {PROC_PROJECT, handle_project},
    {PROC_RELABEL, handle_relabel},
    {PROC_VOCALIZE, handle_vocalize},
    {PROC_OUTCONSIS, handle_outconsis},
    {PROC_HICONSIS, handle_hiconsis},
    {PROC_HIGEN, handle_higen},
    {PROC_ALLEVENTS, handle_allevents},
    {PROC_SUPNORM, handle_supnorm},
    {PROC_SUPSCOP, handle_supscop},
    {PROC_SUPCONROBS, handle_supconrobs},
    {PROC_SUPQC, handle_supqc},
    {PROC_ISOMORPH, handle_isomorph},
    {PROC_NONCONFLICT, handle_nonconflict},
    {PROC_OBSERVABLE, handle_observable},
    {PROC_NATOBS, handle_natobs},
    {PROC_SUPROBS, handle_suprobs},
    {PROC_RECODE, handle_recode},
    {PROC_CONVERT_GIF, handle_convert_gif},
    {PROC_DES_DUMP, handle_des_dump},
    {PROC_UNCERTMOD, handle_uncertmod},
    {PROC_FILE_DES_TEXT, handle_file_des_text},
    {PROC_FILE_DAT_TEXT, handle_file_dat_text},
    {PROC_EXLOCALIZE, handle_exlocalize},
};

// How many rows name `code`.
static constexpr int rows_naming(int code)
{
    int n = 0;
    for (const dispatch_row& r : dispatch_rows)
        n += r.code == code ? 1 : 0;
    return n;
}

static constexpr bool every_code_has_one_row()
{
    for (int code = 0; code < PROC_CODE_COUNT; ++code)
        if (rows_naming(code) != 1)
            return false;
    return true;
}

static constexpr bool no_row_outside_the_codes()
{
    for (const dispatch_row& r : dispatch_rows)
        if (r.code < 0 || r.code >= PROC_CODE_COUNT)
            return false;
    return true;
}

static_assert(every_code_has_one_row(),
              "every procedure code below PROC_CODE_COUNT needs exactly one dispatch row");
static_assert(no_row_outside_the_codes(),
              "a dispatch row names a code at or above PROC_CODE_COUNT: raise the count");

// The table by code, made from the rows.
static const std::array<procedure_handler, PROC_CODE_COUNT> handler_table = [] {
    std::array<procedure_handler, PROC_CODE_COUNT> t{};
    for (const dispatch_row& r : dispatch_rows)
        t[static_cast<size_t>(r.code)] = r.handler;
    return t;
}();

bool procedure_code_handled(int code)
{
    return code >= 0 && code < PROC_CODE_COUNT && handler_table[static_cast<size_t>(code)];
}

int child_dispatch()
{
    install_child_hooks();
    install_mapped_input_fault_handler();
    unique_file prm = open_file(workfile_prm_path(), "r");
    if (!prm) {
        rst_write_code(RESULT_NO_PRM);
        return -1;
    }
    int header[3];
    for (int& value : header) {
        if (!prm_read_number_line(prm.get(), &value)) {
            prm.reset();
            delete_file(workfile_prm_path());
            rst_write_code(RESULT_MISSING_ARGUMENT);
            return -1;
        }
    }
    debug_flag = header[0];
    minimize_switch = header[1];
    set_core_minimizer(minimize_switch ? minimizer::refinement : minimizer::pairwise);
    int code = header[2];

    // A code without a handler is one outside 0..PROC_CODE_COUNT-1 (every
    // code inside has its row, checked above when the program is built): it
    // runs nothing, mola.prm is left as it is, and the child answers
    // RESULT_OK all the same, as for a handler that returned.
    if (procedure_code_handled(code)) {
        try {
            handler_table[static_cast<size_t>(code)](prm);
        } catch (const child_process_end&) {
            // The handler wrote its own result (or deliberately none).
            return 0;
        } catch (const std::bad_alloc&) {
            handle_out_of_memory();
        }
    }
    rst_write_code(RESULT_OK);
    return 0;
}
