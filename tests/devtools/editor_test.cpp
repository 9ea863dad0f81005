// The DES editor through -autotest runs of the real program: every screen's
// changes, the filed DES (read back, every target below the state count) and
// the exact log entry; plus the structural steps before filing in the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "devtools/editor.h"
#include "e2e_support.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using e2e::script;
using triples = std::vector<std::vector<int64_t>>;
using test_support::PrintTo;

// The editor's answers screen by screen; each piece is typed in this order.
struct edit_keys {
    std::string des2 = "n";        // "n": overwrite DES1; else "y" and the new name
    // The defaults accept each list as it stands and decline each optional change, so a default
    // edit_keys files DES1 unchanged: y for the marker, transition and vocal lists, n for control
    // status, state deletion, the check screen and the recode question.
    script markers = script().keys("y");
    script transitions = script().keys("y");
    script control = script().keys("n");
    script vocal = script().keys("y");
    script deletions = script().keys("n");
    script check = script().keys("n");
    script unreachable = script().keys("n");
    // Builds one run's keystrokes: from the procedures menu E opens the editor, DES1 is typed as a
    // line, then the DES2 answer, then each screen's piece; a piece typed out of order would be
    // read by whichever screen happens to be waiting.
    script build(const std::string& des1) const
    {
        script s = script().to_procedures().keys("E").line(des1);
        if (des2 == "n")
            s.keys("n");
        else
            s.keys("y").line(des2);
        // The order is markers, transitions, control status, vocal, deletions, check, recode; the
        // screen cases below follow it, e.g. "yynynn" after DES1 reaches the recode question.
        for (const script* part : {&markers, &transitions, &control, &vocal, &deletions, &check,
                                   &unreachable})
            s.keys(part->bytes);
        return s.enter().quit();  // EDITING COMPLETE waits for Enter
    }
};

// One parameterised run: the DES filed as G beforehand, the answers, and what must be read back
// under result, namely the state count, the exit/event/entrance triples, the marked states and the
// exact log text.
struct edit_case {
    const char* name;
    des input{};
    edit_keys keys{};
    std::string result = "G";
    int64_t states = 0;
    triples transitions{};
    std::vector<int64_t> marked{};
    std::string log{};
    std::string eventlist = "";  // EVENTLIST.TXT before the run ("" for none)
};

// A three-state cycle, 0 on event 1 to 1, 1 on 2 to 2, 2 on 3 back to 0, with only state 0 marked;
// most cases start from it.
des three_states() { return e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0}); }

