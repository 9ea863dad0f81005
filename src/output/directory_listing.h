// The user-directory listing of the procedures menu, kept in the output layer
// so that the viewers below the shell can use it too: every file and folder
// of the user directory, sorted by name, in columns, page by page.
#pragma once

#include "services/directory_entries.h"

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The listing itself (menu target U D): sets cancel_flag to 0 at its start
// and to 1 when the user leaves with Esc. Never changes user_directory. It
// files nothing, and its own wait ends no filing: the choice's filing
// that it is handed stays untouched.
void list_user_directory(procedure_filing& filing);
