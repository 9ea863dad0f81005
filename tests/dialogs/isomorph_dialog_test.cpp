// Isomorph, Nonconflict and Recode from the procedures menu, run by -autotest
// scripts against the real child and checked by their verdict entries and
// result files; and the Isomorph correspondence pager on the screen, with a
// stand-in child that gives chosen answers (long maps, short maps).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "screen_capture.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

using e2e::script;

// 0 -1-> 1 -2-> 2 -3-> 0, with 1 -4-> 1; state 2 marked.
des cycle()
{
    // Each triple reads {from, event, to}, and the last list names the marked states; the marker
    // sits on state 2.
    return e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {1, 4, 1}}, {2});
}
// The same with states 1 and 2 swapped.
des cycle_swapped()
{
    // State 0 keeps its number and only states 1 and 2 trade places, so the correspondence logged
    // against G holds just the two moved pairs, [1,2] and [2,1].
    return e2e::make_des(3, {{0, 1, 2}, {2, 2, 1}, {1, 3, 0}, {2, 4, 2}}, {1});
}

// Runs the whole program on -autotest scripts against the real child, and checks only the
// MAKEIT.TXT entries and the result files it leaves.
class Compare : public ::testing::Test {
protected:
    e2e::program prog;
    // The label table is global, so it is emptied before the inputs are written; K has G's
    // transitions with state 0 marked instead of 2.
    void SetUp() override
    {
        event_label_table.clear();
        ASSERT_TRUE(prog.write_des("G", cycle()));
        ASSERT_TRUE(prog.write_des("H", cycle_swapped()));
        // Same sizes, but the marker sits elsewhere.
        ASSERT_TRUE(prog.write_des("K", e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {1, 4, 1}}, {0})));
    }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    // Rewrites mola.ini with CLOCK 1, so each verdict gets a second "Computing time" line;
    // mask_digits then turns its digits into HH:MM:SS.
    void clocking_on() { write_text_file(prog.program_dir + "/mola.ini", prog.user_dir + "\nCLOCK 1\n"); }
};

TEST_F(Compare, IsomorphOfARenumberedCopyReportsTheCorrespondenceOnRequest)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("I").line("G").line("H").keys("y").enter()
                                     .keys("I").line("G").line("H").keys("n").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "true = Isomorph(G,H;[[1,2],[2,1]])\n\n"
                             "true = Isomorph(G,H;state correspondence omitted)\n\n");
}

TEST_F(Compare, IsomorphVerdictsWithoutCorrespondence)
{
    ASSERT_TRUE(prog.write_des("BIG", e2e::make_des(4, {{0, 1, 1}}, {0})));
    // None of these runs reaches the report question: two verdicts are false, and G against itself
    // is the identity, so each run needs only the closing Enter.
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("I").line("G").line("K").enter()    // marker differs
                                     .keys("I").line("G").line("BIG").enter()  // state counts differ
                                     .keys("I").line("G").line("G").enter()    // itself
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "false = Isomorph(G,K)\n\n"
                             "false = Isomorph(G,BIG)\n\n"
                             "true = Isomorph(G,G;identity)\n\n");
}

TEST_F(Compare, IsomorphMissingSecondNameIsAskedAgainAndEscLeavesNoEntry)
{
    // NOPE has no file, so the second name is asked again and H is taken; Esc at the report
    // question drops even the verdict, which leaves the log empty.
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("I").line("G").line("NOPE").line("H").esc()  // at the question
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "");
}

TEST_F(Compare, NonconflictBothWaysWithTheVerdictIndent)
{
    clocking_on();
    // B blocks event 2, so the meet with G cannot reach G's marker state 2.
    ASSERT_TRUE(prog.write_des("B", e2e::make_des(1, {{0, 1, 0}, {0, 3, 0}, {0, 4, 0}}, {0})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("NC").line("G").line("H").enter()
                                     .keys("NC").line("G").line("B").enter()
                                     .quit());
    expect_clean_exit(r);
    // The time line is aligned under the name: "true = " takes 7 columns, so it is indented by 7
    // spaces, and "false = " by 8.
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "true = Nonconflict(G,H)\n"
                             "       Computing time = HH:MM:SS\n\n"
                             "false = Nonconflict(G,B)\n"
                             "        Computing time = HH:MM:SS\n\n");
}

