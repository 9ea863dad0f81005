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

// One entry per procedure code; a code in range without a handler is a
// procedure this program does not compute.
static const std::array<procedure_handler, PROC_CODE_COUNT> handler_table = [] {
    std::array<procedure_handler, PROC_CODE_COUNT> t{};
    t[PROC_CREATE] = handle_create;
    t[PROC_SELFLOOP] = handle_selfloop;
    t[PROC_TRIM] = handle_trim;
    t[PROC_SYNC] = handle_sync;
    t[PROC_MEET] = handle_meet;
    t[PROC_SUPCON] = handle_supcon;
    t[PROC_MUTEX] = handle_mutex;
    t[PROC_CONDAT] = handle_condat;
    t[PROC_SUPREDUCE] = handle_supreduce;
    t[PROC_MINSTATE] = handle_minstate;
    t[PROC_COMPLEMENT] = handle_complement;
    t[PROC_FORCE] = handle_force;
    t[PROC_PROJECT] = handle_project;
    t[PROC_RELABEL] = handle_relabel;
    t[PROC_VOCALIZE] = handle_vocalize;
    t[PROC_OUTCONSIS] = handle_outconsis;
    t[PROC_HICONSIS] = handle_hiconsis;
    t[PROC_HIGEN] = handle_higen;
    t[PROC_ALLEVENTS] = handle_allevents;
    t[PROC_ISOMORPH] = handle_isomorph;
    t[PROC_NONCONFLICT] = handle_nonconflict;
    t[PROC_RECODE] = handle_recode;
    t[PROC_CONVERT_GIF] = handle_convert_gif;
    t[PROC_DES_DUMP] = handle_des_dump;
    t[PROC_FILE_DES_TEXT] = handle_file_des_text;
    t[PROC_FILE_DAT_TEXT] = handle_file_dat_text;
    t[PROC_SUPNORM] = handle_supnorm;
    t[PROC_SUPSCOP] = handle_supscop;
    t[PROC_SUPQC] = handle_supqc;
    t[PROC_OBSERVABLE] = handle_observable;
    t[PROC_NATOBS] = handle_natobs;
    t[PROC_UNCERTMOD] = handle_uncertmod;
    t[PROC_SUPROBS] = handle_suprobs;
    t[PROC_SUPCONROBS] = handle_supconrobs;
    t[PROC_LOCALIZE_OLD] = handle_localize_old;
    t[PROC_EXLOCALIZE] = handle_exlocalize;
    return t;
}();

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

    if (code >= 0 && code < PROC_CODE_COUNT && !handler_table[static_cast<size_t>(code)]) {
        // A procedure this program does not compute: answering 0 would report
        // a result that was never made, so the child leaves no answer and the
        // parent sees RESULT_NO_RST.
        prm.reset();
        delete_file(workfile_prm_path());
        return 0;
    }
    if (code >= 0 && code < PROC_CODE_COUNT) {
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
