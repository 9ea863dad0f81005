// Work files of the parent/child procedure protocol (mola.prm, mola.rst,
// mola.out, mola.err in the user directory), the child run and the readers of
// mola.rst. The layout of mola.prm per procedure is the parameter writers' job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"

// Result codes written by the child into mola.rst (non-negative) or produced
// on the parent's side (negative).
enum : int {
    RESULT_OK = 0,
    RESULT_NO_PRM = 1,
    RESULT_MISSING_ARGUMENT = 2,
    RESULT_OUT_OF_MEMORY = 3,
    RESULT_REDUCTION_FAILED = 4,
    RESULT_VOCAL_OVERFLOW = 5,
    RESULT_INITIAL_STATE_VOCAL = 6,
    RESULT_INPUT_UNREADABLE = 7,
    RESULT_OUTPUT_UNWRITABLE = 8,  // an output file of the child could not be written
    RESULT_REDUCTION_ABORTED = 100,
    RESULT_PRM_NOT_CREATED = -1,
    RESULT_CHILD_FAILED = -2,
    RESULT_NO_RST = -3,
    RESULT_RST_EMPTY = -4,
    RESULT_RST_NOT_OPENED = -5,
};

// Paths of the work files, built afresh from user_directory_prefix.
std::string workfile_prm_path();
std::string workfile_rst_path();
std::string workfile_err_path();
std::string workfile_out_path();

// Create or replace mola.rst holding "code\n"; 0, or -1 when it cannot be created.
int rst_write_code(int code);

// Run program_path with "-cmdline" as a child (the caller has written
// mola.prm) and read its answer. A child that cannot be started, is ended by
// a signal or exits non-zero gives RESULT_CHILD_FAILED; mola.rst is then
// neither read nor deleted. A mola.rst left by an earlier run is deleted
// before the child starts, so it can never be taken for this run's answer.
int run_child_procedure();
int run_child_procedure_supreduce(long* slb, float* ratio);
int run_child_procedure_partition_map(int64_t* count, std::vector<int64_t>* map);
int run_child_procedure_verdict(uint8_t* verdict);

// Start the child and wait for it; 0 when it ran and exited with status 0.
// Used by the runners above and by dialogs that read mola.rst themselves.
int run_child_command();

// Readers of mola.rst: each deletes the file after reading it.
int rst_read_code();
int rst_read_supreduce(long* slb, float* ratio);
int rst_read_partition_map(int64_t* count, std::vector<int64_t>* map);
int rst_read_isomorph(uint8_t* isomorphic, uint8_t* identical, int64_t* count,
                      std::vector<int64_t>* map);
int rst_read_verdict(uint8_t* verdict);
// The observability answer: the code, the verdict and, on a line of its own,
// the name of the failure DES that the child left in the user directory; that
// DES is read into `fail` and deleted. A missing or unreadable failure DES
// makes the result -1; an answer of only a code returns that code.
int rst_read_observable(des* fail, uint8_t* verdict);
