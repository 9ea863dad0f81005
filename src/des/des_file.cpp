// Reader and writer of binary DES/DAT files (layout in des/des_file.h), and
// what the reader does with a file's labels: merge, control-status question,
// relabelling and the rewrite of the file read.
#include "des/des_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/binary_io.h"
#include "des/core_hooks.h"
#include "des/project.h"
#include "des/relabel.h"

static const char DES_FILE_HEADER[] = "KAV DES file. Version 1.0";
static constexpr unsigned char END_OF_HEADER = 0x1A;
static constexpr size_t TRANSITION_RECORD_BYTES = 16;

static int64_t state_limit_override = 0;

int64_t des_file_state_limit()
{
    if (state_limit_override > 0)
        return state_limit_override;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    int64_t bytes = (pages > 0 && page_size > 0)
                        ? static_cast<int64_t>(pages) * static_cast<int64_t>(page_size)
                        : (int64_t{1} << 34);
    return bytes / 2 / static_cast<int64_t>(sizeof(des_state));
}

void set_des_file_state_limit(int64_t limit)
{
    state_limit_override = limit > 0 ? limit : 0;
}

std::string des_file_path(const std::string& name, int64_t init)
{
    return core_directory_prefix() + name + (init == -1 ? ".DAT" : ".DES");
}

std::vector<event_label> select_labelled_events(const event_set& events)
{
    std::vector<event_label> chosen;
    for (const event_label& rec : event_label_table)
        if (find_event(events, rec.number))
            chosen.push_back(rec);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const event_label& a, const event_label& b) { return a.number < b.number; });
    return chosen;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

struct des_reader {
    FILE* f;
    int version;    // 1 or 2
    int64_t count;  // the file's state count

    // A state number or terminator: int32 in version 1, int64 in version 2.
    bool state_number(int64_t& v)
    {
        if (version == 1) {
            int32_t w;
            if (!get_i32(f, w))
                return false;
            v = w;
            return true;
        }
        return get_i64(f, v);
    }

    // A state number that must name a state of the file.
    bool in_range(int64_t s) const { return s >= 0 && s < count; }
};

// The states array grows only as records name states, so a file that claims
// a huge count but fails later never makes the reader allocate for it.
void touch_state(des& d, int64_t s)
{
    if (static_cast<uint64_t>(s) >= d.size())
        d.resize(static_cast<size_t>(s) + 1);
}

// A section of state records up to the terminator -1: each record names a
// state of the file, and `body` reads the rest of the record into it.
template <class Body>
bool read_state_records(des_reader& r, des& d, Body body)
{
    int64_t s;
    for (;;) {
        if (!r.state_number(s))
            return false;
        if (s == -1)
            return true;
        if (!r.in_range(s))
            return false;
        touch_state(d, s);
        if (!body(d[static_cast<size_t>(s)]))
            return false;
    }
}

bool read_marker_section(des_reader& r, des& d)
{
    return read_state_records(r, d, [](des_state& st) {
        st.flags |= STATE_MARKED;
        return true;
    });
}

bool read_transition_section(des_reader& r, des& d)
{
    std::vector<unsigned char> block;
    int64_t previous = -1;
    int64_t s;
    for (;;) {
        if (!r.state_number(s))
            return false;
        if (s == -1)
            return true;
        // Records come once per state, in ascending order.
        if (!r.in_range(s) || s <= previous)
            return false;
        previous = s;
        uint16_t k;
        if (!get_u16(r.f, k))
            return false;
        size_t width = r.version == 1 ? 4 : TRANSITION_RECORD_BYTES;
        block.resize(static_cast<size_t>(k) * width);
        if (!get_bytes(r.f, block.data(), block.size()))
            return false;
        if (k == 0)
            continue;
        touch_state(d, s);
        std::vector<des_transition>& list = d[s].transitions;
        list.resize(k);
        for (size_t j = 0; j < k; ++j) {
            const unsigned char* p = block.data() + j * width;
            if (r.version == 1) {
                uint32_t w = get_u32(p);
                list[j].target = w & 0x3FFFFF;
                list[j].event = static_cast<uint16_t>(w >> 22);
            } else {
                list[j].target = get_i64(p);
                list[j].event = get_u16(p + 8);
            }
            if (!r.in_range(list[j].target))
                return false;
        }
        std::sort(list.begin(), list.end(), transition_less);
        list.erase(std::unique(list.begin(), list.end(), transition_equal), list.end());
    }
}

bool read_vocal_section(des_reader& r, des& d)
{
    return read_state_records(r, d, [&r](des_state& st) {
        int16_t output;
        if (!get_i16(r.f, output))
            return false;
        st.vocal_output = vocal_word(output);
        return true;
    });
}

