// Sync, Meet, Mutex, Condat, Minstate, Complement, Project and Relabel from
// the procedures menu of the real program, driven by -autotest scripts with
// the real child: each run checked by the files it leaves and the exact
// MAKEIT.TXT entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "e2e_support.h"
#include "services/settings.h"

namespace {

using test_support::PrintTo;

using e2e::script;
using rows = std::vector<std::vector<int64_t>>;

// Each test gets its own e2e::program. Clearing event_label_table before and after keeps labels
// set by one test, such as GO in ProjectForms, out of the next test's file writes and reads.
class MenuDialogs : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override { event_label_table.clear(); }
    void TearDown() override { event_label_table.clear(); }

    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    // The entries of a control-data file, one list of disabled events per state.
    std::vector<std::vector<int64_t>> read_dat(const std::string& name)
    {
        // read_des_file looks in user_directory_prefix, so the prefix is pointed at the program's
        // user directory for this one read. It is restored right after, whatever the result code.
        std::string saved = user_directory_prefix;
        user_directory_prefix = prog.user_dir + "/";
        des table;
        int64_t init = -1;
        int rc = read_des_file(name, table, init);
        user_directory_prefix = saved;
        // A return of 1 from read_des_file is what a good read gives here. Any other value fails
        // the check, but the entries read so far are still returned.
        EXPECT_EQ(rc, 1) << name;
        std::vector<std::vector<int64_t>> entries;
        // Each state becomes one entry holding only its transitions' event numbers; targets are
        // dropped. So {{1}, {}} means state 0 lists event 1 and state 1 lists nothing.
        for (const des_state& s : table) {
            entries.emplace_back();
            for (const des_transition& t : s.transitions)
                entries.back().push_back(t.event);
        }
        return entries;
    }
    // Tests compare the whole EVENTLIST.TXT text to see exactly which labels got which numbers,
    // and that no others were added.
    std::string eventlist() const { return read_text_file(prog.user_file("EVENTLIST.TXT")); }
};

// Plant and legal language of the worked Supcon example; state 0 marked.
des plant()
{
    // Four states as (from, event, to) triples: 1 and 3 form a cycle through state 1, 5 and 2 form
    // one through state 3.
    return e2e::make_des(4, {{0, 1, 1}, {1, 3, 0}, {1, 2, 2}, {2, 3, 0}, {0, 5, 3}, {3, 2, 0}},
                         {0});
}
des spec()
{
    // The specification keeps the same two cycles with one state fewer, so the plant's 2 after 1
    // at state 1 is not allowed.
    return e2e::make_des(3, {{0, 1, 1}, {1, 3, 0}, {0, 5, 2}, {2, 2, 0}}, {0});
}

TEST_F(MenuDialogs, SyncOfThreeComponentsReportsTheEventsItBlocks)
{
    // G3 never enables event 1 from its initial state, so 1 is blocked, and
    // with it 2, which G1 offers only after 1.
    ASSERT_TRUE(prog.write_des("G1", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("G2", e2e::make_des(2, {{0, 3, 1}, {1, 2, 0}}, {0, 1})));
    ASSERT_TRUE(prog.write_des("G3", e2e::make_des(2, {{0, 5, 0}, {1, 1, 1}}, {0})));
    // The menu key 3 picks Sync. The first line, 3, is the number of components, then come their
    // names and the result name.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("3").line("3").line("G1").line("G2").line("G3")
                                     .line("S").enter()
                                     .quit());
    expect_clean_exit(r);
    // The pair after the name is (states, transitions): (2,3) matches the three triples checked
    // below. The entry ends with two spaces before its blank line.
    EXPECT_EQ(prog.makeit(), "S = Sync(G1,G2,G3)  (2,3)  Blocked_events = [1,2]  \n\n");
    des s;
    ASSERT_TRUE(prog.read_des("S", s));
    EXPECT_EQ(e2e::des_triples(s), (rows{{0, 3, 1}, {0, 5, 0}, {1, 5, 1}}));
    EXPECT_EQ(e2e::des_marked(s), (std::vector<int64_t>{0, 1}));
}

TEST_F(MenuDialogs, SyncWithNothingBlockedAndMeetOfTwo)
{
    ASSERT_TRUE(prog.write_des("PLANT", plant()));
    ASSERT_TRUE(prog.write_des("SPEC", spec()));
    ASSERT_TRUE(prog.write_des("G1", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("G4", e2e::make_des(1, {{0, 7, 0}}, {0})));
    // Here the first line after the menu key is again the component count, 2 for both Meet and
    // Sync.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("4").line("2").line("PLANT").line("SPEC")
                                     .line("M").enter()
                                     .keys("3").line("2").line("G1").line("G4")
                                     .line("S").enter()
                                     .quit());
    expect_clean_exit(r);
    // G4's only event 7 is not in G1, so Sync blocks nothing. Its 2 states each keep G1's move and
    // gain a loop on 7: 2 + 2 = 4 transitions.
    EXPECT_EQ(prog.makeit(), "M = Meet(PLANT,SPEC)  (3,4)\n\n"
                             "S = Sync(G1,G4)  (2,4)  Blocked_events = None  \n\n");
    des m;
    ASSERT_TRUE(prog.read_des("M", m));
    EXPECT_EQ(e2e::des_triples(m), (rows{{0, 1, 1}, {0, 5, 2}, {1, 3, 0}, {2, 2, 0}}));
}

