// Mutex: the synchronous product of two generators without the states that
// are, or can be driven by uncontrollable events alone into, a forbidden pair
// of component states. The product itself is built by des/products.h.
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"
#include "des/products.h"
#include "des/sets.h"

// Remove the bad states of `product`, the meet of operands of n1 and n2
// states built with `table`: every product state of a forbidden pair
// (x1, x2) with 0 <= x1 < n1, 0 <= x2 < n2 (pairs out of range or never
// reached are ignored), and every state from which such a state can be
// reached through uncontrollable (even) transitions alone. Surviving states
// keep their relative order; transitions into bad states go. The result is
// the empty generator when state 0 is bad; `product` is unchanged when no
// forbidden pair is a product state. STATE_REACHED ends clear on every state.
// Cost O(N + T + P): one backward pass over a reverse graph of the
// uncontrollable transitions, whatever the number P of forbidden pairs.
void mutex_prune(des& product, int64_t n1, int64_t n2, const pair_state_table& table,
                 const std::vector<state_pair>& forbidden);

// The whole Mutex computation on two loaded generators: each operand gets
// selfloops on the events that only the other has (they stay in the
// caller's generators), the meet with its pair table, mutex_prune with the
// operands' state counts, then reach_compact. Either operand empty gives the
// empty result.
void mutex_compute(des& des1, des& des2, const std::vector<state_pair>& forbidden, des& result);
