// The entries of a directory, sorted by name: read by the user-directory
// listing and by the filing of every ADS file of the user directory.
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
