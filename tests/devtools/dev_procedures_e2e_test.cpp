// The whole program driven by -autotest scripts through development menu 2:
// the Supcon over plant components (key 0), Ehmeet (2) and Ehsync (3) write
// their DES, DAT and TXT files and their log entries; Esc at any prompt
// writes nothing; running out of memory in this process is reported and the
// next procedure still runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "des/event_labels.h"
#include "e2e_support.h"
#include "base/files.h"

namespace {

using e2e::script;

class DevMenu : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override
    {
        event_label_table.clear();
        ASSERT_TRUE(prog.write_des("P1", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("P2", e2e::make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0})));
        ASSERT_TRUE(prog.write_des(
            "SPEC", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}, {2, 4, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("A", e2e::make_des(2, {{0, 1, 1}}, {0})));
        ASSERT_TRUE(prog.write_des("B", e2e::make_des(2, {{0, 2, 1}}, {0})));
    }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    bool exists(const std::string& file) const { return file_exists(prog.user_file(file)); }
};

TEST_F(DevMenu, SupconEhmeetAndEhsyncFromTheMenu)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("Z2")
                                     .keys("0").line("PLANT").line("2").line("P1").line("P2")
                                     .line("SPEC").line("SUPER").enter()
                                     .keys("2").line("2").line("A").line("B").line("M").enter()
                                     .keys("3").line("2").line("A").line("B").line("S").enter()
                                     .keys("X")
                                     .quit());
    expect_clean_exit(r);
    des super, dat, s;
    ASSERT_TRUE(prog.read_des("SUPER", super));
    EXPECT_EQ(e2e::des_triples(super),
              (std::vector<std::vector<int64_t>>{{0, 1, 1}, {0, 3, 2}, {1, 2, 0}, {2, 4, 0}}));
    EXPECT_EQ(read_text_file(prog.user_file("SUPER.TXT")),
              "(    1     0 ), (    1 ) -- --    1:     3 \n"
              "(    0     1 ), (    2 ) -- --    2:     1 \n");
    EXPECT_TRUE(exists("SUPER.DAT"));
    ASSERT_TRUE(prog.read_des("S", s));
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(read_text_file(prog.user_file("M.TXT")), "0: <0> 0    <1> 0    \n");
    EXPECT_EQ(read_text_file(prog.user_file("S.TXT")),
              "0: <0> 0    <1> 0    \n1: <0> 1    <1> 0    \n"
              "2: <0> 0    <1> 1    \n3: <0> 1    <1> 1    \n");
    EXPECT_EQ(prog.makeit(),
              "SUPER = Supcon(PLANT,SPEC)  (3,4)\n\n"
              "M = Meet(A,B;[[0: <0> 0,<1> 0]])  (1,0)\n\n"
              "S = Sync(A,B;[[0: <0> 0,<1> 0],[1: <0> 1,<1> 0],[2: <0> 0,<1> 1],[3: <0> 1\n"
              "    ,<1> 1]])  (4,4)  Blocked_events = None  \n\n");
}

TEST_F(DevMenu, EscAtAnyPromptWritesNothing)
{
    struct esc_case {
        const char* name;
        script keys;  // inside development menu 2
    };
    const std::vector<esc_case> cases = {
        {"supcon: PLANT", script().keys("0").esc()},
        {"supcon: k", script().keys("0").line("PLANT").esc()},
        {"supcon: a component", script().keys("0").line("PLANT").line("2").line("P1").esc()},
        {"supcon: DES2", script().keys("0").line("PLANT").line("1").line("P1").esc()},
        {"supcon: DES3", script().keys("0").line("PLANT").line("1").line("P1").line("SPEC").esc()},
        {"ehmeet: k", script().keys("2").esc()},
        {"ehmeet: a component", script().keys("2").line("2").line("A").esc()},
        {"ehsync: the result", script().keys("3").line("2").line("A").line("B").esc()},
    };
    for (const esc_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::run_result r =
            prog.run(script().to_procedures().keys("Z2").keys(c.keys.bytes).keys("X").quit());
        expect_clean_exit(r);
        for (const char* f : {"PLANT.DES", "SUPER.DES", "SUPER.DAT", "SUPER.TXT", "R.DES", "MAKEIT.TXT"})
            EXPECT_FALSE(exists(f)) << f;
    }
}

