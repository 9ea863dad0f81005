// The record in memory of a step of renames outside a journaled filing
// (keep_unjournaled_files, services/filing_record.h).
#include "services/filing_record.h"

#include "services/filing_record_parts.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "services/settings.h"
#include "services/work_names.h"

using namespace filing_record_parts;

namespace {

// The record in memory of a step of renames outside a journaled filing
// (keep_unjournaled_files), while its renames are made.
bool unjournaled_open = false;
filing_record unjournaled;

}  // namespace

bool keep_unjournaled_files(const std::vector<file_move>& moves, std::string& failed_target)
{
    end_unjournaled_files(true);  // a step left open by its caller: its renames stand
    failed_target.clear();
    filing_record r;
    r.writer = ::getpid();
    std::vector<std::string> made;
    size_t failed = 0;
    if (!add_moves(
            "", true, r, moves,
            [](const std::string& path, record_member& m) {
                // Only a hard link keeps an earlier file here. Nothing on
                // the disk names a kept copy outside a journaled filing, so
                // a rename to it (where links are refused) would leave the
                // target missing after a kill and the earlier file to be
                // swept as a dead writer's temporary; such a file is
                // replaced as a plain rename replaces it.
                const bool kept = keep_earlier_file(path, m.kept, m.had_old);
                if (!kept && !errno)
                    errno = ENOSPC;
                return kept;
            },
            made, failed_target) ||
        !move_to_kept("", r.members, 0, failed)) {
        const int error = errno;
        if (failed_target.empty())
            failed_target = r.members[failed].target;
        for (const std::string& kept : made)
            ::unlink(kept.c_str());
        errno = error ? error : ENOSPC;
        return false;
    }
    unjournaled = std::move(r);
    unjournaled_open = true;
    return true;
}

void end_unjournaled_files(bool done)
{
    if (!unjournaled_open)
        return;
    const filing_record r = std::move(unjournaled);
    unjournaled = filing_record();
    unjournaled_open = false;
    std::vector<std::string> changed;
    std::string why;
    // A file changed since (by hand, or by another process) stops the undo
    // as it stops a recovery: what is there stays, and so does every kept
    // copy, a hidden temporary of this process swept once it has ended.
    if (!done && !put_members_back("", r, changed, why))
        return;
    for (const record_member& m : r.members)
        if (!m.kept.empty())
            ::unlink(m.kept.c_str());
}

void install_earlier_files_keeper()
{
    set_earlier_files_keeper({keep_unjournaled_files, end_unjournaled_files});
}
