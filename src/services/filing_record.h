// The record of a filing in progress, so that a kill cannot tear it. A
// procedure files its results by renames into the user directory (a result
// written in the program, the members of a replacement_group, a child's
// results) and then appends its entry to MAKEIT.TXT; a process killed
// between two of those steps would leave some files new and some old, with
// no entry. So before the first rename of a filing, the program writes a
// small record in the user directory (FILING_RECORD_NAME, one of its work
// files, hidden from the listing), and before each further rename it writes
// it anew, whole and durable (fsync of the file and of the directory). The
// record names the writer (its process id), the size of MAKEIT.TXT before
// the entry, and each file put in place: its name, the identity (device and
// inode) of the new file, and a second name (a hard link, in the form of a
// replacement temporary) that keeps the earlier file, or that there was
// none. Once the entry is appended (or its loss is said), the record is
// removed, and then the kept copies.
//
// The recovery undoes: whoever next takes the directory's lock and finds a
// record whose writer is gone (its process does not run, or is a zombie)
// puts every earlier file back (the kept copy renamed over a target that
// still is the new file; a target that had no earlier file removed),
// removes the staged files that were not renamed yet, cuts MAKEIT.TXT back
// to its recorded size, and removes the record last. Undoing, not
// completing, because the results of a procedure computed in the program
// are put in place as they are written, before its entry can be told (and
// the dialog reads them back meanwhile): only what a rename has replaced is
// known at each rename. Every step of the recovery looks at the files as
// they are (a target is put back only while it is the new file, the log is
// cut only when longer than recorded), so a recovery killed in turn is
// taken up by the next one. A record that cannot be read or understood is
// renamed aside to FILING_RECORD_UNREAD_NAME (replacing an earlier one) and
// nothing else is done with it, so that it neither blocks every later
// filing nor is lost before someone looks at it. Where the file system has
// no hard links an earlier file has no kept copy and cannot be put back.
#pragma once

#include <string>
#include <vector>

#include "base/replace_file.h"

constexpr const char* FILING_RECORD_NAME = ".kavfiling";
constexpr const char* FILING_RECORD_UNREAD_NAME = ".kavfiling.unread";

// Before `moves` (staged file -> result, in the user directory) are renamed
// in this process's filing: the earlier files kept and the record written.
// False, with nothing kept, when the record cannot be written: the renames
// must not be made then.
bool record_filing_moves(const std::vector<file_move>& moves);
// Whether this process has a record open.
bool filing_record_open();
// The filing is over with its files in place (its entry appended, or lost
// and said, or none to follow): the record removed, then the kept copies.
void close_filing_record();
// The filing is given up: every file it put in place gets its earlier file
// back, the log is cut back to its recorded size, the record removed.
void undo_filing_record();
// When this process newly takes the directory's lock: a record of a writer
// that is gone is undone (see above).
void recover_filing_record();
