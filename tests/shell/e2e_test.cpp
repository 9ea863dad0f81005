// The whole program driven by -autotest scripts: from the introduction screen
// through the procedures menu into the dialogs, each run checked by its DES
// files, its MAKEIT.TXT and the absence of leftover work files; one run in a
// real terminal through tmux for the introduction screen and the menu.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "e2e_support.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/makeit.h"

namespace {

using test_support::PrintTo;

using e2e::script;

// Plant and legal language of the worked Supcon example; state 0 marked.
des supcon_plant()
{
    return e2e::make_des(4, {{0, 1, 1}, {1, 3, 0}, {1, 2, 2}, {2, 3, 0}, {0, 5, 3}, {3, 2, 0}},
                         {0});
}
des supcon_spec()
{
    return e2e::make_des(3, {{0, 1, 1}, {1, 3, 0}, {0, 5, 2}, {2, 2, 0}}, {0});
}

class EndToEnd : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override
    {
        event_label_table.clear();  // this process reads the runs' files with labels
        ASSERT_TRUE(prog.write_des("PLANT", supcon_plant()));
        ASSERT_TRUE(prog.write_des("SPEC", supcon_spec()));
    }
    void expect_clean_exit(const e2e::run_result& r, int status = 0) { e2e::expect_clean_exit(prog, r, status); }
};

TEST_F(EndToEnd, SupconFromTheMenuWritesTheSupervisorAndItsLogEntry)
{
    e2e::run_result r =
        prog.run(script().to_procedures().keys("5").line("PLANT").line("SPEC").line("SUPER")
                     .enter().quit());
    expect_clean_exit(r);
    des super;
    ASSERT_TRUE(prog.read_des("SUPER", super));
    ASSERT_EQ(super.size(), 2u);
    EXPECT_EQ(e2e::des_triples(super),
              (std::vector<std::vector<int64_t>>{{0, 5, 1}, {1, 2, 0}}));
    EXPECT_EQ(e2e::des_marked(super), std::vector<int64_t>{0});
    EXPECT_EQ(prog.makeit(), "SUPER = Supcon(PLANT,SPEC)  (2,2)\n\n");
}

TEST_F(EndToEnd, TrimFromTheMenuReplacesItsInputWhenAnsweredNo)
{
    // State 2 is reachable but cannot reach the marked state 0.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0})));
    e2e::run_result r =
        prog.run(script().to_procedures().keys("2").line("G").keys("n").enter().quit());
    expect_clean_exit(r);
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(e2e::des_triples(g), (std::vector<std::vector<int64_t>>{{0, 1, 1}, {1, 2, 0}}));
    EXPECT_EQ(prog.makeit(), "G = Trim(G)  (2,2)\n\n");
}

TEST_F(EndToEnd, SelfloopFromTheMenuAdjoinsNumbersAndNewLabels)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("1").enter().line("G")
                                     .enter().line("SL")  // a new name for the result
                                     .line("2").line("OPEN").line("2").line("-1")
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "SL = Selfloop(G,[2,OPEN])  (2,5)\n\n");
    // The label is new: it gets the first label number, controllable.
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "      OPEN: 12001\n");
    des sl;
    ASSERT_TRUE(prog.read_des("SL", sl));
    EXPECT_EQ(e2e::des_triples(sl),
              (std::vector<std::vector<int64_t>>{
                  {0, 1, 1}, {0, 2, 0}, {0, 12001, 0}, {1, 2, 0}, {1, 12001, 1}}));
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(e2e::des_triples(g), (std::vector<std::vector<int64_t>>{{0, 1, 1}, {1, 2, 0}}));
}

// MAKEIT.TXT already at the file-size limit: the append of the log entry
// fails as a full disk fails it, and the program goes on to its end instead
// of being killed by SIGXFSZ; the supervisor, well within the limit, is
// written, and the log is left as it was.
TEST_F(EndToEnd, LogAppendPastTheFileSizeLimitFailsWithoutEndingTheProgram)
{
    const long long limit = 64 * 1024;
    const std::string log(static_cast<size_t>(limit), '.');
    write_text_file(prog.user_file("MAKEIT.TXT"), log);
    e2e::run_result r = prog.run(
        script().to_procedures().keys("5").line("PLANT").line("SPEC").line("SUPER").enter().quit(),
        60, 0, limit);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // The entry could not follow the result: the result is not kept.
    EXPECT_FALSE(file_exists(prog.user_file("SUPER.DES")));
    EXPECT_EQ(prog.makeit(), log);
}