// The label section after the label marker.
bool read_label_section(des_reader& r, std::vector<event_label>& labels)
{
    uint16_t m;
    if (!get_u16(r.f, m))
        return false;
    for (uint16_t i = 0; i < m; ++i) {
        event_label rec;
        uint16_t length;
        if (!get_u16(r.f, rec.number) || !get_u16(r.f, length))
            return false;
        // Labels are numbered from LABEL_EVENT_BASE up: a record for a
        // numeric event would make the merge renumber that event, so such a
        // file is damaged and nothing of it is taken (or rewritten).
        if (rec.number < LABEL_EVENT_BASE)
            return false;
        if (length > MAX_LABEL_LENGTH)
            return false;
        char name[MAX_LABEL_LENGTH];
        if (!get_bytes(r.f, name, length))
            return false;
        rec.name.assign(name, length);
        if (!valid_label_name(rec.name))
            return false;
        labels.push_back(std::move(rec));
    }
    return true;
}

// Parse the whole file into `d`, `init` and `labels`. False on any fault.
bool parse_des_stream(FILE* f, des& d, int64_t& init, std::vector<event_label>& labels)
{
    int c;
    do {
        c = std::getc(f);
    } while (c != EOF && c != END_OF_HEADER);
    if (c == EOF)
        return false;

    char mark[7];
    if (!get_bytes(f, mark, sizeof mark))
        return false;
    des_reader r{f, 0, 0};
    if (std::memcmp(mark, DES_FILE_MARK_V1, 7) == 0)
        r.version = 1;
    else if (std::memcmp(mark, DES_FILE_MARK_V2, 7) == 0)
        r.version = 2;
    else
        return false;

    uint32_t tag;
    int32_t block_type, block_length;
    if (!get_u32(f, tag) || tag != DES_FILE_TAG)
        return false;
    if (!get_i32(f, block_type) || block_type != 0)
        return false;
    if (!get_i32(f, block_length))
        return false;

    int64_t count, file_init;
    if (r.version == 1) {
        uint32_t c32;
        int32_t i32;
        if (!get_u32(f, c32) || !get_i32(f, i32))
            return false;
        count = c32;
        file_init = i32;
    } else if (!get_i64(f, count) || !get_i64(f, file_init)) {
        return false;
    }
    if (count < 0 || count > des_file_state_limit())
        return false;
    r.count = count;
    // Every state that a section names takes at least 4 bytes of the file, so
    // room for that many states is what the data can actually fill.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0)
        d.reserve(static_cast<size_t>(std::min<int64_t>(count, st.st_size / 4 + 1)));

    if (!read_marker_section(r, d) || !read_transition_section(r, d) ||
        !read_vocal_section(r, d))
        return false;

    if (r.version == 2) {
        int64_t marker;
        // A file that ends here, or whose next field is not the label marker
        // (the reduction writer's files), has no labels.
        if (get_i64(f, marker) && marker == -1 && !read_label_section(r, labels))
            return false;
    }

    d.resize(static_cast<size_t>(count));
    init = file_init;
    return true;
}

// Merge the file's labels and relabel `d` when the merge asks for it. The
// control-status question for file labels whose parity differs from the
// table's goes to the installed hook; unanswered, the file's numbers are kept
// (as for "n") and `unanswered` is set. `relabelled` tells whether `d` was
// relabelled and the file must be rewritten.
des_read_status apply_file_labels(des& d, const std::vector<event_label>& labels, bool& relabelled,
                                  bool& unanswered)
{
    relabelled = false;
    std::vector<state_pair> pairs;
    event_set conflicts;
    if (merge_file_labels(labels, pairs, conflicts) != 1)
        return des_read_status::ok;  // the table could not take the labels: the read goes on unchanged
    bool accepted = true;
    if (!conflicts.empty()) {
        std::vector<std::string> names;
        names.reserve(conflicts.size());
        for (uint16_t i : conflicts)
            names.push_back(labels[i].name);
        switch (core_ask_label_status(names)) {
        case label_answer::keep_global:
            break;
        case label_answer::keep_file:
            accepted = false;
            break;
        case label_answer::cancelled:
            return des_read_status::cancelled;
        case label_answer::unanswered:
            accepted = false;
            unanswered = true;
            break;
        }
    }
    if (pairs.empty() || !accepted)
        return des_read_status::ok;
    des result;
    event_set fresh;
    switch (relabel_des_events(d, result, pairs, fresh)) {
    case relabel_status::ok:
        break;
    case relabel_status::fresh_events_exhausted:
        return des_read_status::fresh_events_exhausted;
    case relabel_status::corrupted_target:
        return des_read_status::unreadable;  // the reader has checked every target
    }
    if (!fresh.empty())
        project_stepwise_minimize(result, fresh);
    d = std::move(result);
    relabelled = true;
    return des_read_status::ok;
}

bool write_des_path(const std::string& path, const des& d, int64_t init);

}  // namespace

