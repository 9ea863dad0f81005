// The procedure child's dispatcher: reads the header of mola.prm, runs the one
// handler of the procedure code and leaves the outcome in mola.rst.
#pragma once

#include "base/files.h"
#include "services/child_protocol.h"  // PROC_* codes

// A handler gets mola.prm open and positioned after the three header lines.
// It either returns (the dispatcher then writes RESULT_OK) or ends the child
// itself through child_end (runner/handler_args.h) after writing its result.
using procedure_handler = void (*)(unique_file& prm);

// 0 after a handler returned or ended the child, or when the code named no
// handler (then mola.prm is left and RESULT_OK answered); -1 when mola.prm
// could not be opened or its header not read.
int child_dispatch();

// Whether the dispatcher runs a handler for `code`: every code from 0 to
// PROC_CODE_COUNT - 1 (the build checks the table), no other.
bool procedure_code_handled(int code);
