// SHOW DES driven by key strings, read back from the in-memory screen. Esc
// leaves without redrawing, so the screen after keys ending in Esc is the page
// that was showing.
#include <gtest/gtest.h>

#include <string>

#include "choice_support.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/show_des.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

const char* const PROMPT =
    " D(own)  U(p)  H(ead)  V(ocal table)  T(ransition table)  Esc (Exit Show)";

struct show_des_fixture : ::testing::Test {
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        event_label_table.clear();
        out_of_memory_flag = 0;
    }
    void TearDown() override
    {
        console_clear_test_keys();
        event_label_table.clear();
    }
    void save(const std::string& name, const des& d, int64_t init = 0)
    {
        ASSERT_EQ(write_des_file(name, d, init), 0);
    }
    // SHOW the DES `name` with `keys` after the name; they must end SHOW.
    std::string show(const std::string& name, const std::string& keys)
    {
        console_set_test_keys(name + "\r" + keys);
        run_as_choice(show_des_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u) << keys;
        return screen_dump();
    }
    std::string row(int r) { return screen_row_trimmed(r); }
};

void add(des& d, int64_t from, uint16_t event, int64_t to)
{
    d[static_cast<size_t>(from)].transitions.push_back({to, event});
}

TEST_F(show_des_fixture, ASmallDesOnOnePage)
{
    event_label_table.push_back({"GO", 12001});
    des d = alloc_state_array(3);
    d[0].flags = STATE_MARKED;
    d[2].flags = STATE_MARKED;
    d[1].vocal_output = vocal_word(12);
    add(d, 0, 1, 1);
    add(d, 0, EMPTY_EVENT, 2);
    add(d, 1, 12001, 2);
    add(d, 2, 2, 0);
    save("SMALL", d);

    show("SMALL", "\x1b");
    EXPECT_EQ(row(0), "SMALL    # states: 3    state set: 0 ... 2    initial state: 0");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "marker states:");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "      0        2");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "vocal states:");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "[    1,  12]");
    EXPECT_EQ(row(9), "");
    EXPECT_EQ(row(10), "# transitions: 4");
    EXPECT_EQ(row(12), "transitions:");
    EXPECT_EQ(row(15), "[    0,    1,    1]  [    0,  e,    2]  [    1,        GO,    2]");
    EXPECT_EQ(row(16), "[    2,    2,    0]");
    EXPECT_EQ(row(23), PROMPT);

    // Enter after the last transition page leaves SHOW.
    show("SMALL", "\r");
    // V jumps to the vocal section; after the transitions Enter still leaves.
    show("SMALL", "V\x1b");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "vocal states:");
    EXPECT_EQ(row(5), "[    1,  12]");
    show("SMALL", "t\r");
    EXPECT_EQ(row(2), "# transitions: 4");
    show("SMALL", "TH\x1b");
    EXPECT_EQ(row(2), "marker states:");
}

TEST_F(show_des_fixture, EveryStateMarkedAndTheEmptyDes)
{
    des all = alloc_state_array(4);
    for (auto& s : all)
        s.flags = STATE_MARKED;
    save("ALL", all);
    show("ALL", "\x1b");
    EXPECT_EQ(row(2), "marker states: all");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), "vocal states: none");
    EXPECT_EQ(row(7), "transition table : empty");

    // No state at all: the none-lines and the empty table; Enter at its
    // prompt starts the sections again, so only Esc leaves.
    save("NOTHING", des{});
    show("NOTHING", "\r\r\x1b");
    EXPECT_EQ(row(0), "NOTHING    # states: 0    state set: empty     initial state: none");
    EXPECT_EQ(row(2), "marker states: none");
    EXPECT_EQ(row(5), "vocal states: none");
    EXPECT_EQ(row(7), "transition table : empty");
    EXPECT_EQ(row(23), PROMPT);
}

