// Replacing a file only once its new content is complete: the content is
// written to a temporary file in the same directory, which is renamed over
// the old file after every write, the flush and the close have succeeded. A
// failed write therefore never destroys the old file, and a symbolic link
// at the path is replaced by the new file instead of being written through.
//
// The temporary is named "." + the target's name + ".tmp" + the writer's pid
// + "-" + six random letters or digits, so that it is hidden and a later
// writer can tell a leftover of a process that was killed mid-write from the
// file of one that still writes: each successful commit removes the
// leftovers of its own target whose writer no longer exists, and
// remove_dead_writers_temporaries those of every target in a directory.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The environment variable through which a test makes the commit of one
// file fail (its value: the file's name without directory).
constexpr const char* TEST_FAIL_REPLACE_VARIABLE = "KAV_TEST_FAIL_REPLACE";

struct replacement_file {
    std::string final_path;
    std::string temp_path;
    FILE* stream = nullptr;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file() { abandon(); }

    // Create the temporary file beside `path` (mode 0666 less the umask, as a
    // plain fopen would give); false when it cannot be created.
    bool open(const std::string& path);
    // Flush, close and rename over final_path; false on any error, in which
    // case the temporary file is removed and the old file is left as it was.
    // After the rename, the temporaries of final_path that writers which no
    // longer run left behind are removed (one pass over the directory).
    bool commit();
    // Close and remove the temporary file (nothing when not open).
    void abandon();
};

// Remove every replacement temporary in the directory `dir` whose writer no
// longer runs, whatever its target (one read of the directory): the
// leftovers of writers that were killed mid-write, which nothing else would
// remove until their target is written again. Never the temporary of this
// process or of a process that still runs.
void remove_dead_writers_temporaries(const std::string& dir);

// True for a name (no directory) that has the form of a replacement
// temporary, whoever wrote it.
bool is_replacement_temporary(const std::string& name);

// The whole of `path` written by `write` and put in place with a
// replacement_file; false when it could not be created or any byte of it
// could not be written (the old file is then as it was).
bool replace_file_with(const std::string& path, const std::function<void(FILE*)>& write);

// `text` appended to `path` (created when missing) in one piece: when it
// cannot all be written, the file is cut back to where the append began, so
// a reader never finds half of it. False in that case or when the file
// cannot be opened.
bool append_whole(const std::string& path, const std::string& text);
