// The whole program driven by -autotest scripts through the development
// menus: RelObs (menu 2 key 5), SupRelCoObs (menu 2 key 6) and
// Suprobs(language) (menu 1 key 5) compute, write their files, leave no work
// DES behind and append their log entries with the computing time under the
// right indent; Esc writes and logs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/event_labels.h"
#include "e2e_support.h"
#include "base/files.h"

namespace {

using e2e::script;

struct menu_case {
    const char* name;
    script keys;                     // from the procedures menu back to it
    std::string log;                 // MAKEIT.TXT, times shown as HH:MM:SS
    std::vector<const char*> present, absent;
};

// Times differ between runs; their place and indent do not.
std::string without_times(const std::string& log)
{
    return mask_digits(log, "99:99:99", "HH:MM:SS");
}

TEST(RelobsMenus, EachProcedureFromItsKey)
{
    const std::string esc(1, e2e::ESC);
    const std::vector<menu_case> cases = {
        {"RelObs true",
         script().keys("Z2").keys("5").line("G").line("E").line("E").line("-1").keys("n").line("2")
             .line("-1").enter().keys("X"),
         "true = RelObs(G,E,E,Null[2])\n       Computing time = HH:MM:SS\n\n",
         {},
         {"Table.txt"}},
        {"RelObs false",
         script().keys("Z2").keys("5").line("G").line("E").line("E").line("*").keys("n").line("2")
             .line("-1").enter().keys("X"),
         "false = RelObs(G,E,E,Null[2])\n        Computing time = HH:MM:SS\n\n",
         {"Table.txt"},
         {}},
        {"SupRelCoObs, two supervisors, one pass",
         script().keys("Z2").keys("6").line("G").line("ET").line("S").line("2").keys("n").line("2")
             .line("-1").keys("i").line("1").line("2").line("-1").enter().keys("X"),
         "S = Suprcoobs(G,ET,DEC1(Null: [2]),DEC2(Image: [1,2]))  (2,1)\n"
         "    Computing time = HH:MM:SS\n\n",
         {"S.DES"},
         {"$$$$$$$$1.DES", "$$$$$$$$2.DES"}},
        {"Suprobs(language) option 1",
         script().keys("Z1").keys("5").line("1").line("G").line("E").line("ET").line("R").keys("yy")
             .line("1").line("3").line("-1").keys("n").line("2").line("-1").enter().keys("X"),
         "R = TRsuprobs(G,E,ET,Controllable events[1,3],Null[2])  (2,1)\n"
         "    Computing time = HH:MM:SS\n\n",
         {"R.DES", "Table1.txt"},
         {}},
        {"Suprobs(language) option 2",
         script().keys("Z1").keys("5").line("2").line("G").line("E").line("ET").line("R").keys("nn")
             .keys("i").line("1").line("-1").enter().keys("X"),
         "R = LBsuprobs(G,E,ET,Controllable events[1,2],Image[1])  (2,1)\n"
         "    Computing time = HH:MM:SS\n\n",
         {"R.DES", "TEST4.DES"},
         {"AMBIENT$$$$0.DES", "AMBIENT$$$$1.DES"}},
        {"Esc in RelObs",
         script().keys("Z2").keys("5").line("G").line("E").line("E").line("-1").keys(esc).keys("X"),
         "",
         {},
         {"Table.txt", "MAKEIT.TXT"}},
        {"Esc in SupRelCoObs",
         script().keys("Z2").keys("6").line("G").line("E").line("S").line("2").keys("n").keys(esc)
             .keys("X"),
         "",
         {},
         {"S.DES", "$$$$$$$$1.DES", "MAKEIT.TXT"}},
        {"Esc in Suprobs(language)",
         script().keys("Z1").keys("5").line("2").line("G").line("E").line("ET").line("R").keys("n")
             .keys(esc).keys("X"),
         "",
         {},
         {"R.DES", "MAKEIT.TXT"}},
    };
    for (const menu_case& c : cases) {
        SCOPED_TRACE(c.name);
        event_label_table.clear();
        e2e::program prog;
        write_text_file(prog.program_dir + "/mola.ini", prog.user_dir + "\nCLOCK 1\n");
        // G: 0 -1-> 2, 0 -2-> 1, 1 -1-> 3 (2, 3 marked); with 2 unobservable
        // E is not relatively observable, its trimmed part ET is.
        ASSERT_TRUE(prog.write_des("G", e2e::make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3})));
        ASSERT_TRUE(prog.write_des("E", e2e::make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2})));
        ASSERT_TRUE(prog.write_des("ET", e2e::make_des(2, {{0, 1, 1}}, {1})));

        const e2e::run_result r = prog.run(script().to_procedures().keys(c.keys.bytes).quit());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
        EXPECT_EQ(without_times(file_exists(prog.user_file("MAKEIT.TXT")) ? prog.makeit() : ""), c.log);
        for (const char* f : c.present)
            EXPECT_TRUE(file_exists(prog.user_file(f))) << f;
        for (const char* f : c.absent)
            EXPECT_FALSE(file_exists(prog.user_file(f))) << f;
    }
}

// Two cycles of coprime lengths: the plant product of the first step has
// 4000 x 3999 states, far more than the program can hold under the
// address-space limit. The work DES written before it go all the same.
TEST(RelobsMenus, OutOfMemoryInSupRelCoObsLeavesNoWorkFiles)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be applied under the sanitizers";
#endif
    event_label_table.clear();
    e2e::program prog;
    ASSERT_TRUE(e2e::write_coprime_cycles(prog));
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3})));
    ASSERT_TRUE(prog.write_des("E", e2e::make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2})));
    const e2e::run_result r =
        prog.run(script()
                     .to_procedures()
                     .keys("Z2")
                     .keys("6").line("BIG1").line("BIG2").line("S").line("2").keys("i").line("1")
                     .line("-1").keys("i").line("1").line("-1")
                     .keys("x").enter()  // only Enter leaves the message
                     .keys("5").line("G").line("E").line("E").line("-1").keys("n").line("2")
                     .line("-1").enter()
                     .keys("X")
                     .quit(),
                 120, 256LL << 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    for (const char* f : {"S.DES", "$$$$$$$$1.DES", "$$$$$$$$2.DES"})
        EXPECT_FALSE(file_exists(prog.user_file(f))) << f;
    EXPECT_EQ(prog.makeit(), "true = RelObs(G,E,E,Null[2])\n\n");
}

}  // namespace
