// The DES editor (Edit): loads one DES, walks a fixed sequence of screens
// (marker states, transitions, control status of labels, vocal outputs,
// deleted states, removal of unreachable states), files the result and logs
// the requested changes. All its state is one session, `editor`, started
// afresh by edit_procedure.
//
// Invariant at filing time: every transition target is below the state
// count, and state 0 is the initial state (a new initial state chosen after
// deleting state 0 is renumbered to 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/event_labels.h"
#include "des/sets.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// Largest state number typed anywhere in the editor; the DES grows to at
// most EDIT_MAX_STATE + 1 states.
constexpr long EDIT_MAX_STATE = 1999999;

// Everything one edit works on; edit_procedure starts each edit from a fresh
// session.
struct edit_session {
    des states;                    // the edited DES
    int64_t loaded_count = 0;      // its state count right after loading
    // Every label the edited DES carries or that was typed, by name with the
    // number the DES and the change lists carry for it: the table may move on
    // meanwhile (another instance), and the DES is filed with the numbers
    // that the list gives these names then.
    std::vector<event_label> labels;
    std::string des1_name;
    std::string des2_name;
    uint8_t cancel_flag = 0;       // cancelled or filing failed: no log entry

    // Change lists, sorted and free of duplicates.
    state_set marked_states;
    state_set unmarked_states;
    state_set deleted_states;
    std::vector<transition_triple> added_transitions;
    std::vector<transition_triple> deleted_transitions;
    std::vector<state_pair> state_outputs;    // (state, new output)
    std::vector<state_pair> uniform_outputs;  // (old output, new output)
    uint8_t mark_all = 0;
    uint8_t unmark_all = 0;
    uint8_t remove_unreachable = 0;
    int64_t new_initial_state = 0;  // 0 unless state 0 was deleted
};

// The session of the edit in progress.
extern edit_session editor;

void edit_procedure(procedure_filing& filing);  // menu key E
void edit_des_dialog(procedure_filing& filing);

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

void edit_log_entry(procedure_filing& filing);
// The entry's text without its counts (tests).
void edit_write_log_text(FILE* f);
