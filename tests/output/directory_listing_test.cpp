// The user-directory listing: sorting, the cell-width rule, paging back and
// forth, the empty and unreadable directory, and the keys that leave it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output/directory_listing.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

const char* const PROMPT = " D=PgDn  U=PgUp  Esc (Exit Directory)";

struct listing_fixture : ::testing::Test {
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        cancel_flag = 0;
    }
    void TearDown() override { console_clear_test_keys(); }
    void file(const std::string& name) { write_text_file(dir.file(name), "x"); }
    void folder(const std::string& name) { ::mkdir(dir.file(name).c_str(), 0755); }
    // Run the listing with `keys`; they must end it.
    void run(const std::string& keys)
    {
        console_set_test_keys(keys);
        procedure_filing filing;
        list_user_directory(filing);
        EXPECT_EQ(console_test_keys_left(), 0u);
    }
};

std::string numbered(const char* stem, int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", stem, i);
    return text;
}

// The 20-character cell of entry `name` in the four-a-row layout.
std::string cell(const std::string& name, bool is_folder = false)
{
    std::string c = is_folder ? "[" + name + std::string(16 - name.size(), ' ') + "]  "
                              : name + std::string(18 - name.size(), ' ') + "  ";
    return c;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST_F(listing_fixture, EntriesSortByUnsignedBytesWithFoldersMarked)
{
    for (const char* n : {"b", "A.DES", "B", "A", "\xC3\x89T", "A.D"})
        file(n);
    folder("SUB");
    std::vector<directory_entry> entries;
    ASSERT_TRUE(collect_directory_entries(dir.path, entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name + (e.folder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "A.D", "A.DES", "B", "SUB/", "b", "\xC3\x89T"}));
    EXPECT_FALSE(collect_directory_entries(dir.file("missing"), entries));
}

// 100 files and 3 folders: 76 cells (19 rows of 4) fill page 1, the rest go
// to page 2, which is the end of the list.
TEST_F(listing_fixture, TwoPagesWithFoldersAmongTheFiles)
{
    for (int i = 0; i < 100; ++i)
        file(numbered("F", i));
    for (int i = 0; i < 3; ++i)
        folder(numbered("DIR", i));
    std::vector<std::string> order;  // the sorted names: DIR000..DIR002, F000..F099
    for (int i = 0; i < 3; ++i)
        order.push_back(numbered("DIR", i));
    for (int i = 0; i < 100; ++i)
        order.push_back(numbered("F", i));
    auto row_of = [&](size_t first) {
        std::string r;
        for (size_t i = first; i < first + 4 && i < order.size(); ++i)
            r += cell(order[i], i < 3);
        return trimmed(r);
    };

    run("\x1b");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(screen_row_trimmed(0), "FILES IN: " + dir.path);
    EXPECT_EQ(screen_row_trimmed(3), row_of(0));
    EXPECT_EQ(screen_row_trimmed(21), row_of(72));
    EXPECT_EQ(screen_row_trimmed(22), "");
    EXPECT_EQ(screen_row_trimmed(23), PROMPT);
    const std::string first_page = screen_dump();

    // PgDn: page 2 from entry 76; PgDn there (the end) does nothing.
    run("dd\x1b");
    EXPECT_EQ(screen_row_trimmed(3), row_of(76));
    EXPECT_EQ(screen_row_trimmed(9), row_of(100));
    EXPECT_EQ(screen_row_trimmed(10), "");
    EXPECT_EQ(screen_row_trimmed(23), PROMPT);

    // PgUp from page 2 shows page 1 again, cell for cell; PgUp on page 1 and
    // upper-case keys are ignored.
    run("duuUD\x1b");
    EXPECT_EQ(screen_dump(), first_page);

    // Enter pages forward too; Enter at the end leaves without cancelling
    // and leaves the header on a cleared screen.
    run("\r\r");
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(screen_row_trimmed(3), "");
    EXPECT_EQ(screen_row_trimmed(23), "");
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(user_directory, dir.path);
}

TEST_F(listing_fixture, ThreePagesBackFromTheEndShowEachPageFromItsFirstEntry)
{
    for (int i = 0; i < 200; ++i)
        file(numbered("N", i));
    run("dd\x1b");
    EXPECT_EQ(screen_row_trimmed(3).substr(0, 4), "N152");
    run("ddu\x1b");
    EXPECT_EQ(screen_row_trimmed(3).substr(0, 4), "N076");
    EXPECT_EQ(screen_row_trimmed(21).substr(60, 4), "N151");
    run("dduu\x1b");
    EXPECT_EQ(screen_row_trimmed(3).substr(0, 4), "N000");
    // Back on page 2 after the walk back, PgDn goes on to page 3 again.
    run("ddudd\x1b");
    EXPECT_EQ(screen_row_trimmed(3).substr(0, 4), "N152");
}

TEST_F(listing_fixture, AnExactlyFullPageIsTheEndOfTheList)
{
    for (int i = 0; i < 76; ++i)
        file(numbered("E", i));
    run("du\r");  // PgDn and PgUp do nothing; Enter leaves
    EXPECT_EQ(cancel_flag, 0);
    run("du\x1b");
    EXPECT_EQ(screen_row_trimmed(21).substr(60, 4), "E075");
    EXPECT_EQ(screen_row_trimmed(23), PROMPT);
}

struct width_case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> rows;  // rows 3, 4, ... of the first page
};

