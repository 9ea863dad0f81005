// Vocalize: vocal outputs for the entrance states of chosen transitions, by
// splitting each entrance state into one copy per output it is to carry.
#pragma once

#include <vector>

#include "des/des.h"
#include "des/sets.h"

// Each record (exit, event, entrance, output) of `quads` asks that the
// transition exit --event--> entrance lead to a state with that output. Every
// entrance gets one copy per distinct output asked of it (marker bit, the
// output, and its transitions as they stand when the entrance's turn comes,
// entrances taken in ascending order); each listed transition is redirected
// to the copy of its output, and a copy's transitions that copy a listed one
// are redirected like it. A transition is redirected only when it exists at
// that moment: a record for a missing transition creates nothing, and when
// one transition is given several outputs the smallest one wins, so the
// result stays deterministic. Records whose exit or entrance is not a state
// are ignored. The result is reduced to its reachable part and renumbered
// breadth-first.
// Cost O(Q log Q + sum over entrances of copies * out-degree + N + T).
void vocalize_des(des& d, const std::vector<vocal_quad>& quads);
