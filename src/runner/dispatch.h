// The procedure child's dispatcher: reads the header of mola.prm, runs the one
// handler of the procedure code and leaves the outcome in mola.rst.
#pragma once

#include "base/files.h"

enum : int {
    PROC_CREATE = 0,
    PROC_SELFLOOP = 1,
    PROC_TRIM = 2,
    PROC_SYNC = 3,
    PROC_MEET = 4,
    PROC_SUPCON = 5,
    PROC_MUTEX = 6,
    PROC_CONDAT = 7,
    PROC_SUPREDUCE = 8,
    PROC_MINSTATE = 9,
    PROC_COMPLEMENT = 10,
    PROC_LOCALIZE_OLD = 11,
    PROC_FORCE = 12,
    PROC_PROJECT = 13,
    PROC_RELABEL = 14,
    PROC_VOCALIZE = 15,
    PROC_OUTCONSIS = 16,
    PROC_HICONSIS = 17,
    PROC_HIGEN = 18,
    PROC_ALLEVENTS = 19,
    PROC_SUPNORM = 20,
    PROC_SUPSCOP = 21,
    PROC_SUPCONROBS = 22,
    PROC_SUPQC = 23,
    PROC_ISOMORPH = 24,
    PROC_NONCONFLICT = 25,
    PROC_OBSERVABLE = 26,
    PROC_NATOBS = 27,
    PROC_SUPROBS = 28,
    PROC_RECODE = 29,
    PROC_CONVERT_GIF = 30,
    PROC_DES_DUMP = 31,
    PROC_UNCERTMOD = 32,
    PROC_FILE_DES_TEXT = 33,
    PROC_FILE_DAT_TEXT = 34,
    PROC_EXLOCALIZE = 35,
    PROC_CODE_COUNT = 36,
};

// A handler gets mola.prm open and positioned after the three header lines.
// It either returns (the dispatcher then writes RESULT_OK) or ends the child
// itself through child_end (runner/handler_args.h) after writing its result.
using procedure_handler = void (*)(unique_file& prm);

// 0 after a handler returned or ended the child, or when the code named no
// handler; -1 when mola.prm could not be opened or its header not read.
int child_dispatch();
