// State partitions and the eta closure: the building blocks of the
// quasi-congruence procedures (quasi_congruence.h) and the natural observer
// (natobs.h). Everything works in memory on a working DES whose null events
// are EMPTY_EVENT and whose marker states carry a MARKER_EVENT selfloop; no
// file is read or written and nothing is drawn.
//
// Invariants of a partition of an n-state DES: its cells are pairwise
// disjoint, together hold every state 0..n-1, and each cell lists its members
// in ascending order. The order of the cells matters: a quotient numbers its
// states by cell position, so every producer below states the order it gives.
//
// The eta map of a working DES is a `des` of n states whose list at x holds
// (e, y) for every y in eta(x, e), sorted by event then target:
//   eta(x, e)           = states reached by empty* e empty*   (e != EMPTY_EVENT)
//   eta(x, EMPTY_EVENT) = states reached by empty*, x included.
// A signature map has the same shape with (event, cell index) pairs.
//
// Costs: meets, arrangements and one refinement round are linear in the
// states plus the eta map (plus sorting each state's own short list); the eta
// map is built once per event over the components of the empty-transition
// graph, each component's row formed from its successors' rows, so the time
// is about the size of the map times the empty out-degree.
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"
#include "des/reverse_graph.h"
#include "des/sets.h"

struct partition_cell {
    std::vector<int64_t> members;  // ascending
};
struct state_partition {
    std::vector<partition_cell> cells;
};

// Visit stamps: one generation number per search instead of clearing a mark
// on every state, so a search costs what it visits.
struct visit_marks {
    std::vector<uint32_t> stamp;
    uint32_t current = 0;
    void begin(size_t n);  // a new search over (at least) n states
    bool seen(int64_t s) const { return stamp[static_cast<size_t>(s)] == current; }
    void mark(int64_t s) { stamp[static_cast<size_t>(s)] = current; }
};

// One flag per event number (65536 entries).
using event_flags = std::vector<uint8_t>;
event_flags event_flags_of(const event_set& events);

// The working form of a partition: the members cell after cell and the cell
// of every state, built together by every producer.
struct flat_partition {
    std::vector<int64_t> members;   // cell after cell, each ascending
    std::vector<int64_t> start{0};  // cell k is members[start[k] .. start[k+1])
    std::vector<int64_t> cell_of;   // per state 0..n-1: its cell, -1 for none
    int64_t cell_count() const { return static_cast<int64_t>(start.size()) - 1; }
};
flat_partition flat_from_partition(const state_partition& p, int64_t n);
state_partition partition_from_flat(const flat_partition& p);

// Partitions

// The same cells, each sorted, ordered by smallest member (cell 0 holds state
// 0); states from n on and empty cells are left out.
state_partition partition_arrange(const state_partition& p, int64_t n);
flat_partition flat_arrange(const flat_partition& p);

// The ascending common states of two ascending sets.
state_set state_set_intersection(const state_set& a, const state_set& b);

// The non-empty intersections of the cells of p1 and p2, ordered by the cell
// of p1, then by the cell of p2; members ascending. Linear: the states are
// bucketed by their pair of cells instead of intersecting cell pairs.
state_partition partition_meet(const state_partition& p1, const state_partition& p2);
// The same over two cell assignments of states 0..n-1 with k1 and k2 cells
// (-1: the state is left out).
flat_partition meet_by_cells(const std::vector<int64_t>& cell1, int64_t k1,
                             const std::vector<int64_t>& cell2, int64_t k2);

// Cell 1 of a two-cell partition becomes the states 0..n-1 missing from cell 0.
void complement_cell(int64_t n, state_partition& two_cell);

// Predecessors over EMPTY_EVENT transitions: the shared reverse graph
// (des/reverse_graph.h) of those transitions alone.
using empty_reverse_graph = reverse_sources;
empty_reverse_graph build_empty_reverse(const des& w);

// Cell 0: the states from which `event` can occur after zero or more empty
// transitions (one backward search from the states that have it); cell 1:
// the others. Either may be empty.
state_partition eligibility_partition(uint16_t event, int64_t n, const des& w);
// The cell of every state (0 or 1) for a prebuilt reverse graph.
std::vector<int64_t> eligibility_cells(uint16_t event, const des& w,
                                       const empty_reverse_graph& reverse);

// Eta

// The eta map of `w` over `events` (any order; duplicates count once). With
// tracing on it reports progress as traces: "ETA: <events> <states>" at the
// start of each event's pass, and "ETA: <event position> <state>" for the
// first state and every 10000th after it, counted across all events.
des eta_build(int64_t n, const des& w, const event_set& events);

// The single-state closures over a restricted DES r (the transitions of one
// event and of EMPTY_EVENT only): add to the row of x its entries for
// `event`, or for EMPTY_EVENT. They cost what the closure visits.
des restrict_to_event(const des& w, uint16_t event);
void eta_closure_event(des& eta, int64_t x, uint16_t event, int64_t n, const des& r,
                       visit_marks& marks);
void eta_closure_empty(des& eta, int64_t x, int64_t n, const des& r, visit_marks& marks);

// Signatures and refinement

// Per state x, the ascending (event, cell of y) pairs of its eta row.
des signature_build(int64_t n, const des& eta, const state_partition& p);
// Classes of equal signature, ordered by smallest member; signatures are
// hashed, so the grouping is linear in the size of the map.
state_partition group_by_signature(int64_t n, const des& signatures);

// One refinement step: meet(p, group_by_signature(signature_build(p))). The
// result refines p; signatures are formed on the fly, not stored as a map.
state_partition partition_refine_step(int64_t n, const des& eta, const state_partition& p);
flat_partition flat_refine_step(const des& eta, const flat_partition& p);

// Refinement steps from `p` until one leaves the number of cells unchanged,
// with the cells and their order that the synchronous steps give; `rounds`
// receives the number of steps (the last changes nothing). `p` is the
// initial partition of the map (states of equal signature share a cell, as
// they do when the cells are decided by the events of the rows); each round
// signs again only the states with an eta target that moved in the one
// before, so the work follows the cells that split, not the round count.
flat_partition flat_refine_to_fixpoint(const des& eta, const flat_partition& p, int* rounds = nullptr);

// Local control consistency

// For every transition (x, e, y) of d with e even and not in `image`, the
// transition (EMPTY_EVENT, y) at x.
des silent_uncontrollable_des(const des& d, const event_set& image);

// True when a state with an `event` transition in d is reached from x (x
// included) through the silent uncontrollable moves of u.
bool uncontrollable_silent_reach(int64_t x, uint16_t event, const des& d, int64_t n,
                                 const des& u, visit_marks& marks);

// For every state x and every even event e of its eta row for which
// uncontrollable_silent_reach(x, e) holds, the e entries of x become every
// target of x's row. Odd events (MARKER_EVENT among them) are never changed.
// One backward search per event instead of one search per state.
void lcc_adjust_eta(int64_t n, const des& d, des& eta, const event_set& image);
