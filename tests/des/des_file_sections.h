// Binary DES files built section by section, shared by the tests of the
// reader (tests/des) and of the label question drawn on the console
// (tests/services).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "des/binary_io.h"
#include "des/des_file.h"
#include "test_support.h"

// A valid version 2 file of 2 states, kept in sections so that a case can
// replace one field or cut the file inside one section.
struct file_sections {
    byte_buffer header = "KAV DES file. Version 1.0\x1a";
    byte_buffer mark = DES_FILE_MARK_V2;
    byte_buffer tag, type, length, count, init, markers, transitions, vocal, label_marker,
        labels, tail;
    file_sections()
    {
        put_u32(tag, DES_FILE_TAG);
        put_i32(type, 0);
        put_i32(length, 0);
        put_i64(count, 2);
        put_i64(init, 0);
        put_i64(markers, 1), put_i64(markers, -1);
        put_i64(transitions, 0), put_u16(transitions, 1);
        put_i64(transitions, 1), put_u16(transitions, 12001), transitions.append(6, '\0');
        put_i64(transitions, -1);
        put_i64(vocal, 1), put_i16(vocal, 10), put_i64(vocal, -1);
        put_i64(label_marker, -1);
        put_u16(labels, 1), put_u16(labels, 12001), put_u16(labels, 2), labels += "GO";
        put_i32(tail, -1), put_i32(tail, 8), put_i64(tail, 0), put_i64(tail, 0);
    }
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
    file_sections f;
    f.transitions.clear();
    put_i64(f.transitions, 0), put_u16(f.transitions, 1);
    put_i64(f.transitions, 1), put_u16(f.transitions, number), f.transitions.append(6, '\0');
    put_i64(f.transitions, 1), put_u16(f.transitions, other ? 2 : 1);
    put_i64(f.transitions, 0), put_u16(f.transitions, number), f.transitions.append(6, '\0');
    if (other)
        put_i64(f.transitions, 1), put_u16(f.transitions, other), f.transitions.append(6, '\0');
    put_i64(f.transitions, -1);
    f.labels.clear();
    put_u16(f.labels, other ? 2 : 1);
    put_u16(f.labels, number), put_u16(f.labels, static_cast<uint16_t>(name.size()));
    f.labels += name;
    if (other) {
        put_u16(f.labels, other), put_u16(f.labels, static_cast<uint16_t>(other_name.size()));
        f.labels += other_name;
    }
    write_text_file(path, f.bytes());
}

