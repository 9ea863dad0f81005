// The development procedures of menu 1 (Path-to-block, Shortest-path,
// ExtOCC) and menu 2 (Attach, Project, Uncertaintyset, Statemap,
// InvRelabel) in this process, driven by key strings: the results, the
// screen lines and the log entries of worked cases, the paged block list,
// Esc at the prompts, and results that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "services/console.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "des/des_fixtures.h"
#include "dialogs/dialog_fixture.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
const std::string ESC(1, 27);

class DevProcedures : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        // P: 0 marked with 0 -1-> 1 -2-> 0; a livelock cycle 2 -5-> 3 -7-> 2
        // behind 0 -3-> 2; a reachable deadlock 4 behind 0 -9-> 4; state 5
        // an unreachable deadlock.
        put("P", make_des(6, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}, {2, 5, 3}, {3, 7, 2}, {0, 9, 4}},
                          {0}));
        // Q: its only deadlock state 1 is unreachable.
        put("Q", make_des(2, {{0, 1, 0}}, {0}));
        put("C", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    }
    void TearDown() override
    {
        dialog_test::TearDown();
        event_label_table.clear();
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    des get(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    std::string makeit() { return read_text_file(user.file("MAKEIT.TXT")); }
    bool exists(const std::string& file) { return file_exists(user.file(file)); }
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
};

TEST_F(DevProcedures, PathToBlockListsOnlyReachableBlockStates)
{
    // Livelock: the cycle 2, 3 and the deadlock 4, not the unreachable 5.
    // State 1 is refused as nonblocking and the list shown again.
    run(path_to_block_procedure, "P\rR\rl1\r3\ry\r");
    EXPECT_EQ(screen_row_trimmed(21), "Shortest path to selected block state is reported in R.DES");
    des r = get("R");
    EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(edges_of(r, 0), (E{{3, 2}}));
    EXPECT_EQ(edges_of(r, 2), (E{{5, 3}}));
    EXPECT_EQ(count_transitions(r), 2);
    const std::string livelock = "R = Path-to-block(P,3)  (6,2)  Block states = [2,3,4]  \n\n";
    EXPECT_EQ(makeit(), livelock);

    // Deadlock: 4 alone; the list stays out of the log.
    clear_screen();
    run(path_to_block_procedure, "P\rD\rd4\rn\r");
    EXPECT_EQ(count_transitions(get("D")), 1);
    const std::string deadlock = "D = Path-to-block(P,4)  (6,1)\n\n";
    EXPECT_EQ(makeit(), livelock + deadlock);

    // The refused state's message stays on screen while the selection is asked again.
    run(path_to_block_procedure, "P\rR2\rl1\r" + ESC);
    EXPECT_TRUE(screen_has("State 1 is nonblocking; select the block state from block state list:"));
    EXPECT_EQ(makeit(), livelock + deadlock);

    // No reachable deadlock: the message, the wait, no result, no entry.
    clear_screen();
    run(path_to_block_procedure, "Q\rQ2\r\r\r");
    EXPECT_TRUE(screen_has("There does not exist blocked state in Q"));
    EXPECT_FALSE(exists("Q2.DES"));
    EXPECT_EQ(makeit(), livelock + deadlock);
}

TEST_F(DevProcedures, PathToBlockToTheInitialStateItself)
{
    put("Z", make_des(2, {{1, 1, 0}}, {1}));
    run(path_to_block_procedure, "Z\rR\r\r0\r\r\r");
    EXPECT_EQ(makeit(), "R = Path-to-block(Z,0)  (2,0)\n\n");
    EXPECT_EQ(screen_row_trimmed(21), "Shortest path to selected block state is reported in R.DES");
}

TEST_F(DevProcedures, BlockStatesPageOnAndBack)
{
    // 200 states from row 0: page 1 holds 20 lines (160 states), page 2 the
    // rest below the banner and heading, where 'd' is ignored; 'u' shows the
    // first page again (13 lines under the heading) and 'h' ends the listing.
    state_set list;
    for (int64_t s = 1; s <= 200; ++s)
        list.push_back(s);
    console_set_test_keys("ddu" "h");
    EXPECT_FALSE(show_block_states(list));
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
    EXPECT_EQ(screen_row_trimmed(0), "PATH-TO-BLOCK");
    EXPECT_EQ(screen_row_trimmed(5), "Block states:");
    EXPECT_EQ(screen_row_trimmed(7).substr(0, 9), "      1  ");
    EXPECT_EQ(screen_row_trimmed(19).substr(0, 9), "     97  ");
    EXPECT_EQ(screen_row_trimmed(23), " D(own)  U(p)  H(ead)  Esc (Exit Show)");

    // The end form: Enter ends the listing on a fresh banner; Esc mid-list
    // ends it at once.
    clear_screen();
    console_set_test_keys("d\r");
    EXPECT_FALSE(show_block_states(list));
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(4), "");
    clear_screen();
    console_set_test_keys(ESC);
    EXPECT_TRUE(show_block_states(list));
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
}

