// Supcon of deterministic operands on an implicit product: the product's
// transitions are never stored. Not the general engine: nondeterministic
// operands take the explicit path in des/supcon.cpp.
//
// The product is the list of reachable pair codes x1 + N1*x2 in the meet's
// discovery order (breadth-first from (0, 0), successors in event order), so
// the list index of a pair is its product state number. Successors come from
// the plant's rows and an index of the specification by (state, event);
// predecessors from the two operands' reverse rows, kept when the pair was
// seen. Four flags per pair (seen, bad, coreached, reached) live in a nibble
// array over the whole pair space when it is small enough to be dense, in a
// hash of 8-byte slots otherwise.
//
// Result: exactly the supervisor of the explicit path (meet, trim, shave):
// the supremal controllable and trim set of product states, numbered in
// ascending product order, every product transition between them, marked
// where both components are, STATE_REACHED | STATE_COREACHED on every state.
//
// Cost for R reachable pairs and a supervisor of S states: time linear in the
// product's transitions per fixpoint round (successors and predecessors are
// found in time proportional to the operands' rows); memory 4 bytes per pair
// (8 when N1*N2 > 2^32) for the list, plus N1*N2/2 bytes for the dense flags
// or about 16 bytes per pair for the hashed ones, plus the result.
#pragma once

#include <cstdint>

#include "des/des.h"

// True when no state has two transitions with the same event. O(T).
bool des_deterministic(const des& d);

// Representation choices, for tests; automatic picks by size.
enum class pair_flags_kind { automatic, dense, hashed };
struct implicit_supcon_options {
    pair_flags_kind flags = pair_flags_kind::automatic;
    bool wide_codes = false;  // 64-bit pair codes even where 32 bits suffice
    bool no_spec_index = false;  // search the specification's rows instead of indexing them
    // Threads building the product and running the fixpoint: 0 chooses (the
    // machine's cores not busy by the load average, once the product passes
    // about 1.7 * 10^7 states); n > 0 uses n from the first state.
    int threads = 0;
};

// True when the automatic choice keeps the flags of an n1 x n2 pair space
// dense; a larger space is sparse (its pairs hashed).
bool implicit_supcon_dense_pairs(uint64_t n1, uint64_t n2);

// Supcon(plant, spec) on the implicit product. False, with `supervisor` and
// `rounds` untouched, when the operands are not both deterministic or too
// large to be coded (a state count of 2^32 or more); the caller then takes
// the explicit path. `rounds` receives the number of fixpoint rounds.
bool supcon_implicit(const des& plant, const des& spec, des& supervisor, int* rounds = nullptr,
                     const implicit_supcon_options& options = {});
