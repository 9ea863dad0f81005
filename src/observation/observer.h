// The observer of a generator under a list of null (unobservable) events with
// the uncertainty set of every observer state, the shared records of the
// observability family (checked event list, enabled-event tables, members and
// records of an uncertainty set, the offence rule), the (strong)
// observability test and the diagnostic table file. No drawing, no keys:
// statuses are returned, std::bad_alloc escapes to the caller's boundary.
//
// Product states. The test works on meet_product_hashed(plant, spec); a
// product state's components are decoded from its hashed_pair_code (plant in
// the low half). Callers with other products (a plant product met with a
// completed candidate) decode their own codes into `state_pair`s
// {plant state, second state} and hand those to build_uncertainty_records.
//
// Offence rule. In an uncertainty record the event at checked position m is
// offending when some member has it enabled in the plant and in the second
// DES; every member that has it enabled in the plant only is then an
// offending member. The fail DES of the test holds (event, 0) at the second
// (specification) state of every offending member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Observer

// Replace `d` by its observer under `null_events`: the subset construction
// with the null events erased (membership in the list decides; every event
// number, 1023 included, may be kept). `sets` receives one entry per
// observer state in key order: key = observer state, states = the ascending
// input states it stands for (its uncertainty set when more than one),
// flags bit 0 = one of them is marked. Observer states are numbered by
// discovery (0 = the null closure of state 0), transitions per state in
// ascending event order, marker bits only.
// When no transition of `d` carries a null event (or `d` is empty), `d` and
// `sets` are left untouched and false is returned.
// Cost: O(sum over subsets of members * out-degree * log), subsets found by
// hashing their member lists.
bool build_observer_uncertainty_sets(des& d, const event_set& null_events,
                                     std::vector<keyed_state_set>& sets);

// Checked events and enabled-event tables

// The null events, the image events and MARKER_EVENT as one ascending set
// (inputs in any order); its positions index every table and vector below.
using checked_event_list = event_set;
checked_event_list make_checked_event_list(const event_set& null_events, const event_set& image_events);

// One ascending state set per checked position: the states with at least one
// transition on that event; the MARKER_EVENT position holds the marker
// states. Transitions on events outside the list are not recorded.
struct enabled_event_table {
    std::vector<state_set> states;  // one per checked position
};
// Cost O(N + T) plus the checked list.
enabled_event_table build_enabled_event_table(const des& d, const checked_event_list& checked);
// Is `state` in the entry at `position`? A state the DES does not have (a
// candidate's dump state, numbered its state count) has nothing enabled.
bool event_enabled_at(const enabled_event_table& table, size_t position, int64_t state);

// Members and records of uncertainty sets

struct uncertainty_member {
    int64_t plant_state = 0;
    int64_t second_state = 0;                // specification, or candidate state
    std::vector<uint8_t> enabled_in_plant;   // byte per checked position: 1 enabled
    std::vector<uint8_t> enabled_in_second;  // same length
};
// One per uncertainty set (more than one member), members in ascending
// product-state order.
struct uncertainty_record {
    std::vector<uncertainty_member> members;
};

// A record for every entry of `sets` with more than one member, in list
// order. components[i] = {plant state, second state} of product state i;
// every member must be below components.size().
std::vector<uncertainty_record> build_uncertainty_records(const std::vector<keyed_state_set>& sets,
                                                          const std::vector<state_pair>& components,
                                                          const enabled_event_table& plant_table,
                                                          const enabled_event_table& second_table);

// The offence rule at checked position `position`.
bool event_offending(const uncertainty_record& record, size_t position);
inline bool member_offending(const uncertainty_member& member, size_t position)
{
    return member.enabled_in_plant[position] == 1 && member.enabled_in_second[position] == 0;
}

// The (strong) observability test

constexpr int OBSERVABILITY_MODE = 1;  // any other mode: strong observability

enum class observability_status {
    done,              // verdict and fail DES set
    plant_unreadable,  // the plant DES could not be read
    spec_unreadable,   // the specification DES could not be read
};

// The test on generators in memory. `verdict` is set by the caller (to 1)
// and cleared when some offence is found; every offence is recorded in
// `fail`: one state per spec state (no markers), state k holding (e, 0) for
// every event e offending at a member with spec state k. An empty product
// leaves the verdict alone and gives a fail DES of 0 states.
// Mode 1: the uncertainty sets of the observer of the product. Strong mode:
// observer states of the spec's observer are classed by pairwise_state_classes;
// set j holds the product states whose spec component lies in the union U_j
// of the members of the observer states of class j. Entries with one member
// are certain. Cost: the product, its (or the spec's) observer, and the
// records (members * checked positions bytes).
void observability_test_des(const des& plant, const des& spec, const event_set& null_events,
                            const event_set& image_events, int mode, des& fail, uint8_t& verdict);

// The same test with the plant read from <plant_name>.DES and the spec from
// <spec_name>.DES (names without directory or extension). On an unreadable
// input `fail` and `verdict` are left alone.
observability_status observability_test(const std::string& plant_name, const std::string& spec_name,
                                        const event_set& null_events, const event_set& image_events,
                                        int mode, des& fail, uint8_t& verdict);

// The table file

// Write the records as <directory>Table<pass>.txt for pass >= 1, or
// <directory>Table.txt for pass 0, created anew. Header "  Event   " and
// "  %3d   " per checked event (MARKER_EVENT as 10001); per member
// "%3d %3d:  " (plant, second state) and "%3d %3d," per position (plant byte,
// second byte), a line break after each member and "\n\n" after each record.
// False when the file cannot be created or written; nothing is left then.
bool write_uncertainty_table(const std::vector<uncertainty_record>& records,
                             const checked_event_list& checked, int pass);
