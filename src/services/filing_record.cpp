// The record of a filing in progress and its recovery.
#include "services/filing_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "services/filing_state.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

const char* const RECORD_HEAD = "KAV filing record 1";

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

std::string record_text(const filing_record& r)
{
    std::string text = std::string(RECORD_HEAD) + "\n";
    text += "writer " + std::to_string(r.writer) + "\n";
    text += "log " + std::to_string(r.log_size) + "\n";
    for (const record_member& m : r.members) {
        text += "file ";
        put_field(text, m.target);
        put_field(text, m.source);
        put_field(text, m.kept);
        text += (m.had_old ? "1 " : "0 ") + std::to_string(m.device) + ' ' +
                std::to_string(m.inode) + "\n";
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
    std::string field()
    {
        const long long n = number();
        if (!ok || n < 0 || !word(":") || at + static_cast<size_t>(n) > text.size()) {
            ok = false;
            return "";
        }
        std::string f = text.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        word(" ");
        // A name of the directory, never a path elsewhere.
        if (f.find('/') != std::string::npos || f.find('\0') != std::string::npos || f == "." ||
            f == "..")
            ok = false;
        return f;
    }
};

bool parse_record(const std::string& text, filing_record& r)
{
    record_reader in{text};
    in.word(RECORD_HEAD);
    in.word("\nwriter ");
    r.writer = in.number();
    in.word("\nlog ");
    r.log_size = in.number();
    in.word("\n");
    while (in.ok && text.compare(in.at, 5, "file ") == 0) {
        in.at += 5;
        record_member m;
        m.target = in.field();
        m.source = in.field();
        m.kept = in.field();
        m.had_old = in.number() != 0;
        in.word(" ");
        m.device = in.unsigned_number();
        in.word(" ");
        m.inode = in.unsigned_number();
        in.word("\n");
        if (m.target.empty())
            in.ok = false;
        r.members.push_back(std::move(m));
    }
    in.word("end\n");
    return in.ok && in.at == text.size() && r.writer > 0 && r.log_size >= -1;
}

bool write_record(const std::string& prefix, const filing_record& r)
{
    const std::string text = record_text(r);
    replacement_file out;
    out.durable = true;
    if (!out.open(record_path(prefix)))
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out.stream) == text.size();
    return written && out.commit();
}

