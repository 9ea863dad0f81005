// The journal of a filing in progress and its recovery.
//
// The record's text (every name a field "<length>:<bytes> ", so that any
// byte of a name is kept; every name one of the directory, never a path):
//   KAV filing record 3
//   writer <pid>
//   file <target> <source> <kept> <had_old 0|1> <kept by a rename 0|1> <n>
//        <device> <inode> <size> <mtime s> <mtime ns> ... (n new files)
//   entry <log size> <log device> <log inode> <through a link 0|1> <entry text>
//   end
// with one "file" line per file put in place (on one line) and the "entry"
// line once the entry is about to be appended. A record of format 2 (no
// rename flag, each new file its device and inode alone), left by an
// earlier version of the program, is recovered as it was then.
#include "services/filing_record.h"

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
#include "services/directory_lock.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/filing_state.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

const char* const RECORD_HEAD = "KAV filing record 3";
const char* const RECORD_HEAD_2 = "KAV filing record 2";

std::string record_path(const std::string& prefix)
{
    return prefix + FILING_RECORD_NAME;
}

// The name of `path` in the directory `prefix`; "" when it is not directly there.
std::string name_in(const std::string& prefix, const std::string& path)
{
    if (path.compare(0, prefix.size(), prefix) != 0)
        return "";
    std::string name = path.substr(prefix.size());
    return name.empty() || name.find('/') != std::string::npos ? "" : name;
}

void put_field(std::string& out, const std::string& field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += ' ';
}

void put_id(std::string& out, const file_id& id)
{
    out += std::to_string(id.device) + ' ' + std::to_string(id.inode);
}

std::string record_text(const filing_record& r)
{
    std::string text = std::string(RECORD_HEAD) + "\n";
    text += "writer " + std::to_string(r.writer) + "\n";
    for (const record_member& m : r.members) {
        text += "file ";
        put_field(text, m.target);
        put_field(text, m.source);
        put_field(text, m.kept);
        text += m.had_old ? "1 " : "0 ";
        text += (m.kept_by_rename ? "1 " : "0 ") + std::to_string(m.made.size());
        for (const file_stamp& f : m.made) {
            text += ' ';
            put_id(text, f.id);
            text += ' ' + std::to_string(f.size) + ' ' + std::to_string(f.mtime_sec) + ' ' +
                    std::to_string(f.mtime_nsec);
        }
        text += "\n";
    }
    if (r.has_entry) {
        text += "entry " + std::to_string(r.log_size) + ' ';
        put_id(text, r.log);
        text += r.log_through_link ? " 1 " : " 0 ";
        put_field(text, r.entry);
        text += "\n";
    }
    text += "end\n";
    return text;
}

// A reader of the record's text, field by field.
struct record_reader {
    const std::string& text;
    size_t at = 0;
    bool ok = true;

    bool word(const char* expected)
    {
        const size_t n = std::strlen(expected);
        if (!ok || text.compare(at, n, expected) != 0) {
            ok = false;
            return false;
        }
        at += n;
        return true;
    }
    bool next_is(const char* expected) const
    {
        return ok && text.compare(at, std::strlen(expected), expected) == 0;
    }
    long long number()
    {
        if (!ok)
            return 0;
        const char* start = text.c_str() + at;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(start, &end, 10);
        if (end == start || errno != 0) {
            ok = false;
            return 0;
        }
        at += static_cast<size_t>(end - start);
        return v;
    }
    // A device or inode number: unsigned, the whole 64-bit range.
    unsigned long long unsigned_number()
    {
        if (!ok)
            return 0;
        const char* start = text.c_str() + at;
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(start, &end, 10);
        if (end == start || errno != 0 || *start == '-') {
            ok = false;
            return 0;
        }
        at += static_cast<size_t>(end - start);
        return v;
    }
    file_id id()
    {
        file_id v;
        v.device = unsigned_number();
        word(" ");
        v.inode = unsigned_number();
        return v;
    }
    std::string bytes()
    {
        const long long n = number();
        if (!ok || n < 0 || !word(":") || static_cast<size_t>(n) > text.size() - at) {
            ok = false;
            return "";
        }
        std::string f = text.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        word(" ");
        return f;
    }
    // A name of the directory, never a path elsewhere.
    std::string name()
    {
        std::string f = bytes();
        if (f.find('/') != std::string::npos || f.find('\0') != std::string::npos || f == "." ||
            f == "..")
            ok = false;
        return f;
    }
};