TEST_F(DevProcedures, ShortestPath)
{
    run(shortestpath_procedure, "C\rS\r0\r1\r\r");
    EXPECT_EQ(edges_of(get("S"), 0), (E{{1, 1}}));
    const std::string entry = "S = Shortestpath(C,start [0], end [1])  (2,1)  \n\n";
    EXPECT_EQ(makeit(), entry);

    // p = q on a cycle through it: the message, DES2 without transitions, no entry.
    clear_screen();
    run(shortestpath_procedure, "C\rT\r0\r0\r\r");
    EXPECT_TRUE(screen_has("State [0] is not reachable from itself along a nonempty path"));
    des t = get("T");
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(count_transitions(t), 0);
    EXPECT_EQ(makeit(), entry);
}

TEST_F(DevProcedures, ExtendOcc)
{
    // 0 -1-> 1 -2-> 2 -4-> 3: the retained 4 needs the controllable 1 behind
    // the unretained 2. Esc at the question only asks it again.
    put("D", make_des(4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}}, {0}));
    run(extendocc_procedure, "D\r" + ESC + "i4\r-1\r\r");
    const std::string image = "ExtImage = Extendocc(D,Image[4])  ExtImage: [1,4]\n\n";
    EXPECT_EQ(makeit(), image);
    EXPECT_TRUE(screen_has("Extended event label list is:"));

    // NULL with an empty list: every event retained.
    run(extendocc_procedure, "D\rn-1\r\r");
    EXPECT_EQ(makeit(), image + "ExtImage = Extendocc(D,Null[])  ExtImage: [1,2,4]\n\n");
}

TEST_F(DevProcedures, AttachDeterministicOrNot)
{
    put("D1", make_des(2, {{0, 1, 1}}, {0}));
    put("LOOPS", make_des(1, {{0, 3, 0}, {0, 5, 0}}, {0}));
    put("ONE", make_des(1, {{0, 1, 0}}, {0}));
    run(attach_procedure, "D1\rLOOPS\rD3\r0\r\r");
    des d3 = get("D3");
    EXPECT_EQ(d3.size(), 2u);
    EXPECT_EQ(edges_of(d3, 0), (E{{1, 1}, {3, 0}, {5, 0}}));
    EXPECT_EQ(screen_row_trimmed(21), "D3 is DETERMINISTIC.");
    const std::string first = "D3 = Attach(D1,[0], LOOPS)  (2,3)  Deterministic.\n\n";
    EXPECT_EQ(makeit(), first);

    // The selfloop on 1 beside 0 -1-> 1.
    run(attach_procedure, "D1\rONE\rD4\r0\r\r");
    EXPECT_EQ(screen_row_trimmed(21), "D4 is NONDETERMINISTIC.");
    EXPECT_EQ(makeit(), first + "D4 = Attach(D1,[0], ONE)  (2,2)  Nondeterministic.\n\n");
}

