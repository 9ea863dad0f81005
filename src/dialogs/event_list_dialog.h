// The shared dialog in which a user gives the events that a natural
// projection erases: a NULL list (events erased), an IMAGE list (events
// retained) or an IMAGE_DES (a DES whose transition events are retained).
// Labels are only looked up here, never created. Turning an image list into
// a null list is the caller's step (add_events_not_in_list over its input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "des/sets.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The form the user chose.
constexpr int64_t EVENT_LIST_NULL = 1;       // the null list was filled
constexpr int64_t EVENT_LIST_IMAGE = 2;      // the image list was filled from typed entries
constexpr int64_t EVENT_LIST_IMAGE_DES = 3;  // the image list holds the events of image_des_name

// Purposes: they choose the header texts and the words of the NULL line.
enum : int {
    EVENT_LIST_FOR_PROJECT = 0,
    EVENT_LIST_FOR_SUPQC = 1,
    EVENT_LIST_FOR_SUPSQC = 2,
    EVENT_LIST_FOR_SUPSCOP = 3,
    EVENT_LIST_FOR_SUPNORM = 4,
    EVENT_LIST_FOR_OBS = 5,
    EVENT_LIST_FOR_SOBS = 6,
    EVENT_LIST_FOR_SUPROBS = 7,
    EVENT_LIST_FOR_SUPCONROBS = 8,
    EVENT_LIST_FOR_UNCERTMOD = 9,
};

// The last IMAGE_DES name typed (no directory, no extension).
extern std::string image_des_name;

// Headers drawn when the dialog needs a fresh screen: the title and the
// signature with NULL/IMAGE/IMAGE_DES (before the choice) or with the word of
// the chosen kind (after it), each followed by two line breaks.
void show_event_list_banner(int purpose);
void show_event_list_banner_kind(int purpose, int64_t kind);

// The lines that offer the forms: "Enter either", the NULL line with the
// words `erased` ("  NULL (list of event labels <erased>)"), "or", the
// IMAGE line and, `with_image_des`, "or" and the two IMAGE_DES lines; two
// line breaks after each (one inside the IMAGE_DES pair).
void show_event_list_forms(const char* erased, bool with_image_des);

// "NULL/IMAGE/IMAGE_DES ? (n/i/d) " asked until the key is n, i or d (either
// case), `redraw` first whenever the cursor is past row 20; a printable key
// is echoed, and two line breaks follow. True on Esc (no flag is set).
bool ask_event_list_form(const std::function<void()>& redraw, int& key);

// Ask the form and fill the list of that kind. The caller passes both lists
// empty and cancel_flag at 0; on return either cancel_flag is 1 (Esc; the
// lists may hold entries typed so far) or `kind` is set and its list filled.
// An IMAGE_DES that exists but cannot be read leaves the image list empty;
// an allocation failure there sets out_of_memory_flag.
void read_event_list_choice(procedure_filing& filing, event_set& image, event_set& null, int64_t& kind, int purpose);

// Read the DES `name` (DES1) and, for an IMAGE or IMAGE_DES choice, add to
// the null list every event of its transitions that is not in the image list;
// the child is always given the null list. False when the DES cannot be read.
bool complete_null_list(const std::string& name, int64_t kind, const event_set& image,
                        event_set& null);

// The timed child run (run_timed_child with `processing`) of a procedure
// that is given the null list: the list is completed from DES1 first
// (complete_null_list over des1_name); when DES1 cannot be read,
// cancel_flag is set and the run answers RESULT_INPUT_UNREADABLE without a
// child. Otherwise `run` writes mola.prm and runs the child.
int run_null_list_child(procedure_filing& filing, int64_t kind, const event_set& image, event_set& null,
                        const std::function<int()>& run,
                        const char* processing = "Processing:  Please wait...");

// The close of such a run whose result is des3_name (Supconrobs, Suprobs):
// a failed run is the frame's (child_run_failed); DES3 is read back into
// `result` (a missing or unreadable one is the failure "<DES3>.DES cannot
// be read") and logged, staged, as "DES3 = <operation>(DES1,DES2,<list>)"
// with its counts.
void log_null_list_result(procedure_filing& filing, int code, const char* operation, int64_t kind, const event_set& image,
                          const event_set& null, des& result);

// The event that a typed list entry names, without creating a label: a text
// of one to four digits is that number, any other text must be the exact
// (case-sensitive) name of a label in the table. False when it is neither.
bool lookup_existing_event(const std::string& text, uint16_t& event);

// The log fragment of the chosen list: "Null[e1,e2,...]", "Image[...]" (the
// image list as entered) or, for an IMAGE_DES, its name.
void write_event_list_fragment(FILE* f, int64_t kind, const event_set& image,
                               const event_set& null);
