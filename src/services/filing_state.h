// What one menu choice's filing holds (procedure_filing,
// services/filing.h): the files named at its prompts and the
// premises of its results (services/premises.h), the lock's scope while a
// result is being filed, the record of its renames (services/filing_record.h)
// and the phase of the filing (a key read cuts it). The
// services that keep these read and change them here; nothing else does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/directory_lock.h"

// The identity of a file: its device and inode.
struct file_id {
    unsigned long long device = 0, inode = 0;
    bool operator==(const file_id&) const = default;
};

// A new file of a filing as it was once synced: its identity, size and
// modification time (a rename keeps these; it changes the change time).
// A file is that one only while all of them are as recorded. Size -1: a
// record of the earlier format, which held the identity alone.
struct file_stamp {
    file_id id;
    long long size = -1;
    long long mtime_sec = 0, mtime_nsec = 0;
};

// One file that a filing puts in place, by its name in the directory
// (services/filing_record.h).
struct record_member {
    std::string target;
    std::string source;    // the staged file renamed over the target last
    std::string kept;      // the earlier file's second name, or ""
    bool had_old = false;  // a file stood at the target before the filing
    // The earlier file was renamed to `kept` (no hard links), not linked:
    // the target may be gone in between.
    bool kept_by_rename = false;
    std::vector<file_stamp> made;  // every new file staged for the target, the last one last
};

// What a filing's record says.
struct filing_record {
    long long writer = 0;
    std::vector<record_member> members;
    // The entry, once it is about to be appended: its text, and MAKEIT.TXT
    // as it was then (its size, -1 when missing, and its identity).
    bool has_entry = false;
    long long log_size = -1;
    file_id log;
    bool log_through_link = false;  // MAKEIT.TXT was a symbolic link: the file behind it
    std::string entry;
};

// How the choice's procedure is closing (services/makeit.h): what its
// closing wait is to say, and the log batch that collects its entries.
struct procedure_outcome {
    bool log_entry_lost = false;           // an entry could not be added, not said yet
    bool not_filed = false;                // a commit was rolled back, its cause not said yet
    std::string failure_text;              // the cause named first
    bool cancelled_while_waiting = false;  // the user gave up waiting for the directory
    bool error_line_shown = false;         // row 22 holds the error line of a file
    bool label_not_listed = false;         // a new label could not be added to EVENTLIST.TXT
    std::string* batch_text = nullptr;     // the entries of the log batch that lives
    bool batch_failed = false;             // one of them could not be put together
};

// A result as its prompt saw it.
struct result_premise {
    std::string path;
    std::string name;  // as the question names it: the file's name in the user directory
    file_identity seen;
};

struct procedure_filing::state {
    procedure_filing* outer = nullptr;  // the choice this one runs in (a development menu's)
    // The hooks in force before the filing's own, put back at its end, and
    // whether its rename hook stands (services/filing.h).
    file_write_hook write_before;
    rename_hook rename_before;
    bool renames_hooked = false;
    // Where the filing stands (procedure_filing, services/filing.h).
    filing_phase phase = filing_phase::idle;
    // The lock held as a scope from the filing's first write to its entry.
    std::optional<directory_lock_scope> hold;
    // The files named at the choice's input and result prompts.
    std::vector<std::string> inputs, results;
    // The premises of the results, whether every one held when the lock was
    // last taken (and the lock is held since), and whether the user declined
    // to replace a result (the choice then writes nothing more).
    std::vector<result_premise> premises;
    bool premises_verified = false;
    bool premises_declined = false;
    procedure_outcome outcome;
    // Why the undo of a filing that ended without its commit stopped, for
    // the closing wait to say ("" when none did).
    std::string undo_failure;
    // The filing's record while it is open, and the directory it is in.
    bool record_open = false;
    filing_record record;
    std::string record_directory;
    // The record as this process last wrote it (lstat): to tell, before
    // each step, that it is still the one it wrote.
    file_id record_written;
    long long record_written_size = -1;
    // Its modification time, which tells it where the file system numbers
    // its files anew (services/filing_record.h).
    long long record_written_mtime_sec = 0, record_written_mtime_nsec = 0;
    // The filing stopped because its lock or its record was no longer its
    // own: its record is forgotten, never undone here, and nothing more of
    // it is filed until its undo has said so.
    bool record_given_up = false;
};

// The filing of the choice in progress; outside any choice (a dialog that a
// test runs by itself) the process's own, which lasts.
procedure_filing::state& filing_now();
