// The recovery of a torn filing (services/filing_record.h): a record that is
// not this process's open one judged, and its filing undone or finished.
#include "services/filing_record.h"

#include "services/filing_record_parts.h"

#include <fcntl.h>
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
#include "services/message_names.h"
#include "services/settings.h"
#include "services/work_names.h"

using namespace filing_record_parts;

namespace {

// Whether `name` is one of the program's own files in the user directory:
// the log, the label list, its mola.* work files, its records, a child's
// result under its work name, a replacement temporary, a $/# work file
// (the names that a filing never journals as a result).
bool own_file_name(const std::string& name)
{
    // Where the file system ignores case (exFAT, FAT) "makeit.txt" or
    // "MOLA.LCK" is the log or the lock itself: the program's fixed names
    // are its own in any letters (a result's name is never one of them).
    std::string folded = name;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* fixed : {"makeit.txt", "eventlist.txt", "mola.lck", "mola.prm", "mola.rst", "mola.err",
                              "mola.out", "mola.ini"})
        if (folded == fixed)
            return true;
    if (folded.rfind(FILING_RECORD_NAME, 0) == 0)
        return true;
    if (name == "MAKEIT.TXT" || name == "EVENTLIST.TXT" || name.rfind("mola.", 0) == 0 ||
        name.rfind(FILING_RECORD_NAME, 0) == 0 || name.rfind(CHILD_RESULT_PREFIX, 0) == 0 ||
        is_replacement_temporary(name))
        return true;
    const size_t dot = name.rfind('.');
    return is_reserved_work_name(dot == std::string::npos ? name : name.substr(0, dot));
}

