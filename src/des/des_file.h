// Binary DES and DAT files: the reader of versions 1 and 2 and the writer of
// version 2. Labels that a file brings are merged into the event-label table
// by des/event_labels.cpp; the reader asks the control-status question and
// applies the relabelling that the merge hands back.
//
// Version 2 layout, all numbers little-endian (offsets for the 25-character
// header text that write_des_file uses; readers find the fields by the 0x1A
// byte, so longer headers such as "MOLA DES file. Version 1.0" read the same):
//    0  header text "KAV DES file. Version 1.0", no NUL
//   25  0x1A
//   26  mark "Z8^0L;2" (7 bytes, no NUL)
//   33  int32 tag 0xFF00AA55
//   37  int32 block type 0
//   41  int32 block length: bytes from the state count to the end of the
//       label section (never read)
//   45  int64 state count n
//   53  int64 init: 0 for a generator, -1 for control data
//   61  marker section: int64 per marked state, ascending; int64 -1
//       transition section: per state with transitions, ascending: int64
//       state, uint16 k, k records {int64 target, uint16 event, 6 zero
//       bytes}; int64 -1
//       vocal section: per state with a non-zero 13-bit output: int64 state,
//       int16 output (sign-extended); int64 -1
//       label marker int64 -1
//       label section: uint16 m, m entries ascending by event {uint16 event,
//       uint16 length L (1..9), L characters}
//       end block: int32 -1, int32 8, int64 0, int64 0
// Version 1 ("Z8^0L;1"): count, init, every state number and terminator are
// int32; a transition is one uint32 word, target in bits 0..21 and event in
// bits 22..31; no label marker and no label section.
//
// A file that breaks this layout in any way (out-of-range or repeated state
// records, targets out of range, a label over 9 characters, a file ending
// inside a section, an absurd state count) fails to read cleanly. A file that
// ends right after the vocal section, or whose next 8 bytes are not int64 -1,
// has no labels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "des/des.h"
#include "des/event_labels.h"
#include "des/binary_io.h"
#include "des/sets.h"

struct replacement_group;

constexpr char DES_FILE_MARK_V1[] = "Z8^0L;1";
constexpr char DES_FILE_MARK_V2[] = "Z8^0L;2";
constexpr uint32_t DES_FILE_TAG = 0xFF00AA55;
constexpr size_t DES_FILE_BUFFER_SIZE = 32000;

// <core_directory_prefix()><name>.DAT for init -1, else .DES.
std::string des_file_path(const std::string& name, int64_t init);

// How a read ended.
enum class des_read_status {
    ok,
    unreadable,              // missing, malformed, or out of memory (out-of-memory rule applied)
    cancelled,               // Esc at the control-status question
    fresh_events_exhausted,  // the relabelling after the label merge ran out of fresh events
                             // (FIX_SEMI_FAIL_MESSAGE of des/relabel.h)
    rewrite_failed,          // settle_des_labels only: the relabelled file could not be
                             // written back
};
struct des_read_outcome {
    des_read_status status = des_read_status::unreadable;
    // The control-status question had nobody to answer it (no hook installed,
    // des/core_hooks.h): the file's numbers were kept, as for "n", and the
    // merge still needs an answer.
    bool label_question_unanswered = false;
    // The relabelled generator could not be written back: the read stands
    // (`d` is relabelled), the file keeps its numbers.
    bool rewrite_failed = false;
};