TEST_F(Compare, IsomorphVerdictIndentUnderClocking)
{
    clocking_on();
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("I").line("G").line("K").enter()
                                     .keys("I").line("G").line("G").enter()
                                     .quit());
    expect_clean_exit(r);
    // The verdict indent is the same here as Nonconflict's: 8 spaces after "false = " and 7 after
    // "true = ".
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "false = Isomorph(G,K)\n"
                             "        Computing time = HH:MM:SS\n\n"
                             "true = Isomorph(G,G;identity)\n"
                             "       Computing time = HH:MM:SS\n\n");
}

TEST_F(Compare, RecodeKeepsTheReachablePartNumberedBreadthFirst)
{
    // 0 -1-> 3 -2-> 1; 0 -3-> 2; state 4 unreachable.
    ASSERT_TRUE(prog.write_des("D", e2e::make_des(5, {{0, 1, 3}, {3, 2, 1}, {0, 3, 2}, {4, 1, 0}}, {1})));
    // B opens Recode, which reads D and writes its result to DR.
    e2e::run_result r =
        prog.run(script().to_procedures().keys("B").line("D").line("DR").enter().quit());
    expect_clean_exit(r);
    // (4,3) counts DR's states and transitions: state 4 and its one transition are dropped.
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "DR = Recode(D)  (4,3)\n\n");
    des dr;
    ASSERT_TRUE(prog.read_des("DR", dr));
    // Breadth-first from 0, in event order: event 1 reaches old 3 (new 1), event 3 reaches old 2
    // (new 2), then old 3 -2-> old 1 (new 3). The old marker 1 therefore becomes 3.
    EXPECT_EQ(e2e::des_triples(dr),
              (std::vector<std::vector<int64_t>>{{0, 1, 1}, {0, 3, 2}, {1, 2, 3}}));
    EXPECT_EQ(e2e::des_marked(dr), std::vector<int64_t>{3});
}