// The extension of a name with its dot ("" when it has none).
std::string extension_of(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// The identities of the program's own files in the directory as they
// stand (the log, also behind a link, the label list, the lock, the record).
std::vector<file_id> own_file_ids(const std::string& prefix)
{
    std::vector<file_id> ids;
    struct stat st;
    for (const std::string& name : {std::string("MAKEIT.TXT"), std::string("EVENTLIST.TXT"),
                                    std::string(DIRECTORY_LOCK_NAME), std::string(FILING_RECORD_NAME)})
        for (const bool follow : {false, true})
            if ((follow ? ::stat((prefix + name).c_str(), &st) : ::lstat((prefix + name).c_str(), &st)) == 0)
                ids.push_back({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
    return ids;
}

// Whether a name that a record gives as a staged file or a kept copy is
// one that a filing of this program makes for `target`, and, where it
// stands, a regular file of this user's (never a link, never another's)
// and no second name of one of the program's own files (`own`: put back
// over a result, the result would become the log or the lock).
bool plausible_copy(const std::string& prefix, const std::string& name, const std::string& target, bool staged,
                    const std::vector<file_id>& own)
{
    if (name.empty())
        return true;
    const std::string base = name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
    const bool form = is_temporary_of(name, target) ||
                      (staged && (name == CHILD_RESULT_PREFIX + target ||
                                  (!base.empty() && base.find_first_not_of("$#") == std::string::npos &&
                                   extension_of(name) == extension_of(target))));
    if (!form)
        return false;
    const look l = look_at(prefix + name);
    return !l.exists || (l.own_regular && std::find(own.begin(), own.end(), l.id()) == own.end());
}

// Whether a filing of this program could have written the record `r`:
// every file it names a plain name of the directory that is none of the
// program's own, each staged file and kept copy one that a filing makes
// for its target and a regular file of this user's, the log's size one
// that the log as it stands has had (`entry_length`: the length of the
// entry journaled; none, a filing kept without an entry, reads no log).
bool record_trusted(const std::string& prefix, const filing_record& r, long long entry_length)
{
    const std::vector<file_id> own = own_file_ids(prefix);
    for (size_t i = 0; i < r.members.size(); ++i) {
        const record_member& m = r.members[i];
        if (own_file_name(m.target) || !plausible_copy(prefix, m.source, m.target, true, own) ||
            !plausible_copy(prefix, m.kept, m.target, false, own))
            return false;
        // A filing keeps one member for each target, and its staged file
        // and kept copy are two names.
        if ((!m.source.empty() && m.source == m.kept) ||
            std::any_of(r.members.begin(), r.members.begin() + static_cast<long>(i),
                        [&](const record_member& earlier) { return earlier.target == m.target; }))
            return false;
        if ((!m.had_old && !m.kept.empty()) || (m.kept_by_rename && m.kept.empty()))
            return false;
    }
    if (!r.has_entry || entry_length == 0)
        return true;
    if (r.log_size < 0)
        return false;
    struct stat st;
    const std::string log_path = prefix + "MAKEIT.TXT";
    if ((r.log_through_link ? ::stat(log_path.c_str(), &st) : ::lstat(log_path.c_str(), &st)) == 0 &&
        S_ISREG(st.st_mode) && static_cast<long long>(st.st_size) < r.log_size)
        return false;
    return true;
}

}  // namespace

namespace filing_record_parts {

// One step of a recovery or an undo: `done` is whether it succeeded; on
// failure the cause (the path and the system's words) goes to `why`.
// A path as the user sees it: its name when it is in the user directory,
// kept on one row of the message that says it.
std::string shown(const std::string& path)
{
    const std::string name = name_in(user_directory_prefix, path);
    return message_name(name.empty() ? path : name);
}

}  // namespace filing_record_parts

namespace {

// The text that a recovery stopped: the cause, then the file it stopped at
// (said whole, on two rows where it runs past one: show_message).
std::string stopped_text(const std::string& cause, const std::string& path)
{
    return "Torn filing not undone (" + cause + "): " + shown(path);
}

bool step(bool done, const std::string& path, std::string& why)
{
    if (!done)
        why = stopped_text(std::strerror(errno), path);
    return done;
}

// A rename of the recovery, through the fault injection.
bool recovery_rename(const std::string& from, const std::string& to)
{
    return !injected_fault(fault_site::rename, to) && std::rename(from.c_str(), to.c_str()) == 0;
}

// An unlink of the recovery: a name already gone is no failure.
bool recovery_unlink(const std::string& path)
{
    if (injected_fault(fault_site::rename, path))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// What the log holds of the record's entry.
enum class log_state { untouched, committed, partial, foreign };

// MAKEIT.TXT judged against the record, never through a link. `why` names
// the cause of `foreign`.
log_state judge_log(const std::string& log_path, const filing_record& r, const entry_bytes& entry,
                    std::string& why)
{
    if (!r.has_entry)
        return log_state::untouched;
    if (entry.length == 0)
        return log_state::committed;  // kept without an entry (procedure_filing::commit_without_entry)
    // A log that was a link when the entry was journaled (the user's own:
    // no other is appended through) is read through it while its links are
    // still trusted (its identity is the file behind it), never cut
    // (below); any other is never read through a link.
    const int fd = r.log_through_link
                       ? open_through_trusted_links(log_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                       : ::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT && r.log_size < 0)
            return log_state::untouched;  // never made: none of the entry is anywhere
        // A log gone since (or unreadable) may have held the whole entry:
        // nothing tells whether the filing had committed.
        why = stopped_text(std::strerror(errno), log_path);
        return log_state::foreign;
    }
    struct stat st;
    log_state state = log_state::untouched;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (r.log_size >= 0 && !identities_unstable &&
         (static_cast<unsigned long long>(st.st_dev) != r.log.device ||
          static_cast<unsigned long long>(st.st_ino) != r.log.inode))) {
        ::close(fd);
        why = stopped_text("not the log it wrote to", log_path);
        return log_state::foreign;
    }
    const long long base = r.log_size < 0 ? 0 : r.log_size;
    const long long size = static_cast<long long>(st.st_size);
    if (size > base) {
        // How far the log after `base` agrees with the entry, piece by piece.
        const long long want = std::min(size - base, entry.length);
        long long same = 0;
        bool read_ok = true;
        std::vector<char> from_log(1 << 16), from_entry(1 << 16);
        while (same < want && read_ok) {
            const size_t n = static_cast<size_t>(std::min<long long>(from_log.size(), want - same));
            read_ok = ::pread(fd, from_log.data(), n, static_cast<off_t>(base + same)) ==
                          static_cast<ssize_t>(n) &&
                      entry.read(same, from_entry.data(), n);
            if (!read_ok)
                break;
            size_t i = 0;
            while (i < n && from_log[i] == from_entry[i])
                ++i;
            same += static_cast<long long>(i);
            if (i < n)
                break;
        }
        if (!read_ok) {
            why = stopped_text(std::strerror(errno ? errno : EIO), log_path);
            state = log_state::foreign;
        } else if (same == entry.length) {
            state = log_state::committed;
        } else if (same == 0) {
            state = log_state::untouched;  // the entry's append never began: the text is another's
        } else if (same == want && r.log_through_link) {
            why = stopped_text("a link, not cut; its last entry is torn", log_path);
            state = log_state::foreign;
        } else if (same == want) {
            state = log_state::partial;  // the log ends inside the entry
        } else {
            why = stopped_text("text after its entry began", log_path);
            state = log_state::foreign;
        }
    }
    ::close(fd);
    return state;
}

// The part of the log that the record's entry appended cut off, through a
// descriptor of the very file the record names.
bool cut_log(const std::string& log_path, const filing_record& r, std::string& why)
{
    if (injected_fault(fault_site::append, log_path))
        return step(false, log_path, why);
    if (r.log_size < 0) {
        // The entry made the log: it goes as it came, the name checked once more.
        return step(recovery_unlink(log_path), log_path, why);
    }
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return step(false, log_path, why);
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 &&
              (identities_unstable || (static_cast<unsigned long long>(st.st_dev) == r.log.device &&
                                       static_cast<unsigned long long>(st.st_ino) == r.log.inode));
    if (!ok)
        errno = ESTALE;
    ok = ok && ::ftruncate(fd, static_cast<off_t>(r.log_size)) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return step(ok, log_path, why);
}

// Whether `l` is one of the first `count` new files of `m`.
bool made_among(const record_member& m, size_t count, const look& l)
{
    return std::any_of(m.made.begin(), m.made.begin() + static_cast<std::ptrdiff_t>(count),
                       [&](const file_stamp& f) { return same_file(f, l); });
}

// The row-22 text of a recovery stopped by files changed by hand:
// `pairs` the targets to look at, each with its hidden kept copy where one
// still stands, named first; as many whole as fit in 79 columns with the
// longest names, the count of the rest after them.
std::string changed_text(const std::vector<std::string>& pairs)
{
    const std::string tail = ": changed, filing not undone";
    std::string names;
    size_t shown_pairs = 0;
    for (const std::string& p : pairs) {
        const std::string more = " +" + std::to_string(pairs.size() - shown_pairs - 1);
        const std::string next = names.empty() ? p : names + ", " + p;
        const size_t room = 79 - tail.size() - (shown_pairs + 1 < pairs.size() ? more.size() : 0);
        if (shown_pairs > 0 && next.size() > room)
            break;
        names = next;
        ++shown_pairs;
    }
    if (shown_pairs < pairs.size())
        names += " +" + std::to_string(pairs.size() - shown_pairs);
    return names + tail;
}

}  // namespace

namespace filing_record_parts {

// Every file of `r` put back, last member first, each step checked and
// looking at the files as they are (the undo of a record, journaled or in
// memory). A member changed by hand keeps what is there and the rest are
// put back all the same; false then, with the files to look at in `why`.
// False at once when a step fails, with the cause in `why`: what is left
// then stays as it is.
//
// Where the file system keeps no identities (identities_unstable), an
// earlier file written in the same second with the size of the new one
// has the new one's stamp, so the stamp alone cannot say which of the two
// stands at a target. What else is known decides: a staged file still at
// its staged name was not renamed over the target, and an earlier file
// kept by a rename is at its kept name from that rename on, until it is
// put back.
bool put_members_back(const std::string& prefix, const filing_record& r, std::vector<std::string>& changed,
                      std::string& why)
{
    std::vector<std::string> to_look_at;
    for (size_t i = r.members.size(); i-- > 0;) {
        const record_member& m = r.members[i];
        const std::string target = prefix + m.target;
        const std::string source = m.source.empty() ? "" : prefix + m.source;
        const std::string kept = m.kept.empty() ? "" : prefix + m.kept;
        const look t = look_at(target);
        const look k = kept.empty() ? look() : look_at(kept);
        const look staged = source.empty() ? look() : look_at(source);
        // The last staged file still stands at its staged name: it was never
        // renamed over the target, where only the new files staged before it
        // may stand (none for a target staged once).
        const bool pending = !m.made.empty() && same_file(m.made.back(), staged);
        const size_t may_stand = pending ? m.made.size() - 1 : m.made.size();
        const bool new_there = made_among(m, may_stand, t);
        const auto hand = [&] {
            to_look_at.push_back(k.exists ? m.target + " (" + m.kept + ")" : m.target);
        };
        if (new_there || (!t.exists && k.exists)) {
            // The target is this filing's new file (or gone): the earlier
            // file comes back, or, where there was none, it goes.
            if (m.had_old && k.exists) {
                if (!step(recovery_rename(kept, target), target, why))
                    return false;
                changed.push_back(target);
            } else if (m.had_old && !kept.empty()) {
                // Its kept copy gone: where the stamp cannot tell the two
                // apart, the file there is taken for the earlier one, put
                // back over the new one by a recovery killed after that
                // rename; anywhere else the earlier file is lost, and the new
                // one stays for the user to see.
                if (!(identities_unstable && t.exists)) {
                    hand();
                    continue;
                }
            } else if (!m.had_old && t.exists) {
                if (!step(recovery_unlink(target), target, why))
                    return false;
                changed.push_back(target);
            }
            // An earlier file with no second name (no hard links) cannot
            // come back: the new one stays.
        } else if (pending && !m.kept_by_rename) {
            // Never renamed over, nor moved away (its earlier file kept by
            // a link): whatever stands at the target is not this filing's.
        } else if (t.exists && k.exists && !(t.id() == k.id())) {
            // Another file stands where this filing put its own, or where
            // the earlier one left for its kept name: both stay.
            hand();
            continue;
        } else if (t.exists && !m.had_old && same_inode(m, t)) {
            // Where there was none, the file at the target has the
            // inode of a new file of the filing's but is no longer as
            // it was: written over in place by hand, or a new file given
            // that inode again. The user's: it stays.
            hand();
            continue;
        }
        // Otherwise the target is the earlier file, put back already, or
        // another file where there was none before: nothing of this
        // filing's is there. The staged file goes last, so that a kill
        // before still finds it at its name.
        if (pending && !step(recovery_unlink(source), source, why))
            return false;
    }
    if (to_look_at.empty())
        return true;
    why = changed_text(to_look_at);
    return false;
}

}  // namespace filing_record_parts

namespace {

// The record's filing finished (committed) or undone, each step checked and
// looking at the files as they are: safe to repeat after a kill part way.
// False at the first step that fails or a file not as recorded, with the
// cause in `why`: the record and every file it names then stay.
bool settle_files(const std::string& prefix, const filing_record& r, const entry_bytes& entry,
                  std::vector<std::string>& changed, std::string& why, bool& committed)
{
    const std::string log_path = prefix + "MAKEIT.TXT";
    const log_state log = judge_log(log_path, r, entry, why);
    committed = log == log_state::committed;
    if (log == log_state::foreign)
        return false;
    if (log != log_state::committed) {
        if (!put_members_back(prefix, r, changed, why))
            return false;
        if (log == log_state::partial && !cut_log(log_path, r, why))
            return false;
    }
    for (const record_member& m : r.members) {
        // A committed filing's staged files are all renamed; none is left
        // but one of the recorded ones.
        if (log == log_state::committed && !m.source.empty() && made_by(m, look_at(prefix + m.source)) &&
            !step(recovery_unlink(prefix + m.source), prefix + m.source, why))
            return false;
        if (!m.kept.empty() && !step(recovery_unlink(prefix + m.kept), prefix + m.kept, why))
            return false;
    }
    const std::string path = record_path(prefix);
    if (injected_fault(fault_site::record, path) || (::unlink(path.c_str()) != 0 && errno != ENOENT))
        return step(false, path, why);
    sync_directory_of_file(record_path(prefix));
    // What else the writer left beside its targets (the kept copies of a
    // step outside its journal) is its alone, whatever process
    // has its id now: this is not this process's open filing.
    if (r.writer != ::getpid())
        for (const record_member& m : r.members)
            remove_writers_temporaries(prefix + m.target, r.writer);
    return true;
}

}  // namespace

namespace filing_record_parts {

// settle_files with the files judged as the directory's file system keeps
// them apart (identities_unstable).
bool settle(const std::string& prefix, const filing_record& r, const entry_bytes& entry,
            std::vector<std::string>& changed, std::string& why, bool& committed)
{
    identities_unstable = numbers_files_anew(prefix);
    const bool settled = settle_files(prefix, r, entry, changed, why, committed);
    identities_unstable = false;
    return settled;
}

}  // namespace filing_record_parts

recovery_outcome recover_filing_record(bool by_lock, std::vector<std::string>& changed,
                                       std::string& why)
{
    const std::string& prefix = user_directory_prefix;
    const std::string path = record_path(prefix);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || own_record_open(prefix))
        return recovery_outcome::none;
    if (st.st_uid != ::geteuid()) {
        // Another user's (a shared directory): not obeyed, and nothing of
        // this user's is filed while it stands.
        why = filing_record_of_other_user_text(account_name(st.st_uid));
        return recovery_outcome::stopped;
    }
    filing_record r;
    std::string text;
    bool missing = false;
    int fd = -1;
    long long size = 0;
    long long entry_offset = -1, entry_length = 0;
    bool failed = false;
    bool readable = read_record_text(path, text, missing, failed, fd, size) &&
                    parse_record(text, size, r, entry_offset, entry_length);
    entry_bytes entry = in_memory(r);
    if (readable && entry_offset >= 0 && static_cast<long long>(text.size()) < size) {
        // An entry too long to read with the rest: compared in the file,
        // after a look at the record's tail.
        entry.text = nullptr;
        entry.fd = fd;
        entry.offset = entry_offset;
        entry.length = entry_length;
        const std::string tail_expected = RECORD_TAIL;
        std::string tail(tail_expected.size(), '\0');
        readable = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(entry_offset + entry_length)) ==
                       static_cast<ssize_t>(tail.size()) &&
                   tail == tail_expected;
    }
    struct fd_closer {
        int fd;
        ~fd_closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    // A record that no filing of this program could have written is not
    // obeyed either: set aside like one that cannot be read.
    if (readable && !record_trusted(prefix, r, entry.length))
        readable = false;
    if (!readable) {
        if (missing)
            return recovery_outcome::none;
        if (failed) {
            // Not set aside for an error that may pass: stopped, and tried
            // again at the next lock.
            why = stopped_text(std::strerror(errno), path);
            return recovery_outcome::stopped;
        }
        // A record set aside earlier still stands: replacing it would leave
        // the earlier files that it names unspared, to be swept as a dead
        // writer's temporaries. Both stay until the user has looked.
        struct stat unread;
        if (::lstat((prefix + FILING_RECORD_UNREAD_NAME).c_str(), &unread) == 0) {
            why = stopped_text(std::string(FILING_RECORD_UNREAD_NAME) + " stands already", path);
            return recovery_outcome::stopped;
        }
        // Renamed as it is (a link stays a link, never followed).
        if (!step(recovery_rename(path, prefix + FILING_RECORD_UNREAD_NAME), path, why))
            return recovery_outcome::stopped;
        return recovery_outcome::set_aside;
    }
    if (!by_lock && r.writer <= INT32_MAX && r.writer != ::getpid() &&
        !process_has_ended(static_cast<pid_t>(r.writer)))
        return recovery_outcome::writer_runs;
    bool committed = false;
    if (!settle(prefix, r, entry, changed, why, committed))
        return recovery_outcome::stopped;
    return committed ? recovery_outcome::completed : recovery_outcome::undone;
}

bool filing_record_stands()
{
    struct stat st;
    return ::lstat(record_path(user_directory_prefix).c_str(), &st) == 0;
}

bool filing_record_set_aside()
{
    struct stat st;
    return ::lstat((user_directory_prefix + FILING_RECORD_UNREAD_NAME).c_str(), &st) == 0;
}

bool filing_record_spares(const std::string& dir, const std::string& name)
{
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    for (const char* record : {FILING_RECORD_NAME, FILING_RECORD_UNREAD_NAME}) {
        const std::string path = prefix + record;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Read as far as a record can be (a link or a larger file names
        // whatever its first part names), never following a link.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string text;
        char buf[8192];
        for (ssize_t n; static_cast<long long>(text.size()) < MAX_FILING_RECORD_BYTES &&
                        (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        struct stat opened;
        const long long size =
            ::fstat(fd, &opened) == 0 ? static_cast<long long>(opened.st_size) : -1;
        ::close(fd);
        if (record_names(text, size, name))
            return true;
    }
    return false;
}

void install_filing_record_guard()
{
    set_sweep_guard(filing_record_spares);
}