TEST_F(MenuDialogs, CondatOfASupconResultIsControllableAndOfTheSpecificationIsNot)
{
    ASSERT_TRUE(prog.write_des("PLANT", plant()));
    ASSERT_TRUE(prog.write_des("SPEC", spec()));
    // SUPER must be written by Supcon before Condat can read it. The two Condat runs then differ
    // only in their second DES.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("5").line("PLANT").line("SPEC").line("SUPER").enter()
                                     .keys("7").line("PLANT").line("SUPER").line("C").enter()
                                     .keys("7").line("PLANT").line("SPEC").line("CS").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "SUPER = Supcon(PLANT,SPEC)  (2,2)\n\n"
                             "C = Condat(PLANT,SUPER)  Controllable.\n\n"
                             "CS = Condat(PLANT,SPEC)  Uncontrollable.\n\n");
    // The supervisor disables the controllable 1 at its initial state; the
    // specification would disable the uncontrollable 2 at its state 1.
    EXPECT_EQ(read_dat("C"), (rows{{1}, {}}));
    EXPECT_EQ(read_dat("CS"), (rows{{}, {2}, {}}));
}

TEST_F(MenuDialogs, MutexLogsItsPairsSortedAndOnce)
{
    // A uses 1 and 2 and B uses 3 and 4, so their product has four states: (0,0), (1,0), (0,1) and
    // (1,1).
    ASSERT_TRUE(prog.write_des("A", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("B", e2e::make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0})));
    // (1,1) twice, (0,5) out of range, and a half pair dropped by -1.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("6").line("A").line("B").line("M")
                                     .line("1").line("1").line("0").line("5")
                                     .line("1").line("1").line("1").line("-1")
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    // Only the pair (1,1) appears in the result: of the four product states it leaves 3 reachable
    // states, joined by 4 transitions.
    EXPECT_EQ(prog.makeit(), "M = Mutex(A,B,[[0,5],[1,1]])  (3,4)\n\n");
    des m;
    ASSERT_TRUE(prog.read_des("M", m));
    EXPECT_EQ(e2e::des_triples(m), (rows{{0, 1, 1}, {0, 3, 2}, {1, 2, 0}, {2, 4, 0}}));
}

TEST_F(MenuDialogs, MinstateMergesEquivalentStatesAndComplementCreatesItsNewLabel)
{
    // States 0, 1 and 2 are all marked and all loop on 1: one state remains.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 1, 2}, {2, 1, 1}},
                                                  {0, 1, 2})));
    ASSERT_TRUE(prog.write_des("H", e2e::make_des(1, {{0, 1, 0}}, {0})));
    // Minstate takes G, an Enter, then the result name. Complement takes H, CH, n, then new labels
    // ended by -1.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("9").line("G").enter().line("MIN").enter()
                                     .keys("10").line("H").line("CH").keys("n")
                                     .line("NEWL").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "MIN = Minstate(G)  (1,1)\n\n"
                             "CH = Complement(H,[NEWL])  (2,4)\n\n");
    des min;
    ASSERT_TRUE(prog.read_des("MIN", min));
    EXPECT_EQ(e2e::des_triples(min), (rows{{0, 1, 0}}));
    EXPECT_EQ(e2e::des_marked(min), std::vector<int64_t>{0});
    // NEWL did not exist before this run, so Complement gave it the number 12001 and wrote it to
    // EVENTLIST.TXT.
    EXPECT_EQ(eventlist(), "      NEWL: 12001\n");
    des ch;
    ASSERT_TRUE(prog.read_des("CH", ch));
    // The added state 1 catches every event H's state 0 does not accept, here only NEWL. It then
    // loops on both events and is the only marked state.
    EXPECT_EQ(e2e::des_triples(ch), (rows{{0, 1, 0}, {0, 12001, 1}, {1, 1, 1}, {1, 12001, 1}}));
    EXPECT_EQ(e2e::des_marked(ch), std::vector<int64_t>{1});
}

// Minstate answered n writes over its input; Complement answered Enter takes
// no auxiliary list, so the dump state it adds is unreachable and goes.
TEST_F(MenuDialogs, MinstateOverItsInputAndComplementWithoutAuxiliaryList)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 1, 2}, {2, 1, 1}},
                                                  {0, 1, 2})));
    ASSERT_TRUE(prog.write_des("H", e2e::make_des(1, {{0, 1, 0}}, {0})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("9").line("G").keys("n").enter()
                                     .keys("10").line("H").line("CH").enter().enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "G = Minstate(G)  (1,1)\n\n"
                             "CH = Complement(H,[])  (1,1)\n\n");
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(e2e::des_triples(g), (rows{{0, 1, 0}}));
    des ch;
    ASSERT_TRUE(prog.read_des("CH", ch));
    EXPECT_EQ(e2e::des_triples(ch), (rows{{0, 1, 0}}));
    EXPECT_EQ(e2e::des_marked(ch), std::vector<int64_t>{});
}

