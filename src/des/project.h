// Natural projection (erasing events, then the subset construction), the
// stepwise drivers that keep intermediate constructions small, the variant
// that keeps erased events as selfloops, and plain determinisation.
//
// An event counts as erased exactly when it is in the caller's set, so every
// event number, 1023 included, may be kept or erased. Subset states are
// numbered in the order they are found (subset 0 = the closure of state 0);
// each subset's transitions are added in ascending event order. Results carry
// marker bits only (no outputs, no scratch flags). Subsets are found again by
// hashing their member lists; the closure of a target set over erased
// transitions is walked on demand with visit stamps, so a chain of erased
// events costs linear time. Time O(sum of subset sizes * out-degree * log).
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Step sizes of the drivers, chosen once from the state count at entry.
constexpr int64_t PROJECT_SINGLE_STEP_STATES = 1000;  // from here: one event per step
constexpr int64_t PROJECT_PAIR_STEP_STATES = 100;     // from here: two events per step

// The natural projection replaces `d`. Left unchanged (not even determinised)
// when no transition carries an erased event.
void project_des(des& d, const event_set& erased);

// As project_des, also handing back what every result state stands for:
// subsets[k] has key k, the ascending input states of subset k and flags bit 0
// when one of them is marked. Returns false, leaving `d` and `subsets` as they
// are, when `d` is empty or no transition carries an erased event.
bool project_des_with_subsets(des& d, const event_set& erased, std::vector<keyed_state_set>& subsets);

// As project_des; every result state also gets a selfloop on each erased
// event that one of its members carries, unless it has a transition with that
// event already (none when the result is the single state of an initial
// subset without transitions on kept events).
void project_des_keep_selfloops(des& d, const event_set& erased);

// Projection in steps (one event per step from 1000 states, pairs from 100,
// otherwise all at once), each step followed by reach_compact and
// minimize_des while more than one state is left. No events: reach_compact
// and minimize_des only.
void project_stepwise_minimize(des& d, const event_set& erased);
// The same steps without any reduction.
void project_stepwise(des& d, const event_set& erased);
// project_stepwise_minimize over project_des_keep_selfloops.
void project_stepwise_minimize_keep_selfloops(des& d, const event_set& erased);

// Subset construction with nothing erased (EMPTY_EVENT an ordinary event);
// nothing happens when is_deterministic holds.
void determinise_des(des& d);

// False when some state has an EMPTY_EVENT transition or two neighbouring
// transitions with one event.
bool is_deterministic(const des& d);
