// Two screens shared by the dialogs in which a DES or its events are typed by
// hand: the offer to list the transitions that make a DES nondeterministic,
// and the control-status question for alphabetical labels that the entry has
// just added to the event-label table (which relabels the DES).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/event_labels.h"
#include "des/sets.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// "Check <name> for nondeterminism?" and, on y, the listing. Esc sets
// *cancel to 1. With wait_for_enter a final "Press <Enter> to continue"
// wait follows. The DES is only read.
void check_nondeterminism(const des& d, const std::string& name, uint8_t* cancel,
                          bool wait_for_enter);

// The transitions that are nondeterministic: every EMPTY_EVENT transition
// and every member of a group of equal events of one state, in state order
// and list order (so sorted by source, event, target).
std::vector<transition_triple> collect_nondeterministic_transitions(const des& d);

// The listing, grouped by event, paged at row 20; cells widen for DES of more
// than 100000 states.
void show_nondeterministic_transitions(const std::vector<transition_triple>& list,
                                       int64_t state_count);

// A label that is to have another number: `before` is the number the DES
// carries, `after` the one it is to have.
struct label_change {
    std::string name;
    uint16_t before = 0;
    uint16_t after = 0;
};

// The labels of `wanted` take their new numbers in one label step
// (des/event_labels.h): in the table as EVENTLIST.TXT holds it then, with `d`
// rebuilt through the map (before, after) (any nondeterminism this brings is
// fixed and projected away), then `keep` (when given) files the rebuilt DES,
// and the table is saved. A wanted label keeps the number the list gives it
// then, with the control status of `after`. `carried` (when given) names
// every label that `d` carries, by name with the number it carries: in the
// same step each takes the number the list gives its name (a name the list
// lacks is added to it), so that what `keep` files agrees with the list
// whatever other instances changed since the labels were typed; on success
// `carried` holds the numbers filed. With no wanted label, the DES only
// takes the list's numbers: nothing else of it changes, nondeterminism
// included. A relabelling that fails (its message
// shown on row 22, after the step) or a keep that returns false leaves the
// table and `d` as they were. `changes` (when given) receives the map
// applied. False when nothing was applied (also when the step could not
// begin). std::bad_alloc propagates.
bool apply_label_numbers(procedure_filing& filing, des& d, const std::vector<label_change>& wanted,
                         std::vector<state_pair>* changes = nullptr,
                         const std::function<bool(const des&)>& keep = {},
                         std::vector<event_label>* carried = nullptr);

// A label that the entry has just looked up or added (`index`, valid right
// after the lookup), kept by name and number in entry order: a reload of the
// table may move records, never rename what was typed.
void note_new_label(std::vector<event_label>& labels, uint16_t index);

// In one label step, each of `labels` (a name, and the number it had when
// typed or read) takes the number EVENTLIST.TXT gives its name now (a name
// the list lacks is added to it); `map` receives (number before, number now)
// for each that moved. False when the step could not begin or the table
// could not grow (out_of_memory_flag set under the rule).
bool number_labels_from_list(std::vector<event_label>& labels, std::vector<state_pair>& map);

// Every label that `d` carries, by name with its number, as the table names
// them now (right after `d` was read, when the table and `d` agree).
std::vector<event_label> carried_labels(const des& d);

// `events` with each event that `map` (before, after) names replaced, sorted.
void renumber_events(event_set& events, const std::vector<state_pair>& map);

// The control-status question for the labels listed (as note_new_label
// kept them). Answered y, the labels declared uncontrollable take their
// numbers through apply_label_numbers, after every answer; with none, the DES
// is rebuilt all the same (any nondeterminism fixed and projected away) and
// `keep` files it when that changed it. Esc, a failed relabelling or a keep
// that refuses set cancel_flag, with the table unchanged.
// Out of memory sets out_of_memory_flag (the DES then stays as it was).
// With `carried` (apply_label_numbers) the DES takes the list's numbers in
// the same step, and `keep` files it in that step whatever the answers.
void assign_label_control_status(procedure_filing& filing, des& d, const std::vector<event_label>& labels,
                                 std::vector<state_pair>* changes = nullptr,
                                 const std::function<bool(const des&)>& keep = {},
                                 std::vector<event_label>* carried = nullptr);

// Helpers of the hand-typed entries (Create, the editor).

// Before an entry of a scrolling list: when the cursor is past row 21, row 23
// is cleared, the screen moves up one row, rows 0..last_head_row are cleared
// and draw_head draws the list's head again from row 0; the cursor keeps its
// column one row higher.
void scroll_entry_area(int last_head_row, const std::function<void()>& draw_head);

// An event as a log entry writes it: a label's name (its number when no
// record has that number), "e" for the empty event, the number otherwise.
std::string log_event_text(uint16_t event);
// The same, with the name that `carried` gives the number first: a log
// entry names a label as it was filed, whatever the table says later.
std::string log_event_text(uint16_t event, const std::vector<event_label>& carried);
