// The DES and control-data text reports against golden texts worked out from
// their layouts, and the variants that switch a block's form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "des/des.h"
#include "output/des_report.h"
#include "test_support.h"

namespace {

std::string golden(const std::string& name)
{
    return read_text_file(std::string(KAV_TEST_DATA) + "/output/" + name);
}

std::string capture(const std::function<void(FILE*)>& write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    write(f);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

void add(des& d, int64_t from, uint16_t event, int64_t to)
{
    d[static_cast<size_t>(from)].transitions.push_back({to, event});
}

des small_des()
{
    des d = alloc_state_array(3);
    d[0].flags = STATE_MARKED;
    d[2].flags = STATE_MARKED;
    d[1].vocal_output = vocal_word(12);
    d[2].vocal_output = vocal_word(-5);  // negative outputs are not vocal states
    add(d, 0, 1, 1);
    add(d, 0, EMPTY_EVENT, 2);
    add(d, 1, 12001, 2);  // a label prints as its number
    add(d, 2, 2, 0);
    add(d, 2, 11, 1);
    return d;
}

TEST(DesTextReport, GoldenReports)
{
    des d = small_des();
    EXPECT_EQ(capture([&](FILE* f) { des_text_report(f, "SMALL", d, 0, true); }),
              golden("small_des_report.txt"));

    des nine = alloc_state_array(9);
    for (auto& s : nine)
        s.flags = STATE_MARKED;
    // Without the short form, nine marked states: a line of eight cells and
    // a line of one.
    EXPECT_EQ(capture([&](FILE* f) { des_text_report(f, "NINE", nine, 0, false); }),
              golden("nine_marked_des_report.txt"));
}

TEST(DesTextReport, BlockForms)
{
    des nine = alloc_state_array(9);
    for (auto& s : nine)
        s.flags = STATE_MARKED;
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_marker_states(f, nine, true); }),
              "marker states: all\n\n");
    // Eight marked states end their full line and then the block.
    nine[8].flags = 0;
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_marker_states(f, nine, true); }),
              "marker states:       \n\n      0       1       2       3       4       5       6"
              "       7 \n\n");

    des empty;
    EXPECT_EQ(capture([&](FILE* f) { des_text_report(f, "EMPTY", empty, 0, true); }),
              "EMPTY    # states: 0    state set: empty     initial state: none\n"
              "\n"
              "marker states: none\n"
              "\n"
              "\n"
              "vocal states: none\n"
              "\n"
              "transition table : empty\n");

    // One state past 100000: the vocal cells widen to six digits, the
    // transition cells keep their widths and simply grow.
    des big = alloc_state_array(100001);
    big[100000].vocal_output = vocal_word(20);
    big[3].vocal_output = vocal_word(99);
    add(big, 100000, 3, 0);
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_vocal_states(f, big); }),
              "\nvocal states:       \n[     3,  99]  [100000,  20]  \n");
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_transitions(f, big); }),
              "\n# transitions: 1\n\ntransitions: \n\n[100000,  3,    0]  \n");
    des huge = alloc_state_array(1000001);
    huge[7].vocal_output = vocal_word(10);
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_vocal_states(f, huge); }),
              "\nvocal states:       \n[      7,  10] \n");
    // Five vocal states fill a line, which the block's end then closes.
    des five = alloc_state_array(5);
    for (auto& s : five)
        s.vocal_output = vocal_word(10);
    EXPECT_EQ(capture([&](FILE* f) { write_des_report_vocal_states(f, five); }),
              "\nvocal states:       \n[    0,  10]   [    1,  10]   [    2,  10]   "
              "[    3,  10]   [    4,  10]   \n\n");
}

des control_table(const std::vector<std::pair<int64_t, std::vector<uint16_t>>>& entries, int64_t n)
{
    des t = alloc_state_array(n);
    for (const auto& [state, events] : entries)
        for (uint16_t e : events)
            add(t, state, e, 0);
    return t;
}

TEST(DatTextReport, GoldenReports)
{
    // Entries of 3 and 4 events share a line; 2 and 1 the next; 30 events wrap
    // as 13, 12 and 5; the last entry begins its own line after a long one.
    std::vector<uint16_t> thirty;
    for (uint16_t e = 1; e <= 59; e += 2)
        thirty.push_back(e);
    des t = control_table({{2, {1, 3, 5}},
                           {5, {7, 9, 11, 13}},
                           {6, {2, 4}},
                           {7, {EMPTY_EVENT}},
                           {8, thirty},
                           {12, {1, 3}}},
                          14);
    EXPECT_EQ(capture([&](FILE* f) { dat_text_report(f, "CTRL", t); }),
              golden("wrapped_dat_report.txt"));

    des none = alloc_state_array(4);
    EXPECT_EQ(capture([&](FILE* f) { dat_text_report(f, "CTRL", none); }),
              golden("empty_dat_report.txt"));
    des nothing;
    EXPECT_EQ(capture([&](FILE* f) { dat_text_report(f, "CTRL", nothing); }),
              golden("empty_dat_report.txt"));
}

TEST(DatTextReport, PairingAndWrappingLimits)
{
    auto body = [](const des& t) {
        return capture([&](FILE* f) { write_dat_report_control_data(f, t); });
    };
    const std::string b = "     ";
    // Six and six share a line (the first filling seven fields); seven does not pair.
    EXPECT_EQ(body(control_table({{0, {1, 3, 5, 7, 9, 11}}, {1, {1, 3, 5, 7, 9, 11}}}, 2)),
              "\n\n       0:   1    3    5    7    9   11 " + b + "   1:   1    3    5    7    9   11 \n");
    EXPECT_EQ(body(control_table({{0, {1, 3, 5, 7, 9, 11, 13}}, {1, {1}}}, 2)),
              "\n\n       0:   1    3    5    7    9   11   13 \n       1:   1 \n");
    // Thirteen events fit the first line exactly; the fourteenth wraps.
    std::vector<uint16_t> thirteen, fourteen;
    for (uint16_t e = 1; e <= 27; e += 2)
        (e <= 25 ? thirteen : fourteen).push_back(e);
    fourteen.insert(fourteen.begin(), thirteen.begin(), thirteen.end());
    EXPECT_EQ(body(control_table({{0, thirteen}}, 1)),
              "\n\n       0:   1    3    5    7    9   11   13   15   17   19   21   23   25 \n");
    EXPECT_EQ(body(control_table({{0, fourteen}}, 1)),
              "\n\n       0:   1    3    5    7    9   11   13   15   17   19   21   23   25 "
              "\n           27 \n");
}

}  // namespace
