// Supreduce: the whole reduction of a supervisor. Loads plant DES1 and
// supervisor DES2, prepares the state records with the control data DAT2,
// merges with the first variant that fits (union-find in memory; the wait
// list in memory; the wait list in work files), renumbers the cells into the
// reduced supervisor DES3, writes it and returns the compression ratio and,
// on request, the lower-bound estimate slb of the smallest reduced size.
//
// Result codes of both drivers:
//     0  success: the result file is written, ratio (and slb) set
//    -1  the plant or the supervisor has no states
//    -2  the supervisor's triple list has exactly one triple: nothing to reduce
//   1-9  the plant's load code (reduction_files.h)
// 11-19  the supervisor's load code + 10
// 21-29  the control data's load code + 20: it cannot be read, is malformed,
//        or does not have the supervisor's state count
//    30  no room: the result or the work files of the file-backed wait list
//        could not be had (also when the folder TmpData cannot be made, or
//        the supervisor has 10^8 states or more); callers report it as out
//        of memory
//    40  supreduce_run_in_memory only: a supervisor state has no tree path
//        that the plant replays
//    50  the result file cannot be written
// Other allocation failures escape as std::bad_alloc (the caller applies the
// out-of-memory rule). Nothing is printed. The work files are removed on
// every exit path.
//
// Reduced supervisor: state 0 is the cell of state 0; the other cells are
// numbered 1, 2, ... in ascending order of their representatives; each
// state's transitions ascend by event; marked are the cells of marked states.
// Costs: O(n^2) pair tests (see reduction/merge.h), memory O(n + m) plus the
// wait list; slb adds a 2-bit triangular matrix (n^2/4 bytes at most, rows
// made when first used) and its tested pairs.
#pragma once

#include <cstdint>
#include <string>

#include "des/des.h"
#include "reduction/reduction_files.h"
#include "reduction/merge.h"

constexpr int SUPREDUCE_OK = 0;
constexpr int SUPREDUCE_EMPTY_INPUT = -1;
constexpr int SUPREDUCE_NOTHING_TO_REDUCE = -2;
constexpr int SUPREDUCE_SUPERVISOR_CODE_OFFSET = 10;
constexpr int SUPREDUCE_CONTROL_CODE_OFFSET = 20;
constexpr int SUPREDUCE_NO_ROOM = 30;
constexpr int SUPREDUCE_NO_PLANT_PATH = 40;
constexpr int SUPREDUCE_RESULT_UNWRITABLE = 50;

// What a run did, for benchmarks and tests.
struct supreduce_details {
    int variant = 0;  // the variant whose cells made the result (1, 2, 3); 0 none
    int64_t states = 0;
    int64_t triples = 0;
    int64_t reduced_states = 0;
    int64_t waitlist_files = 0;  // work files variant 3 made
};

// Full paths of the four files. Variants 1, 2, 3 in turn (see the header
// comment); slb is computed when slb_flag is 1 and variant 1 made the
// result, else it is 0.
int supreduce_run(const std::string& plant_path, const std::string& supervisor_path,
                  const std::string& control_path, const std::string& result_path, int64_t& slb,
                  float& ratio, uint8_t slb_flag, supreduce_details* details = nullptr);

// Variant 1 only, with the strict plant map (code 40); when variant 1 finds
// no room for its result the code is 30 (nothing written). slb whenever
// slb_flag is 1.
int supreduce_run_in_memory(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& slb, float& ratio, uint8_t slb_flag,
                            supreduce_details* details = nullptr);

// The lower-bound estimate of the smallest reduced size, from the prepared
// state_info (representatives are not used): pairs are tested pairwise over
// common events (known compatible pairs skipped, known incompatible ones
// failing), then the states of most compatible partners are removed greedily
// until no two remaining states are known compatible; their number is the
// estimate. `inconsistent` is the consistency test of the reduction.
int64_t reduce_slb_estimate(reduction_data& data,
                            reduction_inconsistency inconsistent = supreduce_inconsistent);

// The steps every reduction driver shares. Load the plant and the
// supervisor and prepare the state records with the control data: 0 when a
// reduction is to run, else the driver's code (-1, -2, 1-9, 11-19, 21-29, and
// 40 when `strict` and a tree path does not replay in the plant).
int supreduce_load_and_prepare(reduction_data& data, const std::string& plant_path,
                               const std::string& supervisor_path, const std::string& control_path,
                               bool strict);
// Renumber the built reduced_triples, write them to `result_path` and set the
// ratio (and details->reduced_states): 0, or 1 when nothing could be written.
int supreduce_write_result(reduction_data& data, const std::string& result_path, float& ratio,
                           supreduce_details* details);

// Sort, de-duplicate and renumber reduced_triples (and supervisor_marker_list)
// as stated above; returns the reduced state count R (0 for an empty list).
int64_t finish_reduced_triples(reduction_data& data);

// Remove, in place, every selfloop (e, x) of `d` whose event the control data
// `control` never disables and no transition between two different states
// of `d` uses.
void supreduce_cleanup_selfloops(des& d, const des& control);

// Test hooks: zero or false keep the normal behaviour.
struct supreduce_test_hooks {
    int64_t waitlist_file_slots = 0;    // fewer slots per work file (even, >= 2)
    int64_t waitlist_memory_slots = 0;  // a smaller in-memory wait list (>= 2)
    int first_variant = 0;              // 2 or 3: skip the variants before it
    bool variant1_result_fails = false; // variant 1 finds no room for its result
};
void set_supreduce_test_hooks(const supreduce_test_hooks& hooks);
