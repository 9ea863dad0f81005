// How the procedure of a menu choice is ending: the cause of its failure
// (the first one named), whether the user gave up waiting for the user
// directory, and what its closing wait (services/makeit.h) is still to say.
// Every layer that can fail a procedure names its cause here; the frames
// and the closing wait read it. The menu starts each choice afresh
// (begin_procedure_outcome).
#pragma once

#include <string>

// What the closing wait is to say, and the log batch that collects the
// procedure's entries.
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

// The outcome of the procedure in progress.
procedure_outcome& procedure_outcome_now();
// A new menu choice: nothing of the last one's outcome is said at its close.
void begin_procedure_outcome();

// A procedure that failed says why. The step that failed names the cause
// (the first cause named in a procedure is kept: it is the one the others
// follow from) and sets its frame's cancel flag, so that no log entry is
// written; the procedure's close shows the text on row 22 before the wait
// for Enter. Esc names no cause: a cancelled procedure stays silent.
void set_procedure_failure(const std::string& text);
const std::string& procedure_failure();
// Clears the cause and the cancel below: a new procedure starts.
void clear_procedure_failure();
// The user gave up waiting for the user directory in the middle of a
// procedure (Esc at the waiting line): what fails after it, for want of the
// lock, fails as silently as after Esc at a prompt (no cause, no error line,
// no lost-entry line).
void set_procedure_cancelled();
bool procedure_cancelled();
// A new label whose line could not be appended to EVENTLIST.TXT: said at a
// closing wait (LABEL_NOT_LISTED, services/makeit.h).
void note_label_not_listed();
