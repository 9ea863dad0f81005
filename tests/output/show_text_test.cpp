// The text pager (SHOW TXT and the MAKEIT.TXT log) and SHOW DAT, driven by
// key strings and read back from the in-memory screen. Esc leaves a viewer
// without redrawing, so the screen after a key string ending in Esc is the
// page that was showing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "choice_support.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/show_des.h"
#include "output/show_text.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

const char* const TEXT_PROMPT = " D=PgDn  U=PgUp  Esc (Exit Show)";

struct viewer_fixture : ::testing::Test {
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        cancel_flag = 0;
        clear_screen();
    }
    void TearDown() override { console_clear_test_keys(); }
};

struct text_pager_fixture : viewer_fixture {
    // Page <name>.TXT with `keys`, which must end the pager.
    std::string page(const std::string& name, const std::string& keys)
    {
        show_name = name;
        console_set_test_keys(keys);
        show_text_file(dir.file(name + ".TXT"));
        EXPECT_EQ(console_test_keys_left(), 0u) << keys;
        return screen_dump();
    }
    std::string date_of(const std::string& name)
    {
        struct stat st;
        ::stat(dir.file(name + ".TXT").c_str(), &st);
        std::tm local{};
        time_t t = st.st_atime;
        ::localtime_r(&t, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y.%m.%d", &local);
        return text;
    }
    std::string header(const std::string& name, long long size, int percent)
    {
        char text[200];
        std::snprintf(text, sizeof text, "%s     %lld (%3d%%)%-35s DATE: %s", name.c_str(), size,
                      percent, " ", date_of(name).c_str());
        return text;
    }
};

// "line 1\n" ... "line n\n"
std::string numbered_lines(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST_F(text_pager_fixture, PagesForwardAndBackToTheSameCells)
{
    const std::string text = numbered_lines(1, 50);
    write_text_file(dir.file("DOC.TXT"), text);

    const std::string first = page("DOC", "\x1b");
    EXPECT_EQ(screen_row_trimmed(0), header("DOC", static_cast<long long>(text.size()), 0));
    EXPECT_EQ(screen_row_trimmed(1), "");
    EXPECT_EQ(screen_row_trimmed(2), "line 1");
    EXPECT_EQ(screen_row_trimmed(21), "line 20");
    EXPECT_EQ(screen_row_trimmed(22), "");
    EXPECT_EQ(screen_row_trimmed(23), TEXT_PROMPT);

    // d, then Enter: the pages that start at lines 21 and 41, each percentage
    // from the offset where its page starts.
    page("DOC", "d\x1b");
    const long long at21 = static_cast<long long>(numbered_lines(1, 20).size());
    EXPECT_EQ(screen_row_trimmed(0), header("DOC", static_cast<long long>(text.size()),
                                            static_cast<int>(at21 * 100 / text.size())));
    EXPECT_EQ(screen_row_trimmed(2), "line 21");
    page("DOC", "d\r\x1b");
    EXPECT_EQ(screen_row_trimmed(2), "line 41");
    EXPECT_EQ(screen_row_trimmed(11), "line 50");

    EXPECT_EQ(page("DOC", "du\x1b"), first);
    EXPECT_EQ(page("DOC", "uu\x1b"), first);              // nothing to go back to
    EXPECT_EQ(page("DOC", "DUDx\x1b"), first);            // upper case D and U are ignored
    EXPECT_EQ(page("DOC", "dDu\x1b"), first);
    EXPECT_EQ(page("DOC", "ddduu\x1b"), first);           // d at the end is ignored
    page("DOC", "dd\r");                                  // Enter at the end leaves
    EXPECT_EQ(screen_row_trimmed(2), "");
    EXPECT_EQ(screen_row_trimmed(0).substr(0, 3), "DOC");
}

TEST_F(text_pager_fixture, AnExactlyFullPageEndsTheText)
{
    write_text_file(dir.file("FULL.TXT"), numbered_lines(1, 20));
    // The 20 lines fill the page and the end prompt stands under them: d is
    // ignored and Enter leaves.
    page("FULL", "d\x1b");
    EXPECT_EQ(screen_row_trimmed(21), "line 20");
    page("FULL", "d\r");

    // One line more makes a second page holding it alone.
    write_text_file(dir.file("MORE.TXT"), numbered_lines(1, 21));
    page("MORE", "d\x1b");
    EXPECT_EQ(screen_row_trimmed(2), "line 21");
    EXPECT_EQ(screen_row_trimmed(3), "");
    page("MORE", "dd\r");
}

TEST_F(text_pager_fixture, EmptyFileCarriageReturnsAndCtrlZ)
{
    write_text_file(dir.file("EMPTY.TXT"), "");
    page("EMPTY", "du\r");
    page("EMPTY", "\x1b");
    EXPECT_EQ(screen_row_trimmed(0), header("EMPTY", 0, 0));
    EXPECT_EQ(screen_row_trimmed(2), "");
    EXPECT_EQ(screen_row_trimmed(23), TEXT_PROMPT);

    // A DOS text: carriage returns vanish, Ctrl-Z ends the text; the size
    // is that of the whole file.
    const std::string dos = "first\r\nsecond\r\n\x1ahidden\r\n";
    write_text_file(dir.file("DOS.TXT"), dos);
    page("DOS", "\x1b");
    EXPECT_EQ(screen_row_trimmed(0), header("DOS", static_cast<long long>(dos.size()), 0));
    EXPECT_EQ(screen_row_trimmed(2), "first");
    EXPECT_EQ(screen_row_trimmed(3), "second");
    EXPECT_EQ(screen_row_trimmed(4), "");

    // A file that cannot be opened returns at once, reading no key.
    show_name = "NONE";
    console_set_test_keys("");
    show_text_file(dir.file("NONE.TXT"));
    // Nor does a folder that carries a text file's name.
    ::mkdir(dir.file("FOLDER.TXT").c_str(), 0755);
    show_name = "FOLDER";
    show_text_file(dir.file("FOLDER.TXT"));
}

TEST_F(text_pager_fixture, MakeitOpensAtItsLastPageAndWalksBack)
{
    const std::string log = numbered_lines(1, 45);
    write_text_file(dir.file("MAKEIT.TXT"), log);
    const long long at41 = static_cast<long long>(numbered_lines(1, 40).size());
    page("MAKEIT", "\x1b");
    EXPECT_EQ(screen_row_trimmed(0), header("MAKEIT", static_cast<long long>(log.size()),
                                            static_cast<int>(at41 * 100 / log.size())));
    EXPECT_EQ(screen_row_trimmed(2), "line 41");
    EXPECT_EQ(screen_row_trimmed(6), "line 45");
    EXPECT_EQ(screen_row_trimmed(7), "");
    page("MAKEIT", "u\x1b");
    EXPECT_EQ(screen_row_trimmed(2), "line 21");
    page("MAKEIT", "uu\x1b");
    EXPECT_EQ(screen_row_trimmed(0), header("MAKEIT", static_cast<long long>(log.size()), 0));
    EXPECT_EQ(screen_row_trimmed(2), "line 1");
    page("MAKEIT", "uuu\x1b");  // nothing before the first page
    EXPECT_EQ(screen_row_trimmed(2), "line 1");
    page("MAKEIT", "uudd\r");   // and forward again to the end, where Enter leaves
    // The name is matched in any case; a log of exactly two pages opens at
    // the second, not on an empty third.
    write_text_file(dir.file("makeit.TXT"), numbered_lines(1, 40));
    page("makeit", "\x1b");
    EXPECT_EQ(screen_row_trimmed(2), "line 21");
    EXPECT_EQ(screen_row_trimmed(21), "line 40");
    // Any other name opens at the top.
    write_text_file(dir.file("OTHER.TXT"), log);
    page("OTHER", "\x1b");
    EXPECT_EQ(screen_row_trimmed(2), "line 1");
}

TEST_F(text_pager_fixture, MakeitLinesOfEightyCharactersAndMoreTakeTwoRows)
{
    // Lines of 100 characters take two rows on the screen and two lines of
    // the pre-scan (the 80th character begins the next line): ten to a page.
    std::string log;
    for (int i = 1; i <= 25; ++i) {
        std::string line = "L" + std::to_string(i) + " ";
        log += line + std::string(100 - line.size(), '.') + "\n";
    }
    write_text_file(dir.file("MAKEIT.TXT"), log);
    page("MAKEIT", "\x1b");
    EXPECT_EQ(screen_row_trimmed(2).substr(0, 4), "L21 ");
    page("MAKEIT", "u\x1b");
    EXPECT_EQ(screen_row_trimmed(2).substr(0, 4), "L11 ");
    EXPECT_EQ(screen_row_trimmed(20).substr(0, 4), "L20 ");
    EXPECT_EQ(page("MAKEIT", "uu\x1b"), page("MAKEIT", "uudu\x1b"));
}

TEST_F(text_pager_fixture, PercentageOfALogOfTensOfMegabytes)
{
    // 30 MB: page offsets times 100 pass 2^31, which must not overflow.
    std::string line(69, 'x');
    line += "\n";
    std::string log;
    const int lines = 30 * 1000 * 1000 / 70 / 20 * 20 + 5;
    log.reserve(static_cast<size_t>(lines) * 70);
    for (int i = 0; i < lines; ++i)
        log += line;
    write_text_file(dir.file("MAKEIT.TXT"), log);
    page("MAKEIT", "\x1b");
    const long long last_page = static_cast<long long>(lines - 5) * 70;
    EXPECT_EQ(screen_row_trimmed(0),
              header("MAKEIT", static_cast<long long>(log.size()),
                     static_cast<int>(last_page * 100 / static_cast<long long>(log.size()))));
    EXPECT_NE(screen_row_trimmed(0).find("( 99%)"), std::string::npos);
    EXPECT_EQ(screen_row_trimmed(7), "");
    EXPECT_EQ(screen_row_trimmed(6), line.substr(0, 69));
}

TEST_F(text_pager_fixture, ShowTxtAsksUntilTheFileExists)
{
    write_text_file(dir.file("NOTES.TXT"), "hello\n");
    console_set_test_keys("nope\rnotes\r\x1b");
    run_as_choice(show_txt_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(show_name, "NOTES");
    EXPECT_EQ(screen_row_trimmed(0).substr(0, 10), "NOTES     ");
    EXPECT_EQ(screen_row_trimmed(2), "hello");

    console_set_test_keys("nope\r\x1b");
    run_as_choice(show_txt_procedure);
    EXPECT_EQ(screen_row_trimmed(0), "SHOW");
    EXPECT_EQ(screen_row_trimmed(2), "SHOW(TXT)");
    EXPECT_EQ(screen_row_trimmed(4), "Enter name of TXT ...  NOPE");
    EXPECT_EQ(screen_row_trimmed(6), "Filename NOPE not in directory!");
    EXPECT_EQ(screen_row_trimmed(8), "Enter name of TXT ...");
}

// SHOW DAT

const char* const DAT_MID_PROMPT = "Press <Enter> to page table or <ESC> to cancel";
const char* const DAT_END_PROMPT = "Press <Enter> to return to KAV Procedures";

struct show_dat_fixture : viewer_fixture {
    void SetUp() override
    {
        viewer_fixture::SetUp();
        event_label_table.clear();
    }
    void TearDown() override
    {
        viewer_fixture::TearDown();
        event_label_table.clear();
    }
    // Control data: entry -> disabled events.
    void save(const std::string& name, const std::vector<std::pair<int64_t, std::vector<uint16_t>>>& entries,
              int64_t count)
    {
        des t = alloc_state_array(count);
        for (const auto& [state, events] : entries)
            for (uint16_t e : events)
                t[static_cast<size_t>(state)].transitions.push_back({0, e});
        ASSERT_EQ(write_des_file(name, t, -1), 0);
    }
    std::string show(const std::string& name, const std::string& keys)
    {
        console_set_test_keys(name + "\r" + keys);
        run_as_choice(show_dat_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u) << keys;
        return screen_dump();
    }
    std::string row(int r) { return screen_row_trimmed(r); }
};

std::vector<uint16_t> odd_events(int count, int first = 1)
{
    std::vector<uint16_t> events;
    for (int i = 0; i < count; ++i)
        events.push_back(static_cast<uint16_t>(first + 2 * i));
    return events;
}

TEST_F(show_dat_fixture, HeadingPairingAndWrapping)
{
    event_label_table.push_back({"OPEN", 12001});
    std::vector<uint16_t> twenty = odd_events(19);
    twenty.push_back(12001);
    save("SUP", {{1, {1, 3}}, {4, {5, 7, 9}}, {6, {2, 4, 6, 8}}, {7, {EMPTY_EVENT}}, {9, twenty}}, 10);

    show("SUP", "\x1b");
    EXPECT_EQ(row(0), "SUP");
    EXPECT_EQ(row(3), "Control data are displayed as a list of supervisor states");
    EXPECT_EQ(row(4), "where disabling occurs, together with the events that must");
    EXPECT_EQ(row(5), "be disabled there.");
    EXPECT_EQ(row(7), "SUP is NOT CONTROLLABLE");
    EXPECT_EQ(row(9), "control data:");
    EXPECT_EQ(row(10), "");
    // Entries of 2 and 3 events share a line (four blank fields after the
    // first); 4 events begin a new line and 1 event joins them; 20 events show
    // 13, then nine blanks and the other 7, the label by its name.
    const std::string field(5, ' ');
    EXPECT_EQ(row(11), "       1:   1    3 " + field + field + field + field + "   4:   5    7    9");
    EXPECT_EQ(row(12), "       6:   2    4    6    8 " + field + field + "   7:e");
    EXPECT_EQ(row(13), "       9:   1    3    5    7    9   11   13   15   17   19   21   23   25");
    EXPECT_EQ(row(14), "           27   29   31   33   35   37 OPEN");
    EXPECT_EQ(row(15), "");
    EXPECT_EQ(row(23), DAT_END_PROMPT);

    save("GOOD", {{0, {1, 3}}}, 1);
    show("GOOD", "d\r");  // d at the end is ignored, Enter leaves
    show("GOOD", "\x1b");
    EXPECT_EQ(row(7), "GOOD is CONTROLLABLE");
}

TEST_F(show_dat_fixture, EmptyControlData)
{
    save("NONE", {}, 3);
    show("NONE", "x\r");
    EXPECT_EQ(row(7), "NONE is CONTROLLABLE");
    EXPECT_EQ(row(10), "empty.");
    EXPECT_EQ(row(23), "Press <Enter> to return to KAV Procedure");
}

TEST_F(show_dat_fixture, PagesForwardAndBack)
{
    // Entries of 7 events take a line each: rows 11 to 21, 11 to a page.
    std::vector<std::pair<int64_t, std::vector<uint16_t>>> entries;
    for (int64_t s = 0; s < 30; ++s)
        entries.push_back({s, odd_events(7)});
    save("BIG", entries, 30);

    const std::string first = show("BIG", "\x1b");
    EXPECT_EQ(row(11).substr(0, 9), "       0:");
    EXPECT_EQ(row(21).substr(0, 9), "      10:");
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(row(23), DAT_MID_PROMPT);

    show("BIG", "d\x1b");
    EXPECT_EQ(row(0), "BIG");
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11).substr(0, 9), "      11:");
    const std::string second = show("BIG", "\r\x1b");
    const std::string third = show("BIG", "dd\x1b");
    EXPECT_EQ(show("BIG", "\r\r\x1b"), third);
    EXPECT_EQ(row(11).substr(0, 9), "      22:");
    EXPECT_EQ(row(18).substr(0, 9), "      29:");
    EXPECT_EQ(row(23), DAT_END_PROMPT);

    EXPECT_EQ(show("BIG", "du\x1b"), first);
    EXPECT_EQ(show("BIG", "uUD\x1b"), first);
    EXPECT_EQ(show("BIG", "ddu\x1b"), second);
    EXPECT_EQ(show("BIG", "dduu\x1b"), first);
    show("BIG", "ddd\r");  // d at the end does nothing; Enter returns

    // Esc at the mid-list prompt returns at once.
    show("BIG", "\x1b");
    EXPECT_EQ(row(23), DAT_MID_PROMPT);
}

TEST_F(show_dat_fixture, AnEntryBrokenAcrossPagesKeepsItsColumns)
{
    // Ten one-line entries (rows 11 to 20), then 40 events from row 21:
    // 13 there, 12 on row 22, and the rest on the next page.
    std::vector<std::pair<int64_t, std::vector<uint16_t>>> entries;
    for (int64_t s = 0; s < 10; ++s)
        entries.push_back({s, odd_events(7)});
    entries.push_back({10, odd_events(40)});
    save("LONG", entries, 11);
    const std::string first = show("LONG", "\x1b");
    EXPECT_EQ(row(21).substr(0, 14), "      10:   1 ");
    EXPECT_EQ(row(22), "           27   29   31   33   35   37   39   41   43   45   47   49");
    EXPECT_EQ(row(23), DAT_MID_PROMPT);
    show("LONG", "d\x1b");
    EXPECT_EQ(row(11), "           51   53   55   57   59   61   63   65   67   69   71   73");
    EXPECT_EQ(row(12), "           75   77   79");
    EXPECT_EQ(row(23), DAT_END_PROMPT);
    EXPECT_EQ(show("LONG", "du\x1b"), first);
    const std::string second = show("LONG", "d\x1b");
    EXPECT_EQ(show("LONG", "dud\x1b"), second);
}

}  // namespace
