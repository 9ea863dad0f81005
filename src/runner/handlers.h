// The child's procedure handlers, one per procedure code (runner/dispatch.h
// holds the table that selects them).
#pragma once

#include "base/files.h"  // unique_file

// One-DES operations
void handle_create(unique_file& prm);
void handle_selfloop(unique_file& prm);
void handle_trim(unique_file& prm);
void handle_minstate(unique_file& prm);
void handle_complement(unique_file& prm);
void handle_force(unique_file& prm);
void handle_project(unique_file& prm);
void handle_relabel(unique_file& prm);
void handle_vocalize(unique_file& prm);
void handle_outconsis(unique_file& prm);
void handle_hiconsis(unique_file& prm);
void handle_higen(unique_file& prm);
void handle_allevents(unique_file& prm);
void handle_recode(unique_file& prm);

// Products, supervisors and comparisons
void handle_sync(unique_file& prm);
void handle_meet(unique_file& prm);
void handle_supcon(unique_file& prm);
void handle_mutex(unique_file& prm);
void handle_condat(unique_file& prm);
// Writes its own answer to mola.rst (isomorphic, identical, state map) and ends through
// child_end_without_result, so the dispatcher's RESULT_OK never overwrites it.
void handle_isomorph(unique_file& prm);
void handle_nonconflict(unique_file& prm);

// Conversion, dump and reports
void handle_convert_gif(unique_file& prm);
void handle_des_dump(unique_file& prm);
void handle_file_des_text(unique_file& prm);
void handle_file_dat_text(unique_file& prm);

// Observation
void handle_supnorm(unique_file& prm);
void handle_supscop(unique_file& prm);
// Reads the mode before the two names; when the computation hands back an empty class map, every
// state of DES1 is mapped to state 0.
void handle_supqc(unique_file& prm);
// Writes the failure DES "$$$" whatever the verdict, once the test has completed.
void handle_observable(unique_file& prm);
void handle_natobs(unique_file& prm);
void handle_uncertmod(unique_file& prm);
// Deletes mola.prm and refuses with RESULT_MISSING_ARGUMENT any mode other than 1.
void handle_suprobs(unique_file& prm);
// When a nested Supcon runs out of memory, this child ends with RESULT_OUT_OF_MEMORY.
void handle_supconrobs(unique_file& prm);

// Reduction and localization
void handle_supreduce(unique_file& prm);
void handle_localize_old(unique_file& prm);
void handle_exlocalize(unique_file& prm);
