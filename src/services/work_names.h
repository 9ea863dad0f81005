// The fixed names of the program's own files in a user directory, for the
// units that must know them without the services that keep those files
// (the filing's journal sits below the lock and the child results).
#pragma once

#include <string>

// The lock file of the user directory (services/directory_lock.h).
constexpr const char* DIRECTORY_LOCK_NAME = "mola.lck";
// The head of the work name of a child's result held for the entry
// (services/child_results.h).
constexpr char CHILD_RESULT_PREFIX[] = ".kavnew.";

// Whether `name` (without extension) is one that work files take: only
// signs $ and #, $$$$$$$$1, $$$$$$$$2, TEST4, AMBIENT$$$$ and a number.
bool is_reserved_work_name(const std::string& name);

// The names of the work DES that procedures write into the user directory
// and mostly delete again: every name made only of '$' and '#' (among them
// $$$, $$$$$$, $$$$$$$, $$$$$$$$$$ and #######), $$$$$$$$1, $$$$$$$$2,
// AMBIENT$$$$<number> and TEST4. A user's DES of such a name would be lost,
// so the procedures take none as an input or a result: the message "Name %s
// is reserved for work files; please choose another." for such a name, else "".
std::string reserved_work_name(const std::string& name);

// The names a result cannot take, with the same message: the reserved work
// names, and the names of the directory's own files whatever the extension
// (MAKEIT for MAKEIT.TXT, EVENTLIST for EVENTLIST.TXT, MOLA for mola.prm,
// mola.rst, mola.out, mola.err and mola.lck, and every name that begins
// with the prefix of a child's result kept for filing), compared without
// regard to case, as a directory on a case-blind file system would. A
// result's files are <name> with its extension and, for some procedures, a
// report <name>.TXT: refusing the name itself keeps every result prompt
// from writing over the log or the label list, whichever files its
// procedure writes. Every result prompt refuses these (ask_file_name for a
// new file, confirm_des2_name), and so does a child writing a text report.
std::string reserved_result_name(const std::string& name);
