// The terminal layer: ncurses key codes in the console's codes, and a real
// terminal (tmux) that shows the drawn screen, delivers PgDn, arrows and a
// lone Esc, and gets its modes back on every way out of the program.
#include <gtest/gtest.h>

#include <curses.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/terminal.h"
#include "test_support.h"

namespace {

TEST(TerminalKeys, CursesCodesMapToConsoleCodes)
{
    struct { const char* name; int code; int key; } cases[] = {
        {"PgUp", KEY_PPAGE, 'u'},     {"PgDn", KEY_NPAGE, 'd'},     {"Up", KEY_UP, 0},
        {"Down", KEY_DOWN, 0},        {"Left", KEY_LEFT, 0},        {"Right", KEY_RIGHT, 0},
        {"Home", KEY_HOME, 0},        {"F1", KEY_F(1), 0},          {"F12", KEY_F(12), 0},
        {"Delete", KEY_DC, 0},        {"Backspace", KEY_BACKSPACE, 8}, {"DEL byte", 127, 8},
        {"Ctrl-H", 8, 8},             {"lone Esc", 27, 27},         {"CR", '\r', 13},
        {"LF", '\n', 13},             {"keypad Enter", KEY_ENTER, 13}, {"letter", 'x', 'x'},
        {"digit", '7', '7'},          {"Ctrl-Z", 26, 26},           {"high byte", 0xe9, 0xe9},
        {"resize is no key", KEY_RESIZE, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_map_key(c.code), c.key) << c.name;
}

TEST(TerminalKeys, NoSpecialKeyBecomesEsc)
{
    for (int code = KEY_MIN; code <= KEY_MAX; ++code) {
        if (code != KEY_RESIZE) {
            ASSERT_NE(terminal_map_key(code), 27) << keyname(code);
        }
    }
}

// A tmux server of our own (private socket, no user configuration).
class Tmux : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string socket;
    std::string driver = std::string(KAV_BUILD_DIR) + "/console_driver";

    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        socket = dir.file("tmux.sock");
    }
    void TearDown() override
    {
        if (!socket.empty())
            tmux("kill-server");
    }

