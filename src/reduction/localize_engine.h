// The localization engine: reductions of a supervisor under control data that
// is already restricted to one plant component's events (localize.h builds
// it), so the reduced supervisor keeps only that component's control.
// Four drivers over the Supreduce loaders, preparation, merge tests and
// result writing (supreduce.h, merge.h), differing in the consistency test:
//
//   localize_reduce_supervisor  Localize         marking and control, as Supreduce;
//                                                union-find, then the wait list
//                                                in memory; no file form, no slb
//   localize_reduce_control     ExLocalize 1, 2  control only; wait list, no limit
//   localize_reduce_marking     ExLocalize 1     supervisor marking only; wait list,
//                               without events   plus marking_lower_bound
//   localize_reduce_quadratic   ExLocalize 3     control only; one status per pair
//                                                kept across the whole pass, pairs
//                                                committed by strongly connected
//                                                groups of the pair graph
//
// Codes of all four: 0 success (result written); -1 plant or supervisor
// without states; -2 one-triple supervisor (nothing written); 1-9 plant load
// codes (1 also: no reduced state to write); 11-19 supervisor codes + 10; 21-29
// control-data codes + 20; 30 no room (localize_reduce_supervisor: the
// in-memory wait list overflowed); 40 (the three ExLocalize drivers) a
// supervisor state whose tree path the plant cannot replay; 50 the result
// could not be written (LOCALIZE_RESULT_UNWRITABLE). Other
// allocation failures escape as std::bad_alloc. Nothing is printed.
// Costs: as Supreduce's variants (merge.h); the quadratic pass tests each
// pair of states at most once for incompatibility and keeps 2 bits per pair
// (rows made when first used) plus the pairs on its list.
#pragma once

#include <cstdint>
#include <string>

#include "reduction/reduction_files.h"
#include "reduction/supreduce.h"

constexpr int LOCALIZE_RESULT_UNWRITABLE = SUPREDUCE_RESULT_UNWRITABLE;

int localize_reduce_supervisor(const std::string& plant_path, const std::string& supervisor_path,
                               const std::string& control_path, const std::string& result_path,
                               float& ratio, int64_t& reduced_count);

// `bound` is 0 for the control driver and marking_lower_bound for the marking one.
int localize_reduce_control(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& bound, float& ratio, int64_t& reduced_count);
int localize_reduce_marking(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& bound, float& ratio, int64_t& reduced_count);
int localize_reduce_quadratic(const std::string& plant_path, const std::string& supervisor_path,
                              const std::string& control_path, const std::string& result_path,
                              float& ratio);

// Test hook: the control and marking drivers use only the wait-list pass
// (the union-find pass, which finds the same cells, is skipped).
void set_localize_wait_list_only(bool on);

// The lower-bound estimate of the slb kind under marking consistency, from
// the prepared state_info.
int64_t marking_lower_bound(reduction_data& data);

// Pair statuses of the quadratic pass, 2 bits per pair i < j.
constexpr uint8_t PAIR_UNKNOWN = 0;
constexpr uint8_t PAIR_PENDING = 1;
constexpr uint8_t PAIR_COMPATIBLE = 2;
constexpr uint8_t PAIR_INCOMPATIBLE = 3;

struct pair_status_table {
    int64_t n = 0;
    std::vector<std::vector<uint8_t>> rows;  // row i: pairs (i, i+1..n-1); empty until set
};
void pair_status_init(pair_status_table& table, int64_t n);
uint8_t pair_status_get(const pair_status_table& table, int64_t x, int64_t y);
void pair_status_set(pair_status_table& table, int64_t x, int64_t y, uint8_t status);

// The quadratic merge pass over prepared state_info; builds reduced_triples.
void localize_merge_quadratic(reduction_data& data);
