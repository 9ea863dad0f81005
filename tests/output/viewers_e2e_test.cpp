// The viewers reached through the procedures menu of the real program: a
// script that walks SHOW DES, SHOW DAT, SHOW TXT and the directory listing
// must end the program normally: a viewer that wanted a key more than its
// part of the script gives would run into the script's end (status 255).
// And the programs the real program starts (the document opener, the image
// viewer, dot) end with it, with all they started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e_support.h"

namespace {

using e2e::script;

TEST(ViewersFromTheMenu, EachViewerTakesExactlyItsKeys)
{
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("PLANT", e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0})));
    {
        // Control data disabling event 3 in state 1.
        std::string saved = user_directory_prefix;
        user_directory_prefix = prog.user_dir + "/";
        des table = alloc_state_array(2);
        table[1].transitions.push_back({0, 3});
        ASSERT_EQ(write_des_file("CTRL", table, -1), 0);
        user_directory_prefix = saved;
    }
    std::string log;
    for (int i = 1; i <= 45; ++i)
        log += "entry " + std::to_string(i) + "\n";
    write_text_file(prog.user_file("MAKEIT.TXT"), log);
    write_text_file(prog.user_file("NOTES.TXT"), "one line\r\n");

    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("SE").line("PLANT").keys("V").enter()  // jump, then leave
                                     .keys("sa").line("CTRL").enter()
                                     .keys("SX").line("notes").keys("d").enter()
                                     .keys("SX").line("MAKEIT").keys("uu").keys("dd").enter()
                                     .keys("UD").keys("du").enter()
                                     .quit());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // Viewers write nothing: the log is as it was.
    EXPECT_EQ(prog.makeit(), log);
}

// Whether a process has ended (gone, or a zombie not yet reaped).
bool process_ended(pid_t pid)
{
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

// Waits for what must come; the bound only turns a fault into a failure.
template <typename F>
bool eventually(F done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return false;
}

// kav -autotest reading its keys from a pipe that the test holds open, in
// the work directory, with `env_name` set and no core dump.
struct piped_run : e2e::fifo_run {
    piped_run(const e2e::program& prog, const char* env_name, const std::string& env_value)
        : fifo_run(prog, prog.root.file("keys.fifo"), prog.work_dir, prog.root.file("run.out"),
                   [&] {
                       struct rlimit no_core = {0, 0};
                       setrlimit(RLIMIT_CORE, &no_core);
                       setenv(env_name, env_value.c_str(), 1);
                   })
    {
    }
};

// A started program that leaves a process of its own running, which records
// its pid, and then exits (the opener) or waits for it (the viewer, dot).
std::string leaves_a_sleeper(const std::string& record, bool then_wait)
{
    return "#!/bin/sh\nsleep 60 &\necho $! > '" + record + ".tmp'\nmv '" + record + ".tmp' '" +
           record + "'\n" + (then_wait ? "wait\n" : "exit 0\n");
}

TEST(StartedPrograms, EndWithTheProgramAndAllTheyStarted)
{
    signal(SIGPIPE, SIG_IGN);
    enum { OPENER, VIEWER, DOT };
    constexpr int END_OF_SCRIPT = -1, QUIT = -2;
    struct {
        const char* name;
        int program;
        int end;  // END_OF_SCRIPT, QUIT or a signal
    } cases[] = {
        {"opener, script ends", OPENER, END_OF_SCRIPT},
        {"opener, quit", OPENER, QUIT},
        {"opener, SIGTERM", OPENER, SIGTERM},
        {"opener, SIGHUP", OPENER, SIGHUP},
        {"opener, SIGQUIT", OPENER, SIGQUIT},
        {"viewer, script ends", VIEWER, END_OF_SCRIPT},
        {"viewer, SIGTERM", VIEWER, SIGTERM},
        {"dot, SIGTERM", DOT, SIGTERM},
        {"dot, SIGHUP", DOT, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        const std::string record = prog.root.file("sleeper.pid");
        const std::string fake = prog.root.file("fake");
        write_text_file(fake, leaves_a_sleeper(record, c.program != OPENER));
        chmod(fake.c_str(), 0755);
        const char* env = "KAV_OPEN";
        std::string keys;
        if (c.program == OPENER) {
            write_text_file(prog.program_dir + "/KAV_Info.PDF", "%PDF");
            keys = " I";
        } else if (c.program == VIEWER) {
            write_text_file(prog.user_file("PIC.GIF"), "GIF8");
            env = "KAV_VIEWER";
            keys = " TDEPIC\r";
        } else {
            ASSERT_TRUE(prog.write_des("PLANT", e2e::make_des(2, {{0, 1, 1}}, {1})));
            ASSERT_EQ(mkdir((prog.work_dir + "/Graphviz").c_str(), 0755), 0);
            ASSERT_EQ(rename(fake.c_str(), (prog.work_dir + "/Graphviz/dot").c_str()), 0);
            keys = " TCEPLANT\r\rn";
        }
        piped_run run(prog, env, fake);
        ASSERT_TRUE(run.type(keys));
        ASSERT_TRUE(eventually([&] { return access(record.c_str(), F_OK) == 0; }))
            << read_text_file(prog.root.file("run.out"));
        const pid_t sleeper = static_cast<pid_t>(std::atol(read_text_file(record).c_str()));
        ASSERT_GT(sleeper, 0);
        if (c.end == END_OF_SCRIPT)
            run.close_keys();
        else if (c.end == QUIT)
            run.type("X");
        else
            kill(run.pid, c.end);
        const int status = run.wait();
        if (c.end == END_OF_SCRIPT) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
        } else if (c.end == QUIT) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.end) << status;
        }
        EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
        if (!process_ended(sleeper))
            kill(sleeper, SIGKILL);
    }
}

}  // namespace
