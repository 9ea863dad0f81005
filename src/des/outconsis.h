// Output control consistency (Outconsis): afterwards the last decimal digit
// of every vocal output says whether the silent path into the state from the
// previous vocal state (or from the initial state) can be controlled (1: it
// holds a controllable event, 0: it does not), and no state is entered both
// ways: such states are split into twins, one per status.
#pragma once

#include "des/des.h"

// Make `d` output-control-consistent in place, then reach_compact and
// minimize_des. Controllability is the event's parity (odd controllable).
// Statuses are computed in passes over the states, each followed by a pass
// that splits the states of mixed status. On most input the passes settle;
// where they do not (statuses of some states alternating from one pass to
// the next), the loop stops at the first configuration of statuses, outputs
// and transitions found to repeat an earlier one, and the generator as it
// stands then is reduced and returned. Allocation failure throws
// std::bad_alloc; `d` is untouched when the work arrays cannot be had.
// Cost per pass O(N + T log d) with an index of incoming transitions kept
// up to date; the repeat check keeps one snapshot of the configuration.
void outconsis_run(des& d);

// How an Outconsis, Hiconsis or Higen computation ended (des/hiconsis.h for
// the last two). The child handlers turn these into result codes or into a
// message and exit status 1; a dialog shows them.
enum class vocal_status {
    ok,
    initial_state_vocal,     // state 0 has a non-zero output: refused, `d` untouched
    outputs_exhausted,       // Hiconsis: no two-digit output left to give
    events_exhausted,        // Higen: more events than numbers 1..9999 that are no output
    fresh_events_exhausted,  // Higen: the fix of nondeterminism ran out of fresh events
    corrupted_target,        // Higen: a transition target outside the state range
};

// The Outconsis computation of a loaded generator: initial_state_vocal, with
// `d` untouched, when `d` has states and state 0 has a non-zero output;
// otherwise outconsis_run and ok.
vocal_status outconsis_compute(des& d);
