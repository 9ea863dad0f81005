// The working data of supervisor reduction and its own file access: the
// plant and the supervisor read straight from their .DES files into flat
// triple lists, control data read into per-state disabled-event lists, and
// the reduced supervisor written in the binary DES layout (des/des_file.h)
// under the header "MOLA DES file. Version 1.0" without a label section.
// Nothing here goes through the event-label table: events are taken as stored.
//
// Invariants of a loaded `flat_triple_list` of n states:
//   - triples are ordered by ascending source; the transitions of one source
//     keep the order in which the file holds them;
//   - every state 0..n-1 is the source of at least one triple: a state
//     without transitions gets its pad triple (s, pad base + s, s), so the
//     list length m is at least n;
//   - real events stay below PLANT_PAD_EVENT_BASE (a file event at or above
//     it fails the load), so no real event is ever taken for a pad.
//
// The loaders accept only what the system's writers produce: transition
// records once per state in ascending order, states and targets in 0..n-1,
// every section complete. Anything else fails the load with a code; nothing
// is read past the lists. Allocation failure escapes as std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t PLANT_PAD_EVENT_BASE = 30000;
constexpr int64_t SUPERVISOR_PAD_EVENT_BASE = 40000;

inline bool is_pad_event(int64_t event) { return event >= PLANT_PAD_EVENT_BASE; }

struct flat_triple {
    int64_t source;
    int64_t event;
    int64_t target;
};
inline bool operator==(const flat_triple& a, const flat_triple& b)
{
    return a.source == b.source && a.event == b.event && a.target == b.target;
}

// Ordered by source as stated above; the list's end stands for the end record.
using flat_triple_list = std::vector<flat_triple>;
// Marked states in the order of the file's marker section.
using marker_list = std::vector<int64_t>;

// One (event, target) pair of a supervisor state. Events are 64 bits wide so
// that a pad event (SUPERVISOR_PAD_EVENT_BASE + s) never collides with a real one.
struct reduction_transition {
    int64_t event;
    int64_t target;
};

// Per supervisor state: everything the merge tests ask about.
struct reduction_state_info {
    // Current representative (the state heading the cell this state is in);
    // the state itself until it is merged into a smaller one.
    int64_t rep = 0;
    // Members of the cell when this state is a representative: the state
    // itself first, then the states merged in, in merge order. Stale (and
    // freed) once the state stops being a representative.
    std::vector<int64_t> cell;
    uint8_t plant_marked = 0;       // the corresponding plant state is marked
    uint8_t supervisor_marked = 0;
    // Events that the control data disables here, ascending, each once.
    std::vector<int64_t> disabled;
    // The state's transitions in record order, pad triple included.
    std::vector<reduction_transition> transitions;
    // The real transitions (no pad) stably sorted by event: the matching
    // partner list of the merge tests.
    std::vector<reduction_transition> by_event;
    // 64-bit summaries of the enabled and disabled events (one bit per
    // compact event index modulo 64): disjoint summaries prove the control
    // tests pass without walking the lists; with at most 64 events they
    // are exact.
    uint64_t enabled_filter = 0;
    uint64_t disabled_filter = 0;
};

// One step of the merge tests' walk over the successors of a pair (x, y) by
// common events: from x's transition at f.ti on, skip pads and find the next
// event that y's by-event list also holds; [f.tj, f.tj_end) becomes y's run of
// that event and f.x_target x's target. Leaves f.tj == f.tj_end when x has no
// further common event. `Frame` is any walk frame with those fields.
template <class Frame>
void next_common_event_run(const std::vector<reduction_state_info>& info, Frame& f)
{
    const reduction_state_info& sx = info[static_cast<size_t>(f.x)];
    const std::vector<reduction_transition>& ylist = info[static_cast<size_t>(f.y)].by_event;
    while (f.tj == f.tj_end && f.ti < sx.transitions.size()) {
        const reduction_transition& t = sx.transitions[f.ti++];
        if (is_pad_event(t.event))
            continue;
        auto lo = std::lower_bound(ylist.begin(), ylist.end(), t.event,
                                   [](const reduction_transition& u, int64_t e) { return u.event < e; });
        auto hi = lo;
        while (hi != ylist.end() && hi->event == t.event)
            ++hi;
        f.tj = static_cast<size_t>(lo - ylist.begin());
        f.tj_end = static_cast<size_t>(hi - ylist.begin());
        f.x_target = t.target;
    }
}

// The tree and plant-state record of one supervisor state during preparation;
// record s belongs to state s.
struct reduction_state_record {
    int64_t plant_state = -1;  // -1 while unknown
    int64_t parent = -1;       // tree parent; -1 for state 0 and unreached states
    int64_t tree_event = -1;   // event of the tree edge from the parent
    size_t first = 0;          // pairs in reduction_data::record_pairs
    size_t count = 0;
};

// The engine's working data. Every driver starts from a fresh object and
// lets it go at its end, so nothing of one run reaches the next.
struct reduction_data {
    int64_t reduction_state_count = 0;   // n of the file read last
    int64_t reduction_triple_count = 0;  // m of the supervisor's list
    int64_t plant_state_count = 0;
    flat_triple_list plant_triples;
    marker_list plant_marker_list;
    flat_triple_list supervisor_triples;
    // The supervisor's marked states; after a reduction, the reduced ones.
    marker_list supervisor_marker_list;
    flat_triple_list reduced_triples;
    std::vector<reduction_state_info> state_info;
    std::vector<reduction_state_record> records;
    std::vector<reduction_transition> record_pairs;
    // States in the order the spanning tree discovered them (state 0 first).
    std::vector<int64_t> tree_order;
};

// Codes of reduce_read_des_flat. 5 to 8 (no memory for a list) are never
// returned: allocation failure escapes as std::bad_alloc instead.
constexpr int REDUCE_LOAD_OK = 0;
constexpr int REDUCE_LOAD_CANNOT_OPEN = 1;  // also a role other than 0 or 1
constexpr int REDUCE_LOAD_BAD_TAG = 2;
constexpr int REDUCE_LOAD_BAD_BLOCK_TYPE = 3;
constexpr int REDUCE_LOAD_MALFORMED = 4;    // truncated or inconsistent after the state count
constexpr int REDUCE_LOAD_BAD_MARK = 9;

constexpr int REDUCE_ROLE_SUPERVISOR = 0;
constexpr int REDUCE_ROLE_PLANT = 1;

// Role 0: the supervisor into supervisor_triples / supervisor_marker_list
// (pad base 40000); role 1: the plant into plant_triples / plant_marker_list
// (pad base 30000) and plant_state_count. Sets reduction_state_count to the
// file's state count and reduction_triple_count to the list's length.
int reduce_read_des_flat(reduction_data& data, int role, const std::string& path);

// Control data into the disabled lists of data.state_info, which must hold one
// record per state of the file: 0; 1 for a file that cannot be opened, a
// wrong tag or block type, a malformed or truncated file, or a state count
// other than the records'; 9 for a wrong version mark. On failure no
// disabled list is changed.
int reduce_read_dat_flat(reduction_data& data, const std::string& path);

// Write reduced_triples (ordered by source, sources and targets in
// 0..count-1) and supervisor_marker_list as a generator of `count` states to
// `path`, replacing an old file only once the new one is complete. Pad
// triples are skipped; a state without real transitions gets a record of
// count 0. 0 on success; 1 when the file cannot be written or the list
// breaks its invariants (nothing is replaced then).
int reduce_write_des_flat(const reduction_data& data, int64_t count, const std::string& path);