// Read <name>.DAT (init == -1 on entry) or <name>.DES into `d` and the file's
// init value into `init`. On any failure (no message) `d` is empty and `init`
// unchanged. Labels of the file are merged into the table; when that asks for
// it, the control-status question is asked through core_ask_label_status
// (Esc there fails the read), and the file, read again as it is then under
// the lock, is relabelled and rewritten in place (a file that another
// process replaced meanwhile is settled as it is now, and is what `d`
// gets). State 0 of the result carries STATE_REACHED.
des_read_outcome read_des(const std::string& name, des& d, int64_t& init);
// Before a procedure's child reads <name>.DES: when the file has labels whose
// control status differs from the table's (as EVENTLIST.TXT holds it now),
// the file is read here, so that the control-status question is asked, and
// the file relabelled and written back, before the child starts (the child
// asks nobody: it keeps a file's numbers, as for "n"). The look passes over
// the file's sections to its labels, keeping nothing per state (about a
// quarter of a read's time); only a file that conflicts is read whole.
// `cancelled` on Esc at the question or at the wait for the directory, and
// when the whole read runs out of memory (out_of_memory_flag stays set for
// the procedure to report); `rewrite_failed` when the relabelled file could
// not be written back (the child would keep its numbers against the
// answer); `ok` otherwise (a file that cannot be read is left for the child
// to say so).
// Until forget_settled_labels (after every menu choice), a later read of
// that file in this process takes a y or n given there again instead of
// asking once more.
des_read_status settle_des_labels(const std::string& name);
void forget_settled_labels();
// The state count of <name>.DES from its header alone; false when the header
// cannot be read or the count would be refused.
bool des_file_state_count(const std::string& name, int64_t& count);

// Where a file's transition lists lie, with the file mapped read-only, for
// reading them one state at a time: 4 bytes a state beside the mapping.
struct des_row_index {
    struct mapping {
        const unsigned char* data = nullptr;
        size_t size = 0;
        mapping() = default;
        mapping(mapping&& other) noexcept { *this = std::move(other); }
        mapping& operator=(mapping&& other) noexcept;
        ~mapping();
    };
    int64_t count = 0;  // states
    int version = 2;
    std::vector<uint32_t> rows;  // per state: offset of its list's count field; 0: no list
    uint64_t records = 0;        // transition records of the file
    std::vector<bool> marked_states;
    std::vector<std::pair<int64_t, int16_t>> outputs;  // the vocal section, in file order
    std::vector<int64_t> marked;                       // while reading: the marker section
    mapping file;

    // The list of s as read_des gives it; false when the file no longer
    // holds a valid list there (it changed after the read).
    bool row(int64_t s, std::vector<des_transition>& list) const;
    // The generator that read_des gives; false as for row.
    bool expand(des& d) const;
};
// Whether `address` lies inside the mapping of a des_row_index now open. A
// file cut short while it is mapped makes a read past its new end fault
// (SIGBUS); the program's handler of that fault asks this to tell such a
// read from any other fault. Async-signal-safe: lock-free loads only. A few
// dozen mappings are followed at once; one beyond them is not.
bool inside_mapped_des_file(const void* address);

// Files up to this size can be read with an index.
constexpr uint64_t DES_INDEXED_FILE_LIMIT = UINT32_MAX;
// read_des, except that the generator is left in the file: every check of
// read_des is made (each list is decoded and checked, then dropped), the
// same label merge and question; on success `index` describes the generator
// and `d` stays empty, but when the labels make the reader relabel, the
// generator is read again whole into `d` (relabelled, or as another process
// filed it meanwhile), and `index` is empty.
// A file larger than DES_INDEXED_FILE_LIMIT fails to read this way.
des_read_outcome read_des_rows(const std::string& name, des& d, int64_t& init, des_row_index& index);

// ---------------------------------------------------------------------------
// Decoding the layout, shared by the readers above and by readers that take
// a file their own way (the reduction loaders): these decode and make the
// checks every reader makes; each reader adds its own.

// One transition record (version 1: 4 bytes, version 2: 16): target and event.
des_transition decode_record(const unsigned char* p, int version);
size_t des_file_record_width(int version);

// One state's k transition records at `records` into `list`, sorted by
// (event, target) without repeats; false when a target is not a state of a
// file of `count` states.
bool decode_transition_records(const unsigned char* records, uint16_t k, int version, int64_t count,
                               std::vector<des_transition>& list);

// A file read field by field from after the header text on.
struct des_file_cursor {
    FILE* f = nullptr;
    int version = 2;    // 1 or 2, from the mark
    int64_t count = 0;  // the file's state count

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
    bool in_range(int64_t s) const { return s >= 0 && s < count; }
};

