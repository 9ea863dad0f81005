// The steps every child handler shares: reading its arguments from mola.prm,
// deleting the file before it computes, loading inputs, writing outputs and
// ending the child with a result code.
//
// Every way a handler ends the child goes through child_end, which unwinds to
// the dispatcher (so files are closed and memory freed) and makes the process
// exit with status 0; the parent reads the outcome from mola.rst alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/outconsis.h"
#include "des/relabel.h"
#include "des/sets.h"
#include "services/names.h"

// Thrown by child_end, caught only by the dispatcher; nothing else may catch
// it (no catch (...) between a handler and the dispatcher).
struct child_process_end {};

// Write `code` into mola.rst, then end the child.
[[noreturn]] void child_end(int code);
// End the child without writing mola.rst (the parent then reads RESULT_NO_RST).
[[noreturn]] void child_end_without_result();
// The end of an operation that stops on malformed data or an exhausted range: `message` and "\n" on standard
// output, then the process ends with status 1 at once (no mola.rst; the
// parent sees RESULT_CHILD_FAILED). "Corrupted DES file: ..." and the
// "Excessed maximum" messages end a child this way.
[[noreturn]] void child_fail(const std::string& message);
// The child's answer to a core status: nothing for ok; the failures of a
// relabelling end the child through child_fail with their message (the
// corrupted target's message names `bad_target`).
void child_end_on_relabel_status(relabel_status status, int64_t bad_target);
// The same for Outconsis, Hiconsis and Higen: a vocal initial state ends the
// child with RESULT_INITIAL_STATE_VOCAL, exhausted outputs with
// RESULT_VOCAL_OVERFLOW, the exhausted ranges of Higen through child_fail.
void child_end_on_vocal_status(vocal_status status, int64_t bad_target);

// Read one number line: the number, then the rest of its line; false when
// no number can be read.
bool prm_read_number_line(FILE* prm, int* value);

// One name line; only the line end ("\n", "\r\n") is removed. False when the
// file has no further line.
bool prm_read_name(FILE* prm, std::string& name);
// The same, but a missing line, or one that is no plain file name, deletes
// mola.prm and ends the child with RESULT_MISSING_ARGUMENT.
void prm_need_name(unique_file& prm, std::string& name);
// The name lines of DES1 to DES<count> (count 1 to 4), in that order, into
// child_des1_name to child_des4_name, each as prm_need_name reads it.
void prm_need_des_names(unique_file& prm, int count);
// A name line the handler reads only in some of its modes: it may be empty,
// but a missing line, a '/' or a NUL counts as missing all the same.
void prm_need_optional_name(unique_file& prm, std::string& name);
// A name the child may turn into a path of the user directory: not empty, no
// '/' (which would lead out of the directory: "../X", "/abs/X") and no NUL
// (which would cut the path short). Blanks and every other byte are allowed.
bool prm_name_is_plain(const std::string& name);
// A number line ("%d\n"); one that cannot be read counts as missing.
int prm_need_number(unique_file& prm);
// The k of a k-way procedure and its k names into child_name_slots; k
// outside 1..MAX_NAME_SLOTS or a missing name counts as missing.
int prm_need_name_slots(unique_file& prm);
// The same into `slots`.
int prm_need_name_slots(unique_file& prm, std::array<std::string, MAX_NAME_SLOTS>& slots);

// Lists up to the end of the file, or up to -1 when `stop_at_minus_one`; the
// elements go into sorted duplicate-free sets.
std::vector<uint16_t> prm_read_events(FILE* prm, bool stop_at_minus_one = false);
std::vector<state_pair> prm_read_pairs(FILE* prm);
std::vector<vocal_quad> prm_read_quads(FILE* prm);

// Close mola.prm and delete it: every handler does so before it computes.
void prm_done(unique_file& prm);
// Close and delete mola.prm, then end the child with RESULT_MISSING_ARGUMENT:
// the answer to an argument that is missing or out of range.
[[noreturn]] void prm_reject(unique_file& prm);

// Load an input (initial-state argument 0 for a DES, -1 for a DAT); a file
// that cannot be read ends the child with RESULT_INPUT_UNREADABLE (after an
// allocation failure the out-of-memory rule has ended it already), one whose
// labels' relabelling runs out of fresh events through child_fail.
void child_load(const std::string& name, des& d, int64_t init = 0);
// The same while mola.prm is still open (inputs read before the computation):
// an unreadable input closes and deletes mola.prm first.
void child_load_reading(unique_file& prm, const std::string& name, des& d, int64_t init = 0);
// Out-of-memory test after the operation: RESULT_OUT_OF_MEMORY and the end.
void child_check_memory();
// Write an output; one that cannot be written ends the child with
// RESULT_OUTPUT_UNWRITABLE, so no output failure is reported as success. In a
// child of the program the write path puts a result under its work name
// (services/child_results.h), which the parent files; a reserved work name
// (reserved_work_name) is written as it is.
void child_save(const std::string& name, const des& d, int64_t init = 0);
