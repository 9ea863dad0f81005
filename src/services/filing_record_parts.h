// What the parts of the filing record share: the record's format, the
// identity of its files, and the steps the journal, the recovery and the
// keeper of services/filing_record.h have in common. Inside those parts only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/filing_record.h"

namespace filing_record_parts {

// The end of a record after its entry's bytes.
const char* const RECORD_TAIL = " \nend\n";

// What lstat says of a name: whether it exists, its identity, size and
// modification time, and whether it is a regular file of this user's.
struct look {
    bool exists = false;
    file_stamp stamp;
    bool own_regular = false;
    const file_id& id() const { return stamp.id; }
};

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

std::string record_path(const std::string& prefix);
std::string name_in(const std::string& prefix, const std::string& path);
bool parse_record(const std::string& text, long long size, filing_record& r,
                  long long& entry_offset, long long& entry_length);
bool write_record(const std::string& prefix, const filing_record& r, bool first, bool& foreign);
look look_at(const std::string& path);
extern bool identities_unstable;
bool same_file(const file_stamp& f, const look& l);
bool same_inode(const record_member& m, const look& l);
bool made_by(const record_member& m, const look& l);
entry_bytes in_memory(const filing_record& r);
bool read_record_text(const std::string& path, std::string& text, bool& missing, bool& failed,
                      int& fd, long long& size);
std::string shown(const std::string& path);
bool put_members_back(const std::string& prefix, const filing_record& r, std::vector<std::string>& changed,
                      std::string& why);
bool settle(const std::string& prefix, const filing_record& r, const entry_bytes& entry,
            std::vector<std::string>& changed, std::string& why, bool& committed);
bool own_record_open(const std::string& prefix);
bool move_to_kept(const std::string& prefix, const std::vector<record_member>& members, size_t from,
                  size_t& failed);
bool record_names(const std::string& text, long long size, const std::string& name);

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

}  // namespace filing_record_parts
