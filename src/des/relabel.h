// Relabelling of events through a map of (old, new) event numbers, and the fix
// that makes a relabelled generator deterministic again by moving each surplus
// transition behind a fresh event into a new state. Erasing the fresh events
// afterwards (project_stepwise_minimize, des/project.h) gives a deterministic
// generator of the relabelled language; the callers do that themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Fresh events are taken from 0 upward; using one of FRESH_EVENT_LIMIT or more
// exhausts the range (fresh events stay below NULL_EVENT).
constexpr uint16_t FRESH_EVENT_LIMIT = 1022;

// The text printed when the fresh range is exhausted.
extern const char* const FIX_SEMI_FAIL_MESSAGE;  // "Excessed maximum - fix semi-deterministism has fail"

// How a relabelling or a fix ended. On a failure `result` must not be used
// and the caller reports it (the messages are FIX_SEMI_FAIL_MESSAGE and
// corrupted_target_message() of des/basic_ops.h): a dialog on the screen, a
// child on standard output before it ends with status 1
// (runner/child_failures.h).
enum class relabel_status {
    ok,
    corrupted_target,        // a transition target outside the state range
    fresh_events_exhausted,  // a state needed a fresh event of FRESH_EVENT_LIMIT or more
};

// Build `result` from `input` with every transition event o that is the old
// number of a pair of `map` (sorted by first, then second; the first pair of
// an old number applies) replaced by the pair's new number (low 16 bits).
// Transitions that become equal are stored once. When the result has a state
// with two transitions of one event, fix_semi_determinism (exempt-zero off)
// runs on it and `fresh` (passed empty) receives the fresh events it used.
// `input` is not changed. `bad_target`, when given, receives the offending
// target of a corrupted_target outcome. Cost O(T log T + |map|).
relabel_status relabel_des_events(const des& input, des& result,
                                  const std::vector<state_pair>& map, event_set& fresh,
                                  int64_t* bad_target = nullptr);

// Make `d` deterministic in place: at every state (appended states included),
// each transition whose event equals the event of the transition before it
// (event 0 never counts when `exempt_zero` is set) is moved, with a copy of the
// state's other transitions, into a new state reached by a fresh event. The
// fresh events avoid every event that `d` carries on entry and are added to
// `fresh`. Cost O(sum over fixes of the state's list length).
relabel_status fix_semi_determinism(des& d, bool exempt_zero, event_set& fresh);