des_read_outcome read_des(const std::string& name, des& d, int64_t& init)
{
    std::string path = des_file_path(name, init);
    des_read_outcome outcome;
    bool guarded = run_guarded([&] {
        unique_file f = open_file(path, "rb");
        if (!f)
            return;
        std::setvbuf(f.get(), nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);
        des built;
        int64_t file_init = 0;
        std::vector<event_label> labels;
        if (!parse_des_stream(f.get(), built, file_init, labels))
            return;
        f.reset();
        bool rewrite = false;
        if (!labels.empty()) {
            des_read_status applied =
                apply_file_labels(built, labels, rewrite, outcome.label_question_unanswered);
            if (applied != des_read_status::ok) {
                outcome.status = applied;
                return;
            }
        }
        if (!built.empty())
            built[0].flags |= STATE_REACHED;
        // The relabelled generator goes back to the very file it came from,
        // with the file's own init field; the outcome of the read stands
        // whatever this write gives.
        if (rewrite)
            write_des_path(path, built, file_init);
        init = file_init;
        d = std::move(built);
        outcome.status = des_read_status::ok;
    });
    if (!guarded)
        outcome.status = des_read_status::unreadable;
    if (outcome.status != des_read_status::ok)
        free_des(d);
    return outcome;
}

int read_des_file(const std::string& name, des& d, int64_t& init)
{
    return read_des(name, d, init).status == des_read_status::ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

bool put_block(FILE* f, const byte_buffer& b)
{
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

// Write `d` to `path` through a temporary file; the init field as given.
bool write_des_path(const std::string& path, const des& d, int64_t init)
{
    event_set events;
    collect_event_set(d, events);
    std::vector<event_label> labels = select_labelled_events(events);

    // Bytes from the state-count field to the end of the label section.
    uint64_t length = 16;
    uint64_t marked = 0, vocal = 0;
    for (const des_state& s : d) {
        if (s.flags & STATE_MARKED)
            ++marked;
        if (!s.transitions.empty()) {
            if (s.transitions.size() > MAX_TRANSITIONS_PER_STATE)
                return false;  // the count field cannot hold the list
            length += 10 + TRANSITION_RECORD_BYTES * s.transitions.size();
        }
        if (vocal_of(s) != 0)
            ++vocal;
    }
    if (labels.size() > 65535)
        return false;
    length += 8 * marked + 8 + 8 + 10 * vocal + 8 + 8 + 2;
    for (const event_label& l : labels)
        length += 4 + l.name.size();

    replacement_file out;
    if (!out.open(path)) {
        core_message(-1, "Could not create file: %s\n", path.c_str());
        return false;
    }
    FILE* f = out.stream;
    std::setvbuf(f, nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);

    byte_buffer b;
    put_des_file_header(b, DES_FILE_HEADER, length, static_cast<int64_t>(d.size()), init);
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i].flags & STATE_MARKED)
            put_i64(b, static_cast<int64_t>(i));
    put_i64(b, -1);
    if (!put_block(f, b))
        return false;

    // One block write per transition list.
    for (size_t i = 0; i < d.size(); ++i) {
        const std::vector<des_transition>& list = d[i].transitions;
        if (list.empty())
            continue;
        b.clear();
        put_i64(b, static_cast<int64_t>(i));
        put_u16(b, static_cast<uint16_t>(list.size()));
        for (const des_transition& t : list) {
            put_i64(b, t.target);
            put_u16(b, t.event);
            b.append(6, '\0');
        }
        if (!put_block(f, b))
            return false;
    }
    b.clear();
    put_i64(b, -1);
    for (size_t i = 0; i < d.size(); ++i) {
        int v = vocal_of(d[i]);
        if (v != 0) {
            put_i64(b, static_cast<int64_t>(i));
            put_i16(b, static_cast<int16_t>(v));
        }
    }
    put_i64(b, -1);
    if (!put_block(f, b) || std::ferror(f))
        return false;

    b.clear();
    put_i64(b, -1);
    put_u16(b, static_cast<uint16_t>(labels.size()));
    for (const event_label& l : labels) {
        put_u16(b, l.number);
        put_u16(b, static_cast<uint16_t>(l.name.size()));
        b.append(l.name);
    }
    put_i32(b, -1);
    put_i32(b, 8);
    put_i64(b, 0);
    put_i64(b, 0);
    if (!put_block(f, b))
        return false;
    return out.commit();
}

}  // namespace

void put_des_file_header(byte_buffer& b, const char* header_text, uint64_t length, int64_t count,
                         int64_t init)
{
    b.append(header_text);
    put_u8(b, END_OF_HEADER);
    b.append(DES_FILE_MARK_V2, 7);
    put_u32(b, DES_FILE_TAG);
    put_i32(b, 0);
    put_u32(b, static_cast<uint32_t>(length));  // kept modulo 2^32; never read
    put_i64(b, count);
    put_i64(b, init);
}

int write_des_file(const std::string& name, const des& d, int64_t init)
{
    bool ok = false;
    if (!run_guarded([&] { ok = write_des_path(des_file_path(name, init), d, init); }))
        return 1;
    if (!ok)
        return 1;
    eventlist_save();
    return 0;
}
