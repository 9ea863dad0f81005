// Little-endian fixed-width fields for the binary DES/DAT files: put_* append
// to a byte buffer, get_* decode from one or read from a stream. Every field
// is moved separately, never as a struct dump, so the bytes are the same on
// every platform and compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

using byte_buffer = std::string;  // raw bytes; std::string keeps appends cheap

inline void put_u8(byte_buffer& b, uint8_t v) { b.push_back(static_cast<char>(v)); }

inline void put_u16(byte_buffer& b, uint16_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

inline void put_u32(byte_buffer& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void put_u64(byte_buffer& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void put_i16(byte_buffer& b, int16_t v) { put_u16(b, static_cast<uint16_t>(v)); }
inline void put_i32(byte_buffer& b, int32_t v) { put_u32(b, static_cast<uint32_t>(v)); }
inline void put_i64(byte_buffer& b, int64_t v) { put_u64(b, static_cast<uint64_t>(v)); }

// Decoding from memory; p must hold at least the field's width.
inline uint16_t get_u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t get_u64(const unsigned char* p)
{
    return static_cast<uint64_t>(get_u32(p)) | (static_cast<uint64_t>(get_u32(p + 4)) << 32);
}

inline int16_t get_i16(const unsigned char* p) { return static_cast<int16_t>(get_u16(p)); }
inline int32_t get_i32(const unsigned char* p) { return static_cast<int32_t>(get_u32(p)); }
inline int64_t get_i64(const unsigned char* p) { return static_cast<int64_t>(get_u64(p)); }

// Reading one field from a stream: false when the stream ends inside it.
// A stream is read by one thread at a time, so the fields skip the stream
// lock, which would cost more than copying most of them.
inline bool get_bytes(FILE* f, void* dst, size_t n) { return fread_unlocked(dst, 1, n, f) == n; }

inline bool get_u16(FILE* f, uint16_t& v)
{
    unsigned char b[2];
    if (!get_bytes(f, b, 2)) return false;
    v = get_u16(b);
    return true;
}

inline bool get_i16(FILE* f, int16_t& v)
{
    unsigned char b[2];
    if (!get_bytes(f, b, 2)) return false;
    v = get_i16(b);
    return true;
}

inline bool get_u32(FILE* f, uint32_t& v)
{
    unsigned char b[4];
    if (!get_bytes(f, b, 4)) return false;
    v = get_u32(b);
    return true;
}

inline bool get_i32(FILE* f, int32_t& v)
{
    unsigned char b[4];
    if (!get_bytes(f, b, 4)) return false;
    v = get_i32(b);
    return true;
}

inline bool get_i64(FILE* f, int64_t& v)
{
    unsigned char b[8];
    if (!get_bytes(f, b, 8)) return false;
    v = get_i64(b);
    return true;
}
