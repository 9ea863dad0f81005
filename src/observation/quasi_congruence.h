// The supremal quasi-congruence (QC) and strong quasi-congruence (SQC) of a
// DES under a natural projection, and the quotient they give: Sup(s)qc,
// SupQC&LCC and the quotient step of the natural observer. Reads the input
// DES and writes the quotient by name; draws nothing.
//
// The computation: the working DES (null events made EMPTY_EVENT, marker
// states given a MARKER_EVENT selfloop); an initial partition of the states
// by what they can do after empty moves (one eligibility cell per image event
// and MARKER_EVENT); the eta map over the image events, MARKER_EVENT and,
// for SQC, EMPTY_EVENT; then synchronous refinement rounds, each splitting
// every cell by the signatures of its states under the previous round's
// cells, until a round leaves the number of cells unchanged. Cells keep the
// order the rounds give (cell 0 holds state 0), and the quotient numbers its
// states by that order.
//
// Costs: the eta map is built once (see observation/partition.h); each round
// is linear in the size of the map; memory is the map plus O(states +
// transitions). Allocation failure escapes as std::bad_alloc, after which
// nothing further is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"
#include "observation/partition.h"

// Outcomes. Every failure is QC_FAILED: the input cannot be read, or the
// quotient could not be written (so no caller reports a quotient that is not
// on disk).
enum : int {
    QC_OK = 0,
    QC_FAILED = -1,
};

// Mode 2 computes the strong quasi-congruence; any other mode the plain one.
constexpr int QC_MODE_QC = 1;
constexpr int QC_MODE_SQC = 2;

// Pieces of the computation

// The working DES of `d`: each transition with an event of `null_events`
// becomes an EMPTY_EVENT one (parallel ones collapse), and every marker
// state gets a MARKER_EVENT selfloop; marker bits and outputs are kept.
des build_working_des(const des& d, const event_set& null_events);

// The image events and MARKER_EVENT, ascending; with `strong` EMPTY_EVENT too.
event_set refinement_events(const event_set& image, bool strong);

// The meet of the eligibility partitions of `events` (taken in ascending
// order), arranged by smallest member.
flat_partition initial_partition(const des& w, const event_set& events);

// Refinement rounds until the number of cells stays the same; `rounds`, when
// given, receives the number of rounds run (the last one changes nothing).
flat_partition refine_to_fixpoint(const des& eta, flat_partition p, int* rounds = nullptr);

// Per state, the smallest member of its cell.
std::vector<int64_t> class_map_of(const flat_partition& p);

// One state per cell, in cell order: a cell is marked when it holds a marker
// state; EMPTY_EVENT transitions inside a cell vanish, every other
// transition (e, y) of a member becomes (e, cell of y). No outputs.
des quotient_des(const des& w, const flat_partition& p);

// The whole computation from the input DES in memory: the final partition.
// `lcc` applies the local-control-consistency adjustment of the eta map.
flat_partition quasi_congruence_partition(const des& d, const event_set& null_events,
                                          const event_set& image, bool strong, bool lcc,
                                          int* rounds = nullptr);

// The quotient of the input DES `d` in memory, as quasi_congruence_core
// writes it: `q` the quotient, `class_map` and `cells` (when given) as there
// (left as they were for a 0-state input or an empty image). `d` is taken
// by value and dropped as soon as the working DES is built, unless the LCC
// adjustment needs it.
void quasi_congruence_quotient(des d, const event_set& null_events, const event_set& image,
                               int mode, bool lcc, des& q, std::vector<int64_t>& class_map,
                               state_partition* cells = nullptr);

// Procedures by name

// Read <input>.DES, write the quotient as <output>.DES and hand back its
// class map. An input of 0 states gives a 0-state quotient, an empty image
// list a one-state quotient marked as state 0 of the input is; neither gives
// a map. A result not produced leaves `class_map` (and `cells`) as they were.
int quasi_congruence_core(const std::string& input, const std::string& output,
                          const event_set& null_events, const event_set& image, int mode,
                          bool lcc, std::vector<int64_t>& class_map,
                          state_partition* cells = nullptr);

// Sup(s)qc: QC or SQC (mode 2) without the LCC adjustment.
int supqc_compute(const std::string& input, const std::string& output,
                  const event_set& null_events, const event_set& image,
                  std::vector<int64_t>& class_map, int mode);

// SupQC&LCC: the same with the LCC adjustment.
int supqc_lcc_compute(const std::string& input, const std::string& output,
                      const event_set& null_events, const event_set& image,
                      std::vector<int64_t>& class_map, int mode);

// The step of the natural observer: as supqc_compute, also handing back the
// final partition (emptied on entry).
int natobs_qc_step(const std::string& output, const std::string& input,
                   const event_set& null_events, const event_set& image,
                   std::vector<int64_t>& class_map, state_partition& cells, int mode);
