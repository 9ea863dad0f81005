// The user-directory listing of the procedures menu, kept in the output layer
// so that the viewers below the shell can use it too: every file and folder
// of the user directory, sorted by name, in columns, page by page.
#pragma once

#include <string>
#include <vector>

struct directory_entry {
    std::string name;
    bool folder = false;
};

// The entries of `dir` other than "." and "..", sorted byte by byte as
// unsigned bytes (upper case before lower case, a name before its
// extensions). False when the directory cannot be read.
bool collect_directory_entries(const std::string& dir, std::vector<directory_entry>& entries);

// The listing itself: sets cancel_flag to 0 at its start and to 1 when the
// user leaves with Esc. Never changes user_directory.
void list_user_directory();
