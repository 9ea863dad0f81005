// The entries of a directory, sorted by name: read by the user-directory
// listing and by the filing of every ADS file of the user directory.
#pragma once

#include <string>
#include <vector>

struct directory_entry {
    std::string name;
    bool folder = false;
};

// True for an entry of the user directory that is this program's own work in
// progress and never the user's file: a replacement temporary
// (base/replace_file.h), written now or left by a writer that was killed,
// and the directory's lock file "mola.lck". The listing and the file count
// leave these out.
bool is_hidden_work_entry(const std::string& name);

// The entries of `dir` other than "." and ".." and the hidden work entries, sorted byte by byte as
// unsigned bytes (upper case before lower case, a name before its
// extensions). False when the directory cannot be read.
bool collect_directory_entries(const std::string& dir, std::vector<directory_entry>& entries);
