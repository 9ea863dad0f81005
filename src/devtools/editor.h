// The DES editor (Edit): loads one DES, walks a fixed sequence of screens
// (marker states, transitions, control status of labels, vocal outputs,
// deleted states, removal of unreachable states), files the result and logs
// the requested changes. All its state is global and reset by edit_procedure.
//
// Invariant at filing time: every transition target is below the state
// count, and state 0 is the initial state (a new initial state chosen after
// deleting state 0 is renumbered to 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Largest state number typed anywhere in the editor; the DES grows to at
// most EDIT_MAX_STATE + 1 states.
constexpr long EDIT_MAX_STATE = 1999999;

extern des edit_states;             // the edited DES
extern int64_t edit_loaded_count;   // its state count right after loading
extern std::string edit_des1_name;
extern std::string edit_des2_name;
extern uint8_t edit_cancel_flag;    // cancelled or filing failed: no log entry

// Change lists, sorted and free of duplicates.
extern state_set edit_marked_states;
extern state_set edit_unmarked_states;
extern state_set edit_deleted_states;
extern std::vector<transition_triple> edit_added_transitions;
extern std::vector<transition_triple> edit_deleted_transitions;
extern std::vector<state_pair> edit_state_outputs;    // (state, new output)
extern std::vector<state_pair> edit_uniform_outputs;  // (old output, new output)
extern uint8_t edit_mark_all;
extern uint8_t edit_unmark_all;
extern uint8_t edit_remove_unreachable;
extern int64_t edit_new_initial_state;  // 0 unless state 0 was deleted

void edit_procedure();  // menu key E
void edit_des_dialog();

// Grow the edited DES to `n` states (zeroed); when memory runs out the
// program ends: "Out of memory" on standard output, exit status 1.
void edit_resize(int64_t n);

// The current marker states / vocal states at the cursor, paged; true when
// there was nothing to show.
bool edit_show_marker_states(const des& d);
bool edit_show_vocal_states(const des& d);

// Drop trailing states that are unreached from state 0, unmarked, silent and
// without transitions, but never one that is a transition target or
// `keep_state` (the new initial state).
void edit_drop_trailing_empty(des& d, int64_t keep_state);

// Keep the states reachable from `initial`, renumbered with `initial` as 0
// and the others in ascending order from 1.
void edit_recode_from_initial(des& d, int64_t initial);

// Renumber `initial` to state 0, every other state keeping its order behind
// it; nothing is removed.
void edit_move_initial_to_zero(des& d, int64_t initial);

void edit_log_entry();
// The entry's text without its counts (tests).
void edit_write_log_text(FILE* f);
