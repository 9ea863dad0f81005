// The program's side of the core's hooks on the console: the label
// control-status question drawn and answered by keys while a DES file is
// read, traces on the status row under debug mode, and the core's messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/des_file_sections.h"
#include "des/des_fixtures.h"
#include "des/event_labels.h"
#include "des/minimize.h"
#include "des/sets.h"
#include "services/console.h"
#include "services/core_screens.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

// An empty user directory, an empty label table, the interactive hooks.
class CoreScreens : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        // The trailing slash lets the core build paths by plain concatenation, so "X" becomes
        // dir.path + "/X.DES" as the first test checks.
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        // Cleared so a label left by an earlier test cannot raise a control-status question in
        // this one.
        event_label_table.clear();
        debug_flag = 0;
        console_clear_test_keys();
        clear_screen();
        // Puts the console-side question, traces and messages in place of the core's hooks;
        // TearDown puts default-constructed hooks back so no later test prompts on the console.
        install_interactive_core_hooks();
    }
    void TearDown() override
    {
        event_label_table.clear();
        console_clear_test_keys();
        debug_flag = 0;
        install_core_hooks(core_hooks{});
    }
    std::string bytes_of(const std::string& file) { return read_text_file(dir.file(file)); }
    void put_file(const std::string& file, const std::string& bytes)
    {
        write_text_file(dir.file(file), bytes);
    }
};

// Gathers the events the machine uses as a plain vector, so a whole event list can be compared in
// one expectation.
std::vector<uint16_t> events_of(const des& d)
{
    event_set s;
    collect_event_set(d, s);
    return s;
}

// The core's directory prefix and the user directory prefix follow each other both ways: reading
// one gives the other, and setting the core's sets the user's.
TEST_F(CoreScreens, TheUserDirectoryPrefixIsTheCoresDirectory)
{
    user_directory_prefix = dir.path + "/sub/";
    EXPECT_EQ(core_directory_prefix(), dir.path + "/sub/");
    EXPECT_EQ(des_file_path("X", 0), dir.path + "/sub/X.DES");
    set_core_directory_prefix(dir.path + "/");
    EXPECT_EQ(user_directory_prefix, dir.path + "/");
}

struct question_case {
    const char* name;
    std::string keys;
    // 12000 when the answer refuses the change, 12001 when it accepts it.
    uint16_t event_after;  // in the generator and in the rewritten file
    const char* echo;      // the question row ends with this
};

TEST_F(CoreScreens, ConflictingControlStatusAsksAndFollowsTheAnswer)
{
    // Only n and N refuse; Enter, y and any other key accept, and Esc, which fails the read, has
    // its own test.
    std::vector<question_case> cases = {
        {"refused with n", "n", 12000, "(*y/n)n"},
        {"refused with N", "N", 12000, "(*y/n)N"},
        {"accepted with Enter", "\r", 12001, "(*y/n)"},
        {"accepted with y", "y", 12001, "(*y/n)y"},
        {"accepted with any other key", "q", 12001, "(*y/n)q"},
    };
    for (const question_case& c : cases) {
        // The table knows GO as 12001 while the file records it as 12000, so reading the file
        // always finds exactly one conflicting event.
        event_label_table = {{"GO", 12001}};
        write_labelled_file(dir.file("F.DES"), "GO", 12000);
        std::string before = bytes_of("F.DES");
        clear_screen();
        console_set_test_keys(c.keys);
        des d;
        int64_t init = 0;
        ASSERT_EQ(read_des_file("F", d, init), 1) << c.name;
        // The question reads exactly one key, so nothing typed for it is left over.
        EXPECT_EQ(console_test_keys_left(), 0u) << c.name;
        EXPECT_EQ(events_of(d), std::vector<uint16_t>{c.event_after}) << c.name;
        EXPECT_EQ(screen_row_trimmed(1),
                  "The events listed below has different control status with the global events:")
            << c.name;
        EXPECT_EQ(screen_row_trimmed(2), "") << c.name;
        EXPECT_EQ(screen_row_trimmed(3), "             GO") << c.name;
        EXPECT_EQ(screen_row_trimmed(4), "") << c.name;
        EXPECT_EQ(screen_row_trimmed(5),
                  std::string("Keep control status of these events be consistent with global "
                              "events? ") + c.echo)
            << c.name;
        // After the answer the cursor stands on the row below the question.
        EXPECT_EQ(cursor_row(), 6) << c.name;
        // The table keeps its number either way.
        ASSERT_EQ(event_label_table.size(), 1u);
        EXPECT_EQ(event_label_table[0].number, 12001);
        // A refusal keeps the file byte for byte; an acceptance rewrites it, so a second read
        // finds no conflict and reads no key.
        if (c.event_after == 12000) {
            EXPECT_EQ(bytes_of("F.DES"), before) << c.name << ": refused, not rewritten";
        } else {
            des again;
            int64_t init2 = 0;
            ASSERT_EQ(read_des_file("F", again, init2), 1) << c.name << ": no question now";
            EXPECT_EQ(events_of(again), std::vector<uint16_t>{12001}) << c.name;
            EXPECT_EQ(vocal_of(again[1]), 10) << c.name;
        }
    }
}

