// Relative observability: Suprobs by transition removal, Supconrobs (removal
// alternating with a nested Supcon child), the RelObs test, one SupRelCoObs
// step, and the two development Suprobs algorithms (removal with an explicit
// ambient, and the language-based fixpoint), with the small DES editing
// helpers they share. Generators are read and written by name (no directory,
// no extension) through the DES file layer; nothing is drawn, statuses are
// returned and std::bad_alloc escapes to the caller's boundary.
//
// The removal loop. With plant G, ambient A, candidate C and a checked event
// list: the plant product PL = G x A is built once, C is pruned in place to
// its trim part (blocking branches would otherwise hide offences that the
// final trim brings back); every pass completes a
// copy of C with a dump state (numbered C's state count, with a selfloop on
// every checked event, and the target of every checked event a state lacks),
// forms the test product T = PL x Cc, and takes T's observer under the null
// events. A test-product state t decodes as: PL state = low half of its pair
// code, candidate state c = high half (the dump for strings that left C),
// plant state = low half of the PL state's code. In each uncertainty set
// (observer state with more than one member), the event at checked position
// m offends when some member has it enabled in G and in C, and another has it
// enabled in G only (MARKER_EVENT: marked). The first offence in set order,
// then checked order, removes that event (or the marking) at the candidate
// state of every member of the set; C is then pruned to its trim part in
// place, keeping its numbering. A pass without offence ends the loop with C
// trimmed; a test product without states, or of one unmarked state, ends it
// with the empty generator. Each pass removes an enabled transition or a
// mark, so the passes are at most C's transitions plus marks.
//
// Cost per pass: the completion O(n_C * |checked|), the test product and its
// observer (near-linear in T), and one scan of the uncertainty sets over
// per-state bit rows (members * |checked| / 64 words). G's rows and PL are
// built once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/relabel.h"
#include "des/sets.h"
#include "observation/observer.h"

// How an operation of this family ended.
enum class relobs_status {
    done,               // the result (or verdict) is complete
    input_unreadable,   // a named input DES or a work DES could not be read
    output_unwritable,  // the result DES or a work DES could not be written
    table_unwritable,   // the result or verdict stands, but a Table file could not be written
    relabel_failed,     // the language-based algorithm ran out of fresh events
    nested_failed,      // Supconrobs: a nested Supcon child gave a non-zero code
};

// Counts for callers that report them (the bench).
struct relobs_stats {
    int passes = 0;       // removal passes run (summed over the loop runs)
    int nested_runs = 0;  // nested Supcon children started
    int iterations = 0;   // outer iterations (Supconrobs, language-based Suprobs)
    int64_t largest_test_product = 0;  // states of the largest test product met
};

// Helpers

// Delete every transition with `event` from the event-sorted `list`.
void delete_event_transitions(uint16_t event, std::vector<des_transition>& list);

// With STATE_REACHED and STATE_COREACHED already set: a state without
// STATE_REACHED loses its whole list, and every remaining transition into a
// state that lacks either bit is deleted; each transition is looked at once.
void prune_to_trim_marks(des& d);

// Append the dump state (unmarked, number = the old state count); then every
// state, the dump included, gets (e, dump) for each checked event e it has no
// transition on.
void complete_with_dump_state(des& d, const checked_event_list& checked);

// Every marker state gets a transition on `event` into one new marked state
// and loses its mark: the marked language becomes the marked strings followed
// by `event`. When that makes a state nondeterministic, the fresh events of
// the fix are erased again by projection. `d` is unchanged unless ok.
relabel_status marking_to_event(des& d, uint16_t event);

// Delete every transition from a marker state to an unmarked state, then trim.
void cut_marked_to_unmarked(des& d);

// sync_product_hashed(P(d), d), P erasing `null_events` by the stepwise
// projection (no projection for an empty list): the language of `d`, with
// states that carry their observation.
void ambient_des(const des& d, const event_set& null_events, des& result);

// The removal loop

// The loop described at the top, in memory. `candidate` is consumed (edited
// in place, left empty); `result` receives the trimmed fixpoint or the empty
// generator. With `table_per_pass`, Table<k>.txt (k = 1, 2, ... per pass) is
// written with every record before the offence search; false is returned when
// one of them could not be written (the result is unaffected).
bool transition_removal_loop(const des& plant, const des& ambient, des& candidate,
                             const event_set& null_events, const checked_event_list& checked,
                             bool table_per_pass, des& result, relobs_stats* stats = nullptr);

