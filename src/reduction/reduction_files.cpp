// Flat loaders of DES and DAT files for the reduction engine, and the writer
// of the reduced supervisor. Layout and its decoders: des/des_file.h; the
// checks beyond the layout's and the codes are the loaders' own.
#include "reduction/reduction_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/binary_io.h"
#include "des/des.h"
#include "des/des_file.h"

namespace {

// A file being read: the cursor over it and its size.
struct flat_reader {
    unique_file file;
    des_file_cursor cursor;
    int64_t file_size = 0;
};

// Open the file and read its header (the init field is ignored).
int read_header(const std::string& path, flat_reader& r)
{
    r.file = open_file(path, "rb");
    if (!r.file)
        return REDUCE_LOAD_CANNOT_OPEN;
    r.cursor.f = r.file.get();
    std::setvbuf(r.cursor.f, nullptr, _IOFBF, DES_FILE_BUFFER_SIZE);
    struct stat st;
    if (fstat(fileno(r.cursor.f), &st) == 0)
        r.file_size = st.st_size;
    int64_t init;
    switch (read_des_file_header(r.cursor, init)) {
    case des_header_status::ok: return REDUCE_LOAD_OK;
    case des_header_status::bad_mark: return REDUCE_LOAD_BAD_MARK;
    case des_header_status::bad_tag: return REDUCE_LOAD_BAD_TAG;
    case des_header_status::bad_block_type: return REDUCE_LOAD_BAD_BLOCK_TYPE;
    case des_header_status::malformed: return REDUCE_LOAD_MALFORMED;
    }
    return REDUCE_LOAD_MALFORMED;
}

// The transition section, each state's records through `emit(x, event,
// target)`; false unless every target is a state and no event is in the pad
// range.
template <class Emit>
bool read_transitions(des_file_cursor& r, Emit emit)
{
    const size_t width = des_file_record_width(r.version);
    return read_transition_section(r, [&](int64_t x, uint16_t k, const unsigned char* records) {
        for (size_t j = 0; j < k; ++j) {
            const des_transition t = decode_record(records + j * width, r.version);
            if (!r.in_range(t.target) || t.event >= PLANT_PAD_EVENT_BASE)
                return false;
            emit(x, static_cast<int64_t>(t.event), t.target);
        }
        return true;
    });
}

// Everything after the transition section is only checked: the vocal
// section must be complete and name states, and a label section, when its
// marker is there, must be complete with names of at most 9 characters.
bool check_tail(des_file_cursor& r)
{
    return read_state_records(r, [&](int64_t) {
               int16_t output;
               return get_i16(r.f, output);
           }) &&
           read_label_section(r, [](uint16_t, std::string_view) { return true; });
}

}  // namespace

int reduce_read_des_flat(reduction_data& data, int role, const std::string& path)
{
    if (role != REDUCE_ROLE_SUPERVISOR && role != REDUCE_ROLE_PLANT)
        return REDUCE_LOAD_CANNOT_OPEN;
    flat_reader file;
    const int header = read_header(path, file);
    if (header != REDUCE_LOAD_OK)
        return header;
    des_file_cursor& r = file.cursor;

    const int64_t pad_base = role == REDUCE_ROLE_PLANT ? PLANT_PAD_EVENT_BASE : SUPERVISOR_PAD_EVENT_BASE;
    marker_list markers;
    flat_triple_list triples;
    if (!read_state_records(r, [&](int64_t s) {
            markers.push_back(s);
            return true;
        }))
        return REDUCE_LOAD_MALFORMED;
    // Room for one triple per transition the rest of the file can hold plus
    // a pad per state, so the list is built without regrowing.
    const int64_t width = static_cast<int64_t>(des_file_record_width(r.version));
    triples.reserve(static_cast<size_t>(r.count + std::max<int64_t>(file.file_size, 0) / width + 1));

    // A state without transitions (no record, or a record of count 0) gets
    // its pad triple when the list passes it.
    int64_t next_state = 0;  // the first state not yet in the list
    auto pad_to = [&](int64_t end) {
        for (; next_state < end; ++next_state)
            triples.push_back({next_state, pad_base + next_state, next_state});
    };
    if (!read_transitions(r, [&](int64_t x, int64_t event, int64_t target) {
            pad_to(x);
            triples.push_back({x, event, target});
            next_state = x + 1;
        }))
        return REDUCE_LOAD_MALFORMED;
    pad_to(r.count);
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
    flat_reader file;
    const int header = read_header(path, file);
    if (header == REDUCE_LOAD_BAD_MARK)
        return REDUCE_LOAD_BAD_MARK;
    if (header != REDUCE_LOAD_OK)
        return REDUCE_LOAD_CANNOT_OPEN;
    des_file_cursor& r = file.cursor;
    // Control data of another supervisor would pair its entries with the
    // wrong states.
    if (r.count != static_cast<int64_t>(data.state_info.size()))
        return REDUCE_LOAD_CANNOT_OPEN;
    if (!read_state_records(r, [](int64_t) { return true; }))
        return REDUCE_LOAD_CANNOT_OPEN;

    struct entry {
        int64_t state;
        int64_t event;
    };
    std::vector<entry> entries;
    if (!read_transitions(r, [&](int64_t x, int64_t event, int64_t) { entries.push_back({x, event}); }) ||
        !check_tail(r))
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
        length += 10 + des_file_record_width(2) * k;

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