    std::string tmux(const std::string& args) { return tmux_command(socket, args); }
    // Runs `command` in an 80x25 pane, then the status and the terminal modes
    // that the program left behind are recorded.
    void start(const std::string& mode)
    {
        std::string shell = "'" + driver + "' " + mode + "; echo STATUS=\\$?; stty -a > '" +
                            dir.file("stty.txt") + "'; sleep 60";
        tmux("new-session -d -s t -x 80 -y 25 \"" + shell + "\"");
    }
    std::vector<std::string> screen()
    {
        std::vector<std::string> rows;
        std::istringstream in(tmux("capture-pane -p -t t"));
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        rows.resize(25);
        return rows;
    }
    // Wait until some row holds `text`; the screen at that moment.
    bool wait_for(const std::string& text, std::vector<std::string>* rows = nullptr)
    {
        for (int i = 0; i < 100; ++i) {
            std::vector<std::string> s = screen();
            for (const std::string& r : s)
                if (r.find(text) != std::string::npos) {
                    if (rows)
                        *rows = s;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    std::string cursor() { return tmux("display-message -p -t t '#{cursor_x},#{cursor_y}'"); }
    // The terminal is back in its line mode: canonical input with echo.
    void expect_modes_restored()
    {
        std::string modes;
        for (int i = 0; i < 100 && modes.empty(); ++i) {
            modes = read_text_file(dir.file("stty.txt"));
            if (modes.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::istringstream in(modes);
        bool icanon = false, echo = false;
        for (std::string w; in >> w;) {
            if (w.back() == ';')
                w.pop_back();
            icanon |= w == "icanon";
            echo |= w == "echo";
        }
        EXPECT_TRUE(icanon) << modes;
        EXPECT_TRUE(echo) << modes;
    }
};

TEST_F(Tmux, DrawsTheScreenAndReadsRealKeys)
{
    start("keys");
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for("Enter name of DES1", &rows));
    EXPECT_EQ(rows[0], "KAV console driver");
    EXPECT_EQ(rows[23], "Press <ESC> to cancel");
    EXPECT_EQ(rows[24], "bottom row");
    EXPECT_EQ(cursor(), "31,2\n");

    keys("a Space b/c");
    ASSERT_TRUE(wait_for("DES1 ..........  A BC"));
    EXPECT_EQ(cursor(), "35,2\n");
    keys("BSpace Enter");
    ASSERT_TRUE(wait_for("NAME=A B", &rows));
    EXPECT_EQ(rows[2], "Enter name of DES1 ..........  A B");

    // One key at a time, each seen on the screen before the next is sent, so
    // that a lone Esc stays alone.
    struct { const char* send; const char* shown; } typed[] = {
        {"NPage", "KEY 100"}, {"Up", "KEY 0"},     {"Escape", "KEY 27"}, {"PPage", "KEY 117"},
        {"Left", "KEY 0"},    {"BSpace", "KEY 8"}, {"F5", "KEY 0"},     {"Enter", "KEY 13"},
        {"x", "KEY 120"},
    };
    int row = 5;
    for (const auto& t : typed) {
        keys(t.send);
        ASSERT_TRUE(wait_for("KEY")) << t.send;
        for (int i = 0; i < 100 && screen()[row].empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(screen()[row], t.shown) << t.send;
        ++row;
    }
    keys("q");
    ASSERT_TRUE(wait_for("STATUS=0", &rows));
    // Back on the normal screen: the program's screen is gone with the alternate one.
    for (const std::string& r : rows)
        EXPECT_EQ(r.find("KAV console driver"), std::string::npos);
    expect_modes_restored();
}

TEST_F(Tmux, ScriptEndRestoresTheTerminal)
{
    start("exit255");
    ASSERT_TRUE(wait_for("waiting for a key"));
    keys("z");
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for("STATUS=255", &rows));
    for (const std::string& r : rows)
        EXPECT_EQ(r.find("waiting for a key"), std::string::npos);
    expect_modes_restored();
}

TEST_F(Tmux, ExitOneRestoresTheTerminalAndShowsTheMessage)
{
    start("exit1");
    ASSERT_TRUE(wait_for("waiting for a key"));
    keys("z");
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for("STATUS=1", &rows));
    // The fatal message is not lost with the alternate screen.
    EXPECT_EQ(rows[0], "Corrupted DES file: 7 out of range");
    EXPECT_EQ(rows[1], "STATUS=1");
    expect_modes_restored();
}

// Every signal that ends the program gives the terminal back first: out of
// the alternate screen, line mode and echo on, and the program still ends
// by that signal.
TEST_F(Tmux, AnEndingSignalRestoresTheTerminal)
{
    const std::string pid_file = dir.file("driver.pid");
    for (int sig : {SIGTERM, SIGPIPE, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        std::remove(pid_file.c_str());
        std::remove(dir.file("stty.txt").c_str());
        socket = dir.file("tmux-" + std::to_string(sig) + ".sock");  // a server of its own
        // The driver takes the place of a shell that records its pid.
        std::string shell = "sh -c 'echo \\$\\$ > " + pid_file + "; exec " + driver +
                            " exit255'; echo STATUS=\\$?; stty -a > '" + dir.file("stty.txt") +
                            "'; sleep 60";
        tmux("new-session -d -s t -x 80 -y 25 \"" + shell + "\"");
        ASSERT_TRUE(wait_for("waiting for a key"));
        const pid_t pid = static_cast<pid_t>(std::atol(read_text_file(pid_file).c_str()));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        std::vector<std::string> rows;
        ASSERT_TRUE(wait_for("STATUS=" + std::to_string(128 + sig), &rows));
        for (const std::string& r : rows)
            EXPECT_EQ(r.find("waiting for a key"), std::string::npos);
        expect_modes_restored();
        tmux("kill-server");
    }
}

TEST_F(Tmux, ChildAsksOnItsOwnScreenAndTheParentRepaints)
{
    start("parent");
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for("CHILD QUESTION", &rows));
    EXPECT_EQ(rows[0], "CHILD QUESTION (*y/n)");
    for (const std::string& r : rows)
        EXPECT_EQ(r.find("PARENT SCREEN"), std::string::npos);
    keys("y");
    ASSERT_TRUE(wait_for("PARENT SCREEN", &rows));
    EXPECT_EQ(rows[23], "Processing:  Please wait...");
    for (const std::string& r : rows)
        EXPECT_EQ(r.find("CHILD"), std::string::npos);
    // The child's exit must not leave the parent without its key modes.
    struct { const char* send; const char* shown; } typed[] = {
        {"Up", "KEY 0"}, {"Escape", "KEY 27"}, {"NPage", "KEY 100"}, {"Right", "KEY 0"},
    };
    int row = 3;
    for (const auto& t : typed) {
        keys(t.send);
        for (int i = 0; i < 100 && screen()[row].empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(screen()[row], t.shown) << t.send;
        ++row;
    }
    keys("q");
    ASSERT_TRUE(wait_for("STATUS=0"));
    expect_modes_restored();
}

// A procedure's child that asks a question has the terminal: while it is
// held still, a resize must not bring the waiting parent's screen back over
// the question; the child repaints its own once it goes on, and the parent
// its own after the run.
TEST_F(Tmux, ChildThatAsksKeepsTheTerminalThroughAResize)
{
    start("run '" + dir.path + "'");
    std::vector<std::string> rows;
    ASSERT_TRUE(wait_for("CHILD QUESTION", &rows));
    auto child_of = [](pid_t parent) {
        std::string list = read_text_file("/proc/" + std::to_string(parent) + "/task/" +
                                          std::to_string(parent) + "/children");
        return static_cast<pid_t>(std::atol(list.c_str()));
    };
    const pid_t shell = static_cast<pid_t>(std::atol(tmux("display-message -p -t t '#{pane_pid}'").c_str()));
    const pid_t parent = child_of(shell);
    const pid_t child = parent > 0 ? child_of(parent) : 0;
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    tmux("resize-window -t t -x 60 -y 20");
    bool parent_drew = false;
    for (int i = 0; i < 10 && !parent_drew; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string& r : screen())
            parent_drew |= r.find("PARENT SCREEN") != std::string::npos;
    }
    tmux("resize-window -t t -x 80 -y 25");
    kill(child, SIGCONT);
    EXPECT_FALSE(parent_drew);
    ASSERT_TRUE(wait_for("CHILD QUESTION", &rows));
    EXPECT_EQ(rows[0], "CHILD QUESTION (*y/n)");
    keys("y");
    ASSERT_TRUE(wait_for("RUN ENDED 0", &rows));
    EXPECT_EQ(rows[0], "PARENT SCREEN");
    EXPECT_EQ(rows[23], "Processing:  Please wait...");
    keys("q");
    ASSERT_TRUE(wait_for("STATUS=0"));
}

}  // namespace