// The end of a record after its entry's bytes.
const char* const RECORD_TAIL = " \nend\n";

// `text`: the record's first part (all of it when `size` is its length).
// An entry longer than what was read stays in the file: `entry_offset` and
// the entry's length then say where (and r.entry stays empty).
bool parse_record(const std::string& text, long long size, filing_record& r,
                  long long& entry_offset, long long& entry_length)
{
    entry_offset = -1;
    entry_length = 0;
    record_reader in{text};
    const bool format_2 = in.next_is(RECORD_HEAD_2);
    in.word(format_2 ? RECORD_HEAD_2 : RECORD_HEAD);
    in.word("\nwriter ");
    r.writer = in.number();
    in.word("\n");
    while (in.next_is("file ")) {
        in.at += 5;
        record_member m;
        m.target = in.name();
        m.source = in.name();
        m.kept = in.name();
        m.had_old = in.number() != 0;
        in.word(" ");
        if (!format_2) {
            m.kept_by_rename = in.number() != 0;
            in.word(" ");
        }
        const long long n = in.number();
        if (n < 0 || n > 1000)  // none for a file the filing removes
            in.ok = false;
        for (long long i = 0; in.ok && i < n; ++i) {
            in.word(" ");
            file_stamp f;
            f.id = in.id();
            if (!format_2) {
                in.word(" ");
                f.size = in.number();
                in.word(" ");
                f.mtime_sec = in.number();
                in.word(" ");
                f.mtime_nsec = in.number();
                if (f.size < 0 || f.mtime_nsec < 0 || f.mtime_nsec > 999999999)
                    in.ok = false;
            }
            m.made.push_back(f);
        }
        in.word("\n");
        if (m.target.empty())
            in.ok = false;
        r.members.push_back(std::move(m));
    }
    const long long tail = static_cast<long long>(std::strlen(RECORD_TAIL));
    if (in.next_is("entry ")) {
        in.at += 6;
        r.has_entry = true;
        r.log_size = in.number();
        in.word(" ");
        r.log = in.id();
        in.word(" ");
        r.log_through_link = in.number() != 0;
        in.word(" ");
        entry_length = in.number();
        in.word(":");
        entry_offset = static_cast<long long>(in.at);
        // The entry's length is the file's: its bytes, then the tail
        // (compared as what the file leaves for it, so that no length read
        // from the record makes the sum overflow).
        if (!in.ok || entry_length < 0 || entry_length != size - entry_offset - tail)
            return false;
        if (entry_offset + entry_length + tail > static_cast<long long>(text.size()))
            return r.writer > 0 && r.log_size >= -1;  // the rest is checked in the file
        r.entry = text.substr(in.at, static_cast<size_t>(entry_length));
        in.at += static_cast<size_t>(entry_length);
        in.word(" \n");
    } else if (static_cast<long long>(text.size()) != size) {
        return false;  // larger than any record without an entry
    }
    in.word("end\n");
    return in.ok && in.at == text.size() && r.writer > 0 && r.log_size >= -1;
}

