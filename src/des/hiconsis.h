// Hierarchical consistency (Hiconsis) and the high-level generator (Higen)
// of a generator with vocal outputs. A state is vocal when its 13-bit output
// is above 0, silent otherwise; odd events are controllable.
#pragma once

#include "des/des.h"
#include "des/outconsis.h"
#include "des/sets.h"

// Set by hiconsis_run when no two-digit output (10..99) is left to give.
extern int hiconsis_overflow_flag;

// Give new vocal outputs 10*l + 1 (l a two-digit number no state uses) to
// the silent targets of controllable transitions until every controllable
// transition that leads, directly or through silent uncontrollable steps, to
// vocal states leads only to vocal states that its source can reach in a
// consistent way. With `single_output` every such state gets the same l (the
// smallest free one); otherwise each gets a fresh l, in ascending order.
// Clears hiconsis_overflow_flag, and sets it (returning at once) when no l is
// free at the start, or, without `single_output`, after the last free l has
// been given away. Only outputs change (their top 3 bits kept).
// Cost: sweeps over all transitions until one changes nothing (at most one
// more sweep than there are new outputs); the searches of a sweep are cached
// until an output changes.
void hiconsis_run(des& d, bool single_output);

// The Hiconsis computation of a loaded generator. initial_state_vocal, `d`
// untouched, when state 0 is vocal (any non-zero output); else outconsis_run,
// hiconsis_run and, unless that overflowed, outconsis_run again: ok, or
// outputs_exhausted (`d` must then not be written). The procedure's option
// "multiple new state outputs" is `single_output` = false.
vocal_status hiconsis_compute(des& d, bool single_output);

// The high-level generator before projection: every transition (e, y)
// becomes (output of y, y), an output of 0 or less giving event 0; a vocal
// state is also marked when a marked silent state is reachable from it
// through silent states; `erase` becomes {0} plus the fresh events that the
// fix of nondeterminism (event 0 exempt) used. The result has no outputs.
// When the generator carries more distinct events than there are numbers
// 1..9999 that are no state's output (events_exhausted), or the fix runs out
// of fresh events (fresh_events_exhausted), `d` is left unchanged; a child
// then prints the "Excessed maximum" message (HIGEN_REMAP_FAIL_MESSAGE,
// FIX_SEMI_FAIL_MESSAGE) on standard output and ends with status 1.
// corrupted_target puts the target in *bad_target when given.
// Cost O(N + T log d) plus the fix.
vocal_status higen_run(des& d, event_set& erase, int64_t* bad_target = nullptr);

// The Higen computation of a loaded generator: initial_state_vocal when state
// 0 is vocal; else higen_run (whose failures are returned, `d` unchanged),
// project_des with the events to erase and, when at least 2 states are left,
// reach_compact and minimize_des: ok.
vocal_status higen_compute(des& d, int64_t* bad_target = nullptr);

// The message of the first Higen limit.
extern const char* const HIGEN_REMAP_FAIL_MESSAGE;  // "Excessed maximum - re-map events has fail"
