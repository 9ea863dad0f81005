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