// The finished temporary `temp` put at the record's name `path` where
// nothing stands there, on a file system without hard links: a rename that
// replaces nothing (RENAME_NOREPLACE), or, where the file system cannot
// say so either, a look first. Under the directory's lock nothing else
// puts a record there in between: a standing one is recovered, or stops
// every filing, before any filing begins.
bool rename_to_new_name(const std::string& temp, const std::string& path)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// The record written whole and durable. The first write of a filing
// creates it only where none stands (a hard link of the finished temporary,
// which fails on any name that exists; a rename to a name where nothing
// stands where links are refused): a record that is not this filing's is
// never written over. `foreign` tells that one stood.
bool write_record(const std::string& prefix, const filing_record& r, bool first, bool& foreign)
{
    foreign = false;
    const std::string text = record_text(r);
    replacement_file out;
    if (!out.open(record_path(prefix)))
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out.stream) == text.size();
    if (!written || !out.finish())
        return false;
    if (!first)
        return out.put_in_place();
    if (injected_fault(fault_site::record, record_path(prefix)))
        return false;
    bool linked = make_hard_link(out.temp_path, record_path(prefix));
    if (!linked && links_refused(errno))
        linked = rename_to_new_name(out.temp_path, record_path(prefix));
    const int link_error = errno;
    ::unlink(out.temp_path.c_str());
    out.temp_path.clear();
    if (!linked) {
        foreign = link_error == EEXIST;
        errno = link_error;
        return false;
    }
    sync_directory_of_file(record_path(prefix));
    return true;
}

// What lstat says of a name: whether it exists, its identity, size and
// modification time, and whether it is a regular file of this user's.
struct look {
    bool exists = false;
    file_stamp stamp;
    bool own_regular = false;
    const file_id& id() const { return stamp.id; }
};

look look_at(const std::string& path)
{
    look l;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        l.exists = true;
        l.stamp.id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
        l.stamp.size = static_cast<long long>(st.st_size);
        l.stamp.mtime_sec = static_cast<long long>(st.st_mtim.tv_sec);
        l.stamp.mtime_nsec = static_cast<long long>(st.st_mtim.tv_nsec);
        l.own_regular = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    }
    return l;
}

// Whether the user directory's file system numbers its files anew once
// they drop out of the kernel's cache or the medium is mounted again: the
// FAT family (vfat, exFAT, in the kernel or through FUSE) and FUSE file
// systems at large, where a file's device and inode as a record holds them
// name nothing after a power cut or an unplugged stick. Set by the
// recovery for the directory it settles; its new files are then known by
// their size and modification time alone, and the log by its bytes.
bool identities_unstable = false;

// Whether the file `l` is the new file `f` of a filing: the same identity,
// and (but in a record of the earlier format) the same size and
// modification time, so that a file written over by hand, or a new file
// that was given the same inode, is not taken for it. Where identities do
// not last (identities_unstable), the size and time decide alone.
bool same_file(const file_stamp& f, const look& l)
{
    if (!l.exists)
        return false;
    if (identities_unstable && f.size >= 0)
        return f.size == l.stamp.size && f.mtime_sec == l.stamp.mtime_sec && f.mtime_nsec == l.stamp.mtime_nsec;
    if (!(f.id == l.id()))
        return false;
    return f.size < 0 || (f.size == l.stamp.size && f.mtime_sec == l.stamp.mtime_sec &&
                          f.mtime_nsec == l.stamp.mtime_nsec);
}

// Whether `l` has the identity of one of the new files of `m`, whatever
// its size and time.
bool same_inode(const record_member& m, const look& l)
{
    return l.exists && !identities_unstable && std::any_of(m.made.begin(), m.made.end(), [&](const file_stamp& f) { return f.id == l.id(); });
}

bool made_by(const record_member& m, const look& l)
{
    return std::any_of(m.made.begin(), m.made.end(), [&](const file_stamp& f) { return same_file(f, l); });
}

// The entry a record journals: in memory (this process's own record, or a
// record read whole), or, for an entry too long to read with the rest, its
// bytes in the record file itself, compared piece by piece so that no
// record can make the recovery hold more than a piece of it.
struct entry_bytes {
    const std::string* text = nullptr;
    int fd = -1;
    long long offset = 0;
    long long length = 0;