// Where the fields up to init broke the layout.
enum class des_header_status { ok, bad_mark, bad_tag, bad_block_type, malformed };
// From the start of the file: the header text up to 0x1A, the mark (the
// version into `r`), tag, block type, block length, the count (into `r`)
// and init (into `init`). A count outside 0..des_file_state_limit() is
// malformed: a count that no memory could hold is a corrupt file, refused
// before anything is allocated for it.
des_header_status read_des_file_header(des_file_cursor& r, int64_t& init);

// A section of state records (markers, outputs) up to its terminator -1:
// false unless each record names a state of the file and `body(s)` (which
// reads the rest of the record) is true.
template <class Body>
bool read_state_records(des_file_cursor& r, Body body)
{
    int64_t s;
    for (;;) {
        if (!r.state_number(s))
            return false;
        if (s == -1)
            return true;
        if (!r.in_range(s) || !body(s))
            return false;
    }
}

// The transition section up to its terminator: false unless the records
// come once per state in ascending order, each whole, and `body(s, k,
// records)` is true for each (k may be 0; `records` holds the k records
// undecoded and stays valid until the next call).
template <class Body>
bool read_transition_section(des_file_cursor& r, Body body)
{
    std::vector<unsigned char> block;
    const size_t width = des_file_record_width(r.version);
    int64_t previous = -1;
    return read_state_records(r, [&](int64_t s) {
        if (s <= previous)
            return false;
        previous = s;
        uint16_t k;
        if (!get_u16(r.f, k))
            return false;
        block.resize(static_cast<size_t>(k) * width);
        return get_bytes(r.f, block.data(), block.size()) && body(s, k, block.data());
    });
}

// The label section of version 2 when the label marker (int64 -1) comes
// next: false unless it is whole, no name is over MAX_LABEL_LENGTH
// characters and `body(number, name)` is true for each entry. A
// version-1 file, a file ending here or another field in place of the
// marker: no labels, true.
template <class Body>
bool read_label_section(des_file_cursor& r, Body body)
{
    int64_t marker;
    if (r.version == 1 || !get_i64(r.f, marker) || marker != -1)
        return true;
    uint16_t m;
    if (!get_u16(r.f, m))
        return false;
    char name[MAX_LABEL_LENGTH];
    for (uint16_t i = 0; i < m; ++i) {
        uint16_t number, length;
        if (!get_u16(r.f, number) || !get_u16(r.f, length) || length > MAX_LABEL_LENGTH ||
            !get_bytes(r.f, name, length) || !body(number, std::string_view(name, length)))
            return false;
    }
    return true;
}

// read_des: 1 when the status is ok, else 0.
int read_des_file(const std::string& name, des& d, int64_t& init);

// Write `d` as <name>.DAT (init == -1) or <name>.DES, replacing the old file
// only when the new one was written completely, then rewrite EVENTLIST.TXT.
// Returns 0 on success, 1 on failure ("Could not create file: %s\n" through
// core_message at the cursor when the file cannot be created).
int write_des_file(const std::string& name, const des& d, int64_t init);

// `d` as <name>.DAT (init -1) or <name>.DES, written as a member of `group`
// (base/replace_file.h): the file is put in place only by the group's
// commit. False when it could not be written whole; the group has then
// failed at that file. Once the group is committed, des_files_filed does
// what write_des_file does after its file.
bool add_des_file(replacement_group& group, const std::string& name, const des& d, int64_t init);
void des_files_filed();

// The version-2 header up to and including init (offsets 0..60 above, with
// `header_text` in place of the writer's own), appended to `b`; `length` is
// the block length field, stored modulo 2^32.
void put_des_file_header(byte_buffer& b, const char* header_text, uint64_t length, int64_t count,
                         int64_t init);

// The table records whose numbers occur in `events`, ascending by number
// (records sharing a number keep their table order).
std::vector<event_label> select_labelled_events(const event_set& events);

// The largest state count that the reader accepts. By default a state array
// may take at most half of the physical memory; larger counts are refused as
// absurd before anything is allocated. Tests and the fuzzer lower it.
int64_t des_file_state_limit();
void set_des_file_state_limit(int64_t limit);  // 0 restores the default