// Each log entry ends with "(states,transitions)" of the filed DES, so "(3,5)" means three states
// and five transitions; a change list appears only when something was entered and not refused.
std::vector<edit_case> edit_cases()
{
    std::vector<edit_case> cases;
    {
        // With every default answer nothing changes, and the entry carries no change list.
        edit_case c{"nothing changed", three_states(), {}};
        c.states = 3;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        c.marked = {0};
        c.log = "G = Edit(G)  (3,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"saved under a new name", three_states(), {}};
        c.keys.des2 = "H";
        c.result = "H";
        c.states = 3;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        c.marked = {0};
        c.log = "H = Edit(G)  (3,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"added and deleted transitions, star on add and delete",
                    e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}}, {})};
        // "*" with 5 and 0 adds [s,5,0] for each of the three states, and on deletion "*" with 7
        // and 0 expands the same way; the log shows deletions sorted by exit state then event, not
        // in the typed order.
        c.keys.transitions = script().keys("n")
                                 .line("0").line("3").line("2")
                                 .line("*").line("5").line("0")
                                 .line("0").line("3").line("2")  // added twice: logged once
                                 .line("-1")
                                 .line("1").line("2").line("2")
                                 .line("0").line("9").line("1")  // absent: still logged
                                 .line("*").line("7").line("0")  // one triple per state
                                 .line("-1");
        c.states = 3;
        // Two input triples, minus [1,2,2], plus [0,3,2] and the three [s,5,0], give five;
        // deleting triples that are absent changes nothing.
        c.transitions = {{0, 1, 1}, {0, 3, 2}, {0, 5, 0}, {1, 5, 0}, {2, 5, 0}};
        // A long entry wraps onto a continuation line indented by four spaces.
        c.log = "G = Edit(G,[trans +[0,3,2],+[0,5,0],+[1,5,0],+[2,5,0],-[0,7,0],-[0,9,1],-[\n"
                "    1,2,2],-[1,7,0],-[2,7,0]])  (3,5)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"a state added past the end and deleted again", three_states()};
        // The first group adds [0,5,7] and ends with -1; the second deletes that same triple and
        // ends with -1, leaving states 3 to 7 empty.
        c.keys.transitions = script().keys("n").line("0").line("5").line("7").line("-1")
                                 .line("0").line("5").line("7").line("-1");
        c.states = 3;  // the empty states 3..7 are dropped
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        c.marked = {0};
        c.log = "G = Edit(G,[trans +[0,5,7],-[0,5,7]])  (3,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        // State 5 is unreachable but enters state 7: 6 and 7 must stay.
        edit_case c{"an unreachable transition into a trailing empty state", three_states()};
        // Adds [5,5,7], ends adding with -1, then ends the delete list at once with a second -1.
        c.keys.transitions = script().keys("n").line("5").line("5").line("7").line("-1").line("-1");
        // State 7 is a target and state 5 has a transition, so the count is 7 + 1 = 8 even though
        // nothing reaches 5.
        c.states = 8;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {5, 5, 7}};
        c.marked = {0};
        c.log = "G = Edit(G,[trans +[5,5,7]])  (8,4)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"illegal delete entries are refused", three_states()};
        // The first -1 ends adding with nothing added; all three deletes are refused (states run 0
        // to 2), so the log entry has no trans list.
        c.keys.transitions = script().keys("n").line("-1")
                                 .line("4").line("1").line("1")     // exit state illegal
                                 .line("0").line("NOPE").line("1")  // no such label
                                 .line("0").line("1").line("3")     // entrance illegal
                                 .line("-1");
        c.states = 3;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        c.marked = {0};
        c.log = "G = Edit(G)  (3,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"marking past the end grows the DES", three_states()};
        // After "n", state 7 is marked and -1 ends marking; in the unmark list 0 is accepted, 9 is
        // refused because the grown DES has states 0 to 7, and -1 ends it.
        c.keys.markers = script().keys("n").line("7").line("-1").line("0").line("9").line("-1");
        // The marked trailing state 7 also keeps the empty states 3 to 6.
        c.states = 8;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        c.marked = {7};
        c.log = "G = Edit(G,[mark +[7],-[0]])  (8,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"mark all and unmark all", three_states()};
        // "*" marks every state and -1 ends marking; in the unmark list "*" is typed with no -1
        // after it, and the transition screen's answer follows.
        c.keys.markers = script().keys("n").line("*").line("-1").line("*");
        c.states = 3;
        c.transitions = {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}};
        // Both blanket changes are logged as [all], and the net result is no marked state.
        c.log = "G = Edit(G,[mark +[all],-[all]])  (3,3)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"delete state 0, new initial asked until valid, kept without recode",
                    three_states()};
        // y answers the deletion question, 0 is deleted and -1 ends the list; since the initial
        // state went, a new one is asked for.
        c.keys.deletions = script().keys("y").line("0").line("-1")
                               .line("5")   // not a state
                               .line("0")   // deleted itself
                               .line("1");
        c.states = 3;  // old 1 -> 0, old 0 -> 1 (isolated, still marked), old 2 -> 2
        // [0,1,1] leaves and [2,3,0] enters the deleted state 0, so both go; [1,2,2] is renumbered
        // to [0,2,2].
        c.transitions = {{0, 2, 2}};
        c.marked = {1};
        c.log = "G = Edit(G,[states -[0]])  (3,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        // The same deletion, with yes to the recode question: from old 1 only old 2 is reached, so
        // old 0 is dropped with its mark, old 1 and old 2 become 0 and 1, and the log gains
        // ",rch".
        edit_case c{"delete state 0 and recode from the new initial state", three_states()};
        c.keys.deletions = script().keys("y").line("0").line("-1").line("1");
        c.keys.unreachable = script().keys("y");
        c.states = 2;
        c.transitions = {{0, 2, 1}};
        c.log = "G = Edit(G,[states -[0]],rch)  (2,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"deleted states stay isolated without the recode", three_states()};
        // Deleting state 1 removes [0,1,1] and [1,2,2]; state 1 stays as an isolated number, so
        // the count stays 3, and no new initial state is asked for because 0 survives.
        c.keys.deletions = script().keys("y").line("1").line("-1");
        c.states = 3;
        c.transitions = {{2, 3, 0}};
        c.marked = {0};
        c.log = "G = Edit(G,[states -[1]])  (3,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"uniform and per-state outputs", e2e::make_des(3, {{0, 1, 1}}, {})};
        // "n" rejects the vocal list and "y" chooses the uniform alteration: pair 0 to 10 is
        // accepted, 5 to 20 refused, -1 ends; the per-state list then refuses state 0, takes state
        // 2 with 20 and ends with -1. The log names the per-state change before the uniform one.
        c.keys.vocal = script().keys("n").keys("y")
                           .line("0").line("10")
                           .line("5").line("20")   // illegal: refused
                           .line("-1")
                           .line("0")              // initial state refused
                           .line("2").line("20")
                           .line("-1");
        c.states = 3;
        c.transitions = {{0, 1, 1}};
        c.log = "G = Edit(G,[voc [2,20]],[unif [0,10]])  (3,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        // EVENTLIST.TXT names event 12001 as A; one toggle files it as 12000, and control changes
        // leave the log entry bare.
        edit_case c{"label toggled once", e2e::make_des(2, {{0, 12001, 1}}, {})};
        c.eventlist = "         A: 12001\n";
        // y opens the control-status dialog, A is named, y confirms the change and -1 ends.
        c.keys.control = script().keys("y").line("A").keys("y").line("-1");
        c.states = 2;
        c.transitions = {{0, 12000, 1}};
        c.log = "G = Edit(G)  (2,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"label toggled twice is left as it was, numbers refused",
                    e2e::make_des(2, {{0, 12001, 1}}, {})};
        c.eventlist = "         A: 12001\n";
        // 12 is refused as numerical and B as unknown, then A is toggled a second time, which
        // restores 12001.
        c.keys.control = script().keys("y").line("A").keys("y").line("12").line("B")
                             .line("A").keys("y").line("-1");
        c.states = 2;
        c.transitions = {{0, 12001, 1}};
        c.log = "G = Edit(G)  (2,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        // The added triple is logged by its label, as filed.
        edit_case c{"a new label added, then made uncontrollable", e2e::make_des(2, {}, {})};
        // Adds [0,GO,1] with a label not yet known, then ends adds and deletes with one -1 each;
        // toggling GO afterwards files it as 12000.
        c.keys.transitions = script().keys("n").line("0").line("GO").line("1").line("-1").line("-1");
        c.keys.control = script().keys("y").line("GO").keys("y").line("-1");
        c.states = 2;
        c.transitions = {{0, 12000, 1}};
        c.log = "G = Edit(G,[trans +[0,GO,1]])  (2,1)\n\n";
        cases.push_back(std::move(c));
    }
    {
        edit_case c{"nondeterminism listed, then the wait for Enter",
                    e2e::make_des(2, {{0, 1, 0}, {0, 1, 1}}, {})};
        // State 0 has two transitions on event 1, to 0 and to 1; "y" at the check screen lists
        // this, then x and Enter are typed while the listing waits.
        c.keys.check = script().keys("y").keys("x").enter();
        c.states = 2;
        c.transitions = {{0, 1, 0}, {0, 1, 1}};
        c.log = "G = Edit(G)  (2,2)\n\n";
        cases.push_back(std::move(c));
    }
    return cases;
}