TEST_F(CoreScreens, EscAtTheQuestionFailsTheRead)
{
    event_label_table = {{"GO", 12001}};
    write_labelled_file(dir.file("F.DES"), "GO", 12000);
    std::string before = bytes_of("F.DES");
    console_set_test_keys("\x1b");
    // The machine starts with two states, so an emptied machine shows that the failed read cleared
    // it.
    des d = make_des(2, {});
    int64_t init = 0;
    EXPECT_EQ(read_des_file("F", d, init), 0);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(bytes_of("F.DES"), before);
}

TEST_F(CoreScreens, ConflictNamesFillRowsOfSevenCells)
{
    // Eight labels the table knows as controllable, all uncontrollable in the file.
    file_sections f;
    // Each label Lk is written with event 12000 + 2k while the table holds 12001 + 2k, so all
    // eight conflict, e.g. L3 is 12006 in the file and 12007 in the table.
    f.transitions.clear();
    put_i64(f.transitions, 0), put_u16(f.transitions, 8);
    for (int k = 0; k < 8; ++k) {
        event_label_table.push_back({"L" + std::to_string(k), static_cast<uint16_t>(12001 + 2 * k)});
        put_i64(f.transitions, 1), put_u16(f.transitions, static_cast<uint16_t>(12000 + 2 * k));
        f.transitions.append(6, '\0');
    }
    put_i64(f.transitions, -1);
    f.labels.clear();
    put_u16(f.labels, 8);
    for (int k = 0; k < 8; ++k) {
        put_u16(f.labels, static_cast<uint16_t>(12000 + 2 * k)), put_u16(f.labels, 2);
        f.labels += "L" + std::to_string(k);
    }
    put_file("F.DES", f.bytes());
    console_set_test_keys("n");
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("F", d, init), 1);
    // Each cell is ten characters, right-aligned after a five-space margin; seven fill row 3, L7
    // wraps to row 4, and that pushes the question down to row 6.
    std::string row3 = "     ";
    for (int k = 0; k < 7; ++k)
        row3 += "        L" + std::to_string(k);
    EXPECT_EQ(screen_row_trimmed(3), row3);
    EXPECT_EQ(screen_row_trimmed(4), "             L7");
    EXPECT_EQ(screen_row_trimmed(5), "");
    EXPECT_EQ(screen_row_trimmed(6).substr(0, 18), "Keep control statu");
}

TEST_F(CoreScreens, TracesShowOnTheStatusRowOnlyInDebugMode)
{
    const des d = make_des(6, {{0, 1, 1}, {0, 3, 2}, {1, 2, 3}, {2, 2, 4}, {3, 1, 0}, {4, 1, 0},
                               {5, 1, 1}, {5, 3, 2}},
                           {3, 4});
    des a = d;
    minimize_des(a);
    // With debug_flag off, minimizing writes nothing on the status row.
    EXPECT_EQ(screen_row_trimmed(STATUS_ROW), "");
    debug_flag = 1;
    des b = d;
    minimize_des(b);
    EXPECT_EQ(screen_row_trimmed(STATUS_ROW), "MINIMIZE: 3 6");
}

TEST_F(CoreScreens, MessagesGoToTheirRowOrTheCursor)
{
    // A message for row -1 goes at the cursor, column 3 of row 5, and its trailing newline leaves
    // the cursor on row 6.
    move_cursor(3, 5);
    core_message(-1, "Could not create file: %s\n", "X.DES");
    EXPECT_EQ(screen_row_trimmed(5), "   Could not create file: X.DES");
    EXPECT_EQ(cursor_row(), 6);
    move_cursor(0, 22);
    console_puts("old text on the row");
    move_cursor(10, 2);
    // A message for a given row replaces the whole row, old text included, wherever the cursor
    // stands.
    core_message(22, "ETA %d s", 12);
    EXPECT_EQ(screen_row_trimmed(22), "ETA 12 s");
    // A write that cannot create its file reports at the cursor.
    user_directory_prefix = dir.path + "/missing/";
    move_cursor(0, 10);
    EXPECT_EQ(write_des_file("X", make_des(1, {}), 0), 1);
    EXPECT_EQ(screen_row_trimmed(10), "Could not create file: " + dir.path + "/missing/X.DES");
}

}  // namespace
