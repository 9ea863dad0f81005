// What a procedure's prompts decided about the files it is to write: each
// result name accepted at a prompt notes the file as it stood then (missing,
// or its device, inode, size and time). Another instance of the directory
// may file the same name while this one computes or waits for keys, so
// every time this instance takes the user-directory lock anew, the files
// are compared with their premises before anything is written under it: a
// result that exists now and did not, or that changed since, is not
// replaced silently. The lock is given back and the user asked; y takes the
// file as it is now and the lock again (compared once more), n, Enter or
// Esc ends the procedure as Esc at the lock's wait does (nothing written,
// nothing logged, nothing said); the lock then fails at once for the rest of
// the procedure, whose later writes ask nothing more.
//
// Invariant: between a comparison that found every premise holding and the
// lock's release, only this instance writes the user directory, so at the
// release every premise becomes the file as it is then (this instance's own
// result included: a procedure that writes a result twice asks nothing).
// The premises are the menu choice's own and are forgotten after it.
#pragma once

#include <cstdint>
#include <string>

#include "base/files.h"


// The premise of the result at `path` (a path of the user directory): the
// file as it is now, or as `seen` when the dialog saw it earlier (the input
// that an editor read and writes back). A later premise of a path replaces
// an earlier one.
void note_result_premise(const std::string& path);
void note_result_premise(const std::string& path, const file_identity& seen);
// Every premise dropped: the menu choice that noted them is over.
void forget_result_premises();

// Called by the lock when newly taken (services/directory_lock.cpp), before
// the caller does anything under it: true when every premise holds, or the
// user agreed to replace each changed file and the lock is held again
// (`redraw_line` as hold_directory_lock takes it); false, with the
// procedure cancelled (set_procedure_cancelled) and the lock given back,
// when the user did not agree or gave up waiting for the lock again.
bool settle_result_premises(const std::string& redraw_line);
// Called by the lock right before it is given back.
void premises_before_release();
