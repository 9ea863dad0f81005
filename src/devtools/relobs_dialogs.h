// Pieces shared by the relative-observability development dialogs (RelObs,
// SupRelCoObs, Suprobs by language): the controllable-event entry, the
// decimal event lists of their log entries, the refusal of work-file names,
// and the computation of SupRelCoObs apart from its prompts (the bench times
// it too).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "des/sets.h"

// The controllable-event entry: numbers 0..9999 as typed (parity is not
// checked), "*" for every odd event of DES1's transitions (dev_name_slots[0];
// an unreadable DES1 leaves the list as it is), -1 to end. Esc sets
// dev_cancel_flag and returns true.
bool read_controllable_events(event_set& events);

// "%d" of every event, separated by ",": development entries print labels
// as their numbers.
void write_decimal_events(FILE* f, const event_set& events);

// A name refusal for the work DES that a dialog writes into the user
// directory and deletes again: "" when `name` is not one of `work_names`
// (a trailing '*' stands for a decimal number, as in "AMBIENT$$$$*"), else
// the message shown before the prompt is asked again.
std::string refuse_work_des_name(const std::string& name,
                                 std::initializer_list<const char*> work_names);

// SupRelCoObs

// The work DES of SupRelCoObs in the user directory: the candidate language
// and the ambient language. Both are deleted whenever the computation ends.
extern const char* const SUPRCOOBS_CANDIDATE_DES;  // "$$$$$$$$1"
extern const char* const SUPRCOOBS_AMBIENT_DES;    // "$$$$$$$$2"

// What one decentralized supervisor observes: the list the user gave (kind
// EVENT_LIST_NULL: null_list, else image_list) and, once the plant is read,
// the other list as well.
struct supervisor_observation {
    event_set null_list, image_list;
    int64_t kind = 0;
};

enum class suprcoobs_status {
    done,               // <result> holds the supremal relatively co-observable sublanguage
    input_unreadable,   // the plant, the legal language or a work DES could not be read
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
// the ambient writes <result>, which becomes the candidate; the passes end
// when <result> is empty or its minimised form is isomorphic to the
// minimised candidate the pass started from. <result> must not be <plant>,
// which every step reads again.
suprcoobs_outcome suprcoobs_compute(const std::string& plant, const std::string& legal,
                                    const std::string& result,
                                    std::vector<supervisor_observation>& observations);
