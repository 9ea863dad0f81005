// The end of the interactive program on a hang-up (SIGHUP: its terminal was
// closed) or a request to end it (SIGTERM), never in the middle of a
// procedure: the handler only notes the signal. Inside a procedure every key
// read from then on is Esc, and the closing wait for Enter returns at once, so
// the procedure ends as Esc ends it: having filed its results and its entry,
// or none of them (a computation or a filing under way is finished first).
// Then, and at once when the signal comes while no procedure runs, the
// program ends: its terminal restored, ended by that signal as it would have
// been without a handler.
//
// A procedure's child is left to the signal's default action (a hang-up of
// the terminal ends it, and its parent then files nothing).
#pragma once

#include "services/signal_note.h"  // hangup_signal

// Once, by the interactive program (not by a procedure child), after the
// -autotest script is open: once a signal is noted, a read of the script
// no longer waits. A signal that was ignored when the program started stays
// ignored.
void install_hangup_handlers();


// While one lives, a procedure runs: a noted signal waits for its end.
struct procedure_running {
    procedure_running();
    ~procedure_running();
    procedure_running(const procedure_running&) = delete;
    procedure_running& operator=(const procedure_running&) = delete;
};

// A key wanted once a signal is noted: outside a procedure the program
// ends here, and so does a procedure that goes on asking for keys long
// after (a loop that Esc does not end), its unfiled results deleted;
// otherwise the read answers Esc (services/input.h).
void key_wanted_after_hangup();

// When a signal is noted: the program ends (terminal restored, then the
// signal's default action).
void end_if_hung_up();
