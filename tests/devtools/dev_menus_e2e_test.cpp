// The whole program driven by -autotest scripts through both development
// menus: Path-to-block, Shortest-path and ExtOCC (menu 1), Attach, Project,
// Synthsupobs (Uncertaintyset), Statemap and InvRelabel (menu 2) compute,
// write their files and append their log entries; Esc writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/event_labels.h"
#include "e2e_support.h"
#include "base/files.h"

namespace {

using e2e::script;

// Fixture whose SetUp writes the four DES that the scripted runs in these tests open by name.
class DevMenus : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override
    {
        // Starts each test from an empty event label table, which is shared across the whole test
        // process.
        event_label_table.clear();
        // A livelock cycle 2 -5-> 3 -7-> 2 behind 0 -3-> 2; 0 marked.
        ASSERT_TRUE(prog.write_des(
            "P", e2e::make_des(4, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}, {2, 5, 3}, {3, 7, 2}}, {0})));
        // D is the chain 0 -1-> 1 -2-> 2 -4-> 3 with only 0 marked; ExtOCC, Attach, Statemap and
        // InvRelabel all read it.
        ASSERT_TRUE(prog.write_des("D", e2e::make_des(4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}}, {0})));
        // One state with a selfloop on 3, which Attach adds at a state of D.
        ASSERT_TRUE(prog.write_des("LOOPS", e2e::make_des(1, {{0, 3, 0}}, {0})));
        // U branches from 0 on 1 and 2 and goes 2 -3-> 3; nulling 2 joins 0 with 2, which leaves
        // the three states the log shows.
        ASSERT_TRUE(prog.write_des(
            "U", e2e::make_des(4, {{0, 1, 1}, {0, 2, 2}, {2, 3, 3}}, {0})));
    }
    // Passes prog along so the shared check can look at this program's files.
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    bool exists(const std::string& file) const { return file_exists(prog.user_file(file)); }
};

TEST_F(DevMenus, EveryBuiltProcedureFromItsKey)
{
    // Runs every procedure in one program run: menu 1, then X back, then menu 2, then X and quit.
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("Z1")
                                     .keys("0").line("P").line("PB").keys("l").line("3").keys("y").enter()
                                     .keys("1").line("P").line("SP").line("0").line("3").enter()
                                     .keys("2").line("D").keys("i").line("4").line("-1").enter()
                                     .keys("X")
                                     .keys("Z2")
                                     .keys("1").line("D").line("LOOPS").line("AT").line("0").enter()
                                     .keys("4").line("U").line("PR").keys("n").keys("n").line("2")
                                     .line("-1").enter()
                                     .keys("7").line("U").line("UN").keys("n").line("2").line("-1").enter()
                                     .keys("8").line("D").line("SM").line("1").line("0").line("-1").enter()
                                     .keys("9").line("D").line("IR").line("1").line("7").line("9")
                                     .line("-1").keys("n").enter()
                                     .keys("X")
                                     .quit());
    expect_clean_exit(r);
    // Each procedure must have written its result DES; ExtOCC has no file here.
    for (const char* f : {"PB.DES", "SP.DES", "AT.DES", "PR.DES", "UN.DES", "SM.DES", "IR.DES"})
        EXPECT_TRUE(exists(f)) << f;
    // The entries follow run order. Example: P's shortest path to 3 is 0 -3-> 2 -5-> 3, giving
    // (4,2). Attach adds LOOPS' selfloop at 0 to D's three transitions, giving (4,4). InvRelabel
    // splits event 1 into 7 and 9, which takes D from 3 to 4 transitions.
    EXPECT_EQ(prog.makeit(),
              "PB = Path-to-block(P,3)  (4,2)  Block states = [2,3]  \n\n"
              "SP = Shortestpath(P,start [0], end [3])  (4,2)  \n\n"
              "ExtImage = Extendocc(D,Image[4])  ExtImage: [1,4]\n\n"
              "AT = Attach(D,[0], LOOPS)  (4,4)  Deterministic.\n\n"
              "PR = Project(U,Null[2])  (3,2)\n\n"
              "UN = Uncertaintyset(U,Null[2])  (3,3)\n\n"
              "SM = Statemap(D,[[1,0]])  (4,3)\n\n"
              "IR = InvRelabel(D,[[1,(7,9)]])  (4,4)\n\n");
}

TEST_F(DevMenus, EscWritesAndLogsNothing)
{
    // Each case presses Esc at a different prompt, after some answers have already been given.
    const std::vector<std::pair<const char*, script>> cases = {
        {"path-to-block", script().keys("Z1").keys("0").line("P").esc().keys("X")},
        {"extendocc", script().keys("Z1").keys("2").line("D").keys("n").esc().keys("X")},
        {"statemap", script().keys("Z2").keys("8").line("D").line("SM").line("1").esc().keys("X")},
        {"uncertaintyset", script().keys("Z2").keys("7").line("U").line("UN").esc().keys("X")},
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name);
        // The same files are checked after every case, so a stray write is blamed on the case that
        // made it.
        e2e::run_result r = prog.run(script().to_procedures().keys(keys.bytes).quit());
        expect_clean_exit(r);
        // MAKEIT.TXT must be absent, which shows that no log entry was written.
        for (const char* f : {"PB.DES", "SM.DES", "UN.DES", "MAKEIT.TXT"})
            EXPECT_FALSE(exists(f)) << f;
    }
}

}  // namespace
