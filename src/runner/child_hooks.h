// What the -cmdline child installs before it reads mola.prm: the core's hooks
// (des/core_hooks.h), the reaction to an allocation failure (base/oom.h) and
// the write path that puts every result under its work name
// (services/child_results.h).
// Traces, the label question and the nested Supcon child are the interactive
// ones (services/core_screens.h); a message at the cursor goes to standard
// output; an allocation failure writes RESULT_OUT_OF_MEMORY into mola.rst and
// ends the process with status 0 at once.
#pragma once

#include <string>

#include "des/core_hooks.h"

// A message of the core in the child: at the cursor (row < 0) on standard
// output, flushed; on a screen row, the child's in-memory console.
void child_core_message(int row, const std::string& text);

core_hooks child_core_hooks();
void install_child_hooks();

// The child's answer to an input file cut short under its mapped view
// (des/des_file.h): a SIGBUS at an address inside a mapped DES file writes
// RESULT_INPUT_UNREADABLE into mola.rst, removes mola.prm and ends the child
// with status 0, writing no result (a replacement temporary being written
// stays behind, hidden, for the next write of its target to remove). Any
// other SIGBUS goes to the disposition it had before. The work-file paths
// are taken now, from the user directory in force: call it once that is
// known, before any input is opened.
void install_mapped_input_fault_handler();

// The child's answer to an allocation failure that no guard can report: one
// in its start-up, outside a handler's guard, or one so tight that not even
// the std::bad_alloc can be made. Installed first thing in the child (before
// anything of it allocates): a new-handler that keeps a small reserve,
// given back at the first failure so that the std::bad_alloc thrown then can
// be made and caught as usual; and a terminate handler that, when the
// process ends for want of memory (an uncaught std::bad_alloc, or a throw
// that could not be made after a failed allocation), writes
// RESULT_OUT_OF_MEMORY into mola.rst of the user directory (the one handed
// over in the environment, else the one in force) without allocating, and
// ends the child with status 0. Any other end by std::terminate is left as
// it was (abort).
void install_child_allocation_failure_answer();