class CellWidth : public listing_fixture, public ::testing::WithParamInterface<width_case> {};

TEST_P(CellWidth, FollowsTheLongestName)
{
    const width_case& c = GetParam();
    for (const auto& n : c.files)
        file(n);
    for (const auto& n : c.folders)
        folder(n);
    run("\x1b");
    for (size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_EQ(screen_row_trimmed(static_cast<int>(3 + i)), c.rows[i]) << "row " << 3 + i;
}

const std::string S16(16, 'S');
const std::string F17(17, 'f');
const std::string L40(40, 'L');
const std::string D90(90, 'D');
const std::string N85(85, 'N');

INSTANTIATE_TEST_SUITE_P(
    Listing, CellWidth,
    ::testing::Values(
        width_case{"sixteen_character_files_four_a_row",
                   {"A", "B", "C", S16, "Z"},
                   {},
                   {cell("A") + cell("B") + cell("C") + trimmed(cell(S16)), "Z"}},
        width_case{"a_folder_of_seventeen_makes_forty_column_cells",
                   {"A", "B", "C"},
                   {F17},
                   {"A" + std::string(39, ' ') + "B",
                    "C" + std::string(39, ' ') + "[" + F17 + std::string(19, ' ') + "]"}},
        width_case{"a_name_over_thirty_six_gives_one_cell_a_row",
                   {"A", L40},
                   {},
                   {"A", L40}},
        width_case{"long_names_are_cut", {N85}, {D90},
                   // The folder shows 78 characters in brackets, 80 cells, so
                   // its two blanks wrap; the file its first 80 characters.
                   {"[" + D90.substr(0, 78) + "]", "  " + N85.substr(0, 78), "NN"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(listing_fixture, EmptyAndUnreadableDirectories)
{
    // Paths are case-sensitive: the header and the message name the
    // directory exactly as it is, lower case included.
    const std::string mixed = dir.file("Project files");
    folder("Project files");
    user_directory = mixed;
    run("x\r");
    EXPECT_EQ(screen_row_trimmed(0), "FILES IN: " + mixed);
    EXPECT_EQ(screen_row_trimmed(7), "NO FILES IN " + mixed);
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to MOLA Procedures");
    EXPECT_EQ(cancel_flag, 0);

    // A directory that cannot be listed: the header and at once the end
    // prompt over an empty page.
    user_directory = dir.file("missing");
    run("du\x1b");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(screen_row_trimmed(3), "");
    EXPECT_EQ(screen_row_trimmed(7), "");
    EXPECT_EQ(screen_row_trimmed(23), PROMPT);
    run("\r");
    EXPECT_EQ(cancel_flag, 0);
}

}  // namespace
