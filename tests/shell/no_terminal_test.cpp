// A start of kav where no terminal can be used, on a real terminal (tmux)
// whose conditions each case takes away: the interactive program says on
// standard error why it cannot start and ends with a status of its own,
// before it makes mola.ini or the user directory; a script run goes on
// without the terminal. No case leaves memory behind (the sanitizer build
// would end it with a leak report and status 1).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "e2e_support.h"
#include "shell/startup.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

struct start_case {
    const char* name;
    const char* before;  // put before the program in the shell command
    const char* after;   // arguments and redirections after it
    int status;
    const char* said;    // standard error, whole
};

const start_case cases[] = {
    {"standard input not a terminal", "", " < /dev/null", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: standard input is not a terminal\n"},
    {"no controlling terminal", "setsid -w ", "", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: /dev/tty cannot be opened (No such device or address): "
     "there is no controlling terminal\n"},
    {"TERM unset", "env -u TERM ", "", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: TERM is not set\n"},
    {"TERM empty", "env TERM= ", "", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: TERM is empty\n"},
    {"TERM unknown", "env TERM=kav-no-such-terminal ", "", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: the terminal type TERM=kav-no-such-terminal is not known "
     "to terminfo\n"},
    // Known to terminfo, but with no way to put the cursor on a row: the
    // screen could not be drawn.
    {"TERM without cursor addressing", "env TERM=dumb ", "", NO_TERMINAL_EXIT_CODE,
     "kav: no terminal to run on: the terminal type TERM=dumb cannot put the cursor where it "
     "must\n"},
    // A script needs no terminal: it runs to its end (status 255) unseen.
    {"script run with TERM unset", "env -u TERM ", " -autotest SCRIPT", 255, ""},
    {"script run with TERM unknown", "env TERM=kav-no-such-terminal ", " -autotest SCRIPT", 255,
     ""},
};

class NoTerminal : public ::testing::TestWithParam<start_case> {};

TEST_P(NoTerminal, SaysWhyOrRunsTheScriptWithoutLeaking)
{
    if (!program_on_path("tmux") || !program_on_path("setsid")) {
        GTEST_SKIP() << "tmux or setsid is not installed";
    }
    const start_case& c = GetParam();
    e2e::program prog;
    const std::string ini = prog.program_dir + "/mola.ini";
    std::remove(ini.c_str());
    write_text_file(prog.work_dir + "/SCRIPT", "");
    const std::string err = prog.root.file("err.txt"), rc = prog.root.file("rc.txt");
    const std::string socket = prog.root.file("tmux.sock");
    const std::string shell = "cd '" + prog.work_dir + "' && " + c.before + "'" + prog.binary +
                              "'" + c.after + " 2>'" + err + "'; echo \\$? >'" + rc + ".new'; mv '" +
                              rc + ".new' '" + rc + "'; sleep 60";
    tmux_command(socket, "new-session -d -s t -x 80 -y 25 \"" + shell + "\"");
    const bool ended = e2e::within(60, [&] { return file_exists(rc); });
    tmux_command(socket, "kill-server");
    ASSERT_TRUE(ended);
    EXPECT_EQ(read_text_file(rc), std::to_string(c.status) + "\n");
    EXPECT_EQ(read_text_file(err), c.said);
    if (c.status == NO_TERMINAL_EXIT_CODE) {
        // Nothing was started: no mola.ini, no default user directory.
        EXPECT_FALSE(file_exists(ini));
        EXPECT_FALSE(directory_exists(prog.work_dir + "/USER"));
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, NoTerminal, ::testing::ValuesIn(cases), test_support::case_name());

}  // namespace
