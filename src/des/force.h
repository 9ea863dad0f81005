// Force: at every state where a forcible and a preemptible event are both
// possible, the preemptible transitions move behind a new timeout event into
// a copy of the state that no longer offers the forcible ones.
#pragma once

#include <cstdint>
#include <string>

#include "des/des.h"
#include "des/sets.h"

// Outcomes of force_des.
enum : int {
    FORCE_OK = 0,
    FORCE_INPUT_UNREADABLE = -1,
    FORCE_FRESH_EVENTS_EXHAUSTED = -2,  // reading DES1, its labels' relabelling ran out (des/des_file.h)
    FORCE_WRITE_FAILED = 1,
    FORCE_OUT_OF_MEMORY = 3,
};

// The transformation in memory. For every state s present on entry, in
// ascending order, with at least one forcible transition and at least one
// preemptible one (preemptible and not forcible): a new state t (unmarked,
// silent) with s --timeout--> t; the preemptible transitions of s move to t;
// every other non-forcible transition of s is copied to t, a selfloop of s
// becoming one of t. Then reach_compact. Cost O(N + T log d).
void force_transform(des& d, const event_set& forcible, const event_set& preemptible,
                     uint16_t timeout);

// Read <des1_name>.DES, apply force_transform and write the result as
// <des2_name>.DES (names without directory or extension). FORCE_OK;
// FORCE_INPUT_UNREADABLE when DES1 cannot be read (FORCE_FRESH_EVENTS_EXHAUSTED
// when its labels' relabelling failed); FORCE_WRITE_FAILED when
// the result cannot be written; FORCE_OUT_OF_MEMORY in the interactive
// process after an allocation failure (out_of_memory_flag set, nothing
// written; a child ends under the out-of-memory rule).
int force_des(const event_set& forcible, const event_set& preemptible, uint16_t timeout,
              const std::string& des1_name, const std::string& des2_name);
