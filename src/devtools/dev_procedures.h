// Entries of the development-menu procedures: one per procedure, called by
// the development menus with no arguments; each runs its dialog in this
// process, reports the outcome, writes its log entry and frees what it
// computed before it returns.
#pragma once

void supcon_components_procedure();  // SUPER = SUPCON ((PLANT1, PLANT2, ...), SPEC)
void ehmeet_procedure();             // DES = MEET (DES1, ..., DESk, k) with its state correspondence
void ehsync_procedure();             // DES = SYNC (DES1, ..., DESk, k) with its state correspondence
