// What one menu choice's filing holds (procedure_filing,
// services/filing.h): the files named at its prompts and the premises of
// its results, the lock's scope while a result is being filed, the record
// of its renames (services/filing_record.h) and the phase of the filing (a
// key read cuts it). Its members alone read and change it: only the
// filing's sources (services/filing.cpp, services/premises.cpp) include
// this header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/directory_lock.h"
#include "services/filing_record.h"

// A result as its prompt saw it.
struct result_premise {
    std::string path;
    std::string name;  // as the question names it: the file's name in the user directory
    file_identity seen;
};

struct procedure_filing::state {
    // The hooks in force before the filing's own, put back at its end, and
    // whether its rename hook stands (services/filing.h).
    lock_watch watch_before;
    file_write_hook write_before;
    file_removal_hook removal_before;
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
    // Why the undo of a filing that ended without its commit stopped, for
    // the closing wait to say ("" when none did).
    std::string undo_failure;
    // The filing's record (services/filing_record.h).
    filing_journal journal;
};