struct outcome_case {
    const char* name;
    script keys;         // from the start of the program
    int exit_status;
    std::string makeit;  // MAKEIT.TXT afterwards
    bool super_written;
};

class Outcomes : public EndToEnd, public ::testing::WithParamInterface<outcome_case> {};

TEST_P(Outcomes, LogOnlyWhatSucceeded)
{
    const outcome_case& c = GetParam();
    write_text_file(prog.user_file("BROKEN.DES"), "this is no DES file\n");
    e2e::run_result r = prog.run(c.keys);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    EXPECT_EQ(prog.makeit(), c.makeit);
    EXPECT_EQ(file_exists(prog.user_file("SUPER.DES")), c.super_written);
    if (c.exit_status == 0) {
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

const std::string SUPCON_ENTRY = "SUPER = Supcon(PLANT,SPEC)  (2,2)\n\n";

INSTANTIATE_TEST_SUITE_P(
    Supcon, Outcomes,
    ::testing::Values(
        // The missing name is asked again; the name typed next is taken.
        outcome_case{"missing_input_name_asked_again",
                     script().to_procedures().keys("5").line("NOPE").line("PLANT").line("SPEC")
                         .line("SUPER").enter().quit(),
                     0, SUPCON_ENTRY, true},
        outcome_case{"esc_at_plant", script().to_procedures().keys("5").esc().quit(), 0, "",
                     false},
        outcome_case{"esc_at_spec",
                     script().to_procedures().keys("5").line("PLANT").esc().quit(), 0, "",
                     false},
        outcome_case{"esc_at_result",
                     script().to_procedures().keys("5").line("PLANT").line("SPEC").esc().quit(),
                     0, "", false},
        // The cause is said, and waits for Enter.
        outcome_case{"unreadable_plant",
                     script().to_procedures().keys("5").line("BROKEN").line("SPEC")
                         .line("SUPER").enter().quit(),
                     0, "", false},
        outcome_case{"script_ends_mid_dialog",
                     script().to_procedures().keys("5").line("PLANT").keys("SP"), 255, "",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Plant and legal language whose meet product has 4000 x 3999 states: far
// more than the child can hold under the address-space limit.
TEST_F(EndToEnd, OutOfMemoryInTheChildIsReportedAndTheNextProcedureStillLogs)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be applied under the sanitizers";
#endif
    ASSERT_TRUE(e2e::write_coprime_cycles(prog));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("5").line("BIG1").line("BIG2").line("HUGE")
                                     .keys("x").enter()  // only Enter leaves the message
                                     .keys("2").line("PLANT").keys("n").enter()
                                     .quit(),
                                 120, 512LL << 20);
    expect_clean_exit(r);
    EXPECT_FALSE(file_exists(prog.user_file("HUGE.DES")));
    EXPECT_EQ(prog.makeit(), "PLANT = Trim(PLANT)  (4,6)\n\n");
}

// Started with no limit, the program limits its own address space below the
// machine's memory and swap, so that a procedure computed in it fails an
// allocation before the kernel's out-of-memory killer ends it; a smaller
// limit of the user's is kept. The program that it starts (a stand-in dot,
// which copies its parent's limits and its own) runs under the limit the
// program was started with.
TEST_F(EndToEnd, TheProgramLimitsItsOwnAddressSpace)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory cannot run under an address-space limit";
#endif
    uint64_t machine = 0;
    {
        std::istringstream meminfo(read_text_file("/proc/meminfo"));
        for (std::string line; std::getline(meminfo, line);) {
            unsigned long long kb;
            if (std::sscanf(line.c_str(), "MemTotal: %llu kB", &kb) == 1 ||
                std::sscanf(line.c_str(), "SwapTotal: %llu kB", &kb) == 1)
                machine += kb * 1024;
        }
    }
    ASSERT_GT(machine, 0u);
    struct rlimit here;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &here), 0);
    if (here.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "this test runs under an address-space limit already";
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}}, {1})));
    ASSERT_EQ(mkdir((prog.work_dir + "/Graphviz").c_str(), 0755), 0);
    const std::string dot = prog.work_dir + "/Graphviz/dot";
    write_text_file(dot, "#!/bin/sh\ncat /proc/$PPID/limits > '" + prog.root.file("kav.limits") +
                             "'\ncat /proc/self/limits > '" + prog.root.file("dot.limits") +
                             "'\nprintf 'GIF8' > \"$3\"\n");
    chmod(dot.c_str(), 0755);
    struct limit_case {
        const char* name;
        long long user_limit;  // 0: none
    };
    for (const limit_case& c : {limit_case{"no limit", 0}, limit_case{"the user's 1 GiB", 1LL << 30}}) {
        SCOPED_TRACE(c.name);
        e2e::run_result r = prog.run(script().to_procedures().keys("CEg\r\rn\r").quit(), 60,
                                     c.user_limit);
        expect_clean_exit(r);
        const auto own = address_space_fields(read_text_file(prog.root.file("kav.limits")));
        const auto dot_limit = address_space_fields(read_text_file(prog.root.file("dot.limits")));
        const std::string started = c.user_limit ? std::to_string(c.user_limit) : "unlimited";
        if (c.user_limit) {
            EXPECT_EQ(own.first, started);
        } else {
            ASSERT_NE(own.first, "unlimited");
            EXPECT_LT(std::stoull(own.first), machine);
        }
        EXPECT_EQ(own.second, started);  // the hard limit is left as it was
        EXPECT_EQ(dot_limit, std::make_pair(started, started));
    }
}

