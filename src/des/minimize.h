// State minimisation: the quotient of a generator under state equivalence
// (same marker bit, same 13-bit vocal output, and event by event transitions
// to equivalent states). Two minimisers, chosen by core_minimizer()
// (des/core_hooks.h); neither trims, so unreachable states are classed like
// any other.
//
// Classes are numbered 0, 1, 2, ... by first occurrence when the states are
// scanned from 0 upward, so state 0 stays the initial state of the quotient.
// On a deterministic generator both minimisers give the coarsest equivalence
// and hence the same result, numbering included. On a nondeterministic one
// both stay sound (the quotient accepts the same language): the refinement
// computes the coarsest bisimulation among states of equal transition count
// (both halves of every split are queued again), the pairwise test a finer
// equivalence that matches transition lists position by position.
//
// On std::bad_alloc the generator is left exactly as it was given.
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"

// minimize_partition_refinement when core_minimizer() is refinement (the
// default), else minimize_pairwise.
void minimize_des(des& d);

// Partition refinement with per-event waiting lists of blocks. Work data are
// sparse: the T transitions grouped by (target block, event), the states laid
// out by block, and one bit per (block, event) for the waiting flags, so
// memory is O(N + T + N*E/8) bytes for N states and E distinct events. Each
// split costs in proportion to its smaller side (Hopcroft's bound): time
// O(N*E + T log N) on a deterministic generator; with repeated events both
// halves of every split are queued, and the transitions walked may grow to
// N*T. Generators of fewer than 2 states, and generators where no two states
// are equivalent, are left unchanged.
void minimize_partition_refinement(des& d);

// The pairwise method: pairwise_state_classes, then the quotient. A generator
// of 0 states, or with as many classes as states, is left unchanged.
void minimize_pairwise(des& d);

// The class of every state by the pairwise lockstep test: class_map gets one
// entry per state, class_count the number of classes; `d` is not changed.
// On deterministic lists the classes come from the refinement (the lockstep
// test decides the same equivalence there); with repeated events the
// lockstep scan runs, quadratic in the number of states that share marker
// bit, output and transition count.
void pairwise_state_classes(const des& d, std::vector<int64_t>& class_map, int64_t& class_count);

// The class map that minimize_partition_refinement computes, numbered by
// first occurrence, without building the quotient; returns the class count.
// Used where the classes themselves are wanted (isomorphism candidates).
int64_t refinement_state_classes(const des& d, std::vector<int64_t>& class_map);
