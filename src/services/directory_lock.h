// One procedure at a time in a user directory. Instances of the program that
// share a user directory also share its work files (mola.prm, mola.rst,
// mola.out, mola.err, the $$$ files) and its results, so a procedure writes
// them only while its instance holds an advisory lock (flock) on the lock
// file mola.lck there. The kernel releases the lock when the process ends,
// however it ends, so a crashed instance never blocks the others.
//
// The lock is taken when a procedure starts writing (its "Processing" line)
// and given back at its closing wait and when control returns to a menu, so
// that an instance waiting for Enter never holds up another. A question or
// pager that a procedure reaches after a write gives it back as well, once
// nothing the procedure still needs stands in a shared work file (what it
// needs is read into memory first); the next write takes it again. A child
// never takes it: its parent holds it for the whole run.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* DIRECTORY_LOCK_NAME = "mola.lck";

// Hold the lock of the user directory in force. While another instance
// holds it, DIRECTORY_LOCK_WAITING stands on the status row until the lock
// is free, and `redraw_line` is put back there once it is held; the cursor
// is left where it was. Esc stops waiting (on a terminal any Esc typed;
// under -autotest only an Esc at the head of the script) and names the
// procedure cancelled (set_procedure_cancelled, services/makeit.h), so that
// what then fails for want of the lock is silent; other keys typed
// meanwhile are kept for the questions that follow.
// True when held, or when no lock file can be had there (a directory that
// cannot be written holds no work files either); false when the user gave
// up, or, with the cause named (set_procedure_failure), when something that
// cannot be locked stands at the lock's name. Taking a lock already held is
// immediate. A lock newly taken first brings the event-label table up to
// date with EVENTLIST.TXT (eventlist_reload), which other instances may
// have added to meanwhile, and removes the replacement temporaries whose
// writers no longer run (remove_dead_writers_temporaries, base/replace_file.h),
// then compares the procedure's results with what its prompts saw
// (settle_result_premises, services/premises.h): false, the procedure
// cancelled, when the user declines to replace one changed meanwhile.
bool hold_directory_lock(const std::string& redraw_line);
// Give the lock back (nothing when none is held).
void release_directory_lock();
bool directory_lock_held();

// The status-row text while waiting.
constexpr const char* DIRECTORY_LOCK_WAITING =
    "Waiting for another KAV in this directory...  Press <ESC> to cancel";

// eventlist_lookup_or_add for a label typed at a prompt: a new label is
// appended under the lock, which is given back at once unless the procedure
// held it already; one whose line cannot be appended to EVENTLIST.TXT is
// said at the closing wait (note_label_not_listed, services/makeit.h). EVENT_LOOKUP_FAILED with procedure_cancelled() set when
// the user gave up waiting for it.
uint16_t typed_label_event(const std::string& text, uint16_t& index, bool* appended = nullptr);

// Install the file-write hook (base/files.h) of the interactive program: a
// write into the user directory holds the lock first (waiting, with the
// status row put back as it was), so that no procedure writes there without
// it, whichever way it writes. The label steps of des/event_labels.h hold it
// too, and give it back at their end unless it was held before.
void install_directory_lock_hook();
