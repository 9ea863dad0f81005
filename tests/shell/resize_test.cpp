// A resized window in a real terminal (tmux): at a menu, at a prompt, while
// a procedure's child runs and while it waits for the directory lock, the
// whole screen is drawn again at once, header included; a window smaller
// than 80x25 shows the top-left part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "e2e_support.h"
#include "services/directory_lock.h"
#include "test_support.h"

namespace {

class Resize : public ::testing::Test {
protected:
    e2e::program prog;
    std::string socket;
    pid_t stopped_child = 0;
    int lock_fd = -1;  // another instance's hold on the user directory

    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        socket = prog.root.file("tmux.sock");
        std::string shell = "cd '" + prog.work_dir + "' && '" + prog.binary + "'; sleep 60";
        tmux("new-session -d -s t -x 80 -y 25 \"" + shell + "\"");
    }
    void TearDown() override
    {
        if (stopped_child > 0)
            kill(stopped_child, SIGKILL);
        if (lock_fd >= 0)
            close(lock_fd);
        if (!socket.empty())
            tmux("kill-server");
    }
    std::string tmux(const std::string& args) { return tmux_command(socket, args); }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    void resize(int cols, int rows)
    {
        tmux("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }
    std::string cursor() { return tmux("display-message -p -t t '#{cursor_x},#{cursor_y}'"); }
    // The pane as shown, every row without its trailing blanks.
    std::vector<std::string> screen() { return tmux_pane_rows(socket); }
    bool wait_for(int row, const std::string& text)
    {
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> rows = screen();
            if (static_cast<int>(rows.size()) > row &&
                rows[static_cast<size_t>(row)].find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The top-left `cols` x `rows` part of a full screen.
    static std::vector<std::string> top_left(const std::vector<std::string>& full, int cols, int rows)
    {
        std::vector<std::string> part;
        for (int r = 0; r < rows; ++r) {
            std::string line = r < static_cast<int>(full.size()) ? full[static_cast<size_t>(r)] : "";
            if (static_cast<int>(line.size()) > cols)
                line.resize(static_cast<size_t>(cols));
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            part.push_back(line);
        }
        return part;
    }
    // The window resized to cols x rows shows `expected` (and the cursor
    // `at`) without a key. The program repaints within a tenth of a second;
    // the bound of ten seconds only turns a redraw that never comes into a
    // failure on a loaded machine.
    void expect_redrawn(int cols, int rows, const std::vector<std::string>& expected,
                        const std::string& at)
    {
        resize(cols, rows);
        std::vector<std::string> shown;
        for (int i = 0; i < 200; ++i) {
            shown = top_left(screen(), cols, rows);
            if (shown == expected && cursor() == at)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string diff;
        for (size_t r = 0; r < expected.size(); ++r)
            if (r >= shown.size() || shown[r] != expected[r])
                diff += "row " + std::to_string(r) + ": shown '" + (r < shown.size() ? shown[r] : "") +
                        "', expected '" + expected[r] + "'\n";
        EXPECT_TRUE(diff.empty()) << "in " << cols << "x" << rows << ":\n" << diff;
        EXPECT_EQ(cursor(), at) << "in " << cols << "x" << rows;
    }
    // Where a window of cols x rows shows the cursor `at` of the full
    // screen: on its last column or row when it is beyond them.
    static std::string clipped_cursor(const std::string& at, int cols, int rows)
    {
        int x = 0, y = 0;
        if (std::sscanf(at.c_str(), "%d,%d", &x, &y) != 2)
            return "?";
        return std::to_string(x < cols ? x : cols - 1) + "," + std::to_string(y < rows ? y : rows - 1) +
               "\n";
    }
    bool to_procedures()
    {
        if (!wait_for(12, "KAV 2023.04.28"))
            return false;
        keys("Space");
        if (!wait_for(7, "MAIN OPTIONS"))
            return false;
        keys("t");
        return wait_for(19, "Procedure desired:");
    }
};

// The menu waits for a key: a resize alone redraws it, small and large
// again; at a name prompt the text typed so far and the cursor come back,
// and the resize is no key (the name is read as typed).
TEST_F(Resize, MenuAndPromptAreRedrawnAtOnce)
{
    ASSERT_TRUE(to_procedures());
    const std::vector<std::string> menu = top_left(screen(), 80, 25);
    const std::string menu_cursor = cursor();
    ASSERT_EQ(menu[3], std::string(31, ' ') + "KAV PROCEDURES");
    ASSERT_EQ(menu[22], "     Number files: 0");
    expect_redrawn(60, 20, top_left(menu, 60, 20), clipped_cursor(menu_cursor, 60, 20));
    expect_redrawn(80, 25, menu, menu_cursor);

    // Trim's name prompt, with part of a name typed.
    ASSERT_TRUE(prog.write_des("GA", e2e::make_des(2, {{0, 1, 1}}, {0})));
    keys("2 Enter");
    ASSERT_TRUE(wait_for(4, "DES1"));
    keys("G");
    ASSERT_TRUE(wait_for(4, " G"));
    const std::vector<std::string> prompt = top_left(screen(), 80, 25);
    const std::string prompt_cursor = cursor();
    expect_redrawn(50, 12, top_left(prompt, 50, 12), clipped_cursor(prompt_cursor, 50, 12));
    expect_redrawn(80, 25, prompt, prompt_cursor);
    keys("A Enter");
    ASSERT_TRUE(wait_for(5, "Assign new name to GA?")) << ::testing::PrintToString(screen());
    keys("Escape");
    EXPECT_TRUE(wait_for(19, "Procedure desired:"));
}

// While the child computes (held stopped, so that the run lasts), the
// program waits for it and reads no key: the window shrunk below the status
// row keeps the header on row 0, and grown again shows the whole screen.
TEST_F(Resize, RunningProcedureIsRedrawnWithItsHeader)
{
    const int64_t n = 1000;  // a product of a million states: a child that runs a while
    ASSERT_TRUE(prog.write_des("BIG1", e2e::cycle_des(n)));
    ASSERT_TRUE(prog.write_des("BIG2", e2e::cycle_des(n - 1)));
    ASSERT_TRUE(to_procedures());
    const std::string pane = tmux("display-message -p -t t '#{pane_pid}'");
    const pid_t shell = static_cast<pid_t>(std::atol(pane.c_str()));
    auto child_of = [](pid_t parent) {
        std::string list = read_text_file("/proc/" + std::to_string(parent) + "/task/" +
                                          std::to_string(parent) + "/children");
        return static_cast<pid_t>(std::atol(list.c_str()));
    };
    const pid_t kav = child_of(shell);
    ASSERT_GT(kav, 0);

    keys("5");
    ASSERT_TRUE(wait_for(4, "DES1"));
    keys("BIG1 Enter");
    ASSERT_TRUE(wait_for(5, "DES2"));
    keys("BIG2 Enter");
    ASSERT_TRUE(wait_for(7, "DES3"));
    keys("R Enter");
    // The child, once it computes (its mola.prm taken), is held still.
    for (int i = 0; i < 4000 && stopped_child == 0; ++i) {
        pid_t child = child_of(kav);
        if (child > 0 && !file_exists(prog.user_file("mola.prm"))) {
            kill(child, SIGSTOP);
            stopped_child = child;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (stopped_child == 0)
        GTEST_SKIP() << "the child ended before it was seen";
    ASSERT_TRUE(wait_for(23, "Processing:"));
    const std::vector<std::string> run = top_left(screen(), 80, 25);
    const std::string run_cursor = cursor();
    ASSERT_EQ(run[0], "SUPCON");

    // The cursor on the status row is below a 21-row window: the terminal
    // drops rows from the top to keep it in view.
    expect_redrawn(80, 21, top_left(run, 80, 21), clipped_cursor(run_cursor, 80, 21));
    expect_redrawn(80, 25, run, run_cursor);
    expect_redrawn(40, 10, top_left(run, 40, 10), clipped_cursor(run_cursor, 40, 10));
    expect_redrawn(80, 25, run, run_cursor);

    // The run ends (the child killed): its cause is said, and the program
    // takes keys again.
    kill(stopped_child, SIGKILL);
    stopped_child = 0;
    ASSERT_TRUE(wait_for(22, "signal 9"));
    keys("Enter");
    EXPECT_TRUE(wait_for(19, "Procedure desired:"));
}

// Waiting for another instance's hold on the user directory, the program
// looks for Esc between short waits: a resize there redraws at once too.
TEST_F(Resize, LockWaitIsRedrawn)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}}, {0})));
    ASSERT_TRUE(to_procedures());
    lock_fd = open(prog.user_file(DIRECTORY_LOCK_NAME).c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
    keys("2 Enter");
    ASSERT_TRUE(wait_for(4, "DES1"));
    keys("G Enter");
    ASSERT_TRUE(wait_for(5, "Assign new name to G?"));
    keys("n");  // the result replaces G
    ASSERT_TRUE(wait_for(23, DIRECTORY_LOCK_WAITING)) << ::testing::PrintToString(screen());
    const std::vector<std::string> waiting = top_left(screen(), 80, 25);
    const std::string waiting_cursor = cursor();
    expect_redrawn(70, 18, top_left(waiting, 70, 18), clipped_cursor(waiting_cursor, 70, 18));
    expect_redrawn(80, 25, waiting, waiting_cursor);
    keys("Escape");
    EXPECT_TRUE(wait_for(19, "Procedure desired:"));
}

}  // namespace
