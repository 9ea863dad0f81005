// Flat loaders of DES and DAT files for the reduction engine, and the writer
// of the reduced supervisor. Layout: des/des_file.h.
#include "reduction/reduction_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "des/binary_io.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "base/replace_file.h"

namespace {

struct file_closer {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

constexpr unsigned char END_OF_HEADER = 0x1A;
constexpr size_t V2_TRANSITION_BYTES = 16;
constexpr uint16_t LABEL_NAME_LIMIT = 9;  // characters of a label name in a file

// Why a header could not be taken.
enum class header_status { ok, cannot_open, bad_mark, bad_tag, bad_block_type, malformed };

struct flat_reader {
    file_ptr file;
    int version = 2;
    int64_t count = 0;
    int64_t file_size = 0;

    FILE* f() const { return file.get(); }

    // A state number or terminator: int32 in version 1, int64 in version 2.
    bool state_number(int64_t& v)
    {
        if (version == 1) {
            int32_t w;
            if (!get_i32(f(), w))
                return false;
            v = w;
            return true;
        }
        return get_i64(f(), v);
    }
    bool in_range(int64_t s) const { return s >= 0 && s < count; }
};

// Open, find the end of the header text, check mark, tag and block type and
// read the state count (the init field is ignored).
header_status read_header(const std::string& path, flat_reader& r)
{
    r.file.reset(std::fopen(path.c_str(), "rb"));
    if (!r.file)
        return header_status::cannot_open;
    std::setvbuf(r.f(), nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);
    struct stat st;
    if (fstat(fileno(r.f()), &st) == 0)
        r.file_size = st.st_size;
    int c;
    do {
        c = std::getc(r.f());
    } while (c != EOF && c != END_OF_HEADER);
    char mark[7] = {};
    if (c == EOF || !get_bytes(r.f(), mark, sizeof mark))
        return header_status::bad_mark;
    if (std::memcmp(mark, DES_FILE_MARK_V1, 7) == 0)
        r.version = 1;
    else if (std::memcmp(mark, DES_FILE_MARK_V2, 7) == 0)
        r.version = 2;
    else
        return header_status::bad_mark;
    uint32_t tag;
    if (!get_u32(r.f(), tag) || tag != DES_FILE_TAG)
        return header_status::bad_tag;
    int32_t block_type, block_length;
    if (!get_i32(r.f(), block_type) || block_type != 0)
        return header_status::bad_block_type;
    if (!get_i32(r.f(), block_length))
        return header_status::malformed;
    int64_t count;
    if (r.version == 1) {
        uint32_t c32;
        int32_t init32;
        if (!get_u32(r.f(), c32) || !get_i32(r.f(), init32))
            return header_status::malformed;
        count = c32;
    } else {
        int64_t init64;
        if (!get_i64(r.f(), count) || !get_i64(r.f(), init64))
            return header_status::malformed;
    }
    // The same bound as the DES-core reader: a count that no memory could
    // hold is a corrupt file, refused before anything is allocated for it.
    if (count < 0 || count > des_file_state_limit())
        return header_status::malformed;
    r.count = count;
    return header_status::ok;
}

// Marker section up to its terminator; every entry must name a state.
bool read_markers(flat_reader& r, marker_list* out)
{
    int64_t s;
    for (;;) {
        if (!r.state_number(s))
            return false;
        if (s == -1)
            return true;
        if (!r.in_range(s))
            return false;
        if (out)
            out->push_back(s);
    }
}

// One transition record of the file: (event, target), checked.
struct record_reader {
    std::vector<unsigned char> block;

