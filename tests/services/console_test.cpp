// The in-memory screen: output rules, primitives and shared messages.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "services/console.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// Fill every row with a recognisable text: "row 0", "row 1", ...
void fill_rows()
{
    // Clearing first leaves every cell past each text blank, so trimmed row r reads exactly "row
    // r"; cases that scroll or clear part of a row compare against these texts.
    clear_screen();
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        move_cursor(0, r);
        console_printf("row %d", r);
    }
}

// One case of the parameterised suite: the action runs on a cleared screen, then the cursor and
// only the listed rows are compared. Rows left out of the list are not checked, so an empty list
// checks the cursor alone.
struct screen_case {
    const char* name;
    std::function<void()> action;
    int col, row;                                    // expected cursor
    std::vector<std::pair<int, std::string>> rows;   // expected trimmed rows
};

class ConsoleScreen : public ::testing::TestWithParam<screen_case> {};

TEST_P(ConsoleScreen, CursorAndCells)
{
    const screen_case& c = GetParam();
    // The screen and cursor persist between tests, so each case starts from a blank screen with
    // the cursor at column 0, row 0.
    clear_screen();
    c.action();
    EXPECT_EQ(cursor_col(), c.col) << c.name;
    EXPECT_EQ(cursor_row(), c.row) << c.name;
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(screen_row_trimmed(row), text) << c.name << ", row " << row;
    }
}

