// Pieces shared by the development dialogs: the controllable-event entry of
// the relative-observability family (RelObs, SupRelCoObs, Suprobs by
// language), the decimal event lists of their log entries (and those of
// Project, SupQC&LCC and Uncertaintyset), and the refusal of work-file
// names. SupRelCoObs computes in observation/suprcoobs.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "des/sets.h"
#include "observation/relobs.h"

// The controllable-event entry: numbers 0..9999 as typed (parity is not
// checked), "*" for every odd event of DES1's transitions (dev_name_slots[0];
// an unreadable DES1 leaves the list as it is), -1 to end. Esc sets
// dev_cancel_flag and returns true.
bool read_controllable_events(event_set& events);

// "%d" of every event, separated by ",": development entries print labels
// as their numbers.
void write_decimal_events(FILE* f, const event_set& events);

// "Null[...]" of `null_list` when `null`, else "Image[...]" of `image_list`,
// in decimal.
void write_decimal_null_or_image(FILE* f, bool null, const event_set& null_list,
                                 const event_set& image_list);

// The list part of a development log entry: the IMAGE_DES name
// (image_des_name) for that form, else the list chosen by `kind` as
// write_decimal_null_or_image writes it.
void write_decimal_list_fragment(FILE* f, int64_t kind, const event_set& null_list,
                                 const event_set& image_list);

// A name refusal for the work DES that a dialog writes into the user
// directory and deletes again: "" when `name` is not one of `work_names`
// (a trailing '*' stands for a decimal number, as in "AMBIENT$$$$*"), else
// the message shown before the prompt is asked again.
std::string refuse_work_des_name(const std::string& name,
                                 std::initializer_list<const char*> work_names);

// A relative-observability computation that ended in `status` (neither done
// nor table_unwritable): its cause named by dev_fail, unless it ran out of
// memory. "An input file cannot be read", "The result cannot be written in
// the user directory", "No fresh event label is left for the computation",
// "A nested Supcon run failed".
void dev_fail_relobs(relobs_status status);