// The pager, with a stand-in child whose mola.rst is given whole.
class Pager : public dialog_test {
protected:
    // The child is replaced by a shell script that removes mola.prm in the user directory and
    // copies the given answer there as mola.rst. It exits with 9 if the directory cannot be
    // entered.
    void answer(const std::string& rst)
    {
        write_text_file(program.file("answer.rst"), rst);
        std::string path = program.file("child.sh");
        write_text_file(path, "#!/bin/sh\ncd '" + user.path + "' || exit 9\nrm -f mola.prm\ncp '" +
                                  program.file("answer.rst") + "' mola.rst\n");
        chmod(path.c_str(), 0755);
        program_path = path;
    }
    // Runs Isomorph as a menu choice would, and checks that the dialog used every key it was
    // given.
    void run(const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(isomorph_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    std::string makeit() const { return read_text_file(user.file("MAKEIT.TXT")); }
    // Row of the first line that starts with `text`, or -1.
    static int row_starting(const std::string& text)
    {
        // rfind with a start position of 0 matches only at the beginning of the row, so this is a
        // prefix test, made from the top row down.
        for (int r = 0; r < SCREEN_ROWS; ++r)
            if (screen_row_text(r).rfind(text, 0) == 0)
                return r;
        return -1;
    }
};

std::string isomorphic_answer(const std::vector<int>& map)
{
    // The images follow the three fixed lines one to a line, in the order of the states they map
    // from.
    std::string rst = "0\n1\n0\n";
    for (int m : map)
        rst += std::to_string(m) + "\n ";
    return rst;
}

TEST_F(Pager, LongCorrespondencePagesBelowTheFirstRowAndIsLoggedInStateOrder)
{
    // 100 states mapped to 99 - i: 100 cells of 20 columns, 25 rows. The
    // first page holds rows 8 to 19, the later ones rows 9 to 19.
    ASSERT_EQ(write_des_file("A", alloc_state_array(100), 0), 0);
    ASSERT_EQ(write_des_file("A2", alloc_state_array(100), 0), 0);
    std::vector<int> map;
    // The pairs are written in state order 0 to 99, whatever order the pager shows them in.
    // wrap_log_text then wraps the long entry with the 7-column indent of "true = ".
    std::string entry = "true = Isomorph(A,A2;[";
    for (int i = 0; i < 100; ++i) {
        map.push_back(99 - i);
        entry += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(99 - i) + "]";
    }
    entry += "])\n\n";
    answer(isomorphic_answer(map));

    // Every key is used: two paging lines, the report question, the wait.
    run("A\rA2\r\r\ry\r");
    EXPECT_EQ(makeit(), wrap_log_text(entry, 7));
    EXPECT_EQ(screen_row_trimmed(6), "A and A2 are isomorphic, under state correspondence");
    EXPECT_EQ(screen_row_trimmed(8), "");  // the first page's row stays empty later
    // The first page holds 12 rows of 4 cells (48 pairs) and the second 11 rows (44), which leaves
    // 8 pairs. These fill rows 9 and 10 of the last page, as pairs 92 to 95 and 96 to 99.
    EXPECT_EQ(screen_row_text(9).substr(0, 40), "  [    92,     7 ]    [    93,     6 ]  ");
    EXPECT_EQ(screen_row_trimmed(10), "  [    96,     3 ]    [    97,     2 ]    [    98,     1 ]    [    99,     0 ]");
    EXPECT_EQ(screen_row_trimmed(11), "");
    // The report question follows on row 14 and shows the typed y.
    EXPECT_EQ(screen_row_trimmed(14), "Report state correspondence in MAKEIT.TXT? (y/*n) y");
}

TEST_F(Pager, EscAtThePagingLineStillAsksTheReportQuestion)
{
    ASSERT_EQ(write_des_file("A", alloc_state_array(100), 0), 0);
    std::vector<int> map;
    for (int i = 0; i < 100; ++i)
        map.push_back(99 - i);
    answer(isomorphic_answer(map));
    // Esc skips the remaining pages, and n declines the report. The reversed map is not the
    // identity, so the question is still asked.
    run("A\rA\r\x1bn\r");
    EXPECT_EQ(makeit(), "true = Isomorph(A,A;state correspondence omitted)\n\n");
}

TEST_F(Pager, MapShorterThanTheStateCountIsWalkedOnlyAsFarAsItWasRead)
{
    // Six states, but the answer holds images for three of them only.
    ASSERT_EQ(write_des_file("A", alloc_state_array(6), 0), 0);
    answer(isomorphic_answer({0, 2, 1}));
    run("A\rA\ry\r");
    // Only states 1 and 2 are paired on screen: state 0 maps to itself, and states 3 to 5 have no
    // image in the answer.
    EXPECT_EQ(screen_row_trimmed(8), "  [     1,     2 ]    [     2,     1 ]");
    EXPECT_EQ(makeit(), "true = Isomorph(A,A;[[1,2],[2,1]])\n\n");
}

TEST_F(Pager, IdentityFoundByTheStatesIsShownAndLoggedAsIdentity)
{
    ASSERT_EQ(write_des_file("A", alloc_state_array(3), 0), 0);
    answer(isomorphic_answer({0, 1, 2}));
    // A map that sends every state to itself prints IDENTITY in place of any pairs.
    run("A\rA\r\r");  // no report question: only the wait for Enter
    EXPECT_EQ(screen_row_trimmed(9), "   IDENTITY");
    EXPECT_EQ(makeit(), "true = Isomorph(A,A;identity)\n\n");
}

TEST_F(Pager, FailedRunsShowNoVerdict)
{
    ASSERT_EQ(write_des_file("A", alloc_state_array(3), 0), 0);
    answer("3\n");
    run("A\rA\r\r");  // the out-of-memory message waits for Enter
    // The run has shown its out-of-memory message and waited, and afterwards the flag is back at
    // 0.
    EXPECT_EQ(out_of_memory_flag, 0);
    answer("7\n");
    run("A\rA\r\r");  // the cause waits for Enter too
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(makeit(), "");
    // The screen is taken when the keys run out at the closing wait, while the last answer (7) is
    // still in place. Row 22 holds the cause, and no verdict was drawn.
    const std::string dump =
        screen_when_keys_run_out(program.file("screen.txt"), "A\rA\r", as_choice(isomorph_procedure));
    const std::vector<std::string> rows = dump_rows(dump);
    EXPECT_EQ(rows.at(22), "An input file cannot be read") << dump;
    EXPECT_EQ(dump.find("isomorphic"), std::string::npos) << dump;
}

}  // namespace
