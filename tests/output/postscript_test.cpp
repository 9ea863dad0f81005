// The PostScript report of control data: its text lines against the DAT
// text report (which has golden tests of its own), its page breaks counted
// by ghostscript, and names that would break a PostScript string.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "des/des.h"
#include "output/des_report.h"
#include "output/postscript.h"
#include "services/names.h"
#include "test_support.h"

namespace {

// Runs the writer against an open_memstream stream. The stream is closed before data and size are
// read, because those values are only final after fclose. The buffer is then copied into a string
// and freed.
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

// std::getline drops each '\n' and makes no empty entry after a final newline, so "a\nb\n" gives
// {"a","b"}; a last line without its newline is still kept.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text that the document shows, one entry per body line: "(...)N" gives
// its unescaped string, "n" an empty line; page procedures are skipped.
std::vector<std::string> shown_lines(const std::string& ps)
{
    std::vector<std::string> lines;
    bool in_page = false;
    for (const std::string& line : split_lines(ps)) {
        if (line == "startpage") {
            in_page = true;
            continue;
        }
        if (line == "endpage") {
            in_page = false;
            continue;
        }
        if (!in_page)
            continue;
        if (line == "n") {
            lines.emplace_back();
            continue;
        }
        // A malformed line is only logged, since EXPECT is not fatal; it is then decoded like any
        // other line.
        EXPECT_TRUE(line.size() >= 3 && line.front() == '(' && line.substr(line.size() - 2) == ")N")
            << line;
        std::string text;
        // The index runs from 1 to size-3, which leaves out the leading "(" and the trailing ")N".
        // A backslash is skipped and the character after it is kept, so "(S\(1\)\\)N" yields
        // "S(1)\".
        for (size_t i = 1; i + 2 < line.size(); ++i) {
            if (line[i] == '\\')
                ++i;
            text += line[i];
        }
        lines.push_back(text);
    }
    return lines;
}

// The number of body lines ("(...)N" or "n") between each startpage and
// its endpage, page by page.
std::vector<int> lines_per_page(const std::string& ps)
{
    std::vector<int> pages;
    bool in_page = false;
    for (const std::string& line : split_lines(ps)) {
        if (line == "startpage") {
            in_page = true;
            // Each startpage opens a new count, so pages.back() always exists when an in-page line
            // is counted. Lines outside a page are never counted.
            pages.push_back(0);
        } else if (line == "endpage") {
            in_page = false;
        } else if (in_page && (line == "n" || (line.size() >= 3 && line.front() == '(' &&
                                               line.substr(line.size() - 2) == ")N"))) {
            ++pages.back();
        }
    }
    return pages;
}

// For each listed event, appends to the state's transitions a pair whose first member is 0 and
// whose second is the event. Every state index must be below n.
des table_of(const std::vector<std::pair<int64_t, std::vector<uint16_t>>>& entries, int64_t n)
{
    des t = alloc_state_array(n);
    for (const auto& [state, events] : entries)
        for (uint16_t e : events)
            t[static_cast<size_t>(state)].transitions.push_back({0, e});
    return t;
}

// The first k odd numbers; for example, k=3 gives 1, 3, 5.
std::vector<uint16_t> odd_events(int k)
{
    std::vector<uint16_t> events;
    for (int j = 0; j < k; ++j)
        events.push_back(static_cast<uint16_t>(2 * j + 1));
    return events;
}

// Pages counted by ghostscript; -1 when it reports an error.
int ghostscript_pages(const std::string& path)
{
    // The nullpage device interprets the file without producing any output. After the file, -c
    // prints the PageCount of the page device to stdout, where atoi reads it.
    process_result r = run_process({"/usr/bin/env", "gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                    "-sDEVICE=nullpage", path, "-c",
                                    "currentpagedevice /PageCount get =="},
                                   "");
    if (r.exit_status != 0)
        return -1;
    return std::atoi(r.out.c_str());
}

class postscript_fixture : public ::testing::Test {
protected:
    scratch_dir dir;
    // Writes the report to doc.PST in the scratch folder, so that ghostscript can open it by path.
    std::string write_document(const des& table)
    {
        std::string path = dir.file("doc.PST");
        FILE* f = std::fopen(path.c_str(), "w");
        ps_write_dat(f, table);
        std::fclose(f);
        return path;
    }
};

// Each case gives a test name, the name the text report is given, and a table. The PostScript is
// decoded by shown_lines and compared with the text report line by line, so the last case also
// checks the escaping of "(", ")" and "\".
TEST_F(postscript_fixture, ShowsTheLinesOfTheTextReport)
{
    struct {
        const char* name;
        std::string dat_name;
        des table;
    } cases[] = {
        {"no disabled event", "EMPTY", table_of({}, 3)},
        {"two short entries share a line", "SUP",
         table_of({{2, {1, 3, 5}}, {5, {7, 9, 11, 13}}}, 6)},
        {"entries of 30 and 20 events wrap at 13 and 12", "BIG",
         table_of({{0, odd_events(30)}, {4, odd_events(20)}, {7, {2}}}, 8)},
        {"six and six, then seven, then the empty event", "MIX",
         table_of({{0, odd_events(6)}, {1, odd_events(6)}, {2, odd_events(7)}, {3, {EMPTY_EVENT}},
                   {9, {12001}}},
                  10)},
        {"a name with parentheses and a backslash", "S(1)\\", table_of({{1, {3}}}, 2)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ps_write_dat takes no name, so the name it shows comes from des1_name, which must be set
        // before each write. HeaderAndTrailer relies on this too, expecting "(X) newfile".
        des1_name = c.dat_name;
        std::string ps = capture([&](FILE* f) { ps_write_dat(f, c.table); });
        std::string report = capture([&](FILE* f) { dat_text_report(f, c.dat_name, c.table); });
        EXPECT_EQ(shown_lines(ps), split_lines(report));
    }
}

TEST_F(postscript_fixture, LongEntryContinuesUnderItsFirstEvent)
{
    des1_name = "LONG";
    std::string ps = capture([&](FILE* f) { ps_write_dat(f, table_of({{3, odd_events(20)}}, 4)); });
    // Entry 3 holds the events 1 to 39. The first line carries 13 of them, 1 through 25. The next
    // line starts with 27, indented so that its last digit lines up with the "1" above it.
    EXPECT_NE(ps.find("\n(       3:   1    3 "), std::string::npos) << ps;
    EXPECT_NE(ps.find("  25 )N\n(           27   29 "), std::string::npos) << ps;
}

TEST_F(postscript_fixture, PagesCountedByGhostscript)
{
    des1_name = "PAGES";
    // Page 1: the 10 heading lines, the body's empty line, its first "n",
    // one line an entry and the closing "n" (counted without a check).
    struct {
        const char* name;
        int entries;
        int pages;
    } cases[] = {
        {"no entries", 0, 1},
        {"53 entries of 7 events fill one page", 53, 1},
        {"the 54th entry brings the count to 66", 54, 2},
        {"two full pages and a few lines more", 125, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int64_t, std::vector<uint16_t>>> entries;
        for (int i = 0; i < c.entries; ++i)
            entries.push_back({i, odd_events(7)});
        // One state more than the entries, so that every index 0..entries-1 exists and the table
        // has a state even with no entries.
        std::string path = write_document(table_of(entries, c.entries + 1));
        EXPECT_EQ(ghostscript_pages(path), c.pages);
    }
}

// Every page holds at most the 66 lines of its frame, the first one (with
// its heading) as well as the later ones; full pages hold exactly 66.
TEST_F(postscript_fixture, EveryPageFitsItsFrame)
{
    des1_name = "LONG";
    std::vector<std::pair<int64_t, std::vector<uint16_t>>> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back({i, odd_events(i % 3 == 0 ? 7 : 30)});
    std::string ps = capture([&](FILE* f) { ps_write_dat(f, table_of(entries, 400)); });
    std::vector<int> pages = lines_per_page(ps);
    // Stops the test if there are fewer than 3 pages, so that at least two pages are checked as
    // full.
    ASSERT_GE(pages.size(), 3u);
    for (size_t p = 0; p + 1 < pages.size(); ++p)
        EXPECT_EQ(pages[p], PS_LINES_PER_PAGE) << "page " << p + 1;
    EXPECT_LE(pages.back(), PS_LINES_PER_PAGE);
}

TEST_F(postscript_fixture, NamesThatWouldBreakAStringRender)
{
    // A parenthesis or backslash left unescaped would end or extend the PostScript string.
    // Ghostscript would then report an error, and ghostscript_pages would give -1 instead of 1.
    for (const char* name : {"A(B", "A)B", "END\\", "((((", "A VERY LONG NAME OF X"}) {
        SCOPED_TRACE(name);
        des1_name = name;
        std::string path = write_document(table_of({{0, {1, 2}}}, 1));
        EXPECT_EQ(ghostscript_pages(path), 1);
    }
}

TEST_F(postscript_fixture, HeaderAndTrailer)
{
    des1_name = "X";
    std::string ps = capture([&](FILE* f) { ps_write_dat(f, table_of({}, 1)); });
    // rfind with a start position of 0 only matches at the beginning, so this checks that the
    // document starts with this header.
    EXPECT_EQ(ps.rfind("%! Generated by the KAV 1.0 Program.\n\n", 0), 0u);
    EXPECT_NE(ps.find("\n%%EndProlog\n\n/docsave save def\nstartdoc\ncleanup\n(X) newfile\n"
                      "/sheet 1 def\n\n\n\nstartpage\n"),
              std::string::npos);
    EXPECT_NE(ps.find("\n/sheetheight 11 inch def\n"), std::string::npos);
    EXPECT_NE(ps.find("\n/bodyfontwidth 7.10234 def\n"), std::string::npos);
    const std::string tail = "(empty.)N\nendpage\n\n%%Trailer\ncleanup\ndocsave restore end\n";
    // A table with nothing disabled ends on "(empty.)N" as its last body line, followed by the
    // endpage and the trailer.
    EXPECT_EQ(ps.substr(ps.size() - tail.size()), tail);
}

}  // namespace
