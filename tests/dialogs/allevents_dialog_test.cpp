// Allevents from the procedures menu in each of its modes (events of a DES,
// of a control-data file, or typed), run by -autotest scripts against the
// real child and checked by the one-state result and the exact log entry.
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
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"

namespace {

using e2e::script;
using rows = std::vector<std::vector<int64_t>>;

class Allevents : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override
    {
        event_label_table.clear();
        ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 1, 0}, {0, 6, 2}}, {0})));
    }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    // The result: one marked state whose selfloops are `events`.
    void expect_selfloops(const std::string& name, const std::vector<int64_t>& events)
    {
        des d;
        ASSERT_TRUE(prog.read_des(name, d));
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(e2e::des_marked(d), std::vector<int64_t>{0});
        rows expected;
        for (int64_t e : events)
            expected.push_back({0, e, 0});
        EXPECT_EQ(e2e::des_triples(d), expected);
    }
};

TEST_F(Allevents, EventsOfADesEnterChoosesDes)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H4").enter().line("G").line("AE").enter()
                                     .keys("H4").keys("d").line("G").line("AF").enter()
                                     .quit());
    expect_clean_exit(r);
    expect_selfloops("AE", {1, 2, 6});
    expect_selfloops("AF", {1, 2, 6});
    EXPECT_EQ(prog.makeit(), "AE = Allevents(G.DES)  (1,3)\n\nAF = Allevents(G.DES)  (1,3)\n\n");
}

TEST_F(Allevents, EventsTabledInControlDataAfterAMissingName)
{
    // Control data: state 0 disables 3, state 1 disables 3 and 5.
    des table = alloc_state_array(2);
    insert_transition_sorted(table[0].transitions, 3, 0);
    insert_transition_sorted(table[1].transitions, 3, 0);
    insert_transition_sorted(table[1].transitions, 5, 0);
    user_directory_prefix = prog.user_dir + "/";
    ASSERT_EQ(write_des_file("C", table, -1), 0);
    ASSERT_TRUE(file_exists(prog.user_file("C.DAT")));

    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H4").keys("a").line("G")  // G.DAT does not exist
                                     .keys("A").line("C").line("AD").enter()
                                     .quit());
    expect_clean_exit(r);
    expect_selfloops("AD", {3, 5});
    EXPECT_EQ(prog.makeit(), "AD = Allevents(C.DAT)  (1,2)\n\n");
}

// The first procedure of the run, so no DES1 name has been typed yet: the
// unused DES1 line of the parameter file is empty, and the child must still
// read the lines after it in their places.
TEST_F(Allevents, TypedListKeepsEachEventOnceAndLogsLabelsByName)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H4").keys("e")
                                     .line("7").line("OPEN").line("0007").line("2").line("-1")
                                     .line("AL").enter()
                                     .keys("H4").keys("E").line("-1").line("NONE").enter()
                                     .quit());
    expect_clean_exit(r);
    expect_selfloops("AL", {2, 7, 12001});
    expect_selfloops("NONE", {});
    EXPECT_EQ(prog.makeit(), "AL = Allevents([2,7,OPEN])  (1,3)\n\n"
                             "NONE = Allevents([])  (1,0)\n\n");
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "      OPEN: 12001\n");
}

TEST_F(Allevents, EscAtTheQuestionTheNameOrTheListLeavesNothing)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H4").esc()
                                     .keys("H4").keys("d").esc()
                                     .keys("H4").keys("e").line("7").esc()
                                     .keys("H4").enter().line("G").esc()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "");
}

// In-process, with a stand-in child that keeps mola.prm: the two-line result
// prompt, and the unused DES1 line of a typed list.
class AlleventsDialog : public dialog_test {};

TEST_F(AlleventsDialog, TypedListPromptsOnTwoLinesAndKeepsDes1Name)
{
    std::string record = program.file("prm.record");
    use_recording_child(record, "7");

    des1_name.clear();
    console_set_test_keys("e-1\rAE\r\r");  // the child's failure waits for Enter
    run_as_choice(allevents_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);

    std::string screen = screen_dump();
    EXPECT_NE(screen.find("\nEnter name of target DES2 (single state, marked,\n"
                          "   with desired events attached as selfloops) ......  AE\n"),
              std::string::npos)
        << screen;
    std::string prm = read_text_file(record);
    // The unused DES1 line is written as des1_name holds it, here empty.
    EXPECT_EQ(prm.substr(prm.find("\n19\n")), "\n19\n\nAE\n3\n");
    EXPECT_EQ(des1_name, "");
    EXPECT_EQ(cancel_flag, 1);
}

}  // namespace