// Ehmeet named after the log or the label list would write its report over
// that file. The name is refused and asked again; the keys meant for the
// overwrite question then name the result Y, which is filed with its report
// and logged behind the earlier entry. With the names as the issue's script
// types them; the script ends at the closing wait.
TEST_F(DevMenu, EhmeetNamedAfterTheLogOrTheLabelListIsAskedAgain)
{
    ASSERT_TRUE(prog.write_des("M1", e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("M2", e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0})));
    const std::string earlier = "A = Trim(A)  (2,1)\n\nB = Trim(B)  (2,1)\n\n";
    const std::string labels = "        GO: 12001\n";
    for (const char* name : {"MAKEIT", "EVENTLIST"}) {
        SCOPED_TRACE(name);
        write_text_file(prog.user_file("MAKEIT.TXT"), earlier);
        write_text_file(prog.user_file("EVENTLIST.TXT"), labels);
        std::remove(prog.user_file("Y.DES").c_str());
        std::remove(prog.user_file("Y.TXT").c_str());
        e2e::run_result r = prog.run(script().keys(std::string(" TZ222\rM1\rM2\r") + name + "\ry\r\r"));
        e2e::expect_clean_exit(prog, r, 255);  // the end of the script
        EXPECT_EQ(prog.makeit(), earlier + "Y = Meet(M1,M2;[[0: <0> 0,<1> 0]])  (1,0)\n\n");
        EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), labels);
        EXPECT_EQ(read_text_file(prog.user_file("Y.TXT")), "0: <0> 0    <1> 0    \n");
        EXPECT_FALSE(exists(std::string(name) + ".DES"));
    }
}

// Ehmeet of the coprime cycles (BIG1, BIG2), which runs out of memory; after
// the message (only Enter leaves it) a small Meet, which logs.
script ehmeet_out_of_memory_then_meet()
{
    return script()
        .to_procedures()
        .keys("Z2")
        .keys("2").line("2").line("BIG1").line("BIG2").line("R")
        .keys("x").enter()
        .keys("2").line("2").line("A").line("B").line("M").enter()
        .keys("X")
        .quit();
}

// Two cycles of coprime lengths meet in 4000 x 3999 states: far more than
// the program can hold under the address-space limit.
TEST_F(DevMenu, OutOfMemoryIsReportedAndTheNextProcedureStillLogs)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be applied under the sanitizers";
#endif
    ASSERT_TRUE(e2e::write_coprime_cycles(prog));
    e2e::run_result r = prog.run(ehmeet_out_of_memory_then_meet(),
                                 120, 256LL << 20);
    expect_clean_exit(r);
    EXPECT_FALSE(exists("R.DES"));
    EXPECT_FALSE(exists("R.TXT"));
    EXPECT_EQ(prog.makeit(), "M = Meet(A,B;[[0: <0> 0,<1> 0]])  (1,0)\n\n");
}

// The program on a machine of 600 MB of memory and no swap, as far as it can
// tell: /proc/meminfo is a stand-in, bound over the real one in a mount
// namespace of the program's own (in a user namespace when this process may
// not make one alone). Run in the forked process before kav starts; false
// when the namespace or the mount cannot be had.
bool on_a_small_machine(const std::string& fake_meminfo)
{
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        write_text_file("/proc/self/setgroups", "deny");
        write_text_file("/proc/self/uid_map", uid + " " + uid + " 1\n");
        write_text_file("/proc/self/gid_map", gid + " " + gid + " 1\n");
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(fake_meminfo.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) == 0;
}

// The same meet with no limit set by anyone: the program's own limit, taken
// from the (small) machine, makes the meet fail in this process, which says
// so and goes on.
TEST_F(DevMenu, OutOfMemoryUnderTheProgramsOwnLimitIsReported)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the program sets no address-space limit under the sanitizers";
#endif
    ASSERT_TRUE(e2e::write_coprime_cycles(prog));
    const std::string meminfo = prog.root.file("meminfo");
    write_text_file(meminfo, "MemTotal:         614400 kB\nMemFree:          614400 kB\n"
                             "SwapTotal:              0 kB\nSwapFree:               0 kB\n");
    prog.before_exec = [&] { return on_a_small_machine(meminfo); };
    e2e::run_result r = prog.run(ehmeet_out_of_memory_then_meet(),
                                 120);
    if (r.exit_status == 125)
        GTEST_SKIP() << "no mount namespace can be made here for a stand-in /proc/meminfo";
    expect_clean_exit(r);
    ASSERT_FALSE(exists("R.DES"));  // else the log below holds all of its states
    EXPECT_FALSE(exists("R.TXT"));
    EXPECT_EQ(prog.makeit(), "M = Meet(A,B;[[0: <0> 0,<1> 0]])  (1,0)\n\n");
}

}  // namespace
