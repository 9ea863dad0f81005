// SupRelCoObs: the supremal relatively co-observable sublanguage of a legal
// language with respect to a plant for decentralized supervisors, each with
// an observation of its own, by repeated removal steps (observation/relobs.h)
// until a whole pass changes nothing. Generators are read and written by
// name; nothing is drawn.
//
// Cost: per pass, one removal fixpoint per supervisor (see relobs.h) over
// the plant, the ambient and the candidate, which stay in memory for the
// whole run; the files below are written for the user, not read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/sets.h"

// The work DES of SupRelCoObs in the user directory: the candidate language
// and the ambient language. Both are deleted whenever the computation ends.
extern const char* const SUPRCOOBS_CANDIDATE_DES;  // "$$$$$$$$1"
extern const char* const SUPRCOOBS_AMBIENT_DES;    // "$$$$$$$$2"

// The kind of list the user gave for a supervisor: the null list (the value
// of the event-list dialog's EVENT_LIST_NULL); any other kind is an image
// list.
constexpr int64_t SUPERVISOR_NULL_LIST = 1;

// What one decentralized supervisor observes: the list the user gave (kind
// SUPERVISOR_NULL_LIST: null_list, else image_list) and, once the plant is
// read, the other list as well.
struct supervisor_observation {
    event_set null_list, image_list;
    int64_t kind = 0;
};

enum class suprcoobs_status {
    done,               // <result> holds the supremal relatively co-observable sublanguage
    input_unreadable,   // the plant or the legal language could not be read
    output_unwritable,  // `failed_file` (a full path) could not be written
};

struct suprcoobs_outcome {
    suprcoobs_status status = suprcoobs_status::done;
    std::string failed_file;
    int passes = 0;  // passes over all supervisors
};

// The plant <plant> and the legal language <legal> (names of the user
// directory); every observation gets its other list from the plant's
// events. The ambient K is <legal> refined by each supervisor's
// observation in turn (K || P_i(K)); it is written as both work DES. Then
// passes: for each supervisor, one SupRelCoObs step of the candidate against
// the ambient gives the new candidate, written as <result> and as the
// candidate work DES; the passes end when the result is empty or its
// minimised form is isomorphic to the minimised candidate the pass started
// from.
suprcoobs_outcome suprcoobs_compute(const std::string& plant, const std::string& legal,
                                    const std::string& result,
                                    std::vector<supervisor_observation>& observations);