// One case a test, so that the runs of the cases go side by side.
class EditorEndToEndCase : public ::testing::TestWithParam<edit_case> {};

TEST_P(EditorEndToEndCase, FiledDesReadsBackWithItsLogEntry)
{
    const edit_case& c = GetParam();
    // event_label_table belongs to this test process and is shared by every test, so it is emptied
    // before the run and again before reading back.
    event_label_table.clear();
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("G", c.input));
    if (!c.eventlist.empty())
        write_text_file(prog.user_file("EVENTLIST.TXT"), c.eventlist);
    e2e::run_result r = prog.run(c.keys.build("G"));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // No editor work file may remain after a completed run.
    EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    // makeit() gives the log text, compared exactly including the blank line that ends each entry.
    EXPECT_EQ(prog.makeit(), c.log);
    event_label_table.clear();
    des d;
    // Read back under c.result, which differs from G only when the DES2 name was changed.
    ASSERT_TRUE(prog.read_des(c.result, d));
    EXPECT_TRUE(verify_des(d));  // every target below the state count
    EXPECT_EQ(static_cast<int64_t>(d.size()), c.states);
    EXPECT_EQ(e2e::des_triples(d), c.transitions);
    EXPECT_EQ(e2e::des_marked(d), c.marked);
}

// Each case becomes its own test, named through test_support::case_name, from the table that
// edit_cases builds once.
INSTANTIATE_TEST_SUITE_P(Edits, EditorEndToEndCase, ::testing::ValuesIn(edit_cases()),
                         test_support::case_name());

