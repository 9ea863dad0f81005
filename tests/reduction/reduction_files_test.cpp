// The reduction engine's own file access: flat loads of DES and DAT files
// (pads, version 1, every malformed form failing with a code) and the
// writer of the reduced supervisor, whose files the DES-core reader reads.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "des/binary_io.h"
#include "des/des_file.h"
#include "des/des_file_sections.h"
#include "des/des_fixtures.h"
#include "reduction/reduction_files.h"
#include "reduction_fixtures.h"

namespace {

using transitions = std::vector<std::pair<int64_t, int>>;  // (target, event)
struct state_record {
    int64_t state;
    transitions list;
};

// A version 2 file laid out field by field; `tail` adds the vocal
// terminator (and nothing after it).
std::string v2_file(int64_t n, std::vector<int64_t> marked, std::vector<state_record> records,
                    int64_t init = 0)
{
    byte_buffer b = "KAV DES file. Version 1.0";
    put_u8(b, 0x1A);
    b.append("Z8^0L;2", 7);
    put_u32(b, 0xFF00AA55);
    put_i32(b, 0);
    put_i32(b, 0);
    put_i64(b, n);
    put_i64(b, init);
    for (int64_t m : marked)
        put_i64(b, m);
    put_i64(b, -1);
    for (const state_record& r : records) {
        put_i64(b, r.state);
        put_u16(b, static_cast<uint16_t>(r.list.size()));
        for (auto [target, event] : r.list) {
            put_i64(b, target);
            put_u16(b, static_cast<uint16_t>(event));
            b.append(6, '\0');
        }
    }
    put_i64(b, -1);
    put_i64(b, -1);
    return b;
}

std::string v1_file(int32_t n, std::vector<int32_t> marked, int32_t state, std::vector<uint32_t> words)
{
    byte_buffer b = "KAV DES file. Version 1.0";
    put_u8(b, 0x1A);
    b.append("Z8^0L;1", 7);
    put_u32(b, 0xFF00AA55);
    put_i32(b, 0);
    put_i32(b, 0);
    put_i32(b, n);
    put_i32(b, 0);
    for (int32_t m : marked)
        put_i32(b, m);
    put_i32(b, -1);
    put_i32(b, state);
    put_u16(b, static_cast<uint16_t>(words.size()));
    for (uint32_t w : words)
        put_u32(b, w);
    put_i32(b, -1);
    put_i32(b, -1);
    return b;
}

using triple = std::tuple<int64_t, int64_t, int64_t>;
std::vector<triple> triples_of(const flat_triple_list& list)
{
    std::vector<triple> out;
    for (const flat_triple& t : list)
        out.emplace_back(t.source, t.event, t.target);
    return out;
}

TEST(ReduceLoad, Lists)
{
    struct load_case {
        const char* name;
        std::string bytes;
        int role;
        std::vector<triple> expected;
        std::vector<int64_t> marked;
    };
    const load_case cases[] = {
        {"states without records get supervisor pads",
         v2_file(3, {2}, {{1, {{2, 5}, {0, 7}}}}), REDUCE_ROLE_SUPERVISOR,
         {{0, 40000, 0}, {1, 5, 2}, {1, 7, 0}, {2, 40002, 2}}, {2}},
        {"a plant without transitions is all pads", v2_file(3, {0, 1}, {}), REDUCE_ROLE_PLANT,
         {{0, 30000, 0}, {1, 30001, 1}, {2, 30002, 2}}, {0, 1}},
        {"a record of count 0 is no record",
         v2_file(3, {}, {{0, {{1, 1}}}, {1, {}}, {2, {{0, 3}}}}), REDUCE_ROLE_SUPERVISOR,
         {{0, 1, 1}, {1, 40001, 1}, {2, 3, 0}}, {}},
        {"transitions keep the file's order",
         v2_file(2, {}, {{0, {{1, 9}, {0, 1}, {1, 4}}}, {1, {{0, 2}}}}), REDUCE_ROLE_SUPERVISOR,
         {{0, 9, 1}, {0, 1, 0}, {0, 4, 1}, {1, 2, 0}}, {}},
        {"version 1 word 0x00C00005 is event 3 to state 5", v1_file(6, {5}, 2, {0x00C00005}),
         REDUCE_ROLE_SUPERVISOR,
         {{0, 40000, 0}, {1, 40001, 1}, {2, 3, 5}, {3, 40003, 3}, {4, 40004, 4}, {5, 40005, 5}}, {5}},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_text_file(dir.file("F.DES"), c.bytes);
        reduction_data data;
        ASSERT_EQ(reduce_read_des_flat(data, c.role, dir.file("F.DES")), 0);
        const flat_triple_list& list =
            c.role == REDUCE_ROLE_PLANT ? data.plant_triples : data.supervisor_triples;
        EXPECT_EQ(triples_of(list), c.expected);
        EXPECT_EQ(c.role == REDUCE_ROLE_PLANT ? data.plant_marker_list : data.supervisor_marker_list, c.marked);
        EXPECT_EQ(data.reduction_triple_count, static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(data.reduction_state_count, std::get<0>(c.expected.back()) + 1);
    }
}

TEST(ReduceLoad, MalformedFilesFailWithACode)
{
    const std::string good = v2_file(3, {2}, {{0, {{1, 1}}}, {1, {{2, 5}, {0, 7}}}});
    std::string bad_tag = good, bad_block = good, bad_mark = good;
    bad_tag[33] = 0;
    bad_block[37] = 1;
    bad_mark[32] = '3';
    struct bad_case {
        const char* name;
        std::string bytes;
        int code;
    };
    const bad_case cases[] = {
        {"mark", bad_mark, 9},
        {"no end of header", "KAV DES file", 9},
        {"tag", bad_tag, 2},
        {"block type", bad_block, 3},
        {"marker out of range", v2_file(3, {3}, {}), 4},
        {"record state out of range", v2_file(3, {}, {{3, {{0, 1}}}}), 4},
        {"negative record state", v2_file(3, {}, {{-2, {{0, 1}}}}), 4},
        {"target out of range", v2_file(3, {}, {{0, {{3, 1}}}}), 4},
        {"records out of order", v2_file(3, {}, {{1, {{0, 1}}}, {0, {{0, 1}}}}), 4},
        {"record repeated", v2_file(3, {}, {{1, {{0, 1}}}, {1, {{0, 3}}}}), 4},
        {"event in the pad range", v2_file(3, {}, {{0, {{1, 30000}}}}), 4},
        {"negative state count", v2_file(-1, {}, {}), 4},
    };
    scratch_dir dir;
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(dir.file("F.DES"), c.bytes);
        for (int role : {REDUCE_ROLE_SUPERVISOR, REDUCE_ROLE_PLANT}) {
            reduction_data data;
            EXPECT_EQ(reduce_read_des_flat(data, role, dir.file("F.DES")), c.code);
            EXPECT_TRUE(data.supervisor_triples.empty() && data.plant_triples.empty());
        }
    }
    reduction_data data;
    EXPECT_EQ(reduce_read_des_flat(data, REDUCE_ROLE_SUPERVISOR, dir.file("MISSING.DES")), 1);
    write_text_file(dir.file("F.DES"), good);
    EXPECT_EQ(reduce_read_des_flat(data, 2, dir.file("F.DES")), 1);
    // Cut anywhere before the vocal terminator's end, the file fails.
    for (size_t len = 0; len < good.size(); ++len) {
        write_text_file(dir.file("F.DES"), good.substr(0, len));
        reduction_data cut;
        EXPECT_NE(reduce_read_des_flat(cut, REDUCE_ROLE_SUPERVISOR, dir.file("F.DES")), 0) << len;
    }
}

// State info for n states, ready for a control-data load.
reduction_data with_states(int64_t n)
{
    reduction_data data;
    data.state_info.resize(static_cast<size_t>(n));
    return data;
}

TEST(ReduceLoad, ControlData)
{
    scratch_dir dir;
    const std::string good = v2_file(3, {}, {{0, {{0, 9}, {0, 3}, {0, 9}}}, {2, {{0, 5}}}}, -1);
    write_text_file(dir.file("C.DAT"), good);
    reduction_data data = with_states(3);
    ASSERT_EQ(reduce_read_dat_flat(data, dir.file("C.DAT")), 0);
    EXPECT_EQ(data.state_info[0].disabled, (std::vector<int64_t>{3, 9}));
    EXPECT_TRUE(data.state_info[1].disabled.empty());
    EXPECT_EQ(data.state_info[2].disabled, (std::vector<int64_t>{5}));

    std::string bad_mark = good;
    bad_mark[32] = 'x';
    struct bad_case {
        const char* name;
        std::string bytes;
        int64_t states;
        int code;
    };
    const bad_case cases[] = {
        {"another state count", good, 4, 1},
        {"mark", bad_mark, 3, 9},
        {"state out of range", v2_file(3, {}, {{3, {{0, 1}}}}, -1), 3, 1},
        {"event in the pad range", v2_file(3, {}, {{1, {{0, 40001}}}}, -1), 3, 1},
        {"truncated", good.substr(0, good.size() - 12), 3, 1},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(dir.file("C.DAT"), c.bytes);
        reduction_data d = with_states(c.states);
        EXPECT_EQ(reduce_read_dat_flat(d, dir.file("C.DAT")), c.code);
        for (const reduction_state_info& s : d.state_info)
            EXPECT_TRUE(s.disabled.empty());
    }
    reduction_data d = with_states(3);
    EXPECT_EQ(reduce_read_dat_flat(d, dir.file("MISSING.DAT")), 1);
}

// The loaders decode the layout as the core reader does but keep checks of
// their own: every file the core reader refuses for its layout fails here
// too, with the code of the field that broke, while the label records that
// the core reader refuses for their contents (empty or unusable names,
// numbers below the label range) load, as labels are not read here.
TEST(ReduceLoad, FilesTheCoreReaderRefuses)
{
    const std::map<std::string, int> des_codes = {
        {"empty file", 9}, {"no end-of-header byte", 9}, {"mark ends in 3", 9}, {"cut inside the mark", 9},
        {"tag 0", 2}, {"cut inside the tag", 2}, {"block type 1", 3},
        {"label length 0", 0}, {"label holding a line break", 0},
        {"label record of numeric event 11", 0}, {"label record of event 11999", 0},
    };
    scratch_dir dir;
    file_sections whole;
    write_text_file(dir.file("F.DES"), whole.bytes());
    reduction_data loaded = with_states(2);
    ASSERT_EQ(reduce_read_des_flat(loaded, REDUCE_ROLE_SUPERVISOR, dir.file("F.DES")), 0);
    EXPECT_EQ(triples_of(loaded.supervisor_triples), (std::vector<triple>{{0, 12001, 1}, {1, 40001, 1}}));
    ASSERT_EQ(reduce_read_dat_flat(loaded, dir.file("F.DES")), 0);
    EXPECT_EQ(loaded.state_info[0].disabled, (std::vector<int64_t>{12001}));

    for (const malformed_case& c : malformed_des_files()) {
        SCOPED_TRACE(c.name);
        file_sections f;
        write_text_file(dir.file("F.DES"), c.make(f));
        const auto known = des_codes.find(c.name);
        // Any other break of the layout is a malformed file.
        const int code = known == des_codes.end() ? REDUCE_LOAD_MALFORMED : known->second;
        for (int role : {REDUCE_ROLE_SUPERVISOR, REDUCE_ROLE_PLANT}) {
            reduction_data data;
            EXPECT_EQ(reduce_read_des_flat(data, role, dir.file("F.DES")), code);
        }
        // As control data, only a wrong mark has a code of its own.
        reduction_data data = with_states(2);
        EXPECT_EQ(reduce_read_dat_flat(data, dir.file("F.DES")),
                  code == REDUCE_LOAD_OK || code == REDUCE_LOAD_BAD_MARK ? code : REDUCE_LOAD_CANNOT_OPEN);
    }
}

TEST(ReduceWrite, ReadsBackWithTheCoreReader)
{
    reduction_dir rd;
    reduction_data data;
    // State 1 has only its pad; state 2 a pad beside a real transition.
    data.reduced_triples = {{0, 3, 1}, {0, 1, 2}, {1, 40001, 1}, {2, 40002, 2}, {2, 4, 0}};
    data.supervisor_marker_list = {0, 2};
    ASSERT_EQ(reduce_write_des_flat(data, 3, rd.des_path("OUT")), 0);

    const std::string bytes = read_text_file(rd.des_path("OUT"));
    ASSERT_GE(bytes.size(), 27u);
    EXPECT_EQ(bytes.substr(0, 27), std::string("MOLA DES file. Version 1.0\x1a"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 27;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 7), "Z8^0L;2");
    EXPECT_EQ(get_i64(p + 19), 3);  // state count, one byte later than the core writer's
    // Marker section (0, 2, -1), then state 0's record: 2 transitions.
    const size_t records = 27 + 7 + 12 + 16 + 24;
    EXPECT_EQ(get_i64(p + records - 27), 0);
    EXPECT_EQ(get_u16(p + records - 27 + 8), 2);
    // State 1's record holds count 0.
    const size_t state1 = records + 10 + 32;
    EXPECT_EQ(get_i64(reinterpret_cast<const unsigned char*>(bytes.data()) + state1), 1);
    EXPECT_EQ(get_u16(reinterpret_cast<const unsigned char*>(bytes.data()) + state1 + 8), 0);
    // After the vocal terminator the next 8 bytes are not the label marker.
    const size_t vocal_end = state1 + 10 + 10 + 16 + 8 + 8;
    ASSERT_GE(bytes.size(), vocal_end + 8);
    EXPECT_EQ(get_i64(reinterpret_cast<const unsigned char*>(bytes.data()) + vocal_end - 8), -1);
    EXPECT_NE(get_i64(reinterpret_cast<const unsigned char*>(bytes.data()) + vocal_end), -1);

    des d = rd.load("OUT");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(edges_of(d, 0), (std::vector<std::pair<int, int64_t>>{{1, 2}, {3, 1}}));
    EXPECT_TRUE(d[1].transitions.empty());
    EXPECT_EQ(edges_of(d, 2), (std::vector<std::pair<int, int64_t>>{{4, 0}}));
    EXPECT_EQ(d[0].flags & STATE_MARKED, STATE_MARKED);
    EXPECT_EQ(d[1].flags & STATE_MARKED, 0);
    EXPECT_EQ(d[2].flags & STATE_MARKED, STATE_MARKED);
    for (const des_state& s : d)
        EXPECT_EQ(s.vocal_output, 0);

    // The flat loader gives state 1 its pad again, as if it had no record.
    reduction_data back;
    ASSERT_EQ(reduce_read_des_flat(back, REDUCE_ROLE_SUPERVISOR, rd.des_path("OUT")), 0);
    EXPECT_EQ(triples_of(back.supervisor_triples),
              (std::vector<triple>{{0, 3, 1}, {0, 1, 2}, {1, 40001, 1}, {2, 4, 0}}));
}

TEST(ReduceWrite, Failures)
{
    reduction_dir rd;
    reduction_data data;
    data.reduced_triples = {{0, 3, 1}, {1, 40001, 1}};
    EXPECT_EQ(reduce_write_des_flat(data, 2, rd.dir.file("NO/SUCH/DIR.DES")), 1);
    write_text_file(rd.des_path("OLD"), "old");
    // Not ordered by source, a target out of range, a marker out of range:
    // refused, and the old file stays.
    const flat_triple_list bad_lists[] = {
        {{1, 40001, 1}, {0, 3, 1}},
        {{0, 3, 2}, {1, 40001, 1}},
    };
    for (const flat_triple_list& list : bad_lists) {
        data.reduced_triples = list;
        EXPECT_EQ(reduce_write_des_flat(data, 2, rd.des_path("OLD")), 1);
    }
    data.reduced_triples = {{0, 3, 1}, {1, 40001, 1}};
    data.supervisor_marker_list = {2};
    EXPECT_EQ(reduce_write_des_flat(data, 2, rd.des_path("OLD")), 1);
    EXPECT_EQ(read_text_file(rd.des_path("OLD")), "old");
}

}  // namespace
