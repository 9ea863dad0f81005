// A hang-up (SIGHUP) or a request to end (SIGTERM) never ends the program in
// the middle of a procedure: one that arrives once the child has written its
// result and answered, while the program has still to read it back and log
// it, lets the program file the result with its entry and then end by that
// signal; one at a prompt ends the procedure as Esc would (nothing filed)
// and then the program, its terminal restored.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "e2e_support.h"
#include "services/child_results.h"
#include "test_support.h"

namespace {

using e2e::script;

pid_t child_of(pid_t parent)
{
    const std::string list = read_text_file("/proc/" + std::to_string(parent) + "/task/" +
                                            std::to_string(parent) + "/children");
    return static_cast<pid_t>(std::atol(list.c_str()));
}

// Ended, or ended and not yet waited for.
bool process_done(pid_t pid)
{
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() &&
                            stat[paren + 2] == 'Z');
}

// The work files of results in the user directory.
std::vector<std::string> result_work_files(const e2e::program& prog)
{
    std::vector<std::string> left;
    if (DIR* d = opendir(prog.user_dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(CHILD_RESULT_PREFIX, 0) == 0)
                left.push_back(e->d_name);
        closedir(d);
    }
    return left;
}

// kav is held stopped while its child finishes (the child has written its
// result and its answer), then gets the signal and goes on: it is seen at
// once, before the result is read back and logged. The result and its entry
// are then both there, and the program has ended by the signal.
TEST(Hangup, AfterTheChildsAnswerTheResultIsFiledWithItsEntry)
{
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGTERM");
        e2e::program prog;
        event_label_table.clear();
        // A cycle is minimal already: the child reads, minimises and writes
        // a few hundred thousand states, which lasts long enough to be seen.
        ASSERT_TRUE(prog.write_des("BIG", e2e::cycle_des(300000)));
        e2e::fifo_run run(prog, prog.root.file("keys"), prog.work_dir, prog.root.file("run.out"));
        ASSERT_GE(run.keys, 0);
        ASSERT_TRUE(run.type(script().to_procedures().keys("9").line("BIG").keys("y").line("MS").bytes));
        pid_t child = 0;
        ASSERT_TRUE(e2e::within(60, [&] { return (child = child_of(run.pid)) > 0; }))
            << read_text_file(prog.root.file("run.out"));
        ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
        ASSERT_TRUE(e2e::within(60, [&] { return process_done(child); }));
        ASSERT_EQ(kill(run.pid, sig), 0);
        ASSERT_EQ(kill(run.pid, SIGCONT), 0);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        des ms;
        EXPECT_TRUE(prog.read_des("MS", ms));
        EXPECT_EQ(ms.size(), 300000u);
        EXPECT_EQ(prog.makeit(), "MS = Minstate(BIG)  (300000,300000)\n\n");
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
        EXPECT_EQ(result_work_files(prog), std::vector<std::string>{});
    }
}

// At a name prompt the signal counts as Esc: nothing is filed or logged and
// the program ends by the signal, with keys from a script as on a terminal.
TEST(Hangup, AtAPromptEndsTheProgramAndFilesNothing)
{
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGTERM");
        e2e::program prog;
        ASSERT_TRUE(prog.write_des("G", e2e::cycle_des(3)));
        e2e::fifo_run run(prog, prog.root.file("keys"), prog.work_dir, prog.root.file("run.out"));
        ASSERT_GE(run.keys, 0);
        ASSERT_TRUE(run.type(script().to_procedures().keys("5").line("G").line("G").keys("R").bytes));
        // Every key read: the run stands at the prompt of DES3.
        ASSERT_TRUE(e2e::within(60, [&] {
            int unread = -1;
            return ioctl(run.keys, FIONREAD, &unread) == 0 && unread == 0;
        }));
        ASSERT_EQ(kill(run.pid, sig), 0);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_FALSE(file_exists(prog.user_file("R.DES")));
        EXPECT_EQ(prog.makeit(), "");
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

// In a real terminal (tmux): the hang-up at a prompt leaves the terminal as
// it was before the program started (the alternate screen left, the line
// discipline cooked and echoing again).
TEST(Hangup, AtAPromptInATerminalRestoresIt)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("G", e2e::cycle_des(3)));
    const std::string socket = prog.root.file("tmux.sock");
    auto tmux = [&](const std::string& args) { return tmux_command(socket, args); };
    tmux("new-session -d -s t -x 80 -y 25 \"cd '" + prog.work_dir + "' && '" + prog.binary +
         "'; sleep 60\"");
    auto shows = [&](int row, const std::string& text) {
        return e2e::within(20, [&] {
            std::vector<std::string> rows = tmux_pane_rows(socket);
            return static_cast<int>(rows.size()) > row &&
                   rows[static_cast<size_t>(row)].find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(shows(12, "KAV 2023.04.28"));
    tmux("send-keys -t t Space");
    ASSERT_TRUE(shows(7, "MAIN OPTIONS"));
    tmux("send-keys -t t t");
    ASSERT_TRUE(shows(19, "Procedure desired:"));
    tmux("send-keys -t t 5");
    ASSERT_TRUE(shows(4, "DES1"));
    tmux("send-keys -t t G Enter");
    ASSERT_TRUE(shows(5, "DES2"));
    tmux("send-keys -t t G Enter");
    ASSERT_TRUE(shows(7, "DES3"));
    const pid_t shell = static_cast<pid_t>(std::atol(tmux("display-message -p -t t '#{pane_pid}'").c_str()));
    const pid_t kav = child_of(shell);
    ASSERT_GT(kav, 0);
    const std::string tty = tmux("display-message -p -t t '#{pane_tty}'");
    ASSERT_EQ(kill(kav, SIGHUP), 0);
    EXPECT_TRUE(e2e::within(20, [&] { return child_of(shell) != kav && process_done(kav); }));
    EXPECT_TRUE(e2e::within(20, [&] { return tmux("display-message -p -t t '#{alternate_on}'") == "0\n"; }));
    const process_result stty =
        run_process({"/bin/sh", "-c", "stty -a -F '" + tty.substr(0, tty.find('\n')) + "'"},
                    prog.work_dir);
    EXPECT_NE(stty.out.find(" icanon"), std::string::npos) << stty.out;
    EXPECT_NE(stty.out.find(" echo "), std::string::npos) << stty.out;
    tmux("kill-server");
    EXPECT_FALSE(file_exists(prog.user_file("R.DES")));
    EXPECT_EQ(prog.makeit(), "");
}

}  // namespace
