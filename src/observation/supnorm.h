// Supnorm (the supremal normal sublanguage) and Supscop (normal and
// controllable), composed from the DES core's products, complements,
// projections, trims, the Supcon fixpoint and the minimiser. Everything is in
// memory; inputs are never changed, std::bad_alloc escapes.
//
// P is the natural projection erasing the null events. For a legal generator
// E and a plant G, K = Lm(E) ∩ Lm(G):
//   supnorm_compute:  Lm(result) = K − P⁻¹P(Lm(G) − K), trim and minimised
//                     (the minimiser chosen by minimize_switch).
//   supscop_compute:  iterates closed-language normality, Supnorm and the
//                     Supcon fixpoint over G until the minimised result is
//                     isomorphic to the previous one; the result is normal
//                     (marked and closed) and controllable with respect to G.
// An empty E or an empty G gives the empty result.
// Cost: Supnorm is three meets, two complements, one stepwise projection and
// one sync over the alphabet, each near-linear in its result; Supscop
// repeats whole Supnorm and Supcon computations, so its cost is their cost
// times the iteration count.
#pragma once

#include <cstdint>

#include "des/des.h"
#include "des/sets.h"

// One marked state with a selfloop on every event of `events`.
des alphabet_des(const event_set& events);

// `result` is replaced; E and G are left unchanged.
void supnorm_compute(const des& legal, const des& plant, des& result, const event_set& null_events);

// The same language through meet_product and the plain stepwise projection
// (skipped with no null events), trimmed and reach-compacted but not
// minimised.
void supnorm_unminimized(const des& legal, const des& plant, des& result, const event_set& null_events);

// The closed-language normality fixpoint of one Supscop iteration, starting
// from the candidate K: the largest part of K whose closure is normal with
// respect to the closure of G, trimmed and minimised.
void supscop_step(const des& candidate, const des& plant, des& result, const event_set& null_events);

// `iterations`, when given, receives the number of outer iterations run.
void supscop_compute(const des& legal, const des& plant, des& result, const event_set& null_events,
                     int* iterations = nullptr);
