// Binary DES files built section by section, shared by the tests of the
// reader (tests/des) and of the label question drawn on the console
// (tests/services).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "des/binary_io.h"
#include "des/des_file.h"
#include "test_support.h"

// A valid version 2 file of 2 states, kept in sections so that a case can
// replace one field or cut the file inside one section.
struct file_sections {
    // The first section in file order; the "no end-of-header byte" case stands in its own short
    // prefix for a header that stops early.
    byte_buffer header = "KAV DES file. Version 1.0\x1a";
    byte_buffer mark = DES_FILE_MARK_V2;
    // Each field is a separate buffer so that a case can swap or truncate exactly one. Every
    // multi-byte value goes through the put_ helpers, so field sizes follow from the helper used.
    byte_buffer tag, type, length, count, init, markers, transitions, vocal, label_marker,
        labels, tail;
    file_sections()
    {
        put_u32(tag, DES_FILE_TAG);
        put_i32(type, 0);
        put_i32(length, 0);
        // Two states, numbered 0 and 1; the out-of-range cases use 2, which equals this count.
        put_i64(count, 2);
        put_i64(init, 0);
        // Marker list: state 1 is marked, and -1 ends the list.
        put_i64(markers, 1), put_i64(markers, -1);
        // Transition section: state 0 with a record count of 1 occupies bytes 0 to 9, so its first
        // record starts at offset 10.
        put_i64(transitions, 0), put_u16(transitions, 1);
        // A 16-byte record: target 1 at offsets 10 to 17, event 12001 at 18 to 19, and six pad
        // bytes at 20 to 25. The -1 terminator then starts at offset 26.
        put_i64(transitions, 1), put_u16(transitions, 12001), transitions.append(6, '\0');
        put_i64(transitions, -1);
        // Vocal section: state 1 (8 bytes), output 10 (2 bytes), then the -1 terminator at offset
        // 10.
        put_i64(vocal, 1), put_i16(vocal, 10), put_i64(vocal, -1);
        put_i64(label_marker, -1);
        // Label section: count 1 at offsets 0 to 1, number 12001 at 2 to 3, length 2 at 4 to 5,
        // and "GO" at 6 to 7.
        put_u16(labels, 1), put_u16(labels, 12001), put_u16(labels, 2), labels += "GO";
        // 24 trailing bytes after the labels; the writer test checks that the block length leaves
        // them out.
        put_i32(tail, -1), put_i32(tail, 8), put_i64(tail, 0), put_i64(tail, 0);
    }
    // The order here is the file order; both bytes() and cut_inside() depend on it.
    std::vector<byte_buffer*> parts()
    {
        return {&header, &mark, &tag, &type, &length, &count, &init, &markers,
                &transitions, &vocal, &label_marker, &labels, &tail};
    }
    byte_buffer bytes()
    {
        byte_buffer b;
        for (byte_buffer* p : parts())
            b += *p;
        return b;
    }
    // The file cut `into` bytes after the start of `section`.
    byte_buffer cut_inside(const byte_buffer& section, size_t into)
    {
        byte_buffer b;
        for (byte_buffer* p : parts()) {
            // Sections are matched by address, not by content. A buffer that is not a member of
            // this object never matches, and the whole file is returned. For example,
            // cut_inside(transitions, 9) gives every earlier section plus the state number and one
            // byte of the record count.
            if (p == &section)
                return b + p->substr(0, into);
            b += *p;
        }
        return b;
    }
};

// A file whose label `name` has `number`, used by the transitions 0 -> 1 and
// 1 -> 0 (and `other`, when not 0, on 1 -> 1).
inline void write_labelled_file(const std::string& path, const std::string& name, uint16_t number,
                         uint16_t other = 0, const std::string& other_name = "")
{
    // Starts from the valid file and replaces only the transition and label sections, so the
    // header, count, markers and vocal entry stay as in file_sections.
    file_sections f;
    f.transitions.clear();
    put_i64(f.transitions, 0), put_u16(f.transitions, 1);
    put_i64(f.transitions, 1), put_u16(f.transitions, number), f.transitions.append(6, '\0');
    // State 1 has one record back to state 0, or two when `other` is set.
    put_i64(f.transitions, 1), put_u16(f.transitions, other ? 2 : 1);
    put_i64(f.transitions, 0), put_u16(f.transitions, number), f.transitions.append(6, '\0');
    if (other)
        put_i64(f.transitions, 1), put_u16(f.transitions, other), f.transitions.append(6, '\0');
    put_i64(f.transitions, -1);
    f.labels.clear();
    // The label count must match the records that follow: 2 with `other`, else 1.
    put_u16(f.labels, other ? 2 : 1);
    put_u16(f.labels, number), put_u16(f.labels, static_cast<uint16_t>(name.size()));
    f.labels += name;
    if (other) {
        put_u16(f.labels, other), put_u16(f.labels, static_cast<uint16_t>(other_name.size()));
        f.labels += other_name;
    }
    write_text_file(path, f.bytes());
}