// name becomes the suffix of each generated test name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct project_case {
    const char* name;
    std::string list_keys;  // from the form question to the end of the list
    std::string log;
};

// ProjectForms reuses the MenuDialogs fixture, so each form runs against its own fresh program.
class ProjectForms : public MenuDialogs, public ::testing::WithParamInterface<project_case> {};

TEST_P(ProjectForms, ErasesTheSameEventsWhateverTheForm)
{
    // GO is set up before writing, so P and IMG carry 12001 under that label and EVENTLIST.TXT
    // starts with exactly that line.
    event_label_table = {{"GO", 12001}};
    ASSERT_TRUE(prog.write_des("P", e2e::make_des(3, {{0, 12001, 1}, {1, 2, 2}, {2, 3, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("IMG", e2e::make_des(1, {{0, 12001, 0}}, {0})));
    std::string labels_before = eventlist();
    ASSERT_EQ(labels_before, "        GO: 12001\n");
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("P0").line("P").line("PR").keys(GetParam().list_keys)
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), GetParam().log);
    EXPECT_EQ(eventlist(), labels_before) << "the list dialog creates no labels";
    des pr;
    ASSERT_TRUE(prog.read_des("PR", pr));
    // Whichever form is used, erasing 2 and 3 folds P's cycle 0→1→2→0 into one state looping on
    // GO.
    EXPECT_EQ(e2e::des_triples(pr), (rows{{0, 12001, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Project, ProjectForms,
    ::testing::Values(
        // Out of order, a duplicate, "0000" for event 0, a label in the wrong
        // case and an unknown one (both rejected).
        project_case{"null_list", "n3\r2\r3\r0000\rgo\rNOPE\r-1\r",
                     "PR = Project(P,Null[0,2,3])  (1,1)\n\n"},
        project_case{"image_list", "iGO\r-1\r", "PR = Project(P,Image[GO])  (1,1)\n\n"},
        project_case{"image_des", "dIMG\r", "PR = Project(P,IMG)  (1,1)\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuDialogs, RelabelToANewUncontrollableLabelWritesTheFinalNumberEverywhere)
{
    ASSERT_TRUE(prog.write_des("R", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    // One relabel pair, 1 to UNC, ended by -1. Then y and u answer the questions about the new
    // label.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("R0").line("R").line("R2")
                                     .line("1").line("UNC").line("-1")
                                     .keys("y").keys("u")  // UNC is uncontrollable
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "R2 = Relabel(R,[[1,UNC]])  (2,2)\n\n");
    // The number UNC received, 12000, is the one written to EVENTLIST.TXT and also the one inside
    // R2.
    EXPECT_EQ(eventlist(), "       UNC: 12000\n");
    // Read with an empty label table, so the numbers seen are the file's own.
    event_label_table.clear();
    des r2;
    ASSERT_TRUE(prog.read_des("R2", r2));
    EXPECT_EQ(e2e::des_triples(r2), (rows{{0, 12000, 1}, {1, 2, 0}}));

    // A later run reads R2 without any question: the Trim answers go where
    // they belong and its entry follows.
    r = prog.run(script().to_procedures().keys("2").line("R2").keys("n").enter().quit());
    expect_clean_exit(r);
    // MAKEIT.TXT is appended to, so the earlier Relabel entry stays first and the Trim entry
    // follows it.
    EXPECT_EQ(prog.makeit(), "R2 = Relabel(R,[[1,UNC]])  (2,2)\n\n"
                             "R2 = Trim(R2)  (2,2)\n\n");
}

TEST_F(MenuDialogs, RelabelCancelledAmongTheStatusQuestionsGivesTheLabelsTheirNumbersBack)
{
    ASSERT_TRUE(prog.write_des("R", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    // After Esc the script picks menu key 1 and builds SL from R with a selfloop on A1. This shows
    // which number A1 has once Relabel is cancelled.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("R0").line("R").line("R3")
                                     .line("1").line("A1").line("2").line("A2").line("-1")
                                     .keys("y").keys("u").esc()  // A1 lowered, then Esc
                                     .keys("1").enter().line("R").enter().line("SL")
                                     .line("A1").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "SL = Selfloop(R,[A1])  (2,4)\n\n");
    // A1 is back at 12001, not the number it was given when answered u. A2 keeps 12003.
    EXPECT_EQ(eventlist(), "        A1: 12001\n        A2: 12003\n");
    event_label_table.clear();
    des sl;
    ASSERT_TRUE(prog.read_des("SL", sl));
    // The selfloop adds one A1 loop at each of R's 2 states, giving 2 + 2 = 4 transitions, logged
    // as (2,4).
    EXPECT_EQ(e2e::des_triples(sl),
              (rows{{0, 1, 1}, {0, 12001, 0}, {1, 2, 0}, {1, 12001, 1}}));
}

}  // namespace
