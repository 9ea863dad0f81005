// The record of a filing: its text, written whole and read back. The
// journal's steps are filing_journal.cpp, the recovery filing_recovery.cpp,
// the record in memory of a step outside a journaled filing
// filing_keeper.cpp (services/filing_record.h for all of them).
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

const char* const RECORD_HEAD = "KAV filing record 3";

const char* const RECORD_HEAD_2 = "KAV filing record 2";

}  // namespace

namespace filing_record_parts {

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

}  // namespace filing_record_parts

namespace {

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

}  // namespace

namespace filing_record_parts {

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

}  // namespace filing_record_parts

namespace {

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

}  // namespace

namespace filing_record_parts {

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

}  // namespace filing_record_parts

std::string filing_record_of_other_user_text(const std::string& owner)
{
    return "A filing record of another user (" + owner + ") stands as " + FILING_RECORD_NAME;
}
