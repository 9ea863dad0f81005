// Entries of the procedures-menu dialogs: one per procedure, called by the
// procedures menu with no arguments; each runs its dialog, reports the outcome,
// writes its log entry and frees what it computed before it returns.
#pragma once

void selfloop_procedure();  // DES2 = SELFLOOP (DES1, EVENT_LIST)
void trim_procedure();      // DES2 = TRIM (DES1)
void supcon_procedure();    // DES3 = SUPCON (DES1, DES2)