void sync_directory_of(const std::string& prefix)
{
    int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void remove_record(const std::string& prefix)
{
    injected_fault(fault_site::record, record_path(prefix));
    ::unlink(record_path(prefix).c_str());
    sync_directory_of(prefix);
}

long long log_size_now(const std::string& prefix)
{
    struct stat st;
    if (::stat((prefix + "MAKEIT.TXT").c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool is_new_file(const std::string& path, const record_member& m)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == m.device &&
           static_cast<unsigned long long>(st.st_ino) == m.inode;
}

// Everything the record names undone, each step looking at the files as
// they are now: safe to repeat after a kill part way.
void undo(const std::string& prefix, const filing_record& r)
{
    for (size_t i = r.members.size(); i-- > 0;) {
        const record_member& m = r.members[i];
        const std::string target = prefix + m.target;
        // The kept copy is the earlier file under a second name: renamed
        // over the target it is the earlier file again (a target that is
        // still the earlier file is left as it is). A target that had none
        // is this filing's alone.
        injected_fault(fault_site::rename, target);
        if (!m.kept.empty())
            std::rename((prefix + m.kept).c_str(), target.c_str());
        else if (!m.had_old)
            ::unlink(target.c_str());
        // A staged file not renamed yet goes with the filing.
        if (!m.source.empty() && is_new_file(prefix + m.source, m))
            ::unlink((prefix + m.source).c_str());
    }
    const std::string log = prefix + "MAKEIT.TXT";
    const long long size = log_size_now(prefix);
    if (size != r.log_size)
        injected_fault(fault_site::append, log);
    if (r.log_size < 0 && size >= 0)
        ::unlink(log.c_str());
    else if (size > r.log_size && ::truncate(log.c_str(), static_cast<off_t>(r.log_size)) != 0) {
        // Nothing more can be done about the log.
    }
    for (const record_member& m : r.members)
        if (!m.kept.empty())
            ::unlink((prefix + m.kept).c_str());
    remove_record(prefix);
}

// The whole of a small file ("" when it cannot be read).
std::string read_small_file(const std::string& path, bool& read)
{
    std::string text;
    const int fd = open_regular_for_reading(path, O_CLOEXEC);
    read = fd >= 0;
    if (fd < 0)
        return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool writer_gone(long long pid)
{
    if (pid <= 0 || pid > INT32_MAX)
        return true;
    if (pid == ::getpid())
        return !filing_now().record_open;
    return process_has_ended(static_cast<pid_t>(pid));
}

void forget_own()
{
    procedure_filing::state& filing = filing_now();
    filing.record_open = false;
    filing.record = filing_record();
    filing.record_directory.clear();
}

}  // namespace

bool record_filing_moves(const std::vector<file_move>& moves)
{
    procedure_filing::state& filing = filing_now();
    const bool open_now = filing.record_open;
    const std::string prefix = open_now ? filing.record_directory : user_directory_prefix;
    filing_record next = open_now ? filing.record : filing_record();
    if (!open_now) {
        next.writer = ::getpid();
        next.log_size = log_size_now(prefix);
    }
    std::vector<std::string> made;  // kept copies made for this step
    auto give_up = [&] {
        for (const std::string& kept : made)
            ::unlink((prefix + kept).c_str());
        errno = ENOSPC;
        return false;
    };
    for (const file_move& move : moves) {
        const std::string target = name_in(prefix, move.target);
        const std::string source = name_in(prefix, move.source);
        struct stat st;
        if (target.empty() || ::lstat(move.source.c_str(), &st) != 0)
            continue;  // nothing of the directory's, or nothing to rename
        record_member* member = nullptr;
        for (record_member& m : next.members)
            if (m.target == target)
                member = &m;
        if (!member) {
            // The earlier file is kept once, at its first rename in the filing.
            record_member m;
            m.target = target;
            std::string kept;
            if (!keep_earlier_file(move.target, kept, m.had_old))
                return give_up();
            m.kept = name_in(prefix, kept);
            if (!m.kept.empty())
                made.push_back(m.kept);
            next.members.push_back(std::move(m));
            member = &next.members.back();
        }
        member->source = source;
        member->device = static_cast<unsigned long long>(st.st_dev);
        member->inode = static_cast<unsigned long long>(st.st_ino);
    }
    if (!write_record(prefix, next))
        return give_up();
    filing.record = std::move(next);
    filing.record_directory = prefix;
    filing.record_open = true;
    return true;
}

bool filing_record_open()
{
    return filing_now().record_open;
}

void close_filing_record()
{
    procedure_filing::state& filing = filing_now();
    if (!filing.record_open)
        return;
    // The entry reaches the disk before the record that could undo its
    // files goes, so that a power cut cannot leave new files with no entry.
    const int log_fd = open_regular_for_reading(filing.record_directory + "MAKEIT.TXT", O_CLOEXEC);
    if (log_fd >= 0) {
        ::fsync(log_fd);
        ::close(log_fd);
    }
    remove_record(filing.record_directory);
    for (const record_member& m : filing.record.members)
        if (!m.kept.empty())
            ::unlink((filing.record_directory + m.kept).c_str());
    forget_own();
}

void undo_filing_record()
{
    procedure_filing::state& filing = filing_now();
    if (!filing.record_open)
        return;
    const filing_record r = filing.record;
    const std::string prefix = filing.record_directory;
    forget_own();
    undo(prefix, r);
}

void recover_filing_record()
{
    const std::string& prefix = user_directory_prefix;
    const std::string path = record_path(prefix);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (filing_now().record_open && filing_now().record_directory == prefix)
        return;  // this process's own, open
    filing_record r;
    bool read = false;
    const std::string text = read_small_file(path, read);
    if (!read || !parse_record(text, r)) {
        std::rename(path.c_str(), (prefix + FILING_RECORD_UNREAD_NAME).c_str());
        return;
    }
    if (!writer_gone(r.writer))
        return;  // its writer still runs (a directory without locks): its own to finish
    undo(prefix, r);
}
