// Reach, coreach and trim; the Supcon fixpoint on a meet product; control
// data (Condat); the nonconflict test. Everything works in place on a
// generator and uses the scratch bits STATE_REACHED and STATE_COREACHED.
//
// Compaction keeps the relative order of the states that stay: kept states
// are renumbered 0, 1, 2, ... in ascending order of their old numbers.
// Costs: every operation here is linear in states plus transitions (the
// Supcon fixpoint per round; rounds are few on real models). The backward
// searches use a reverse graph of 4 bytes a transition and 8 a state, built
// once per trim and once per shave. Supcon of deterministic operands never
// stores the product at all (des/implicit_supcon.h).
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"
#include "des/products.h"

class des_rows;  // des/des_file_view.h

struct keep_map_entry {
    int64_t new_index = 0;
    uint8_t keep = 0;  // bit 0: the state stays
};

// Breadth-first search from `start` setting STATE_REACHED on every state
// reached by at least one transition; the caller sets the start's bit and
// clears the others beforehand.
void reach_bfs(int64_t start, des& d);

// STATE_COREACHED set exactly on the states that can reach a marker state
// (marker states included), cleared elsewhere. One pass over a reverse graph.
void coreach_all(des& d);

// Keep the flagged states under their new indexes (ascending); transitions
// into dropped states are deleted, targets renamed. The array keeps its
// length: the caller shrinks it to the kept count.
void compact_des_by_map(des& d, const std::vector<keep_map_entry>& keep);
void compact_des_by_map_with_pair_map(des& d, const std::vector<keep_map_entry>& keep,
                                      product_state_map& map);

// Trim: keep the states that are reachable from 0 and coreachable. A
// generator that is already trim is left unchanged with both bits set.
void trim_des(des& d);
void trim_des_with_pair_map(des& d, product_state_map& map);

// Keep only the states reachable from state 0 (they keep STATE_REACHED).
void reach_compact(des& d);

// Every state with STATE_REACHED loses its transitions into states without
// it; every state without it loses all its transitions. Nothing is renumbered.
void purge_unflagged(des& d);

// The Supcon fixpoint. `product` is the meet of `plant` (first operand) and
// the legal-language generator, trimmed with trim_des_with_pair_map or not
// (the result is the same), and `map` its pair codes. Removes every state at which the plant allows an
// uncontrollable event that the state does not allow into a kept state, and
// every state that can no longer reach marking or be reached, until nothing
// changes. The result is trim, its states numbered in ascending product
// order, `map` aligned; it is empty when the initial state goes. `rounds`,
// when given, receives the number of removal rounds run.
void supcon_shave(const des& plant, des& product, product_state_map& map, int* rounds = nullptr);

// The whole Supcon computation, by what the product will cost. Where the
// pair space is too large for dense pair flags, the reachable pairs are
// usually few beside the operands' states: the meet of the reached pairs
// alone is built and shaved, reading only the operands' lists that it
// reaches, unless it grows past the operands' own transitions. Otherwise,
// and then, the implicit product (des/implicit_supcon.h) when both operands
// are deterministic, the explicit path when not; supcon_des_explicit always
// builds the product: meet(plant, legal), trim, shave. Every path gives the
// same supervisor.
void supcon_rows(des_rows& plant, des_rows& legal, des& supervisor, int* rounds = nullptr);
void supcon_des(const des& plant, const des& legal, des& supervisor, int* rounds = nullptr);
// The sparse path alone: false, with `supervisor` and `rounds` untouched,
// when the product passes `budget` transitions.
bool supcon_sparse(const des_rows& plant, const des_rows& legal, uint64_t budget, des& supervisor,
                   int* rounds = nullptr);
// True when Supcon of operands of these sizes takes the sparse product first,
// so that operands read lazily (des/des_file_view.h) pay off.
bool supcon_reads_sparse(int64_t plant_states, int64_t legal_states);
void supcon_des_explicit(const des& plant, const des& legal, des& supervisor, int* rounds = nullptr);

// Control data of a supervisor: `product` is meet(plant, supervisor) with its
// map; one entry per supervisor state listing (disabled event, target 0)
// sorted by event: every plant event at the plant state that the product
// state does not enable, controllable and uncontrollable alike.
void condat_table(const des& plant, int64_t supervisor_count, const des& product,
                  const product_state_map& map, des& table);
// Add to entry `s` of `table` every event of `plant_list` missing from `product_list`.
void add_disabled_events(const std::vector<des_transition>& plant_list,
                         const std::vector<des_transition>& product_list, int64_t s, des& table);

// True when every state of the reversed product `reversed` is reached
// backwards from its marker states (true for 0 states). Sets STATE_REACHED.
bool all_states_coreachable(des& reversed);

// The nonconflict test of two generators: every state of their meet can reach
// a marked product state (true when the meet is empty).
bool nonconflict_test(const des& d1, const des& d2);
