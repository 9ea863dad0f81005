// The user-directory listing of the procedures menu, kept in the output layer
// so that the viewers below the shell can use it too: every file and folder
// of the user directory, sorted by name, in columns, page by page.
#pragma once

#include "services/directory_entries.h"

// The listing itself: sets cancel_flag to 0 at its start and to 1 when the
// user leaves with Esc. Never changes user_directory.
void list_user_directory();
