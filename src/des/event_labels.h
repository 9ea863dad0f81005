// The global event-label table and its file EVENTLIST.TXT in the user
// directory: alphabetical labels of up to 9 characters, each with an event
// number of its own from LABEL_EVENT_BASE up (parity = controllability, as for
// every event). The binary DES reader merges a file's labels through
// merge_labels_in_table in a step of its own; the control-status question
// (asked through the core's hooks, between two steps) and the relabelling
// that follow live with the reader (des/des_file.cpp).
//
// EVENTLIST.TXT: one line per record in table order, "%10.10s: %d\n" (name
// right-aligned in 10 columns, ':', blank, number). Lines are parsed at the
// last ':' so that a label holding ':' reloads as itself; "\r\n" is accepted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "des/sets.h"

// The longest label: event labels and event numbers typed as text.
constexpr int MAX_LABEL_LENGTH = 9;

struct event_label {
    std::string name;     // 1 to MAX_LABEL_LENGTH (9) characters
    uint16_t number = 0;  // the event number the label stands for
};

// Creation order; record k normally has 12000 + 2k (+1 when controllable),
// but numbers loaded from EVENTLIST.TXT are kept as they stand there.
extern std::vector<event_label> event_label_table;

// Label numbers stay below this: the supervisor-reduction engine uses 30000 and
// up for its pad events. The table refuses a new record whose number would
// reach it, so at most 9000 records get numbers of their own.
constexpr uint16_t LABEL_EVENT_LIMIT = 30000;

// What eventlist_lookup_or_add returns when no number can be given: out of
// memory (out_of_memory_flag set), label range exhausted, or a text that is
// no valid label (over 9 characters, or holding a control character).
constexpr uint16_t EVENT_LOOKUP_FAILED = 0xFFFF;

// Full path of EVENTLIST.TXT in the user directory (core_directory_prefix()).
std::string eventlist_path();

// Replace the table by the lines of EVENTLIST.TXT (a missing file leaves it
// empty). Lines without a label of 1 to 9 characters or without a number
// below LABEL_EVENT_LIMIT are skipped.
void eventlist_load();

// Take in what other sessions of the same user directory wrote to
// EVENTLIST.TXT since this process last read or wrote it (nothing happens
// when the file is as this process left it): the file's records replace the
// table, and a record of the table that the file lacks (one whose append
// failed) stays behind them while its name and number are still free.
// Cost O(n) in the records of both.
void eventlist_reload();

// EVENTLIST.TXT is the one table that the instances of a user directory
// share. Every change of the table (a new label, a control status, a merge
// of a file's labels) is one step: the step begins (the program takes the
// user directory's lock), the list is reloaded as it stands, the change is
// applied and the table saved, and the step ends (the program gives the lock
// back unless more than the step holds it). So no instance numbers a label from a
// table that another has changed meanwhile, and none drops another's change.
// A step waits for no person: a question comes before or after it.
//
// The program's side of a step. `begin` makes the step the only one in the
// user directory (false: it cannot, and nothing is changed) and tells `end`
// whether that was so before; `end` runs on every way out of a step that
// began, an exception included. Without hooks, a step announces the write of
// EVENTLIST.TXT through before_file_write (base/files.h) and ends silently:
// the child, whose parent holds the lock for the whole run, works so.
struct eventlist_step_hooks {
    bool (*begin)(bool& held_before) = nullptr;
    void (*end)(bool held_before) = nullptr;
};
void set_eventlist_step_hooks(const eventlist_step_hooks& hooks);

// Run `change` as one step on the table as EVENTLIST.TXT holds it now:
// `change` returns whether it changed the table, which is then saved. A step
// begun inside another runs `change` at once (the outer step has reloaded and
// saves). False, with `change` not run, when the step could not begin.
bool eventlist_step(const std::function<bool()>& change);

// The table as EVENTLIST.TXT holds it, whatever this process knows of the
// file: eventlist_reload without its shortcut.
void eventlist_reload_now();

// Up to 4 digits (or the empty text): the decimal value, `index` untouched.
// Otherwise the label: found by exact, case-sensitive name, or appended with
// number 12001 + 2k (k = its index, so it starts controllable) and its line
// appended to EVENTLIST.TXT. A new number is given in a step (above), so the
// name is looked up again in the table as the file holds it then. Sets
// `index` to the record and returns its number; EVENT_LOOKUP_FAILED when no
// record can be given (also when the step cannot begin).
// `appended` (when given) tells whether this call added the record.
uint16_t eventlist_lookup_or_add(const std::string& text, uint16_t& index,
                                 bool* appended = nullptr);

// Append one "%10.10s: %d\n" line to EVENTLIST.TXT; false when it cannot be written.
bool eventlist_append(uint16_t number, const std::string& name);

// True while a label given a number since the list was last saved whole
// could not be appended to EVENTLIST.TXT: the table holds it, the file not.
bool eventlist_labels_unsaved();

// Rewrite EVENTLIST.TXT from the table. The new text goes to a temporary file
// that replaces the old one only when it was written completely, so a failed
// save leaves the old list in place. False when nothing was saved. A list
// that is the user's own link (or root's) is followed there, as its
// appends are: the file the link leads to is replaced beside it and the link
// stays. Through another user's link nothing is appended or saved.
bool eventlist_save();

// The text of an event: the name of the first record with that number for
// numbers from 12000 up ("" when no record has it), "e" for EMPTY_EVENT, the
// decimal number otherwise.
std::string event_text(uint16_t number);
void print_event(FILE* stream, uint16_t number);

// Merge a file's label section into the table. `conflicts` receives the
// indices of file labels whose name is in the table with the other parity;
// `pairs` receives (file number, table number) for every file label that was
// new to the table (also when the numbers agree) or has another number
// there. New labels get LABEL_EVENT_BASE + 2k + (file number & 1), k being
// the new record's index. Returns 1; 255 when the table cannot grow (out of
// memory under the out-of-memory rule, or the label range exhausted), the
// table keeping what was added so far; `grown` (when given) tells whether a
// record was added. merge_labels_in_table changes only the table, for a
// caller that runs it inside its own step; merge_file_labels is one step of
// its own (0 when the step cannot begin).
int merge_labels_in_table(const std::vector<event_label>& file_labels,
                          std::vector<state_pair>& pairs, event_set& conflicts,
                          bool* grown = nullptr);
int merge_file_labels(const std::vector<event_label>& file_labels,
                      std::vector<state_pair>& pairs, event_set& conflicts);

// A label name as files and EVENTLIST.TXT can hold it: 1 to 9 characters, no
// control character, no leading blank (the list right-aligns names with
// blanks, so a leading blank would not reload).
bool valid_label_name(const std::string& name);