// 100 characters, 40 'a' then 60 'z'. At width 62 the expected text keeps 3 of the head, adds
// "..." and keeps the last 55 of the tail: 3 + 3 + 55 = 61, one less than the width.
const std::string long_path = std::string(40, 'a') + std::string(60, 'z');

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsoleScreen,
    ::testing::Values(
        screen_case{"newline on row 22 goes to row 23",
                    [] { move_cursor(5, 22); newline_if_room(); }, 0, 23, {}},
        screen_case{"newline on row 23 writes nothing",
                    [] { move_cursor(5, 23); newline_if_room(); }, 5, 23, {}},
        screen_case{"newline on row 24 writes nothing",
                    [] { move_cursor(7, 24); newline_if_room(); }, 7, 24, {}},
        screen_case{"a character at column 79 wraps to the next row",
                    [] { move_cursor(78, 4); console_puts("abc"); }, 1, 5,
                    {{4, std::string(78, ' ') + "ab"}, {5, "c"}}},
        screen_case{"exactly 80 characters leave the cursor at the next row",
                    [] { console_puts(std::string(80, 'x')); }, 0, 1,
                    {{0, std::string(80, 'x')}, {1, ""}}},
        screen_case{"a line feed below row 24 scrolls the whole screen",
                    [] { fill_rows(); move_cursor(3, 24); console_puts("\nX"); }, 1, 24,
                    {{0, "row 1"}, {22, "row 23"}, {23, "row 24"}, {24, "X"}}},
        screen_case{"wrap at the bottom-right cell scrolls too",
                    [] { fill_rows(); move_cursor(79, 24); console_puts("YZ"); }, 1, 24,
                    {{0, "row 1"}, {23, "row 24" + std::string(73, ' ') + "Y"}, {24, "Z"}}},
        screen_case{"CR returns to column 0, LF starts the next row at column 0",
                    [] { console_puts("abcd\r12\nX"); }, 1, 1, {{0, "12cd"}, {1, "X"}}},
        screen_case{"a text with an inner line feed goes on at column 0",
                    [] { move_cursor(6, 3); console_puts("at which\nfails"); }, 5, 4,
                    {{3, "      at which"}, {4, "fails"}}},
        screen_case{"backspace moves left and stops at column 0",
                    [] { console_puts("abc\b\bX\b\b\b\bY"); }, 1, 0, {{0, "YXc"}}},
        screen_case{"tab goes to the next multiple of 8",
                    [] { console_puts("ab\tc\t\td"); }, 25, 0,
                    {{0, "ab      c" + std::string(15, ' ') + "d"}}},
        screen_case{"tab from column 72 wraps",
                    [] { move_cursor(73, 2); console_puts("\tq"); }, 1, 3, {{3, "q"}}},
        screen_case{"scroll_screen_up keeps row 24 and the cursor",
                    [] { fill_rows(); move_cursor(10, 12); scroll_screen_up(); }, 10, 12,
                    {{0, "row 1"}, {11, "row 12"}, {22, "row 23"}, {23, "row 24"}, {24, "row 24"}}},
        screen_case{"clear_to_eol blanks the rest of the row and keeps the cursor",
                    [] { fill_rows(); move_cursor(2, 6); clear_to_eol(); }, 2, 6,
                    {{5, "row 5"}, {6, "ro"}, {7, "row 7"}}},
        screen_case{"goto_xy is 1-based",
                    [] { goto_xy(1, 1); console_putc('A'); goto_xy(80, 25); }, 79, 24, {{0, "A"}}},
        screen_case{"set_cursor_col keeps the row",
                    [] { move_cursor(30, 9); set_cursor_col(4); }, 4, 9, {}},
        screen_case{"show_esc_hint returns the cursor to the answer position",
                    [] { console_puts("Enter name ...  "); show_esc_hint(); }, 16, 0,
                    {{0, "Enter name ..."}, {23, "Press <ESC> to cancel"}}},
        screen_case{"show_esc_hint replaces the status row",
                    [] { move_cursor(0, 23); console_puts(std::string(60, '#'));
                         // The cursor leaves row 23 before the hint is shown, so the expected
                         // cursor (3, 4) shows that show_esc_hint returns to where it was called.
                         // The 60 '#' must be gone from row 23 afterwards.
                         move_cursor(3, 4); show_esc_hint(); }, 3, 4,
                    {{23, "Press <ESC> to cancel"}}},
        screen_case{"msg_out_of_memory leaves the cursor at the start of row 23",
                    [] { move_cursor(0, 22); console_puts(std::string(70, '#'));
                         // Row 22 is filled with 70 '#' first, so a trimmed row 22 equal to the
                         // message alone shows that the whole row was replaced and not just
                         // overwritten in front.
                         move_cursor(4, 2); msg_out_of_memory(); }, 0, 23,
                    {{22, "Problem too large -- out of memory!"}}},
        screen_case{"msg_not_in_directory stands on its own row",
                    [] { console_puts("Enter name ...  X"); msg_not_in_directory("X"); }, 0, 2,
                    {{0, "Enter name ...  X"}, {1, "Filename X not in directory!"}}},
        screen_case{"a path shorter than the width is printed whole",
                    [] { print_path_shortened(std::string(61, 'p'), 62); }, 61, 0,
                    {{0, std::string(61, 'p')}}},
        screen_case{"a path of exactly the width is shortened to width-1",
                    [] { print_path_shortened("ABC" + std::string(59, 'm'), 62); }, 61, 0,
                    {{0, "ABC..." + std::string(55, 'm')}}},
        screen_case{"a long path keeps its head and its tail",
                    [] { print_path_shortened(long_path, 62); }, 61, 0,
                    {{0, "aaa..." + std::string(55, 'z')}}}),
    [](const ::testing::TestParamInfo<screen_case>& info) {
        // Test names may hold only letters, digits and '_', so every other character of the case
        // name becomes '_'. For example, "goto_xy is 1-based" gives "goto_xy_is_1_based".
        std::string s;
        for (const char* p = info.param.name; *p; ++p)
            s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return s;
    });

TEST(ConsoleScreen, ClearScreenResetsCellsAndAttributes)
{
    fill_rows();
    // A cell with an attribute other than the default is written first, so the loop below proves
    // that clear_screen resets attributes as well as characters.
    screen_write_rect(0, 0, 1, 1, {screen_cell{'Q', 0x1f}});
    EXPECT_EQ(screen_cell_at(0, 0).attr, 0x1f);
    move_cursor(40, 20);
    clear_screen();
    EXPECT_EQ(cursor_col(), 0);
    EXPECT_EQ(cursor_row(), 0);
    // ASSERT stops at the first wrong cell, which keeps a failure to one message instead of one
    // per cell.
    for (int r = 0; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLUMNS; ++c) {
            ASSERT_EQ(screen_char(c, r), ' ');
            ASSERT_EQ(screen_cell_at(c, r).attr, SCREEN_ATTRIBUTE);
        }
}