    // Reads state x's k transitions; false on truncation, a target out of
    // range or an event in the pad range.
    template <class Emit>
    bool read(flat_reader& r, uint16_t k, Emit emit)
    {
        const size_t width = r.version == 1 ? 4 : V2_TRANSITION_BYTES;
        block.resize(static_cast<size_t>(k) * width);
        if (!get_bytes(r.f(), block.data(), block.size()))
            return false;
        for (size_t j = 0; j < k; ++j) {
            const unsigned char* p = block.data() + j * width;
            int64_t target, event;
            if (r.version == 1) {
                const uint32_t w = get_u32(p);
                target = w & 0x3FFFFF;
                event = w >> 22;
            } else {
                target = get_i64(p);
                event = get_u16(p + 8);
            }
            if (!r.in_range(target) || event >= PLANT_PAD_EVENT_BASE)
                return false;
            emit(event, target);
        }
        return true;
    }
};

// Everything after the transition section is only checked: the vocal
// section must be complete and name states, and a label section, when its
// marker is there, must be complete with names of at most 9 characters.
bool check_tail(flat_reader& r)
{
    int64_t s;
    for (;;) {
        if (!r.state_number(s))
            return false;
        if (s == -1)
            break;
        int16_t output;
        if (!r.in_range(s) || !get_i16(r.f(), output))
            return false;
    }
    if (r.version == 1)
        return true;
    int64_t marker;
    if (!get_i64(r.f(), marker) || marker != -1)
        return true;  // no label section
    uint16_t m;
    if (!get_u16(r.f(), m))
        return false;
    char name[LABEL_NAME_LIMIT];
    for (uint16_t i = 0; i < m; ++i) {
        uint16_t number, length;
        if (!get_u16(r.f(), number) || !get_u16(r.f(), length) || length > LABEL_NAME_LIMIT ||
            !get_bytes(r.f(), name, length))
            return false;
    }
    return true;
}

int des_load_code(header_status s)
{
    switch (s) {
    case header_status::ok: return REDUCE_LOAD_OK;
    case header_status::cannot_open: return REDUCE_LOAD_CANNOT_OPEN;
    case header_status::bad_mark: return REDUCE_LOAD_BAD_MARK;
    case header_status::bad_tag: return REDUCE_LOAD_BAD_TAG;
    case header_status::bad_block_type: return REDUCE_LOAD_BAD_BLOCK_TYPE;
    case header_status::malformed: return REDUCE_LOAD_MALFORMED;
    }
    return REDUCE_LOAD_MALFORMED;
}

}  // namespace

int reduce_read_des_flat(reduction_data& data, int role, const std::string& path)
{
    if (role != REDUCE_ROLE_SUPERVISOR && role != REDUCE_ROLE_PLANT)
        return REDUCE_LOAD_CANNOT_OPEN;
    flat_reader r;
    const header_status hs = read_header(path, r);
    if (hs != header_status::ok)
        return des_load_code(hs);

    const int64_t pad_base = role == REDUCE_ROLE_PLANT ? PLANT_PAD_EVENT_BASE : SUPERVISOR_PAD_EVENT_BASE;
    marker_list markers;
    flat_triple_list triples;
    if (!read_markers(r, &markers))
        return REDUCE_LOAD_MALFORMED;
    // Room for one triple per transition the rest of the file can hold plus
    // a pad per state, so the list is built without regrowing.
    const int64_t width = r.version == 1 ? 4 : static_cast<int64_t>(V2_TRANSITION_BYTES);
    triples.reserve(static_cast<size_t>(r.count + std::max<int64_t>(r.file_size, 0) / width + 1));

    auto pad = [&](int64_t s) { triples.push_back({s, pad_base + s, s}); };
    record_reader records;
    int64_t next_state = 0;  // the first state not yet in the list
    int64_t previous = -1;
    for (;;) {
        int64_t x;
        if (!r.state_number(x))
            return REDUCE_LOAD_MALFORMED;
        if (x == -1)
            break;
        if (!r.in_range(x) || x <= previous)
            return REDUCE_LOAD_MALFORMED;
        previous = x;
        uint16_t k;
        if (!get_u16(r.f(), k))
            return REDUCE_LOAD_MALFORMED;
        if (k == 0)
            continue;  // a record without transitions is no record
        for (; next_state < x; ++next_state)
            pad(next_state);
        if (!records.read(r, k, [&](int64_t event, int64_t target) {
                triples.push_back({x, event, target});
            }))
            return REDUCE_LOAD_MALFORMED;
        next_state = x + 1;
    }
    for (; next_state < r.count; ++next_state)
        pad(next_state);
    if (!check_tail(r))
        return REDUCE_LOAD_MALFORMED;

    data.reduction_state_count = r.count;
    data.reduction_triple_count = static_cast<int64_t>(triples.size());
    if (role == REDUCE_ROLE_PLANT) {
        data.plant_state_count = r.count;
        data.plant_triples = std::move(triples);
        data.plant_marker_list = std::move(markers);
    } else {
        data.supervisor_triples = std::move(triples);
        data.supervisor_marker_list = std::move(markers);
    }
    return REDUCE_LOAD_OK;
}

int reduce_read_dat_flat(reduction_data& data, const std::string& path)
{
    flat_reader r;
    const header_status hs = read_header(path, r);
    if (hs == header_status::bad_mark)
        return REDUCE_LOAD_BAD_MARK;
    if (hs != header_status::ok)
        return REDUCE_LOAD_CANNOT_OPEN;
    // Control data of another supervisor would pair its entries with the
    // wrong states.
    if (r.count != static_cast<int64_t>(data.state_info.size()))
        return REDUCE_LOAD_CANNOT_OPEN;
    if (!read_markers(r, nullptr))
        return REDUCE_LOAD_CANNOT_OPEN;

    struct entry {
        int64_t state;
        int64_t event;
    };
    std::vector<entry> entries;
    record_reader records;
    int64_t previous = -1;
    for (;;) {
        int64_t x;
        if (!r.state_number(x))
            return REDUCE_LOAD_CANNOT_OPEN;
        if (x == -1)
            break;
        if (!r.in_range(x) || x <= previous)
            return REDUCE_LOAD_CANNOT_OPEN;
        previous = x;
        uint16_t k;
        if (!get_u16(r.f(), k))
            return REDUCE_LOAD_CANNOT_OPEN;
        if (!records.read(r, k, [&](int64_t event, int64_t) { entries.push_back({x, event}); }))
            return REDUCE_LOAD_CANNOT_OPEN;
    }
    if (!check_tail(r))
        return REDUCE_LOAD_CANNOT_OPEN;

    data.reduction_state_count = r.count;
    // Entries come grouped by ascending state; each group becomes a sorted set.
    for (size_t i = 0; i < entries.size();) {
        size_t j = i;
        std::vector<int64_t>& list = data.state_info[static_cast<size_t>(entries[i].state)].disabled;
        for (; j < entries.size() && entries[j].state == entries[i].state; ++j)
            list.push_back(entries[j].event);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        i = j;
    }
    return REDUCE_LOAD_OK;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

const char REDUCTION_FILE_HEADER[] = "MOLA DES file. Version 1.0";

bool put_block(FILE* f, const byte_buffer& b)
{
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

}  // namespace

int reduce_write_des_flat(const reduction_data& data, int64_t count, const std::string& path)
{
    const flat_triple_list& triples = data.reduced_triples;
    if (count < 0)
        return 1;
    // The runs of each source and the number of real triples in each, so the
    // block length is known before anything is written.
    std::vector<size_t> run_end(static_cast<size_t>(count));
    std::vector<uint32_t> real(static_cast<size_t>(count), 0);
    size_t p = 0;
    for (int64_t x = 0; x < count; ++x) {
        for (; p < triples.size() && triples[p].source == x; ++p) {
            if (triples[p].target < 0 || triples[p].target >= count)
                return 1;
            if (triples[p].event < SUPERVISOR_PAD_EVENT_BASE)
                ++real[static_cast<size_t>(x)];
        }
        run_end[static_cast<size_t>(x)] = p;
        if (real[static_cast<size_t>(x)] > MAX_TRANSITIONS_PER_STATE)
            return 1;
    }
    if (p != triples.size())
        return 1;  // not ordered by source, or a source out of range
    for (int64_t s : data.supervisor_marker_list)
        if (s < 0 || s >= count)
            return 1;

    uint64_t length = 16 + 8 * data.supervisor_marker_list.size() + 8 + 8 + 8;
    for (uint32_t k : real)
        length += 10 + V2_TRANSITION_BYTES * k;

    replacement_file out;
    if (!out.open(path))
        return 1;
    FILE* f = out.stream;
    std::setvbuf(f, nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);
    byte_buffer b;
    put_des_file_header(b, REDUCTION_FILE_HEADER, length, count, 0);
    for (int64_t s : data.supervisor_marker_list)
        put_i64(b, s);
    put_i64(b, -1);
    if (!put_block(f, b))
        return 1;
    size_t begin = 0;
    for (int64_t x = 0; x < count; ++x) {
        b.clear();
        put_i64(b, x);
        put_u16(b, static_cast<uint16_t>(real[static_cast<size_t>(x)]));
        for (size_t i = begin; i < run_end[static_cast<size_t>(x)]; ++i) {
            if (triples[i].event >= SUPERVISOR_PAD_EVENT_BASE)
                continue;
            put_i64(b, triples[i].target);
            put_u16(b, static_cast<uint16_t>(triples[i].event));
            b.append(6, '\0');
        }
        begin = run_end[static_cast<size_t>(x)];
        if (!put_block(f, b))
            return 1;
    }
    b.clear();
    put_i64(b, -1);  // end of the transition section
    put_i64(b, -1);  // empty vocal section
    // The end block; its first 8 bytes do not read as the label marker -1,
    // so readers see no label section.
    put_i32(b, -1);
    put_i32(b, 8);
    put_i64(b, 0);
    put_i64(b, 0);
    if (!put_block(f, b))
        return 1;
    return out.commit() ? 0 : 1;
}