TEST_F(show_des_fixture, MarkerPagesForwardAndBack)
{
    // 300 marked states: 144 a page (18 rows of 8), then 144, then 12.
    des d = alloc_state_array(300);
    for (auto& s : d)
        s.flags = STATE_MARKED;
    d[299].flags = 0;
    save("MANY", d);
    const std::string first = show("MANY", "\x1b");
    EXPECT_EQ(row(4).substr(0, 9), "      0  ");
    EXPECT_EQ(row(21).substr(63), "    143");
    EXPECT_EQ(row(23), PROMPT);

    show("MANY", "d\x1b");
    EXPECT_EQ(row(2), "marker states:");
    EXPECT_EQ(row(4).substr(0, 9), "    144  ");
    show("MANY", "dd\x1b");
    EXPECT_EQ(row(4).substr(0, 9), "    288  ");
    EXPECT_EQ(row(5).substr(0, 9), "    296  ");
    EXPECT_EQ(row(6), "");

    EXPECT_EQ(show("MANY", "du\x1b"), first);
    EXPECT_EQ(show("MANY", "u\x1b"), first);         // u on the first page does nothing
    EXPECT_EQ(show("MANY", "DUx\x1b"), first);       // nor do D, U and other keys
    const std::string second = show("MANY", "d\x1b");
    EXPECT_EQ(show("MANY", "ddu\x1b"), second);      // back from the end page

    // Enter at the end of the marker pages: the vocal section on a fresh
    // page, then the empty transition table, which starts over at Enter.
    show("MANY", "\r\r\r\x1b");
    EXPECT_EQ(row(0).substr(0, 4), "MANY");
    EXPECT_EQ(row(3), "vocal states: none");
    EXPECT_EQ(row(5), "transition table : empty");
}

TEST_F(show_des_fixture, VocalPagesForwardAndBack)
{
    // 200 vocal states under the none-line of the markers: 75 cells on the
    // first page (rows 7 to 21), 90 on the second (rows 4 to 21), 35 on the last.
    des d = alloc_state_array(200);
    for (auto& s : d)
        s.vocal_output = vocal_word(5);
    save("VOC", d);
    show("VOC", "\x1b");
    EXPECT_EQ(screen_row_text(5).substr(0, 20), "vocal states:       ") << "six blanks, then the row";
    EXPECT_EQ(row(7).substr(0, 12), "[    0,   5]");
    EXPECT_EQ(row(21).substr(60), "[   74,   5]");

    // A later page starts under the page top, whose heading has seven blanks.
    const std::string second = show("VOC", "d\x1b");
    EXPECT_EQ(screen_row_text(2).substr(0, 21), "vocal states:        ");
    EXPECT_EQ(row(4).substr(0, 12), "[   75,   5]");
    EXPECT_EQ(row(21).substr(60), "[  164,   5]");
    show("VOC", "dd\x1b");
    EXPECT_EQ(row(4).substr(0, 12), "[  165,   5]");
    EXPECT_EQ(row(10).substr(60), "[  199,   5]");
    EXPECT_EQ(row(11), "");

    // Back from the end prompt shows the second page again with the same
    // cells; back from the second page restarts the section at state 0.
    EXPECT_EQ(show("VOC", "ddu\x1b"), second);
    show("VOC", "du\x1b");
    EXPECT_EQ(row(2), "vocal states:");
    EXPECT_EQ(row(4).substr(0, 12), "[    0,   5]");

    // Enter at the end prompt: the transition section on a fresh page.
    show("VOC", "dd\r\x1b");
    EXPECT_EQ(row(0).substr(0, 3), "VOC");
    EXPECT_EQ(row(2), "transition table : empty");
}