TEST_F(DevProcedures, StatemapAndInvRelabel)
{
    // (1, 0), then 2 whose new value is -1: dropped.
    put("S1", make_des(3, {{0, 1, 1}, {1, 2, 2}}, {1}));
    run(statemap_procedure, "S1\rS2\r1\r0\r2\r-1\r\r");
    des s2 = get("S2");
    EXPECT_EQ(edges_of(s2, 0), (E{{1, 0}, {2, 2}}));
    EXPECT_EQ(edges_of(s2, 1), E{});
    const std::string statemap = "S2 = Statemap(S1,[[1,0]])  (3,2)\n\n";
    EXPECT_EQ(makeit(), statemap);

    put("I1", make_des(3, {{0, 5, 1}, {1, 6, 2}}, {2}));
    run(invrelabel_procedure, "I1\rI2\r5\r7\r9\r-1\ry6\r11\r-1\rn\r");
    des i2 = get("I2");
    EXPECT_EQ(edges_of(i2, 0), (E{{7, 1}, {9, 1}}));
    EXPECT_EQ(edges_of(i2, 1), (E{{11, 2}}));
    EXPECT_EQ(makeit(), statemap + "I2 = InvRelabel(I1,[[5,(7,9)],[6,(11)]])  (3,3)\n\n");
}

TEST_F(DevProcedures, StatemapScrollsALongListUnderItsHeading)
{
    put("S1", make_des(3, {{0, 1, 1}, {1, 2, 2}}, {1}));
    std::string keys = "S1\rS2\r";
    for (int i = 0; i < 20; ++i)
        keys += "1\r2\r";
    run(statemap_procedure, keys + "-1\r\r");
    EXPECT_EQ(screen_row_trimmed(0), "STATEMAP");
    EXPECT_EQ(screen_row_trimmed(4), "Continue to enter list of state map pairs.");
    EXPECT_EQ(makeit(), "S2 = Statemap(S1,[[1,2]])  (3,2)\n\n");
}

TEST_F(DevProcedures, ProjectMinimisedOnlyWithTheKeepFlag)
{
    // 0 -1-> 1 -5-> 3 and 0 -3-> 2 -5-> 4, all marked, with the erased 7 at 0.
    put("PD1", make_des(5, {{0, 1, 1}, {0, 3, 2}, {1, 5, 3}, {2, 5, 4}, {0, 7, 0}},
                        {0, 1, 2, 3, 4}));
    run(project_dev_procedure, "PD1\rPD2\r\rn7\r-1\r\r");
    EXPECT_EQ(get("PD2").size(), 5u);
    const std::string plain = "PD2 = Project(PD1,Null[7])  (5,4)\n\n";
    EXPECT_EQ(makeit(), plain);

    run(project_dev_procedure, "PD1\rPD3\ryi1\r3\r5\r-1\r\r");
    des kept = get("PD3");
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(edges_of(kept, 0), (E{{1, 1}, {3, 1}, {7, 0}}));
    EXPECT_EQ(makeit(), plain + "PD3 = Project(PD1,Image[1,3,5])  (3,4)\n\n");

    // Nothing to erase and no keep flag: DES2 is DES1.
    run(project_dev_procedure, "PD1\rPD4\r\rn-1\r\r");
    EXPECT_EQ(count_transitions(get("PD4")), 5);
}

