// Sorted, duplicate-free sets and the two work lists of the graph searches.
// Every collection is a std::vector kept sorted; its size is its count, so
// the insert functions only report whether the element was new. Capacity
// grows amortised; bulk builds sort once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "des/des.h"

using event_set = std::vector<uint16_t>;   // ascending events
using state_set = std::vector<int64_t>;    // ascending states

struct state_pair {
    int64_t first;
    int64_t second;
};
struct transition_triple {
    int64_t source;
    uint16_t event;
    int64_t target;
};
struct vocal_quad {
    int64_t exit;
    uint16_t event;
    int64_t entrance;
    int16_t output;  // compared as a signed number
};
// An entry of the subset construction: a key and the sorted set it stands for.
struct keyed_state_set {
    uint8_t flags = 0;  // bit 0: marked; set by the caller
    int64_t key = 0;
    state_set states;
};

bool operator<(const state_pair& a, const state_pair& b);
bool operator==(const state_pair& a, const state_pair& b);
bool operator<(const transition_triple& a, const transition_triple& b);
bool operator==(const transition_triple& a, const transition_triple& b);
bool operator<(const vocal_quad& a, const vocal_quad& b);
bool operator==(const vocal_quad& a, const vocal_quad& b);

// Sorted inserts: true when the element was new (and so inserted).
bool insert_transition_sorted(std::vector<des_transition>& list, uint16_t event, int64_t target);
bool insert_event_sorted(event_set& set, uint16_t event);
bool insert_state_sorted(state_set& set, int64_t state);
bool insert_pair_sorted(std::vector<state_pair>& list, int64_t a, int64_t b);
bool insert_triple_sorted(std::vector<transition_triple>& list, int64_t source, uint16_t event,
                          int64_t target);
bool insert_quad_sorted(std::vector<vocal_quad>& list, int64_t exit, uint16_t event,
                        int64_t entrance, int16_t output);

// Insert `value` into the set of the entry keyed `key`; an absent key first
// gets a new entry (placed by key, flags 0, empty set). True only when a new
// entry was created. `entry_index`, when given, receives the entry's position.
bool insert_into_keyed_set(std::vector<keyed_state_set>& list, int64_t key, int64_t value,
                           size_t* entry_index = nullptr);

// Remove (event, target); true when it was present.
bool delete_transition(std::vector<des_transition>& list, uint16_t event, int64_t target);

bool find_event(const event_set& set, uint16_t event);
bool find_pair(const std::vector<state_pair>& list, int64_t a, int64_t b);
bool find_state(const state_set& set, int64_t state);

// Set operations. The *_into forms add to what `out` already holds.
// The alphabet of `d`: every transition event, added to `out`.
void collect_event_set(const des& d, event_set& out);
inline void gather_des_events(event_set& out, const des& d) { collect_event_set(d, out); }
// Every event of `events` (any order) added to `set`.
void merge_event_set(event_set& set, const std::vector<uint16_t>& events);
// Every event of `a` (any order) that is not in sorted `b` added to `out`.
void event_list_difference_append(event_set& out, const std::vector<uint16_t>& a,
                                  const event_set& b);
// Every transition event of `d` that is not in sorted `list` added to `out`.
void add_events_not_in_list(event_set& out, const des& d, const event_set& list);
// One merge walk: a_minus_b = A\B, b_minus_a = B\A (both replaced).
void event_set_differences(const event_set& a, const event_set& b, event_set& a_minus_b,
                           event_set& b_minus_a);
// Every element of `list` (any order) added to `set`.
void union_state_sets(state_set& set, const std::vector<int64_t>& list);
// For every state i and every event e of `events`, the selfloop (e, i) added
// (present pairs are left alone). Cost O(T + N * |events|).
void selfloop_all_states(des& d, const std::vector<uint16_t>& events);

// Work lists. WORKLIST_GROWTH is the smallest capacity step.
constexpr int64_t WORKLIST_GROWTH = 512;

struct dfs_frame {
    int64_t state;
    uint32_t index;  // next transition of `state` to follow
};
struct dfs_stack {
    std::vector<dfs_frame> frames;
};
void dfs_stack_push(dfs_stack& stack, int64_t state, uint32_t index);
inline bool dfs_stack_empty(const dfs_stack& stack) { return stack.frames.empty(); }
inline dfs_frame dfs_stack_pop(dfs_stack& stack)
{
    dfs_frame f = stack.frames.back();
    stack.frames.pop_back();
    return f;
}

// First-in first-out ring of states; grows without losing or reordering entries.
struct bfs_queue {
    std::vector<int64_t> ring;  // capacity = ring.size()
    int64_t head = 0;           // next state to take
    int64_t tail = 0;           // next free slot
    int64_t count = 0;          // entries between head and tail
};
void bfs_queue_push(bfs_queue& queue, int64_t state);
inline bool bfs_queue_empty(const bfs_queue& queue) { return queue.count == 0; }
int64_t bfs_queue_pop(bfs_queue& queue);  // precondition: not empty