TEST(ConsoleScreen, RectanglesAreReadAndWrittenBackElsewhere)
{
    fill_rows();
    // A rectangle 5 wide and 2 high gives 5 * 2 = 10 cells. Writing them back at (70, 10) shows
    // they keep their row order.
    auto rect = screen_read_rect(0, 3, 5, 2);  // "row 3", "row 4"
    ASSERT_EQ(rect.size(), 10u);
    screen_write_rect(70, 10, 5, 2, rect);
    EXPECT_EQ(screen_row_text(10).substr(70, 5), "row 3");
    EXPECT_EQ(screen_row_text(11).substr(70, 5), "row 4");
    // Cells that fall off the screen are skipped, not wrapped.
    screen_write_rect(78, 24, 5, 2, rect);
    EXPECT_EQ(screen_row_text(24).substr(78), "ro");
    EXPECT_EQ(screen_row_trimmed(0), "row 0");
}

TEST(ConsoleScreen, PrintfFormatsAtTheCursor)
{
    clear_screen();
    move_cursor(2, 3);
    console_printf("%s = Trim(%s)  (%ld,%ld)", "B", "A", 12L, 345L);
    EXPECT_EQ(screen_row_trimmed(3), "  B = Trim(A)  (12,345)");
    // Long output is not cut off by any internal buffer.
    clear_screen();
    // 500 characters from column 0 at 80 per row fill rows 0 to 5 (480 characters) and leave 20 on
    // row 6, which puts the cursor at (20, 6).
    console_printf("%s", std::string(500, 'w').c_str());
    EXPECT_EQ(cursor_row(), 6);
    EXPECT_EQ(cursor_col(), 20);
}

// The rows of a message that names files: a text of a row stays as it is;
// a longer one breaks at blanks, never inside a name, and ends on row 22,
// the rows above it cleared only as far as it reaches.
TEST(ConsoleMessages, LongTextsBreakAtBlanksAndEndOnRow22)
{
    // 43 characters with dots, digits and a hyphen, standing for a file name that must never be
    // split. With 35 'a' and a blank it makes row79, exactly 79 characters.
    const std::string kept = ".ABCDEFGHIJKLMNOPQRST.DES.tmp4194303-AbCdEf";  // 43 characters
    const std::string row79 = std::string(35, 'a') + " " + kept;                 // 79 characters
    struct rows_case {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"a row's width exactly", row79, {row79}},
        {"one more: the last word goes to the next row", row79 + "b",
         {std::string(35, 'a'), kept + "b"}},
        {"two names at the end", "Not undone (changed since; the earlier one is " + kept + "): " + kept.substr(1, 24),
         {"Not undone (changed since; the earlier one is", kept + "): " + kept.substr(1, 24)}},
        {"two names that do not share a row", "Not undone (changed since; the earlier one is " + kept + "): " + kept,
         {"Not undone (changed since; the earlier one is", kept + "):", kept}},
        {"three rows", row79 + " " + row79 + " x", {row79, row79, "x"}},
        {"more than three: the last row cut at its end", row79 + " " + row79 + " " + row79 + " tail",
         {row79, row79, row79}},
        {"a name's own blanks are no place to break", std::string(60, 'a') + " " + message_name("MY PLANT NUMBER ONE.DES"),
         {std::string(60, 'a'), "MY PLANT NUMBER ONE.DES"}},
        {"a word wider than a row is cut where the row ends", std::string(100, 'w'),
         {std::string(79, 'w'), std::string(21, 'w')}},
    };
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The breaking is checked on its own before the drawing, so a wrong break is told apart
        // from a wrong placement. message_rows returns at most three rows, as the case with four
        // rows expects.
        EXPECT_EQ(message_rows(c.text), c.rows);
        fill_rows();
        show_message(c.text);
        // The message's last row is MESSAGE_ROW, so its first row is MESSAGE_ROW + 1 - count. For
        // example, three rows take MESSAGE_ROW - 2 to MESSAGE_ROW. Every other row must still hold
        // fill_rows' text, which shows that show_message clears no more than it uses.
        const int first = MESSAGE_ROW + 1 - static_cast<int>(c.rows.size());
        for (int r = 0; r < SCREEN_ROWS; ++r) {
            const bool taken = r >= first && r <= MESSAGE_ROW;
            EXPECT_EQ(screen_row_trimmed(r), taken ? c.rows[static_cast<size_t>(r - first)] : "row " + std::to_string(r))
                << "row " << r;
        }
    }
}

}  // namespace
