// Work files of the parent/child procedure protocol (mola.prm, mola.rst,
// mola.out, mola.err in the user directory) and the child run. The codes, the
// mola.prm writers and the mola.rst readers and writers are in
// services/child_protocol.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "services/child_protocol.h"  // the result codes the runs return

// Paths of the work files, built afresh from user_directory_prefix.
std::string workfile_prm_path();
std::string workfile_rst_path();
std::string workfile_err_path();
std::string workfile_out_path();

// Run program_path with "-cmdline" as a child (the caller has written
// mola.prm) and read its answer. A child that cannot be started, is ended by
// a signal or exits non-zero gives RESULT_CHILD_FAILED; mola.rst is then
// neither read nor deleted. A mola.rst left by an earlier run is deleted
// before the child starts, so it can never be taken for this run's answer.
// The results the child wrote under their work names are then filed or
// deleted by settle_child_results (services/child_results.h).
int run_child_procedure();
int run_child_procedure_supreduce(long* slb, float* ratio);
int run_child_procedure_partition_map(int64_t* count, std::vector<int64_t>* map);
int run_child_procedure_verdict(uint8_t* verdict);

// Start the child and wait for it; 0 when it ran and exited with status 0.
// Used by the runners above and by dialogs that read mola.rst themselves.
int run_child_command();

// What a procedure's result code means to the user, as the one line its
// close shows: the cause of a failure ("An input file cannot be read", "The
// procedure ended by signal 9", ...). RESULT_CHILD_FAILED is told by how the
// last child run ended. "" for RESULT_OK, RESULT_CANCELLED and the codes a
// dialog reports itself (out of memory, 4, 5, 6, 100).
std::string child_failure_text(int code);
