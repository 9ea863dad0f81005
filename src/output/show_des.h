// SHOW of a DES on the console: a status line and three sections (marker
// states, vocal states, transitions), page by page, with jumps between the
// sections. Also the name prompt and name buffer that all SHOW dialogs share.
#pragma once

#include <string>

#include "des/des.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The name typed in the last SHOW dialog (DES, DAT or TXT), without directory
// or extension.
extern std::string show_name;

// The shared head and name loop of the SHOW dialogs for files of `kind`
// (DES, DAT or TXT): the screen cleared, "SHOW" and "SHOW(<kind>)", then
// "Enter name of <kind> ...  " until <user directory prefix><name>.<kind>
// exists. False when cancelled with Esc. The name is noted as an input of
// the choice's filing.
bool show_read_name(procedure_filing& filing, const std::string& kind);

// The frame of a SHOW menu target: runs `dialog` under the out-of-memory
// rule, reports a failure ("Problem too large -- out of memory!", else the
// cause the dialog named, and the wait for Enter; flag and cause cleared) and
// frees the DES or table `shown` it loaded. The choice's filing is handed
// to the dialog and ended by the close.
void run_show_viewer(procedure_filing& filing, void (*dialog)(procedure_filing& filing),
                     des& shown);

// Menu target of SHOW DES: runs show_des_dialog, reports an out-of-memory
// failure and frees the DES.
void show_des_procedure(procedure_filing& filing);
void show_des_dialog(procedure_filing& filing);
