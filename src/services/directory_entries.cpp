// Directory entries through opendir/readdir; folders are told by stat.
#include "services/directory_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/directory_lock.h"
#include "services/filing_record.h"
#include "services/settings.h"

bool is_hidden_work_entry(const std::string& name)
{
    // A child's result waiting to be filed (or an old file kept while
    // several are filed) is a work file of a run, not a file of the user's.
    const size_t prefix = sizeof CHILD_RESULT_PREFIX - 1;
    return name == DIRECTORY_LOCK_NAME || is_replacement_temporary(name) ||
           name.rfind(FILING_RECORD_NAME, 0) == 0 ||
           (name.size() > prefix && name.compare(0, prefix, CHILD_RESULT_PREFIX) == 0);
}

bool collect_directory_entries(const std::string& dir, std::vector<directory_entry>& entries)
{
    entries.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    std::string prefix = directory_prefix(dir);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || is_hidden_work_entry(name))
            continue;
        struct stat st;
        bool folder = ::stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back({std::move(name), folder});
    }
    ::closedir(d);
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned char: exactly the byte-by-byte order wanted here.
    std::sort(entries.begin(), entries.end(),
              [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
    return true;
}
