// The results of a procedure computed in a child, kept under work names
// until the procedure files them.
//
// A child writes every result it names (a DES, a DAT, a text report) under
// the work name CHILD_RESULT_PREFIX + the result's file name, beside it,
// never over the result itself: its write path maps every whole-file write
// of the user directory there (install_child_write_paths), so no handler or
// core can write a result under its own name. The process that ran the child finds those
// files in the user directory once the child has ended (only one procedure
// writes there at a time: the user directory's lock) and then either puts
// them all in place or deletes them all:
// - the interactive program holds them from run_timed_child on and files
//   them right before the procedure's entry in MAKEIT.TXT (the entry's
//   writers call file_child_results), reading the results back from their
//   work names meanwhile; a child whose answer is lost, a failure or Esc
//   before the entry, a hang-up, or the lock given back first (directory_lock)
//   delete them, so every earlier result stays as it was and nothing is
//   logged;
// - any other process that runs a child (a child running a nested Supcon,
//   a test) files them as soon as the child's answer reads as success, and
//   deletes them otherwise.
// A work file left by a program that was killed before it filed or deleted
// it is deleted before the next child starts in that directory.
#pragma once

#include <string>

#include "base/replace_file.h"
#include "services/work_names.h"

// The child's side: the path under which a child writes the result
// `final_path` of the user directory. The child keeps it as its own: the
// runs of nested children neither delete nor file it. A directory at
// `final_path` gives `final_path` itself, so that the write fails on it.
std::string child_result_path(const std::string& final_path);
// The same for the DES (init >= 0) or DAT (init -1) `name`: the name to write
// it under (des_file_path of it is child_result_path of the result's path).
// A core that reads back what it wrote (a nested child reading a candidate,
// a reduction reading its own control data) is handed this name, so that
// its reads see its writes.
std::string child_result_name(const std::string& name, long long init);
// The child's write path (base/replace_file.h's write_path_map), installed by
// the child at its start: in a child of the program, every whole-file write
// of a file of the user directory goes to the file's work name
// (child_result_path), whatever the caller named, and every append to one is
// refused. Left as they are: the child's own work files (mola.*, the reserved
// work names and their DAT, replacement temporaries, names that carry the
// prefix already), the label list EVENTLIST.TXT (a new label of an input is
// added to it in place, as in any run), and whatever lies outside the user
// directory. A child run by hand writes every path as it is named.
std::string child_write_path(const std::string& path, write_kind kind);
// With the write path, the removal hook of delete_file (base/files.h): in a
// child of the program a file of the user's (not one of the child's own
// above) is never removed, since its earlier file must stay until the
// parent's filing commits; the test builds stop at such a removal ("<NAME>
// was removed by a child"), and otherwise it is refused.
void install_child_write_paths();

// The running side (services/workfiles.cpp): before a child starts, every
// result work file of the user directory that this process does not hold is
// a leftover and is deleted; after it ended, the ones that it left are taken
// as this process's.
void clear_stale_child_results();
void take_child_results();
// After the child's answer was read (`code`): nothing while the results are
// held for the entry; otherwise filed when the code is RESULT_OK, deleted when
// it is not. The code of the run: `code`, or RESULT_OUTPUT_UNWRITABLE when
// the results could not be filed.
int settle_child_results(int code);

// The interactive program's side: from here on, the results of the children
// run are held for the procedure's entry (run_timed_child calls it).
void hold_child_results_for_entry();
// The name under which the DES (init >= 0) or DAT (init -1) `name` is read
// back: its work name while it is held, else `name`.
std::string held_child_result_name(const std::string& name, long long init);
// File every held result: each final path first through before_file_write
// (base/files.h), then all renamed into place. True when every one is in
// place (or none was held). False, with `failed_path` naming the result that
// could not be filed, when one could not: then none is, every earlier result
// is as it was, and the work files are deleted. Either way nothing is held
// any more.
bool file_child_results(std::string& failed_path);
// Whether results taken from a child wait to be filed.
bool child_results_held();
// Delete every held result and stop holding (Esc, a failure, the end of a
// procedure or of its lock).
void drop_child_results();
