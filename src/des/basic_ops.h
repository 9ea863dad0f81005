// Small whole-generator operations: Selfloop, Complement, BFS-recode and
// Isomorph, and the checks other operations ask of a generator (controllable
// events, transition-list check, restriction to marker states).
// The transition count of a generator is count_transitions in des/des.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Every state gets the selfloop (e, itself) for each listed event e on which
// it has no transition yet. Cost O(T + N * |events| log).
void selfloop_where_undefined(const std::vector<uint16_t>& events, des& d);

// The complement over the generator's alphabet plus `events`: marking
// toggled; when some state lacks an alphabet event, a dump state (number =
// the old count; marked, silent, selfloops on the whole alphabet) is added
// and receives every missing event. An empty generator becomes the dump
// state alone. The caller runs reach_compact afterwards.
void complement_des(des& d, const std::vector<uint16_t>& events);

// The distinct events of one state's list.
event_set collect_state_events(int64_t state, const des& d);
// A \ B of two sorted sets.
event_set event_set_difference(const event_set& a, const event_set& b);

// Renumber the states reachable from 0 in breadth-first order (each state's
// transitions in list order); unreached states are dropped. map gets one entry
// per old state: its new number, -1 when it was not reached. The new state
// count is d.size().
void bfs_recode(des& d, std::vector<int64_t>& map);

// True when the two generators are equal up to a renumbering of states that
// keeps state 0 initial; map[x] (resized to d1.size()) then gives the partner
// of state x of d1 in d2. The test is exact: a one-to-one pairing is kept
// while walking, conflicts undo the trial, and choices that lead nowhere are
// taken back. When several pairings exist, the one found first pairs each
// state, in ascending order, with its smallest possible partner. On false the
// entries of map are -1 except for a partial pairing that was kept.
// Cost: linear walks for deterministic generators reachable from 0; the
// search may backtrack over states that no other state reaches.
bool isomorph_test(const des& d1, const des& d2, std::vector<int64_t>& map);

// True when every transition event is odd (for control data: no
// uncontrollable event is disabled).
bool all_events_controllable(const des& d);

// Outcome of check_transition_lists.
enum class transition_check {
    ok,                // deterministic, targets in range
    nondeterministic,  // some state has two neighbouring transitions with one event
    corrupted,         // a target outside the state range
};
// Check each state's list in order. A target out of range met first is
// returned (the target in *bad_target) so that the caller can report it and
// give up: the dialogs show corrupted_target_message(), a child prints it and
// ends with status 1 (runner/child_failures.h).
transition_check check_transition_lists(const des& d, int64_t* bad_target = nullptr);
// "Corrupted DES file: %ld out of range" filled with the target.
std::string corrupted_target_message(int64_t target);

// The restriction used by the Supscop step. Nothing happens when `d` is empty
// or state 0 is unmarked (result untouched). When no other state is marked,
// result = one marked state carrying state 0's selfloops. When every state is
// marked, d moves into result. Otherwise every transition into an unmarked
// state is deleted, d is trimmed and moves into result.
void restrict_to_marked_states(des& d, des& result);
