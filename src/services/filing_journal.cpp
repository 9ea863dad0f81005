// The journal of this process's open filing (services/filing_record.h): each
// step written to its record before it is made, the entry, the close and the
// undo.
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

// Where this process's open record stands, and which process opened it (a
// forked process has none of its own): the recovery never takes it for a
// dead writer's. One filing of a process is open at a time.
std::string open_record_directory;

pid_t open_record_writer = 0;

void forget_own(filing_journal& filing)
{
    filing.record_open = false;
    filing.record = filing_record();
    filing.record_directory.clear();
    open_record_directory.clear();
    open_record_writer = 0;
}

}  // namespace

namespace filing_record_parts {

bool own_record_open(const std::string& prefix)
{
    return open_record_writer == ::getpid() && open_record_directory == prefix;
}

}  // namespace filing_record_parts

namespace {

// The check that the lock is still this process's (directory_lock_still_ours,
// installed by the lock): none, where no lock is installed.
bool (*lock_still_ours)() = nullptr;

// The next record of this filing: a copy of the open one, or the first one
// of this process's filing in the user directory.
struct record_draft {
    bool first = false;
    std::string prefix;
    filing_record next;
};

record_draft draft_record(const filing_journal& filing)
{
    record_draft d;
    d.first = !filing.record_open;
    d.prefix = d.first ? user_directory_prefix : filing.record_directory;
    if (d.first)
        d.next.writer = ::getpid();
    else
        d.next = filing.record;
    return d;
}

// The record as this process has just written it.
void note_record_written(filing_journal& filing)
{
    struct stat st;
    const bool seen = ::lstat(record_path(filing.record_directory).c_str(), &st) == 0;
    filing.record_written =
        seen ? file_id{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)}
             : file_id();
    filing.record_written_size = seen ? static_cast<long long>(st.st_size) : -1;
    filing.record_written_mtime_sec = seen ? static_cast<long long>(st.st_mtim.tv_sec) : 0;
    filing.record_written_mtime_nsec = seen ? static_cast<long long>(st.st_mtim.tv_nsec) : 0;
}

// An answer of the journal that a step failed, with errno kept.
journal_answer failed_step(journal_status status, int error, const std::string& path = "")
{
    journal_answer a;
    a.status = status;
    a.error = error;
    a.path = path;
    errno = error;
    return a;
}

// The draft written, and from then on the filing's record; the answer
// tells a record of another filing that stands in the way.
journal_answer write_draft(filing_journal& filing, record_draft& d)
{
    bool foreign = false;
    if (!write_record(d.prefix, d.next, d.first, foreign))
        return failed_step(foreign ? journal_status::other_record : journal_status::record_unwritable,
                           errno);
    filing.record = std::move(d.next);
    filing.record_directory = d.prefix;
    filing.record_open = true;
    open_record_directory = d.prefix;
    open_record_writer = ::getpid();
    note_record_written(filing);
    return {};
}

// Before each step of this process's filing: its lock is still on the file
// at mola.lck and its record, once written, is still the one it wrote
// (services/filing_record.h). Otherwise another instance may hold the lock
// now and be recovering this filing: it is given up here, its record
// forgotten without a file touched, nothing more of it filed or logged.
journal_answer filing_still_own(filing_journal& filing)
{
    injected_pause();
    bool own = !filing.record_given_up && (!lock_still_ours || lock_still_ours());
    if (own && filing.record_open) {
        struct stat st;
        // Where inode numbers do not outlast the kernel's cache (exFAT, FAT,
        // FUSE) the record is known by its size and modification time.
        own = ::lstat(record_path(filing.record_directory).c_str(), &st) == 0 &&
              static_cast<long long>(st.st_size) == filing.record_written_size &&
              (numbers_files_anew(filing.record_directory)
                   ? static_cast<long long>(st.st_mtim.tv_sec) == filing.record_written_mtime_sec &&
                         static_cast<long long>(st.st_mtim.tv_nsec) == filing.record_written_mtime_nsec
                   : file_id{static_cast<unsigned long long>(st.st_dev),
                             static_cast<unsigned long long>(st.st_ino)} == filing.record_written);
    }
    if (own)
        return {};
    if (filing.record_given_up)
        return failed_step(journal_status::given_up, ESTALE);
    forget_own(filing);
    filing.record_given_up = true;
    return failed_step(journal_status::lock_lost, ESTALE);
}