// Toggling A once and B twice rewrites the event list with A at 12000 while B ends at 12003 again;
// each line keeps its layout.
TEST(EditorEndToEnd, LabelToggledOnceIsStoredInTheEventList)
{
    event_label_table.clear();
    e2e::program prog;
    // State 0 goes to 1 on 12001 (A) and back to 0 on 12003 (B).
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 12001, 1}, {1, 12003, 0}}, {})));
    write_text_file(prog.user_file("EVENTLIST.TXT"), "         A: 12001\n         B: 12003\n");
    edit_keys keys;
    keys.control = script().keys("y").line("A").keys("y").line("B").keys("y").line("B").keys("y")
                       .line("-1");
    e2e::run_result r = prog.run(keys.build("G"));
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "         A: 12000\n         B: 12003\n");
}

TEST(EditorEndToEnd, CancelsAndRefusalsFileNothing)
{
    struct cancel_case {
        const char* name;
        script keys;
    };
    // Each script stops with Esc at a different point; "nyynynn" means overwrite, accept markers,
    // accept transitions, no control change, accept vocal, no deletion, no check, which reaches
    // the recode question.
    const std::vector<cancel_case> cases = {
        {"esc at DES1", script().to_procedures().keys("E").esc().quit()},
        {"missing DES1 asked again, then esc",
         script().to_procedures().keys("E").line("NOPE").esc().quit()},
        {"esc at the markers", script().to_procedures().keys("E").line("G").keys("n").esc().quit()},
        {"esc while adding transitions",
         script().to_procedures().keys("E").line("G").keys("n").keys("y").keys("n").line("0").esc().quit()},
        {"esc at the recode question",
         script().to_procedures().keys("E").line("G").keys("nyynynn").esc().quit()},
    };
    // Each case gets a fresh program and a copy of G.DES to compare byte for byte.
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.name);
        event_label_table.clear();
        e2e::program prog;
        ASSERT_TRUE(prog.write_des("G", three_states()));
        const std::string before = read_text_file(prog.user_file("G.DES"));
        e2e::run_result r = prog.run(c.keys);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(prog.makeit(), "");
        // A cancelled edit must leave G.DES exactly as it was and log nothing.
        EXPECT_EQ(read_text_file(prog.user_file("G.DES")), before);
    }
}

// Growing beyond the memory there is ends the program with its own message.
TEST(EditorEndToEnd, GrowingPastTheMemoryEndsTheProgram)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be applied under the sanitizers";
#endif
    event_label_table.clear();
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("G", three_states()));
    const std::string before = read_text_file(prog.user_file("G.DES"));
    // After "n" to DES2 and "n" to the marker list, marking state 1999999 asks for two million
    // states against the bound 56LL << 20, which is 58,720,256 bytes (56 MiB).
    e2e::run_result r = prog.run(
        script().to_procedures().keys("E").line("G").keys("n").keys("n").line("1999999").line("-1"),
        60, 56LL << 20);
    EXPECT_FALSE(r.timed_out);
    // The program ends with status 1 and its own message, files nothing and leaves G.DES as
    // before.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find("Out of memory\n"), std::string::npos) << r.out;
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_EQ(read_text_file(prog.user_file("G.DES")), before);
}

