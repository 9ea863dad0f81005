// The end signal noted by the program's handlers (services/hangup.h), for
// the waits below the console that must stop at it: the terminal's key
// read among them.
#pragma once

// The first signal noted (SIGHUP or SIGTERM); async-signal-safe.
void note_end_signal(int sig);
// The signal noted, or 0.
int hangup_signal();