// A real terminal: the introduction screen and the procedures menu as drawn.
class Terminal : public ::testing::Test {
protected:
    e2e::program prog;
    std::string socket;
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        socket = prog.root.file("tmux.sock");
    }
    void TearDown() override
    {
        if (!socket.empty())
            tmux("kill-server");
    }
    std::string tmux(const std::string& args) { return tmux_command(socket, args); }
    std::vector<std::string> screen()
    {
        std::vector<std::string> rows = tmux_pane_rows(socket);
        rows.resize(25);
        return rows;
    }
    bool wait_for(int row, const std::string& text, std::vector<std::string>& rows)
    {
        for (int i = 0; i < 200; ++i) {
            rows = screen();
            if (rows[static_cast<size_t>(row)].find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The program in an 80x25 pane, in the work directory (the shell waits
    // after it, so the pane stays).
    void start_program(const std::string& environment = "")
    {
        std::string shell = "cd '" + prog.work_dir + "' && " + environment + " '" + prog.binary +
                            "'; sleep 60";
        tmux("new-session -d -s t -x 80 -y 25 \"" + shell + "\"");
    }
    // The program started and led past the introduction screen and the main
    // options into the procedures menu; `rows` the screen there.
    bool start_at_procedures(std::vector<std::string>& rows, const std::string& environment = "")
    {
        start_program(environment);
        if (!wait_for(12, "KAV 2023.04.28", rows))
            return false;
        tmux("send-keys -t t Space");
        if (!wait_for(7, "MAIN OPTIONS", rows))
            return false;
        tmux("send-keys -t t t");
        return wait_for(3, "KAV PROCEDURES", rows);
    }
};

// DE with an image viewer that ends at once: a failure is said on row 22
// while the closing wait stands, as the document opener's is; a viewer that
// ends well at once leaves the usual close.
TEST_F(Terminal, AnImageViewerThatFailsAtOnceIsSaid)
{
    write_text_file(prog.user_file("PIC.GIF"), "GIF8");
    const std::string viewer = prog.root.file("viewer");
    const std::string ran = prog.root.file("viewer.ran");
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "exit status 3" : "exit status 0");
        // A tmux server of its own for each run: the one killed at the end
        // of the first may still be going away when the second starts.
        socket = prog.root.file(fails ? "tmux-3.sock" : "tmux-0.sock");
        std::remove(ran.c_str());
        write_text_file(viewer, "#!/bin/sh\ntouch '" + ran + "'\nexit " + (fails ? "3" : "0") + "\n");
        ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
        std::vector<std::string> rows;
        ASSERT_TRUE(start_at_procedures(rows, "KAV_VIEWER='" + viewer + "'"));
        tmux("send-keys -t t D E PIC Enter");
        ASSERT_TRUE(wait_for(23, "Press <Enter> to return to KAV Procedures", rows)) << rows[23];
        if (fails) {
            ASSERT_TRUE(wait_for(22, "Could not open ", rows)) << rows[22];
            const std::string tail = "viewer exited with status 3";
            EXPECT_EQ(rows[22].rfind("Could not open ", 0), 0u) << rows[22];
            EXPECT_LE(rows[22].size(), 79u);
            ASSERT_GE(rows[22].size(), tail.size());
            EXPECT_EQ(rows[22].substr(rows[22].size() - tail.size()), tail);
            EXPECT_NE(rows[22].find("PIC.GIF: "), std::string::npos) << rows[22];
        } else {
            for (int i = 0; i < 200 && access(ran.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rows = screen();
            EXPECT_EQ(rows[22], "");
        }
        EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
        tmux("send-keys -t t Enter");
        ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
        tmux("send-keys -t t X X");
        tmux("kill-server");
    }
}

TEST_F(Terminal, IntroductionAndProceduresMenuAsDrawn)
{
    start_program();
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for(12, "KAV 2023.04.28", rows));
    EXPECT_EQ(rows[12].find("KAV 2023.04.28"), 31u);
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(rows[static_cast<size_t>(r)], "") << r;

    tmux("send-keys -t t Space");
    ASSERT_TRUE(wait_for(7, "MAIN OPTIONS", rows));
    EXPECT_EQ(rows[4], std::string(24, ' ') + "PROGRAM KAV");
    EXPECT_EQ(rows[10], std::string(24, ' ') + "T:  KAV Procedures");
    EXPECT_EQ(rows[19], std::string(24, ' ') + "Option desired?");

    tmux("send-keys -t t t");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
    EXPECT_EQ(rows[3], std::string(31, ' ') + "KAV PROCEDURES");
    EXPECT_EQ(rows[5], "      0: Create" + std::string(16, ' ') + "P0: Project" +
                           std::string(11, ' ') + "I: Isomorph");
    EXPECT_EQ(rows[17], "     12: Force" + std::string(17, ' ') + "QC: Sup(s)qc" +
                            std::string(10, ' ') + "X: Exit to main menu");
    EXPECT_EQ(rows[19], std::string(31, ' ') + "Procedure desired:");
    EXPECT_EQ(rows[22], "     Number files: 0");
    std::string all;
    for (const std::string& r : rows)
        all += r + "\n";
    for (const char* hidden : {"MA", "Z1", "Z2", "PE", "PA", "PX"})
        EXPECT_EQ(all.find(std::string(hidden) + ":"), std::string::npos) << hidden;

    // X and X leave the program.
    tmux("send-keys -t t X X");
    for (int i = 0; i < 100 && screen()[3].find("KAV PROCEDURES") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
}

// Create whose user directory goes while its answers are typed, in a real
// terminal: the DES writer's message is part of the screen (on the row below
// the last answer), so the menu drawn after Enter erases it like everything
// else and no piece of it stays behind.
TEST_F(Terminal, MessageOfAFailedCreateLeavesNoRemnant)
{
    const std::string path = prog.user_file("Q.DES");
    std::vector<std::string> rows;
    ASSERT_TRUE(start_at_procedures(rows));
    tmux("send-keys -t t 0 1 Enter Q Enter");
    bool asked = false;
    for (int i = 0; i < 200 && !asked; ++i) {
        rows = screen();
        for (const std::string& row : rows)
            asked = asked || row.find("Enter total number of states") != std::string::npos;
        if (!asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(asked);
    std::filesystem::remove_all(prog.user_dir);
    tmux("send-keys -t t 1 Enter -1 Enter -1 Enter -1 Enter n");
    ASSERT_TRUE(wait_for(22, "Error writing file: ", rows));
    EXPECT_EQ(rows[1], "Check Q for nondeterminism?  (y/*n)  n");
    EXPECT_EQ(rows[2], "Could not create file: " + path);
    EXPECT_EQ(rows[22], "Error writing file: " + path);

    tmux("send-keys -t t Enter");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
    for (int r : {0, 1, 2, 4})
        EXPECT_EQ(rows[static_cast<size_t>(r)], "") << "row " << r;
    std::string all;
    for (const std::string& r : rows)
        all += r + "\n";
    EXPECT_EQ(all.find("Could not"), std::string::npos) << all;
    EXPECT_EQ(all.find("Q.DES"), std::string::npos) << all;
    tmux("send-keys -t t X X");
}

// A FIFO in the place of MAKEIT.TXT or of EVENTLIST.TXT, with nothing at its
// other end, in a real terminal: the procedure that appends to it reaches its
// closing wait (a plain open for writing would wait there for good, holding
// the directory lock) and says what could not be written; the log's FIFO is
// left as it was, and a result whose entry it cannot take is put back.
TEST_F(Terminal, AFifoAsTheLogOrTheLabelListHoldsUpNoProcedure)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0})));
    const std::string log = prog.user_file("MAKEIT.TXT");
    ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    std::vector<std::string> rows;
    ASSERT_TRUE(start_at_procedures(rows));
    tmux("send-keys -t t 2 Enter G Enter n");
    ASSERT_TRUE(wait_for(23, "Press <Enter> to return to KAV Procedures", rows)) << rows[23];
    EXPECT_EQ(rows[22], std::string(FAILURE_NOT_FILED) + "the entry could not be added to MAKEIT.TXT");
    struct stat st;
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(g.size(), 3u);  // the result without its entry was put back
    tmux("send-keys -t t Enter");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));

    // A new label typed for Selfloop, whose line cannot be appended.
    ASSERT_EQ(unlink(log.c_str()), 0);
    const std::string labels = prog.user_file("EVENTLIST.TXT");
    std::remove(labels.c_str());  // the empty list that writing G saved
    ASSERT_EQ(mkfifo(labels.c_str(), 0644), 0);
    tmux("send-keys -t t 1 Enter G Enter Enter SL Enter OPEN Enter -1 Enter");
    ASSERT_TRUE(wait_for(23, "Press <Enter> to return to KAV Procedures", rows)) << rows[23];
    EXPECT_EQ(rows[22], LABEL_NOT_LISTED);
    tmux("send-keys -t t Enter");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
    tmux("send-keys -t t X X");
    EXPECT_EQ(prog.makeit(), "SL = Selfloop(G,[OPEN])  (3,6)\n\n");
}

