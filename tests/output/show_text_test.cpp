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
    show_txt_procedure();
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(show_name, "NOTES");
    EXPECT_EQ(screen_row_trimmed(0).substr(0, 10), "NOTES     ");
    EXPECT_EQ(screen_row_trimmed(2), "hello");

    console_set_test_keys("nope\r\x1b");
    show_txt_procedure();
    EXPECT_EQ(screen_row_trimmed(0), "SHOW");
    EXPECT_EQ(screen_row_trimmed(2), "SHOW(TXT)");
    EXPECT_EQ(screen_row_trimmed(4), "Enter name of TXT ...  NOPE");
    EXPECT_EQ(screen_row_trimmed(6), "Filename NOPE not in directory!");
    EXPECT_EQ(screen_row_trimmed(8), "Enter name of TXT ...");
}

}  // namespace