    bool read(long long at, char* buf, size_t n) const
    {
        if (text) {
            std::memcpy(buf, text->data() + at, n);
            return true;
        }
        return ::pread(fd, buf, n, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(n);
    }
};

entry_bytes in_memory(const filing_record& r)
{
    entry_bytes e;
    e.text = &r.entry;
    e.length = static_cast<long long>(r.entry.size());
    return e;
}

// A record's text, read without following a link and never beyond
// MAX_FILING_RECORD_BYTES: `missing` when there is none, false when it
// cannot be read (a link, not a regular file, an error). `fd` stays open
// for an entry kept in the file (the caller closes it), `size` is the
// file's size.
bool read_record_text(const std::string& path, std::string& text, bool& missing, bool& failed,
                      int& fd, long long& size)
{
    text.clear();
    missing = false;
    failed = false;
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        // A link (or something that is no file) is unreadable by nature;
        // any other error (no descriptor left, no permission, the disk) may
        // pass, and the record is no less good for it.
        failed = !missing && errno != ELOOP && errno != ENXIO && errno != EISDIR;
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    size = ok ? static_cast<long long>(st.st_size) : 0;
    char buf[8192];
    while (ok && static_cast<long long>(text.size()) < MAX_FILING_RECORD_BYTES) {
        const size_t room = static_cast<size_t>(
            std::min<long long>(sizeof buf, MAX_FILING_RECORD_BYTES - static_cast<long long>(text.size())));
        const ssize_t n = ::read(fd, buf, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        failed = n < 0;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return ok;
}

// The user name of `uid`, or its number where it has none.
std::string owner_name(uid_t uid)
{
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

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
    return !reserved_work_name(dot == std::string::npos ? name : name.substr(0, dot)).empty();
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

// One step of a recovery or an undo: `done` is whether it succeeded; on
// failure the cause (the path and the system's words) goes to `why`.
// A path as the user sees it: its name when it is in the user directory,
// kept on one row of the message that says it.
std::string shown(const std::string& path)
{
    const std::string name = name_in(user_directory_prefix, path);
    return message_name(name.empty() ? path : name);
}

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
        return log_state::committed;  // kept without an entry (commit_filing_without_entry)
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

void forget_own()
{
    procedure_filing::state& filing = filing_now();
    filing.record_open = false;
    filing.record = filing_record();
    filing.record_directory.clear();
}

bool own_record_open(const std::string& prefix)
{
    const procedure_filing::state& filing = filing_now();
    return filing.record_open && filing.record_directory == prefix;
}

// The next record of this filing: a copy of the open one, or the first one
// of this process's filing in the user directory.
struct record_draft {
    bool first = false;
    std::string prefix;
    filing_record next;
};

record_draft draft_record()
{
    const procedure_filing::state& filing = filing_now();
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
void note_record_written()
{
    procedure_filing::state& filing = filing_now();
    struct stat st;
    const bool seen = ::lstat(record_path(filing.record_directory).c_str(), &st) == 0;
    filing.record_written =
        seen ? file_id{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)}
             : file_id();
    filing.record_written_size = seen ? static_cast<long long>(st.st_size) : -1;
    filing.record_written_mtime_sec = seen ? static_cast<long long>(st.st_mtim.tv_sec) : 0;
    filing.record_written_mtime_nsec = seen ? static_cast<long long>(st.st_mtim.tv_nsec) : 0;
}

// The draft written, and from then on the filing's record. `say` names a
// record of another filing that stands in the way.
bool write_draft(record_draft& d, bool say = true)
{
    bool foreign = false;
    if (!write_record(d.prefix, d.next, d.first, foreign)) {
        const int error = errno;
        if (foreign && say)
            set_procedure_failure(std::string("The record of another filing (") + FILING_RECORD_NAME +
                                  ") stands in the user directory");
        else if (say)
            set_procedure_failure(std::string("The filing record cannot be written (") +
                                  std::strerror(error) + "): " + FILING_RECORD_NAME);
        errno = error;
        return false;
    }
    procedure_filing::state& filing = filing_now();
    filing.record = std::move(d.next);
    filing.record_directory = d.prefix;
    filing.record_open = true;
    note_record_written();
    return true;
}

// Before each step of this process's filing: its lock is still on the file
// at mola.lck and its record, once written, is still the one it wrote
// (services/filing_record.h). Otherwise another instance may hold the lock
// now and be recovering this filing: it is given up here, its record
// forgotten without a file touched, nothing more of it filed or logged.
bool filing_still_own()
{
    injected_pause();
    procedure_filing::state& filing = filing_now();
    bool own = !filing.record_given_up && directory_lock_still_ours();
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
        return true;
    if (!filing.record_given_up) {
        forget_own();
        filing.record_given_up = true;
        set_procedure_failure(FAILURE_LOCK_REMOVED);
        cancel_flag = 1;
    }
    errno = ESTALE;
    return false;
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

// keep_earlier_of for a member of the record in `prefix`, its cause said
// when it fails.
bool keep_for_member(const std::string& prefix, const std::string& path, record_member& m)
{
    std::string kept;
    if (!keep_earlier_of(path, kept, m)) {
        const int error = errno;
        set_procedure_failure("The earlier file cannot be kept (" + std::string(std::strerror(error)) +
                              "): " + shown(path));
        errno = error;
        return false;
    }
    m.kept = name_in(prefix, kept);
    return true;
}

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

// After the record that names them is on the disk: the earlier files of
// `members` that are kept by a rename renamed to their kept names, the
// target gone until the new file's rename (a kill in between is undone:
// the kept copy comes back). False, its cause said, when one cannot be;
// those renamed in this step are put back then.
bool rename_to_kept(const std::string& prefix, const std::vector<record_member>& members, size_t from)
{
    size_t failed = 0;
    if (!move_to_kept(prefix, members, from, failed)) {
        const int error = errno;
        set_procedure_failure("The earlier file cannot be kept (" + std::string(std::strerror(error)) +
                              "): " + message_name(members[failed].target));
        errno = error;
        return false;
    }
    // Where hard links kept every earlier file, nothing was renamed here:
    // the record's own write synced the directory already.
    const bool renamed = std::any_of(members.begin() + static_cast<std::ptrdiff_t>(from), members.end(),
                                     [](const record_member& m) { return m.kept_by_rename; });
    if (renamed)
        sync_directory_of_file(record_path(prefix));
    return true;
}

// The targets of `moves` added to the record `r` as members (a target
// already there keeps its earlier file from its first rename), each new
// file staged for one recorded. A record of this process's filing names
// its files in `prefix` (and skips any other); a record in memory
// (`prefix` empty, `whole_paths`) names them by their paths. `keep` keeps
// a new member's earlier file at its path; the hard links it made go to
// `made`. False, with errno and the target in `failed`, when one cannot be
// kept.
template <class keep_fn>
bool add_moves(const std::string& prefix, bool whole_paths, filing_record& r, const std::vector<file_move>& moves,
               keep_fn keep, std::vector<std::string>& made, std::string& failed)
{
    for (const file_move& move : moves) {
        const std::string target = whole_paths ? move.target : name_in(prefix, move.target);
        const std::string source = whole_paths ? move.source : name_in(prefix, move.source);
        const look staged = look_at(move.source);
        if (target.empty() || !staged.exists)
            continue;  // nothing of the directory's, or nothing to rename
        record_member* member = nullptr;
        for (record_member& m : r.members)
            if (m.target == target)
                member = &m;
        if (!member) {
            // The earlier file is kept once, at its first rename in the filing.
            record_member m;
            m.target = target;
            if (!keep(move.target, m)) {
                failed = move.target;
                return false;
            }
            if (!m.kept.empty() && !m.kept_by_rename)
                made.push_back(m.kept);
            r.members.push_back(std::move(m));
            member = &r.members.back();
        }
        member->source = source;
        if (!made_by(*member, staged))
            member->made.push_back(staged.stamp);
    }
    return true;
}

// The record in memory of a step of renames outside a journaled filing
// (keep_unjournaled_files), while its renames are made.
bool unjournaled_open = false;
filing_record unjournaled;

}  // namespace

bool record_filing_moves(const std::vector<file_move>& moves)
{
    if (!filing_still_own())
        return false;
    record_draft d = draft_record();
    const std::string& prefix = d.prefix;
    const size_t first_new = d.next.members.size();
    std::vector<std::string> made;  // kept copies made for this step
    auto give_up = [&] {
        const int error = errno;
        for (const std::string& kept : made)
            ::unlink((prefix + kept).c_str());
        errno = error ? error : ENOSPC;
        return false;
    };
    std::string failed;
    if (!add_moves(
            prefix, false, d.next, moves,
            [&](const std::string& path, record_member& m) { return keep_for_member(prefix, path, m); }, made,
            failed))
        return give_up();
    if (!write_draft(d))
        return give_up();
    // The record is this filing's now: a failure from here on leaves what
    // it names to the filing's rollback.
    return rename_to_kept(prefix, filing_now().record.members, first_new);
}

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

bool record_filing_removal(const std::string& path)
{
    if (!filing_still_own())
        return false;
    record_draft d = draft_record();
    const std::string target = name_in(d.prefix, path);
    if (target.empty())
        return false;
    // A file this filing put in place (RelObs' table, gone with a positive
    // verdict): its member keeps the earlier file already, and the undo
    // puts that back whether the new one is there or gone.
    for (const record_member& m : d.next.members)
        if (m.target == target)
            return true;
    record_member m;
    m.target = target;
    if (!keep_for_member(d.prefix, path, m))
        return false;
    if (!m.had_old)
        return true;  // nothing there to remove
    if (m.kept.empty())
        return true;  // nothing can keep it (not a regular file, no hard links): removed as it is
    const std::string kept = d.prefix + m.kept;
    const bool by_rename = m.kept_by_rename;
    d.next.members.push_back(std::move(m));
    if (!write_draft(d)) {
        if (!by_rename)
            ::unlink(kept.c_str());
        return false;
    }
    // Kept by a rename, the file is gone from its name already.
    return rename_to_kept(d.prefix, filing_now().record.members, filing_now().record.members.size() - 1);
}

bool filing_record_keeps(const std::vector<file_move>& moves)
{
    const procedure_filing::state& filing = filing_now();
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

bool record_filing_entry(const std::string& log_path, const std::string& text)
{
    if (!filing_still_own())
        return false;
    record_draft d = draft_record();
    if (name_in(d.prefix, log_path).empty())
        return true;  // a log elsewhere is nothing of this directory's filing
    filing_record& next = d.next;
    next.has_entry = true;
    next.entry = text;
    // A log that is a symbolic link of the user's own (or root's) is
    // appended through: its size and identity are the file's behind it.
    // Through another user's link nothing is appended (append_whole), and
    // no record names the file behind it.
    link_walk walk;
    if (!text.empty() && !walk_trusted_links(log_path, walk) && walk.refused)
        return false;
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
    return write_draft(d, false) || d.first;
}

void close_filing_record()
{
    procedure_filing::state& filing = filing_now();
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
    forget_own();
}

bool undo_filing_record(std::string& why, bool log_may_hold_entry)
{
    procedure_filing::state& filing = filing_now();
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
    forget_own();
    std::vector<std::string> changed;
    bool committed = false;
    return settle(prefix, r, in_memory(r), changed, why, committed);
}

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
        why = filing_record_of_other_user_text(owner_name(st.st_uid));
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

namespace {

// Whether the record text `text` (of a file of `size` bytes) names `name`
// as one of its files: compared whole with every name a readable record
// holds; in one that cannot be read, with every name field it seems to hold
// (a length, ':', the name, then a blank), so that no name within another
// counts.
bool record_names(const std::string& text, long long size, const std::string& name)
{
    filing_record r;
    long long entry_offset = -1, entry_length = 0;
    if (parse_record(text, size, r, entry_offset, entry_length)) {
        for (const record_member& m : r.members)
            if (m.target == name || m.source == name || m.kept == name)
                return true;
        return false;
    }
    std::string field;
    put_field(field, name);
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1))
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n')
            return true;
    return false;
}

}  // namespace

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

std::string filing_record_of_other_user_text(const std::string& owner)
{
    return "A filing record of another user (" + owner + ") stands as " + FILING_RECORD_NAME;
}