// Files that break the layout, each in one way; every reader must refuse them.
inline byte_buffer u16_bytes(uint16_t v)
{
    // One-field encodings, used to overwrite a section or a span inside one.
    byte_buffer b;
    put_u16(b, v);
    return b;
}

inline byte_buffer i64_bytes(int64_t v)
{
    byte_buffer b;
    put_i64(b, v);
    return b;
}

// `make` receives a freshly constructed file_sections and may change it before returning the bytes
// to read; `name` labels a failing expectation.
struct malformed_case {
    const char* name;
    std::function<byte_buffer(file_sections&)> make;
};

inline std::vector<malformed_case> malformed_des_files()
{
    byte_buffer word_record;  // one 16-byte transition record to state 0
    // Event 3, target 0; it is captured by value for the out-of-order case.
    put_i64(word_record, 0), put_u16(word_record, 3), word_record.append(6, '\0');
    return {
        {"empty file", [](file_sections&) { return byte_buffer(); }},
        {"no end-of-header byte", [](file_sections&) { return byte_buffer("KAV DES file."); }},
        {"mark ends in 3", [](file_sections& f) { f.mark[6] = '3'; return f.bytes(); }},
        {"tag 0", [](file_sections& f) { f.tag = byte_buffer(4, '\0'); return f.bytes(); }},
        {"block type 1", [](file_sections& f) { f.type[0] = 1; return f.bytes(); }},
        {"count -1", [](file_sections& f) { f.count = i64_bytes(-1); return f.bytes(); }},
        {"count 2^62", [](file_sections& f) { f.count = i64_bytes(int64_t{1} << 62); return f.bytes(); }},
        {"count 2^40 in a small file",
         [](file_sections& f) { f.count = i64_bytes(int64_t{1} << 40); return f.bytes(); }},
        {"marker state equal to the count",
         [](file_sections& f) { f.markers = i64_bytes(2) + i64_bytes(-1); return f.bytes(); }},
        {"marker state -2",
         [](file_sections& f) { f.markers = i64_bytes(-2) + i64_bytes(-1); return f.bytes(); }},
        {"transition state out of range",
         [](file_sections& f) { f.transitions.replace(0, 8, i64_bytes(2)); return f.bytes(); }},
        {"transition target out of range",
         [](file_sections& f) { f.transitions.replace(10, 8, i64_bytes(2)); return f.bytes(); }},
        {"transition target negative",
         [](file_sections& f) { f.transitions.replace(10, 8, i64_bytes(-1)); return f.bytes(); }},
        {"duplicate state record",
         [](file_sections& f) {
             // State 0's record without the 8-byte terminator, so doubling it names state 0 twice
             // before a single terminator.
             byte_buffer rec = f.transitions.substr(0, f.transitions.size() - 8);
             f.transitions = rec + rec + i64_bytes(-1);
             return f.bytes();
         }},
        {"state records out of order",
         [word_record](file_sections& f) {
             // A record for state 1 with one transition, placed before state 0's record.
             byte_buffer r1 = i64_bytes(1);
             put_u16(r1, 1);
             r1 += word_record;
             byte_buffer r0 = f.transitions.substr(0, f.transitions.size() - 8);
             f.transitions = r1 + r0 + i64_bytes(-1);
             return f.bytes();
         }},
        {"vocal state out of range",
         [](file_sections& f) { f.vocal.replace(0, 8, i64_bytes(5)); return f.bytes(); }},
        {"label length 10",
         [](file_sections& f) {
             f.labels.clear();
             // The length field says 10, and ten name bytes follow, so only the length itself is
             // at issue.
             put_u16(f.labels, 1), put_u16(f.labels, 12001), put_u16(f.labels, 10);
             f.labels += "ABCDEFGHIJ";
             return f.bytes();
         }},
        {"label length 0",
         [](file_sections& f) {
             f.labels.clear();
             // Length 0 with no name bytes after it; the trailing section follows at once.
             put_u16(f.labels, 1), put_u16(f.labels, 12001), put_u16(f.labels, 0);
             return f.bytes();
         }},
        {"label holding a line break",
         [](file_sections& f) { f.labels.back() = '\n'; return f.bytes(); }},
        // Labels are 12000 and up: a record naming a numeric event (used by
        // the file's own transition) is damage, not a label to merge.
        {"label record of numeric event 11",
         [](file_sections& f) {
             // Offset 18 is the event of state 0's only record. Setting it to 11 keeps the file
             // using the event that its label record names.
             f.transitions.replace(18, 2, u16_bytes(11));
             f.labels.clear();
             put_u16(f.labels, 1), put_u16(f.labels, 11), put_u16(f.labels, 2);
             f.labels += "XY";
             return f.bytes();
         }},
        {"label record of event 11999",
         [](file_sections& f) {
             // Offset 2 is the label's number, now 11999. The transition still uses 12001, which
             // no longer has a label record.
             f.labels.replace(2, 2, u16_bytes(11999));
             return f.bytes();
         }},
        {"cut inside the mark", [](file_sections& f) { return f.cut_inside(f.mark, 3); }},
        {"cut inside the tag", [](file_sections& f) { return f.cut_inside(f.tag, 2); }},
        {"cut inside the block length", [](file_sections& f) { return f.cut_inside(f.length, 1); }},
        {"cut inside the count", [](file_sections& f) { return f.cut_inside(f.count, 5); }},
        {"cut inside the init", [](file_sections& f) { return f.cut_inside(f.init, 7); }},
        {"cut inside the marker section", [](file_sections& f) { return f.cut_inside(f.markers, 8); }},
        {"cut inside a transition count",
         [](file_sections& f) { return f.cut_inside(f.transitions, 9); }},
        {"cut inside a transition record",
         [](file_sections& f) { return f.cut_inside(f.transitions, 20); }},
        {"cut before the transition terminator",
         [](file_sections& f) { return f.cut_inside(f.transitions, 26); }},
        {"cut inside the vocal section", [](file_sections& f) { return f.cut_inside(f.vocal, 9); }},
        {"cut before the vocal terminator",
         [](file_sections& f) { return f.cut_inside(f.vocal, 10); }},
        {"cut inside the label count", [](file_sections& f) { return f.cut_inside(f.labels, 1); }},
        {"cut inside a label name", [](file_sections& f) { return f.cut_inside(f.labels, 7); }},
        {"version 1 target out of range",
         [](file_sections&) {
             // A version 1 file assembled field by field with 4-byte counts and states: 6 states,
             // init 0, no markers.
             byte_buffer b = "KAV\x1a";
             // Exactly 7 bytes of the mark are copied.
             b.append(DES_FILE_MARK_V1, 7);
             put_u32(b, DES_FILE_TAG), put_i32(b, 0), put_i32(b, 0);
             put_i32(b, 6), put_i32(b, 0), put_i32(b, -1);
             // State 0 has one 4-byte word. Under the packing that the golden case reads as event
             // 3, target 5, this word targets state 6, outside the 6 states.
             put_i32(b, 0), put_u16(b, 1), put_u32(b, 0x00C00006), put_i32(b, -1);
             put_i32(b, -1);
             return b;
         }},
        {"version 1 cut inside a word",
         [](file_sections&) {
             byte_buffer b = "KAV\x1a";
             b.append(DES_FILE_MARK_V1, 7);
             put_u32(b, DES_FILE_TAG), put_i32(b, 0), put_i32(b, 0);
             put_i32(b, 6), put_i32(b, 0), put_i32(b, -1);
             // Only two of the word's four bytes are present before the file ends.
             put_i32(b, 0), put_u16(b, 1), put_u16(b, 5);
             return b;
         }},
    };
}
