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

// The Outconsis computation of a loaded generator: RESULT_INITIAL_STATE_VOCAL
// (services/workfiles.h), with `d` untouched, when `d` has states and state
// 0 has a non-zero output; otherwise outconsis_run and RESULT_OK.
int outconsis_compute(des& d);
