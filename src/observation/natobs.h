// The natural observer (Natobs): extend a seed list of image events until the
// quotient of the input DES by its supremal quasi-congruence under that image
// is deterministic, and hand that quotient to the caller, which files it.
// The input is read once; the steps hand each other generators in memory,
// and nothing is written here. What the caller
// shows while it runs comes as plain events (natobs_report); nothing is
// drawn here.
//
// Each iteration computes the quotient (quasi_congruence_quotient) and,
// while it is not deterministic, adds the unobservable events that join
// classes the quotient links by empty moves, and those inside ambiguous
// classes that cannot be dropped without losing the distinction of an image
// event's target groups. The image list only grows; an iteration that leaves
// it unchanged while the quotient is still nondeterministic ends the
// procedure with NATOBS_FAILED instead of repeating itself.
//
// Costs per iteration: the quasi-congruence (see quasi_congruence.h), a few
// passes over the input's transitions, and for each candidate event one
// breadth-first search over null transitions per member of an ambiguous
// group, each search costing what it visits (visit stamps, O(1) class and
// null-event lookups).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"
#include "observation/partition.h"

enum : int {
    NATOBS_OK = 0,
    NATOBS_FAILED = -1,             // no progress, or a quotient not of its partition
    NATOBS_INPUT_UNREADABLE = -2,   // the input DES could not be read
};

// What the natural observer tells its caller while it runs: the seed image
// list before the first iteration, and the image list of the observer when
// a quotient is deterministic (only then). An empty member is not called.
struct natobs_report {
    std::function<void(const event_set& image)> seed_image;
    std::function<void(const event_set& image)> observer_image;
};

// The whole procedure on <input>.DES. `null_events` and `image` are updated
// in place from iteration to iteration (the image only grows; the null list
// stays every input event not in it). On success `quotient` receives the
// deterministic quotient, `out` the final image list and `class_map` the
// last iteration's map; on failure all three are left as they were.
int natobs_compute(des& quotient, const std::string& input, event_set& null_events,
                   event_set& image, event_set& out, std::vector<int64_t>& class_map, int mode,
                   const natobs_report& report = {});

// One extension of the image list from the quotient q of the input d and
// the partition that made it; NATOBS_FAILED when q is not the quotient of
// that partition.
int natobs_extend_image(const des& d, const des& q, const event_set& image,
                        const state_partition& cells, event_set& out);

// Class lookups and search marks shared by the tests of one extension.
struct natobs_classes {
    std::vector<int64_t> cell_of;  // per input state: its class
    visit_marks marks;
    std::vector<int64_t> group_of;  // scratch of the candidate test, per input state
    std::vector<uint8_t> group_count;
    event_set trial;                 // the trial list that `trial_null` was made from
    event_flags trial_null;          // every event not in it
};
natobs_classes natobs_classes_of(const state_partition& cells, int64_t n);

// True when dropping the events missing from `trial` keeps every ambiguous
// image event of class c distinguishable: for each event d of `image` with
// two or more target classes of quotient state c, no member with a d move
// into one target class reaches, through the trial's null transitions, a
// member with a d move into another.
bool natobs_candidate_test(int64_t c, const event_set& trial, const event_set& image,
                           const des& d, const des& q, const state_partition& cells,
                           natobs_classes& work);

// A breadth-first search from x over the transitions of d whose events are
// flagged null: false as soon as a target lies in `x_set` (ascending), true
// when none does. x itself is not looked up.
bool null_path_reaches(const des& d, int64_t x, const event_flags& null_events,
                       const state_set& x_set, visit_marks& marks);

// The transitions (x, f, y) of d, ascending, with x in class c and y in
// class t: for e = EMPTY_EVENT those with f not in `image` (none when c = t),
// for any other e those with f = e.
std::vector<transition_triple> collect_cell_transitions(int64_t c, uint16_t e, int64_t t,
                                                        const des& d,
                                                        const state_partition& cells,
                                                        const std::vector<int64_t>& cell_of,
                                                        const event_set& image);

// Remove `event` from an ascending list; true when it was there.
bool event_list_delete(event_set& list, uint16_t event);
