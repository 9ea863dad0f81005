// The message boxes with which Outconsis, Hiconsis and Higen end when the
// child refuses DES1.
#pragma once

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// Rows `clear_first` to `clear_last` cleared, then from (0,10) a rule of
// `width` underscores, `sorry`, `cancelled` and the rule again.
void show_sorry_box(int clear_first, int clear_last, int width, const char* sorry,
                    const char* cancelled);

// Rows 10 to 15 cleared, then the framed "Sorry! Initial state 0 of DES1
// must be silent" notice from (0,10). The caller waits for Enter afterwards.
void show_initial_state_not_silent();

// The end of a dialog whose child refused DES1: `box`, the wait for Enter
// (which ends the choice's filing), and cancel_flag, so that no log entry
// follows.
void end_with_box(procedure_filing& filing, void (*box)());
