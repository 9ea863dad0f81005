// The in-memory generator (DES) and its record operations: create, resize,
// free, copy, reverse, grow by one transition, copy through a state map.
// Sorted-set primitives live in des/sets.h; products in des/products.h.
//
// Invariants of a generator `des d`:
//   - states are numbered by position 0 .. d.size()-1; state 0 is initial;
//   - every transition list is sorted by (event, target), holds no pair twice,
//     and every target is a state of the same generator;
//   - a list's length is the state's transition count (files hold at most
//     65535 per state; reverse graphs built in memory may hold more).
// Allocation failure is reported by std::bad_alloc; operation boundaries turn
// it into the out-of-memory rule (base/oom.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

struct des_transition {
    int64_t target;
    uint16_t event;
};

struct des_state {
    uint8_t flags = 0;          // STATE_MARKED | STATE_REACHED | STATE_COREACHED
    int16_t vocal_output = 0;   // low 13 bits: signed vocal output; top 3 bits ignored
    std::vector<des_transition> transitions;
};

using des = std::vector<des_state>;

// State flags. Only the marker bit is stored in files; the other two are
// scratch bits of the searches.
constexpr uint8_t STATE_MARKED = 1;
constexpr uint8_t STATE_REACHED = 2;
constexpr uint8_t STATE_COREACHED = 4;
constexpr uint8_t STATE_FLAG_BITS = 7;

// Event numbers. Numeric events 0..9999: odd controllable, even
// uncontrollable; the parity rule holds for every event number.
constexpr uint16_t MAX_NUMERIC_EVENT = 9999;
constexpr uint16_t EMPTY_EVENT = 10000;        // the silent event, printed "e"
constexpr uint16_t MARKER_EVENT = 10001;       // marking, inside quasi-congruence/observability
constexpr uint16_t PLACEHOLDER_EVENT = 10002;  // an event not yet chosen
constexpr uint16_t NULL_EVENT = 1023;          // written over erased events in projection
constexpr uint16_t LABEL_EVENT_BASE = 12000;   // label k: 12000 + 2k (+1 controllable)

constexpr uint16_t MAX_TRANSITIONS_PER_STATE = 65535;

inline bool event_controllable(uint16_t event) { return (event & 1) != 0; }
inline bool event_uncontrollable(uint16_t event) { return (event & 1) == 0; }

// The signed 13-bit vocal output of a state (0 silent, 10..99 vocal).
inline int vocal_of(const des_state& s)
{
    int v = s.vocal_output & 0x1FFF;
    return (v & 0x1000) ? v - 0x2000 : v;
}

// The output word holding `output` in its low 13 bits, top 3 bits clear.
inline int16_t vocal_word(int output) { return static_cast<int16_t>(output & 0x1FFF); }

inline bool transition_less(const des_transition& a, const des_transition& b)
{
    return a.event != b.event ? a.event < b.event : a.target < b.target;
}
inline bool transition_equal(const des_transition& a, const des_transition& b)
{
    return a.event == b.event && a.target == b.target;
}

// Sort a list by (event, target) and drop repeated pairs, skipping the sort
// when the list is already in order (the usual case).
inline void normalize_list(std::vector<des_transition>& list)
{
    if (!std::is_sorted(list.begin(), list.end(), transition_less))
        std::sort(list.begin(), list.end(), transition_less);
    list.erase(std::unique(list.begin(), list.end(), transition_equal), list.end());
}

// Record operations

// A new generator of `count` zeroed states (no flags, output 0, no transitions).
des alloc_state_array(int64_t count);

// Resize to `new_count` states; new states are zeroed. On allocation failure
// std::bad_alloc propagates and `d` is unchanged.
void resize_state_array(des& d, int64_t new_count);

// Free every list and the state array; `d` becomes the empty generator.
void free_des(des& d);

// Deep copy: flag bits 0..2, the 13-bit output (top bits cleared) and every
// transition; each copied list is sorted and free of duplicates even when the
// source list is not. Cost O(T log T) in the worst case, O(T) for sorted input.
void copy_des(des& result, const des& source);
inline void duplicate_des(des& result, const des& source) { copy_des(result, source); }

// The reverse graph: for every transition (event, target) of state i the
// record (event, i) in the list of state target; no flags, output 0. A state
// may receive any number of incoming records. Cost O(N + T log d).
void build_reverse_des(des& result, const des& source);

// Insert (event, target) into the list of `state`, first growing `d` to
// state+1 zeroed states when `state` is not below its size. True when the
// pair was new.
bool add_transition_grow(des& d, int64_t state, uint16_t event, int64_t target);

// For every source state i in ascending order: target state map[i] takes the
// marker bit and output of i (later sources overwrite earlier ones) and gets
// every transition (event, map[t]) of i by sorted insert. `target` must
// already hold every state that `map` names.
void copy_states_with_map(const des& source, des& target, const std::vector<int64_t>& map);

// Number of transitions of the generator.
int64_t count_transitions(const des& d);

// Structural check used by tests and debug asserts: every list sorted, free
// of duplicates, targets in range. True when the invariants hold.
bool verify_des(const des& d);

// The transitions of `list` (sorted by event) with event `event`, as the
// range [first, second).
inline std::pair<const des_transition*, const des_transition*> event_range(
    const std::vector<des_transition>& list, uint16_t event)
{
    auto lo = std::lower_bound(list.begin(), list.end(), event,
                               [](const des_transition& t, uint16_t e) { return t.event < e; });
    auto hi = lo;
    while (hi != list.end() && hi->event == event)
        ++hi;
    return {list.data() + (lo - list.begin()), list.data() + (hi - list.begin())};
}