// The earlier file at `path` of a new member `m` kept: a hard link, or,
// where the file system (or the file) takes none, a name to rename the
// file to once the record names it (m.kept_by_rename); `kept` its path.
// False, with errno, when neither can be had.
bool keep_earlier_of(const std::string& path, std::string& kept, record_member& m)
{
    bool kept_ok = keep_earlier_file(path, kept, m.had_old);
    if (kept_ok && m.had_old && kept.empty()) {
        // A regular file only: anything else at a result's name stays
        // where it is (the rename over it fails as it did).
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            kept = fresh_kept_name(path);
            kept_ok = !kept.empty();
            m.kept_by_rename = kept_ok;
        }
    }
    if (!kept_ok && !errno)
        errno = ENOSPC;
    return kept_ok;
}

// keep_earlier_of for a member of the record in `prefix`, the file named
// in the answer when it fails.
journal_answer keep_for_member(const std::string& prefix, const std::string& path, record_member& m)
{
    std::string kept;
    if (!keep_earlier_of(path, kept, m))
        return failed_step(journal_status::earlier_not_kept, errno, shown(path));
    m.kept = name_in(prefix, kept);
    return {};
}

}  // namespace

namespace filing_record_parts {

// The earlier files of `members` from `from` on that are kept by a rename
// renamed to their kept names. False, with errno and the member that
// failed in `failed`, when one cannot be; those renamed here are put back
// then.
bool move_to_kept(const std::string& prefix, const std::vector<record_member>& members, size_t from,
                  size_t& failed)
{
    for (size_t i = from; i < members.size(); ++i) {
        const record_member& m = members[i];
        if (!m.kept_by_rename)
            continue;
        const std::string target = prefix + m.target, kept = prefix + m.kept;
        if (!injected_fault(fault_site::rename, kept) && std::rename(target.c_str(), kept.c_str()) == 0)
            continue;
        const int error = errno;
        for (size_t j = i; j-- > from;)
            if (members[j].kept_by_rename)
                std::rename((prefix + members[j].kept).c_str(), (prefix + members[j].target).c_str());
        failed = i;
        errno = error;
        return false;
    }
    return true;
}

}  // namespace filing_record_parts

namespace {

// After the record that names them is on the disk: the earlier files of
// `members` that are kept by a rename renamed to their kept names, the
// target gone until the new file's rename (a kill in between is undone:
// the kept copy comes back). The file that cannot be is named in the
// answer; those renamed in this step are put back then.
journal_answer rename_to_kept(const std::string& prefix, const std::vector<record_member>& members, size_t from)
{
    size_t failed = 0;
    if (!move_to_kept(prefix, members, from, failed))
        return failed_step(journal_status::earlier_not_kept, errno, members[failed].target);
    // Where hard links kept every earlier file, nothing was renamed here:
    // the record's own write synced the directory already.
    const bool renamed = std::any_of(members.begin() + static_cast<std::ptrdiff_t>(from), members.end(),
                                     [](const record_member& m) { return m.kept_by_rename; });
    if (renamed)
        sync_directory_of_file(record_path(prefix));
    return {};
}

}  // namespace

journal_answer record_filing_moves(filing_journal& filing, const std::vector<file_move>& moves)
{
    if (journal_answer own = filing_still_own(filing); !own)
        return own;
    record_draft d = draft_record(filing);
    const std::string& prefix = d.prefix;
    const size_t first_new = d.next.members.size();
    std::vector<std::string> made;  // kept copies made for this step
    auto give_up = [&](journal_answer a) {
        for (const std::string& kept : made)
            ::unlink((prefix + kept).c_str());
        if (!a.error)
            a.error = ENOSPC;
        errno = a.error;
        return a;
    };
    std::string failed;
    journal_answer kept_answer;
    if (!add_moves(
            prefix, false, d.next, moves,
            [&](const std::string& path, record_member& m) {
                kept_answer = keep_for_member(prefix, path, m);
                return static_cast<bool>(kept_answer);
            },
            made, failed))
        return give_up(kept_answer);
    if (journal_answer written = write_draft(filing, d); !written)
        return give_up(written);
    // The record is this filing's now: a failure from here on leaves what
    // it names to the filing's rollback.
    return rename_to_kept(prefix, filing.record.members, first_new);
}

journal_answer record_filing_removal(filing_journal& filing, const std::string& path)
{
    if (journal_answer own = filing_still_own(filing); !own)
        return own;
    record_draft d = draft_record(filing);
    const std::string target = name_in(d.prefix, path);
    if (target.empty())
        return failed_step(journal_status::refused, errno);
    // A file this filing put in place (RelObs' table, gone with a positive
    // verdict): its member keeps the earlier file already, and the undo
    // puts that back whether the new one is there or gone.
    for (const record_member& m : d.next.members)
        if (m.target == target)
            return {};
    record_member m;
    m.target = target;
    if (journal_answer kept = keep_for_member(d.prefix, path, m); !kept)
        return kept;
    if (!m.had_old)
        return {};  // nothing there to remove
    if (m.kept.empty())
        return {};  // nothing can keep it (not a regular file, no hard links): removed as it is
    const std::string kept = d.prefix + m.kept;
    const bool by_rename = m.kept_by_rename;
    d.next.members.push_back(std::move(m));
    if (journal_answer written = write_draft(filing, d); !written) {
        if (!by_rename)
            ::unlink(kept.c_str());
        errno = written.error;
        return written;
    }
    // Kept by a rename, the file is gone from its name already.
    return rename_to_kept(d.prefix, filing.record.members, filing.record.members.size() - 1);
}

