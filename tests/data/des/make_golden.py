#!/usr/bin/env python3
"""Golden binary DES files, built field by field from the file layout alone
(independently of the C++ writer), so that the tests compare the writer and
the reader against bytes worked out by hand. Run from this directory."""
import struct

HEADER = b"KAV DES file. Version 1.0"
MOLA = b"MOLA DES file. Version 1.0"
V1, V2 = b"Z8^0L;1", b"Z8^0L;2"
TAG = struct.pack("<I", 0xFF00AA55)
END_BLOCK = struct.pack("<iiqq", -1, 8, 0, 0)


def i64(*v): return struct.pack("<%dq" % len(v), *v)
def i32(*v): return struct.pack("<%di" % len(v), *v)
def u16(*v): return struct.pack("<%dH" % len(v), *v)
def i16(*v): return struct.pack("<%dh" % len(v), *v)


def trans(target, event):  # one 16-byte record, spare bytes zero
    return i64(target) + u16(event) + bytes(6)


def v2_file(header, body, block_length=None, tail=END_BLOCK):
    """header, 0x1A, mark, tag, block type 0, block length, body, tail"""
    if block_length is None:
        block_length = struct.pack("<I", len(body))
    return header + b"\x1a" + V2 + TAG + i32(0) + block_length + body + tail


# 2 states: state 0 marked, 0 -1-> 1, 1 -12001-> 0, output 10 at state 1,
# label GO = 12001.
two_state_body = (
    i64(2, 0)                                    # count, init
    + i64(0, -1)                                 # marker section
    + i64(0) + u16(1) + trans(1, 1)              # transitions of state 0
    + i64(1) + u16(1) + trans(0, 12001)          # transitions of state 1
    + i64(-1)
    + i64(1) + i16(10) + i64(-1)                 # vocal section
    + i64(-1)                                    # label marker
    + u16(1) + u16(12001) + u16(2) + b"GO"       # label section
)

empty_body = i64(0, 0) + i64(-1) + i64(-1) + i64(-1) + i64(-1) + u16(0)

# Version 1: 6 states, state 2 marked, state 0 has the word 0x00C00005
# (event 3, target 5), output -5 at state 5.
v1 = (HEADER + b"\x1a" + V1 + TAG + i32(0) + i32(0)
      + i32(6, 0)
      + i32(2, -1)
      + i32(0) + u16(1) + struct.pack("<I", 0x00C00005) + i32(-1)
      + i32(5) + i16(-5) + i32(-1))

# The reduction writer's form: 3 states, state 1 marked, a record for every
# state (count 0 for states without transitions), empty vocal section, no
# label marker; the file ends with the end block.
mola_body = (i64(3, 0) + i64(1, -1)
             + i64(0) + u16(1) + trans(1, 2)
             + i64(1) + u16(2) + trans(0, 4) + trans(2, 5)
             + i64(2) + u16(0)
             + i64(-1)
             + i64(-1))
mola = MOLA + b"\x1a" + V2 + TAG + i32(0) + struct.pack("<I", len(mola_body)) + mola_body + END_BLOCK

# The same generator in the older form of the core writer: 4 meaningless
# bytes in the block-length field, an empty label section, then 45 zero bytes
# and 8 bytes before the end block.
legacy_body = (i64(3, 0) + i64(1, -1)
               + i64(0) + u16(1) + trans(1, 2)
               + i64(1) + u16(2) + trans(0, 4) + trans(2, 5)
               + i64(-1) + i64(-1) + i64(-1) + u16(0))
legacy = v2_file(HEADER, legacy_body, block_length=b"\xde\xad\xbe\xef",
                 tail=bytes(45) + i32(123) + b"junk" + END_BLOCK)

for name, data in [("two_state.DES", v2_file(HEADER, two_state_body)),
                   ("empty.DES", v2_file(HEADER, empty_body)),
                   ("v1_word.DES", v1),
                   ("mola.DES", mola),
                   ("legacy.DES", legacy)]:
    with open(name, "wb") as f:
        f.write(data)
