// Replacing a file only once its new content is complete: the content is
// written to a temporary file in the same directory, which is renamed over
// the old file after every write, the flush and the close have succeeded. A
// failed write therefore never destroys the old file.
#pragma once

#include <cstdio>
#include <string>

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
    bool commit();
    // Close and remove the temporary file (nothing when not open).
    void abandon();
};