TEST_F(DevProcedures, UncertaintysetAddsTheSelfloopsOfItsSets)
{
    // Null 2: observer state 0 stands for {0, 2}, where 2 occurs.
    put("U1", make_des(4, {{0, 1, 1}, {0, 2, 2}, {2, 3, 3}}, {0}));
    run(uncertaintyset_procedure, "U1\rU2\rn2\r-1\r\r");
    des u2 = get("U2");
    EXPECT_EQ(u2.size(), 3u);
    EXPECT_EQ(edges_of(u2, 0), (E{{1, 1}, {2, 0}, {3, 2}}));
    const std::string entry = "U2 = Uncertaintyset(U1,Null[2])  (3,3)\n\n";
    EXPECT_EQ(makeit(), entry);

    // An empty null list: the observer is DES1 itself.
    run(uncertaintyset_procedure, "U1\rU3\rn-1\r\r");
    EXPECT_EQ(count_transitions(get("U3")), 3);
    EXPECT_EQ(get("U3").size(), 4u);
    const std::string empty = "U3 = Uncertaintyset(U1,Null[])  (4,3)\n\n";
    EXPECT_EQ(makeit(), entry + empty);

    // An IMAGE_DES retaining 1 and 3: the same observer, the name in the entry.
    put("IMG", make_des(1, {{0, 1, 0}, {0, 3, 0}}, {0}));
    run(uncertaintyset_procedure, "U1\rU4\rdIMG\r\r");
    EXPECT_EQ(edges_of(get("U4"), 0), (E{{1, 1}, {2, 0}, {3, 2}}));
    EXPECT_EQ(makeit(), entry + empty + "U4 = Uncertaintyset(U1,IMG)  (3,3)\n\n");
}

TEST_F(DevProcedures, EscWritesAndLogsNothing)
{
    put("D1", make_des(2, {{0, 1, 1}}, {0}));
    struct esc_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
    };
    const std::vector<esc_case> cases = {
        {"path-to-block: DES2", path_to_block_procedure, "P\r" + ESC},
        {"path-to-block: mode", path_to_block_procedure, "P\rR\r" + ESC},
        {"path-to-block: selection", path_to_block_procedure, "P\rR\r\r" + ESC},
        {"path-to-block: report", path_to_block_procedure, "P\rR\r\r4\r" + ESC},
        {"shortest-path: end state", shortestpath_procedure, "C\rR\r0\r" + ESC},
        {"extendocc: list", extendocc_procedure, "D1\ri1\r" + ESC},
        {"attach: state", attach_procedure, "D1\rD1\rR\r" + ESC},
        {"statemap: new value", statemap_procedure, "D1\rR\r1\r" + ESC},
        {"invrelabel: continue", invrelabel_procedure, "D1\rR\r1\r3\r-1\r" + ESC},
        {"project: keep", project_dev_procedure, "D1\rR\r" + ESC},
        {"project: list", project_dev_procedure, "D1\rR\ryn" + ESC},
        {"uncertaintyset: choice", uncertaintyset_procedure, "D1\rR\r" + ESC},
        {"uncertaintyset: list", uncertaintyset_procedure, "D1\rR\rn2\r" + ESC},
    };
    for (const esc_case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.procedure, c.keys);
        EXPECT_FALSE(exists("R.DES"));
        EXPECT_FALSE(exists("MAKEIT.TXT"));
    }
}

TEST_F(DevProcedures, AResultThatCannotBeWrittenIsNotLogged)
{
    // A directory stands where DES2 would go; the overwrite is accepted. The
    // error line waits for its Enter (every key is used); the frame's closing
    // clears it afterwards, except in Shortest-path, which has no such line.
    ASSERT_EQ(mkdir(user.file("W.DES").c_str(), 0755), 0);
    struct write_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
    };
    const std::vector<write_case> cases = {
        {"shortest-path", shortestpath_procedure, "C\rW\r\r0\r1\r\r"},
        {"project", project_dev_procedure, "C\rW\r\r\rn-1\r\r"},
        {"uncertaintyset", uncertaintyset_procedure, "C\rW\r\rn-1\r\r"},
        {"path-to-block", path_to_block_procedure, "P\rW\r\r\r4\r\r\r"},
        {"statemap", statemap_procedure, "C\rW\r\r-1\r\r"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        run(c.procedure, c.keys);
        if (c.procedure == shortestpath_procedure) {
            EXPECT_TRUE(screen_has("Error writing file: "));
        }
        EXPECT_FALSE(exists("MAKEIT.TXT"));
    }
}

}  // namespace