bool filing_record_keeps(const filing_journal& filing, const std::vector<file_move>& moves)
{
    if (!filing.record_open)
        return false;
    for (const file_move& move : moves) {
        const std::string target = name_in(filing.record_directory, move.target);
        const auto member = std::find_if(filing.record.members.begin(), filing.record.members.end(),
                                         [&](const record_member& m) { return m.target == target; });
        if (target.empty() || member == filing.record.members.end() ||
            (member->had_old && member->kept.empty()))
            return false;
    }
    return true;
}

journal_answer record_filing_entry(filing_journal& filing, const std::string& log_path, const std::string& text)
{
    if (journal_answer own = filing_still_own(filing); !own)
        return own;
    record_draft d = draft_record(filing);
    if (name_in(d.prefix, log_path).empty())
        return {};  // a log elsewhere is nothing of this directory's filing
    filing_record& next = d.next;
    next.has_entry = true;
    next.entry = text;
    // A log that is a symbolic link of the user's own (or root's) is
    // appended through: its size and identity are the file's behind it.
    // Through another user's link nothing is appended (append_whole), and
    // no record names the file behind it.
    link_walk walk;
    if (!text.empty() && !walk_trusted_links(log_path, walk) && walk.refused)
        return failed_step(journal_status::refused, errno);
    struct stat st;
    const bool there = ::lstat(log_path.c_str(), &st) == 0;
    next.log_through_link = there && S_ISLNK(st.st_mode);
    if (!there && errno == ENOENT && !text.empty()) {
        // A log that is not there yet is made empty first, so that the
        // record names a file and a size (a record naming no log would
        // make the recovery's cut remove a log).
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
    }
    if ((next.log_through_link ? ::stat(log_path.c_str(), &st) : ::lstat(log_path.c_str(), &st)) == 0) {
        next.log_size = static_cast<long long>(st.st_size);
        next.log = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    } else {
        next.log_size = -1;
        next.log = file_id();
    }
    // An entry of a filing that put no file in place is appended all the
    // same where no record can be written (a directory of others, where
    // the log alone may be written): append_whole still cuts back a failed
    // append, only a kill in its middle is not undone there.
    journal_answer written = write_draft(filing, d);
    if (!written && d.first)
        return {};
    return written;
}

void close_filing_record(filing_journal& filing)
{
    if (!filing.record_open)
        return;
    const std::string prefix = filing.record_directory;
    // The entry reaches the disk before the record that could undo its
    // files goes, so that a power cut cannot leave new files with no entry;
    // behind the user's own link as well, where it was appended.
    const int log_fd = open_through_trusted_links(prefix + "MAKEIT.TXT", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (log_fd >= 0) {
        ::fsync(log_fd);
        ::close(log_fd);
    }
    // A record that cannot be removed stays with its entry: the next
    // recovery finds the filing committed and finishes it.
    const std::string path = record_path(prefix);
    if (!injected_fault(fault_site::record, path) && ::unlink(path.c_str()) == 0) {
        sync_directory_of_file(record_path(prefix));
        for (const record_member& m : filing.record.members)
            if (!m.kept.empty())
                ::unlink((prefix + m.kept).c_str());
    }
    forget_own(filing);
}

bool undo_filing_record(filing_journal& filing, std::string& why, bool log_may_hold_entry)
{
    if (filing.record_given_up) {
        // Left to the recovery of whoever holds the lock now: said once.
        filing.record_given_up = false;
        why = FAILURE_LOCK_REMOVED;
        return false;
    }
    if (!filing.record_open)
        return true;
    filing_record r = filing.record;
    // An entry that never reached the log (no file that takes bytes stood
    // there) leaves the log out of the undo.
    if (!log_may_hold_entry)
        r.has_entry = false;
    const std::string prefix = filing.record_directory;
    // Whatever happens, the record is no longer this process's open one: a
    // step that fails leaves it standing for the next recovery.
    forget_own(filing);
    std::vector<std::string> changed;
    bool committed = false;
    return settle(prefix, r, in_memory(r), changed, why, committed);
}

void install_filing_lock_check(bool (*still_ours)())
{
    lock_still_ours = still_ours;
}