// Trim in a user directory where mola.prm cannot be created, in a real
// terminal: the cause stands on row 22 at the wait for Enter, no child runs,
// nothing is logged and the input it would have replaced stays as it was.
TEST_F(Terminal, TrimWithoutParameterFileSaysWhy)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0})));
    const std::string before = read_text_file(prog.user_file("G.DES"));
    ASSERT_EQ(mkdir(prog.user_file("mola.prm").c_str(), 0755), 0);
    std::vector<std::string> rows;
    ASSERT_TRUE(start_at_procedures(rows));
    tmux("send-keys -t t 2 Enter G Enter n");
    ASSERT_TRUE(wait_for(23, "Press <Enter> to return to KAV Procedures", rows));
    EXPECT_EQ(rows[22], "mola.prm cannot be written in the user directory");

    tmux("send-keys -t t Enter");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
    tmux("send-keys -t t X X");
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_EQ(read_text_file(prog.user_file("G.DES")), before);
}

// Convert in a real terminal with a dot that would run for a minute: the
// processing line is on the terminal while dot runs, Esc ends dot, the
// screen says the conversion was cancelled, and the session goes on.
TEST_F(Terminal, EscEndsASlowDot)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}}, {1})));
    ASSERT_EQ(mkdir((prog.work_dir + "/Graphviz").c_str(), 0755), 0);
    const std::string dot = prog.work_dir + "/Graphviz/dot", pid_file = prog.root.file("dot.pid");
    write_text_file(dot, "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 60\n");
    chmod(dot.c_str(), 0755);
    std::vector<std::string> rows;
    ASSERT_TRUE(start_at_procedures(rows));
    tmux("send-keys -t t C E g Enter Enter n");
    ASSERT_TRUE(wait_for(23, "Processing:  Please wait...", rows));
    for (int i = 0; i < 200 && !file_exists(pid_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(file_exists(pid_file));
    const std::string proc = "/proc/" + std::to_string(std::atol(read_text_file(pid_file).c_str()));
    tmux("send-keys -t t Escape");
    ASSERT_TRUE(wait_for(23, "Press <Enter> to return to KAV Procedures", rows));
    std::string all;
    for (const std::string& r : rows)
        all += r + "\n";
    EXPECT_NE(all.find("Conversion of G.DES cancelled."), std::string::npos) << all;
    EXPECT_FALSE(file_exists(proc + "/stat"));  // ended and reaped
    tmux("send-keys -t t Enter");
    ASSERT_TRUE(wait_for(3, "KAV PROCEDURES", rows));
    tmux("send-keys -t t X X");
    EXPECT_FALSE(file_exists(prog.user_file("G.GIF")));
    EXPECT_FALSE(file_exists(prog.user_file("MAKEIT.TXT")) && !prog.makeit().empty());
}

}  // namespace