// The screens in the process: each case types its keys up to one screen and
// ends with Esc there, so the cancelled dialog leaves that screen as it was.
TEST(EditorScreens, TextsAndLayoutOfEachScreen)
{
    // `text` at column 0, then each further text from its own column on.
    auto cols = [](std::vector<std::pair<int, std::string>> parts) {
        // Each part pads the row with spaces up to its column, and resize cuts the row back if
        // earlier text already ran past that column; {{5,"10"},{12,"11"}} gives five spaces, "10",
        // five spaces, "11".
        std::string row;
        for (const auto& [col, text] : parts) {
            row.resize(static_cast<size_t>(col), ' ');
            row += text;
        }
        return row;
    };
    // A transition entry row: exit at column 0, event at 25, entrance at 50, as the add and delete
    // screens lay them out.
    auto entry = [&](const std::string& exit, const std::string& event, const std::string& entrance) {
        return cols({{0, " Exit state:  " + exit}, {25, "Event label:  " + event},
                     {50, "Entrance state:  " + entrance}});
    };
    const std::string esc = "\x1b", des1 = "G\rn";  // DES1 G, overwritten
    // keys is typed raw with \r as Enter; each rows pair is a screen row and its trimmed text, and
    // input is the DES filed as G.
    struct screen_case {
        const char* name;
        std::string keys;
        std::vector<std::pair<int, std::string>> rows;  // row, trimmed text
        des input = three_states();
    };
    // Twelve marked states (two rows of cells) and five vocal states.
    des listed = e2e::make_des(12, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // States 1 to 5 get vocal_word(10) to vocal_word(14), shown as [1,10] to [5,14] in the vocal
    // list; state 0 stays silent.
    for (int s = 1; s <= 5; ++s)
        listed[static_cast<size_t>(s)].vocal_output = vocal_word(9 + s);
    // After des1 each character answers one screen in build's order, e.g. "yyn" accepts markers
    // and transitions and declines control status, which reaches the vocal list.
    std::vector<screen_case> cases = {
        {"DES1 asked again", "nope\r" + esc,
         {{0, "EDIT"}, {1, ""}, {2, "DES2 = EDIT (DES1)"}, {3, ""},
          {4, "Enter DES1 to be edited ....  NOPE"}, {5, ""}, {6, "Filename NOPE not in directory!"},
          {7, ""}, {8, "Enter DES1 to be edited ...."}, {23, "Press <ESC> to cancel"}}},
        {"DES2 question and marker list", des1 + esc,
         {{4, "Enter DES1 to be edited ....  G"}, {5, ""},
          {6, "Save DES2 under new name (or else overwrite G)?  (*y/n)   n"}, {7, ""},
          {8, "# states assigned to G is 3."}, {9, ""}, {10, "List of marker states of G is currently:"},
          {11, ""}, {12, "     0"}, {13, ""}, {14, "OK?  (*y/n)"}}},
        {"marker list over two rows", des1 + esc,
         {{8, "# states assigned to G is 12."},
          {12, cols({{5, "0"}, {12, "1"}, {19, "2"}, {26, "3"}, {33, "4"}, {40, "5"}, {47, "6"},
                     {54, "7"}, {61, "8"}, {68, "9"}})},
          {13, cols({{5, "10"}, {12, "11"}})}, {14, ""}, {15, "OK?  (*y/n)"}},
         listed},
        {"vocal list", des1 + "yyn" + esc,
         {{1, "List of vocal states of G is currently:"}, {2, ""},
          {3, "   [    1, 10]    [    2, 11]    [    3, 12]    [    4, 13]    [    5, 14]"}, {4, ""},
          {5, ""}, {6, "OK?  (*y/n)"}},
         listed},
        {"marking", des1 + "n1\r" + esc,
         {{14, "OK?  (*y/n)  n"}, {15, ""},
          {16, "Enter states of G to be newly marked.  New states not in"},
          {17, "current structure may be listed if required (type -1 to quit)."},
          {18, "To mark all states, enter '*':"}, {19, ""}, {20, "     1"}}},
        {"unmarking on a fresh screen, a state past the end refused", des1 + "n-1\r5\r" + esc,
         {{0, "Enter old marker states to be unmarked (type -1 to quit)."},
          {1, "To unmark all states, enter '*':"}, {2, ""}, {3, "     5"},
          {4, "Marker state 5 is illegal, please reenter!"}, {5, ""}, {6, ""}}},
        {"transition count", des1 + "y" + esc,
         {{0, ""}, {1, "# transitions in G is currently 3"}, {2, ""},
          {3, "Current transition list OK?  (*y/n)"}}},
        {"adding transitions", des1 + "yn0\r5\r2\r" + esc,
         {{0, ""}, {1, "Enter new transitions to adjoin."},
          {2, "To add multiple transitions, enter * for Exit state."},
          {3, "New exit or entrance states may be introduced as needed;"}, {4, "type -1 to quit:"},
          {5, ""}, {6, entry("0", "5", "2")}, {7, " Exit state:"}}},
        {"deleting transitions, refused entries in check order",
         des1 + "yn-1\r4\r1\r1\r0\rNOPE\r1\r0\r1\r3\r" + esc,
         {{0, ""}, {1, "Enter old transitions to delete."},
          {2, "To delete multiple transitions, enter * for Exit state (type -1 to quit):"}, {3, ""},
          {4, entry("4", "1", "1")}, {5, ""}, {6, "Exit state 4 is illegal, please reenter!"}, {7, ""},
          {8, entry("0", "NOPE", "1")}, {9, ""}, {10, "Event NOPE does not exist, please reenter!"},
          {11, ""}, {12, entry("0", "1", "3")}, {13, ""},
          {14, "Entrance state 3 is illegal, please reenter!"}, {15, ""}, {16, " Exit state:"}}},
        {"control status: the head right below the answer", des1 + "yyy12\rB\rA\r" + esc,
         {{1, "# Modify control status of events in G? (y/*n)  y"},
          {2, "Enter the event whose control status is to be modified."}, {3, "type -1 to quit:"},
          {4, ""}, {5, "Event label:  12"},
          {6, "Event 12 is numerical and in [0,9999]; its control status cannot be changed."},
          {7, "Re-enter the event whose control status is to be modified."}, {8, "type -1 to quit:"},
          {9, ""}, {10, "Event label:  B"}, {11, "Event [B] does not exist."},
          {12, "Re-enter the event whose control status is to be modified."}, {13, "type -1 to quit:"},
          {14, ""}, {15, "Event label:  A"},
          {16, "A is controllable; change it to be uncontrollable (y/*n)"}}},
        {"vocal list and uniform pairs", des1 + "yynny5\r20\r" + esc,
         {{1, "List of vocal states of G is currently:"}, {2, ""}, {3, "    none"}, {4, ""},
          {5, "OK?  (*y/n)  n"}, {6, ""}, {7, ""},
          {8, "Make uniform alteration in a vocal state output?  (y/*n)  y"}, {9, ""},
          {10, "Enter list of vocal state output pairs."},
          {11, "To make all states with Old output silent, enter 0 for New output."},
          {12, "Type -1 to quit:"}, {13, ""}, {14, ""},
          {15, cols({{0, "Old output:  5"}, {40, "New output:  20"}})},
          {16, "This vocalization is illegal; please reenter"}, {17, ""}, {18, "Old output:"}}},
        {"per-state outputs, the initial state refused", des1 + "yynnn0\r1\r" + esc,
         {{8, "Make uniform alteration in a vocal state output?  (y/*n)  n"}, {9, ""},
          {10, "For each state output to be altered, enter state and new output."},
          {11, "To make state silent, enter output 0."}, {12, "Type -1 to quit:"}, {13, ""}, {14, ""},
          {15, " State:  0"}, {16, ""},
          {17, " Direct vocalization of initial state is illegal! Please reenter."}, {18, ""},
          {19, cols({{0, " State:  1"}, {30, "Vocal Output:"}})}}},
        {"deleting states and the new initial state", des1 + "yynyy0\r7\r-1\r" + esc,
         {{1, "Delete any states from G?  (y/*n)  y"}, {2, ""}, {3, "Enter states of G to delete"},
          {4, "To quit, enter -1"}, {5, ""}, {6, cols({{5, "0"}, {12, "7"}})}, {7, ""},
          {8, "State 7 is not in G!"}, {9, ""}, {10, "     -1"}, {11, ""},
          {12, "Former initial state 0 will be deleted."}, {13, ""},
          {14, "Please enter the new initial state ...."}}},
        {"recode question", des1 + "yynynn" + esc,
         {{0, ""}, {1, "Remove any unreachable state from G and recode state set?   (y/*n)"}, {2, ""},
          {3, ""}}},
        {"recode question after a new initial state", des1 + "yynyy0\r-1\r1\rn" + esc,
         {{1, "G will be recoded with initial state relabelled to 0."}, {2, ""},
          {3, "Remove any unreachable state from G and recode state set?   (y/*n)"}}},
    };
    // Sixteen added transitions fill rows 6 to 21; before the next entry the
    // area scrolls: the head is drawn again from row 0, rows 4 and 5 are
    // blank and the entries go on one row higher.
    screen_case scrolled{"adding scrolls under its head", des1 + "yn", {}};
    // Entry k is [0,k,0] for k from 0 to 15, so the rows differ only in their event.
    for (int k = 0; k < 16; ++k)
        scrolled.keys += "0\r" + std::to_string(k) + "\r0\r";
    scrolled.keys += esc;
    scrolled.rows = {{0, "Enter new transitions to adjoin."},
                     {1, "To add multiple transitions, enter * for Exit state."},
                     {2, "New exit or entrance states may be introduced as needed;"},
                     {3, "type -1 to quit:"}, {4, ""}, {5, ""}, {21, " Exit state:"}, {22, ""}};
    // After the scroll, entry k sits on row 5 + k: entry 0 has left the screen, entry 15 is on row
    // 20 and the next prompt is on row 21.
    for (int k = 1; k < 16; ++k)
        scrolled.rows.push_back({5 + k, entry("0", std::to_string(k), "0")});
    cases.push_back(scrolled);
    // Each case runs edit_procedure in this process with scripted keys in a fresh scratch
    // directory, so its screen can be read directly.
    for (const screen_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir user;
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        event_label_table.clear();
        uint16_t index = 0;
        // A is registered in the emptied table and must receive 12001, which the control-status
        // case shows as controllable; B stays unknown.
        ASSERT_EQ(eventlist_lookup_or_add("A", index), 12001);
        ASSERT_EQ(write_des_file("G", c.input, 0), 0);
        const std::string before = read_text_file(user.file("G.DES"));
        clear_screen();
        console_set_test_keys(c.keys);
        procedure_filing filing;  // as the menu arms it for a choice
        edit_procedure(filing);
        // All keys must be used; keys left over would mean the dialog ended before it reached the
        // Esc.
        EXPECT_EQ(console_test_keys_left(), 0u);
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(screen_row_trimmed(row), text) << "row " << row << "\n" << screen_dump();
        // Esc cancels, so G.DES must be byte for byte as before and no MAKEIT.TXT may exist.
        EXPECT_EQ(read_text_file(user.file("G.DES")), before);
        EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
        console_clear_test_keys();
    }
    event_label_table.clear();
}

// A finished edit: the closing screen, after the log entry is written.
TEST(EditorScreens, EditingCompleteScreen)
{
    scratch_dir user;
    user_directory = user.path;
    user_directory_prefix = user.path + "/";
    char* old_dir = getcwd(nullptr, 0);
    ASSERT_NE(old_dir, nullptr);
    ASSERT_EQ(chdir(user.path.c_str()), 0);  // tmp.$$$ is staged here
    event_label_table.clear();
    ASSERT_EQ(write_des_file("G", three_states(), 0), 0);
    clear_screen();
    // G, then n y y n y n n n answer DES2 and the seven screens with no change, and the final \r
    // answers EDITING COMPLETE.
    console_set_test_keys("G\rnyynynnn\r");
    procedure_filing filing;  // as the menu arms it for a choice
    edit_procedure(filing);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(7), "EDITING COMPLETE");
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "G = Edit(G)  (3,3)\n\n");
    // The staged tmp.$$$ in the working directory must be gone once the DES is filed.
    EXPECT_FALSE(file_exists(user.file("tmp.$$$")));
    console_clear_test_keys();
    // Restores the working directory; getcwd(nullptr, 0) allocated the buffer with malloc, so it
    // is released with free.
    EXPECT_EQ(chdir(old_dir), 0);
    std::free(old_dir);
}