// Suprobs and Supconrobs

// Suprobs: G = <plant>, A = ambient_des(<legal>), the loop from C = A with
// checked list null + image + MARKER_EVENT; the result is written as <result>.
relobs_status suprobs_transition_removal(const std::string& plant, const std::string& legal,
                                         const std::string& result, const event_set& null_events,
                                         const event_set& image_events, relobs_stats* stats = nullptr);

// One removal fixpoint with <candidate> as both ambient and initial candidate.
relobs_status suprobs_step_from_file(const std::string& plant, const std::string& candidate,
                                     const std::string& result, const event_set& null_events,
                                     const event_set& image_events, relobs_stats* stats = nullptr);

// The work DES of Supconrobs in the user directory.
extern const char* const SUPCONROBS_WORK_DES;  // "$$$$$$"

// Supconrobs: a nested Supcon child (core_run_supcon_child) writes
// Supcon(<plant>, <legal>) as $$$$$$, which is replaced by its ambient; then
// repeatedly: the removal fixpoint of $$$$$$ is written as <result>, a nested
// Supcon(<plant>, <result>) writes $$$$$$, until the minimised candidate
// before and the minimised Supcon after are isomorphic (or both empty). The
// last $$$$$$ is written as <result> and deleted. A nested child that gives
// a non-zero code ends it with nested_failed and that code in
// `nested_code`; $$$$$$.DES stays behind on every early end.
relobs_status supconrobs_compute(const std::string& plant, const std::string& legal,
                                 const std::string& result, const event_set& null_events,
                                 const event_set& image_events, int& nested_code,
                                 relobs_stats* stats = nullptr);

// The development procedures

// RelObs: is <checked> relatively observable with respect to the plant
// <plant> and the ambient <ambient>? Checked list null + image + MARKER_EVENT;
// only offences of `listed` events count. The caller sets `verdict` to 1; it
// is cleared at the first counted offence. Every record goes to Table.txt; a
// test product without states, or of one unmarked state, leaves the verdict
// and writes no table.
relobs_status relobs_test(const std::string& plant, const std::string& ambient,
                          const std::string& checked_des, const event_set& listed,
                          const event_set& null_events, const event_set& image_events,
                          uint8_t& verdict);

// One SupRelCoObs step: the removal loop of <candidate> against the ambient
// <ambient> with checked list null + image + MARKER_EVENT, written as <result>.
relobs_status suprcoobs_step(const std::string& plant, const std::string& candidate,
                             const std::string& ambient, const std::string& result,
                             const event_set& null_events, const event_set& image_events,
                             relobs_stats* stats = nullptr);

// The marking option of the development Suprobs: 1 considers marking, any
// other value does not.
constexpr int SUPROBS_CONSIDER_MARKING = 1;

// Suprobs, transition removal with an explicit ambient: C =
// sync_product_hashed(<legal>, P(<legal>)), A = <ambient>, checked list =
// `listed` (+ MARKER_EVENT when marking is considered); Table<k>.txt per pass;
// the result is written as <result>.
relobs_status suprobs_tr_ambient(const std::string& plant, const std::string& legal,
                                 const std::string& ambient, const std::string& result,
                                 const event_set& listed, const event_set& null_events,
                                 int marking_option, relobs_stats* stats = nullptr);

// Work DES names of the language-based Suprobs in the user directory.
std::string suprobs_ambient_work_name(size_t index);  // "AMBIENT$$$$<index>"
extern const char* const SUPROBS_TEST_DES;            // "TEST4", left behind

// Suprobs, language based: one ambient copy AMBIENT$$$$<i> per listed event
// (closed ambient followed by the event), then exit languages, normality
// and intersections until the minimised candidate stops changing; TEST4 is
// written every iteration. With no listed event nothing constrains the
// candidate: it is the trimmed legal language (then the marking step). The
// AMBIENT files are removed at the end in every case.
relobs_status suprobs_language_based(const std::string& plant, const std::string& legal,
                                     const std::string& ambient, const std::string& result,
                                     const event_set& listed, const event_set& null_events,
                                     int marking_option, relobs_stats* stats = nullptr);