TEST_F(show_des_fixture, TransitionPagesAndWideCells)
{
    // 100 states in a chain: 27 cells on the first page (rows 13 to 21,
    // under the none-lines of markers and vocal states), 48 on each further
    // page.
    des d = alloc_state_array(100);
    for (int64_t i = 0; i + 1 < 100; ++i)
        add(d, i, 2, i + 1);
    save("CHAIN", d);
    show("CHAIN", "\x1b");
    EXPECT_EQ(row(13).substr(0, 21), "[    0,    2,    1]  ");
    EXPECT_EQ(row(21).substr(42), "[   26,    2,   27]");
    show("CHAIN", "d\x1b");
    EXPECT_EQ(row(2), "# transitions: 99");
    EXPECT_EQ(row(4), "transitions:");
    EXPECT_EQ(row(6).substr(0, 21), "[   27,    2,   28]  ");
    show("CHAIN", "dd\x1b");
    EXPECT_EQ(row(6).substr(0, 21), "[   75,    2,   76]  ");
    const std::string third = screen_dump();
    EXPECT_EQ(show("CHAIN", "ddu\x1b"), show("CHAIN", "d\x1b"));
    EXPECT_EQ(show("CHAIN", "ddUD\x1b"), third);
    show("CHAIN", "dd\r");  // Enter on the last page leaves

    // One state past 100000: seven-digit cells, two a line; the vocal cells
    // take six digits.
    des wide = alloc_state_array(100001);
    wide[100000].vocal_output = vocal_word(20);
    add(wide, 100000, 3, 0);
    add(wide, 100000, EMPTY_EVENT, 5);
    add(wide, 100000, 12003, 7);
    event_label_table.push_back({"A", 12001});
    event_label_table.push_back({"STOP", 12003});
    save("WIDE", wide);
    show("WIDE", "\x1b");
    EXPECT_EQ(row(7), "[100000,  20]");
    EXPECT_EQ(row(14), "[ 100000,   3,      0]  [ 100000,  e,      5]");
    EXPECT_EQ(row(15), "[ 100000,      STOP,      7]");
}

TEST_F(show_des_fixture, PageBackToTheFirstTransitionPageStartsUnderThePageTop)
{
    des d = alloc_state_array(100);
    for (int64_t i = 0; i + 1 < 100; ++i)
        add(d, i, 2, i + 1);
    save("CHAIN", d);
    // The section's first page stood under the marker and vocal blocks; shown
    // again it starts under the page top with the same first cell, and a page
    // forward from there goes on after the last cell it shows.
    show("CHAIN", "du\x1b");
    EXPECT_EQ(row(2), "# transitions: 99");
    EXPECT_EQ(row(6).substr(0, 21), "[    0,    2,    1]  ");
    EXPECT_EQ(row(21).substr(42), "[   47,    2,   48]");
    show("CHAIN", "dud\x1b");
    EXPECT_EQ(row(6).substr(0, 21), "[   48,    2,   49]  ");
}

TEST_F(show_des_fixture, NamesControlDataAndUnreadableFiles)
{
    des table = alloc_state_array(2);
    add(table, 1, 3, 0);
    // Control data stored under the DES extension are refused.
    save("CTRL", table, 0);
    {
        std::string raw = read_text_file(dir.file("CTRL.DES"));
        // init field (offset 53) to -1
        for (int i = 0; i < 8; ++i)
            raw[53 + i] = '\xff';
        write_text_file(dir.file("CTRL.DES"), raw);
    }
    show("CTRL", "\r");
    EXPECT_EQ(row(1), "This is a DAT file.");
    EXPECT_EQ(row(2), "Use show DAT command.");
    EXPECT_EQ(row(23), "Press <Enter> to return to KAV Procedures");

    write_text_file(dir.file("BAD.DES"), "not a des file");
    show("BAD", "\r");
    EXPECT_EQ(row(23), "Press <Enter> to return to KAV Procedures");

    // A missing name is asked again; Esc leaves.
    show("NOPE", "\x1b");
    EXPECT_EQ(row(2), "SHOW(DES)");
    EXPECT_EQ(row(6), "Filename NOPE not in directory!");
    EXPECT_EQ(row(8), "Enter name of DES ...");
}

}  // namespace
