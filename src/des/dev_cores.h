// The cores of the development procedures: the quiet coreach pass, the
// shortest path between two states, the extension of an output-control-
// consistency event set, the attachment of one generator to a state of
// another, the renaming of states, the inverse relabelling of events and the
// events that one step of a composition blocks. The dialogs above prompt for
// the names and report the outcomes; nothing here draws or asks.
//
// Allocation failure surfaces as std::bad_alloc (the callers' boundary
// applies the out-of-memory rule); a core that reads and writes files leaves
// no result file of its own behind when it fails before the write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Outcomes of the cores that read their input and write their result.
enum class dev_core_status {
    ok,                // the result file was written
    input_unreadable,  // an input DES could not be read (nothing written)
    bad_argument,      // a state named by the caller is not a state of DES1 (nothing written)
    write_failed,      // the result could not be written (an older file stays as it was)
};

// STATE_COREACHED exactly on the states that can reach a marker state:
// coreach_all with the debug trace off. Cost O(N + T).
void coreach_all_quiet(des& d);

// One path of fewest transitions from p to q, as a generator of d's state
// count that holds only the transitions of that path (no markers, no
// outputs). Among the shortest paths it is the one found by a breadth-first
// search taking each state's transitions in list order (event, then
// target). No transitions when p == q or when q cannot be reached from p (or
// either is not a state). `d` is consumed. Cost O(N + T).
void shortest_path_des(des d, des& result, int64_t p, int64_t q);

// The image list extended by the controllable events that output control
// consistency needs: walking backwards from every state with an
// uncontrollable exit event in the image, through uncontrollable events that
// are not in the image, every controllable event met on the way (not already
// in the list) is added. `extended` is replaced (sorted). Each state is
// visited at most once: the walk's extent depends only on the uncontrollable
// events of the list, which the extension never changes, so one sweep from
// all seeds at once finds every event that repeated passes would.
// Cost O(N + T log d) for the reverse graph, then O(N + T).
void extend_occ_event_set(const des& d, const event_set& image, event_set& extended);

// DES2 joined to DES1 with DES2's state 0 identified with DES1's state a:
// DES2's state j >= 1 becomes state N1 + j - 1 (marker bit and output
// carried), DES2's state 0 gives only its transitions to a; a transition
// that a already has is not doubled. An empty DES2 leaves DES1 unchanged.
// Precondition: 0 <= a < N1.
des attach_transform(const des& des1, const des& des2, int64_t a);
// Read <des1_name>, <des2_name>, attach at a, write the result as <des3_name>.
dev_core_status attach_des(int64_t a, const std::string& des1_name, const std::string& des2_name,
                           const std::string& des3_name);

// The image of every state under the sorted pair list (old, new): the new
// value of the first pair of x, else x itself. The result has d's state
// count and every transition (e, image(t)) at image(i); no markers, no
// outputs. Precondition: every value of `pairs` is a state of d.
des statemap_transform(const des& d, const std::vector<state_pair>& pairs);
// Read <des1_name>, map its states, write the result as <des2_name>.
dev_core_status statemap_des(const std::vector<state_pair>& pairs, const std::string& des1_name,
                             const std::string& des2_name);

// The entries of `map` (sorted by key) are applied in key order, each to the
// result of the earlier ones: every transition (o, t) with the entry's key o
// is replaced by (n, t) for each event n of its set, and the generator is
// then determinised (so 5->{6}, 6->{9} turns 5 into 9). Marker bits and
// outputs are kept unless a determinisation rebuilds the generator. Cost per
// entry: one pass over the transitions, plus the subset construction when
// the entry made a state nondeterministic.
des invrelabel_transform(const des& d, const std::vector<keyed_state_set>& map);
// Read <des1_name>, relabel, write the result as <des2_name>.
dev_core_status invrelabel_des(const std::vector<keyed_state_set>& map,
                               const std::string& des1_name, const std::string& des2_name);

// Blocked events: every event of `events` (sorted) that labels no
// transition of `product`, merged into `blocked` (sorted, each once).
void collect_blocked_events(const event_set& events, const des& product, event_set& blocked);
// The same for one product step: the events of the two operands' transitions.
void collect_blocked_events(const des& first, const des& second, const des& product,
                            event_set& blocked);