// The structural steps on their own.
TEST(EditorSteps, TrailingEmptyStatesAndRecoding)
{
    // keep is the state passed to be kept, and states is the size expected afterwards.
    struct drop_case {
        const char* name;
        des d;
        int64_t keep;
        size_t states;
    };
    std::vector<drop_case> cases;
    // Six states with only [0,1,1]: states 2 to 5 have no transition, mark or output and go,
    // leaving 2.
    cases.push_back({"trailing empty unreachable states go", e2e::make_des(6, {{0, 1, 1}}, {}), 0, 2});
    cases.push_back({"a marked trailing state stays", e2e::make_des(6, {{0, 1, 1}}, {5}), 0, 6});
    // [3,1,4] keeps 4 as a target and 3 as its source; only state 5 goes, leaving 5.
    cases.push_back({"a target of an unreachable state stays", e2e::make_des(6, {{3, 1, 4}}, {}), 0, 5});
    // keep 4 holds state 4, so only state 5 goes.
    cases.push_back({"the new initial state stays", e2e::make_des(6, {}, {}), 4, 5});
    {
        des d = e2e::make_des(6, {}, {});
        d[3].vocal_output = vocal_word(20);
        // The vocal output on state 3 keeps states 0 to 3.
        cases.push_back({"a vocal state stays", std::move(d), 0, 4});
    }
    for (drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        edit_drop_trailing_empty(c.d, c.keep);
        EXPECT_EQ(c.d.size(), c.states);
        EXPECT_TRUE(verify_des(c.d));
    }

    // Recode from state 2: 2 -> 0, then the reached states in ascending order.
    des d = e2e::make_des(5, {{2, 1, 4}, {4, 2, 1}, {1, 3, 2}, {0, 1, 3}}, {4});
    // From 2: 2 reaches 4, 4 reaches 1, 1 returns to 2; 0 and 3 are unreachable and go. With 2 to
    // 0, 1 to 1 and 4 to 2, [2,1,4] becomes [0,1,2], [4,2,1] becomes [2,2,1], [1,3,2] becomes
    // [1,3,0], and mark 4 becomes 2.
    edit_recode_from_initial(d, 2);
    EXPECT_EQ(e2e::des_triples(d), (triples{{0, 1, 2}, {1, 3, 0}, {2, 2, 1}}));
    EXPECT_EQ(e2e::des_marked(d), std::vector<int64_t>{2});

    // Moving the initial state keeps every state and re-sorts the lists.
    des m = e2e::make_des(3, {{0, 1, 2}, {0, 1, 0}, {2, 5, 0}}, {1});
    // State 2 becomes 0 and the states below it move up one (0 to 1, 1 to 2): [2,5,0] becomes
    // [0,5,1], [0,1,0] becomes [1,1,1], [0,1,2] becomes [1,1,0], and mark 1 becomes 2; the triples
    // come back sorted.
    edit_move_initial_to_zero(m, 2);
    EXPECT_EQ(e2e::des_triples(m), (triples{{0, 5, 1}, {1, 1, 0}, {1, 1, 1}}));
    EXPECT_EQ(e2e::des_marked(m), std::vector<int64_t>{2});
    EXPECT_TRUE(verify_des(m));
}

}  // namespace
