// Convert and Display: the dot text against texts worked by hand (the date
// masked), each rendered by the real dot; the conversion with the real dot,
// with a stand-in ./Graphviz/dot that records what it was handed, and
// without any dot; the Convert dialog; Display with stand-in viewers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "base/files.h"
#include "choice_support.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/graphviz.h"
#include "services/console.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

des make(int64_t n, std::vector<std::tuple<int64_t, uint16_t, int64_t>> edges,
         std::vector<int64_t> marked = {}, std::vector<std::pair<int64_t, int>> outputs = {})
{
    des d = alloc_state_array(n);
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, e, t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    for (auto [s, v] : outputs)
        d[static_cast<size_t>(s)].vocal_output = vocal_word(v);
    return d;
}

std::string mask_date(const std::string& text)
{
    return mask_digits(text, "9999.99.99/99:99 \"", "DATE \"");
}

const std::string HEAD = "digraph finite_state_machine {\n"
                         "graph [label = \"\\n\\nDES G \\nDATE \"];\n"
                         "rankdir=LR;\n"
                         "node [shape = doublecircle]; ";
const std::string START = "a [shape = point, color = white];\nnode [shape = circle];\n";

struct dot_case {
    const char* name;
    des d;
    std::string des_name;
    int colour;
    std::string expected;
};

class graphviz_fixture : public ::testing::Test {
protected:
    scratch_dir user, work;
    std::string saved_cwd, saved_path;

    // A process that converts G; once `record` exists (dot has started what
    // it starts) it exits by itself when `exit_when_seen`, otherwise it waits
    // for the signal the test sends. No core file is left by a signal.
    static pid_t start_converting(const std::string& record, bool exit_when_seen)
    {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            convert_des_to_gif("G", "G", 0, [&] {
                usleep(10000);
                if (exit_when_seen && file_exists(record))
                    std::exit(0);
                return false;
            });
            _exit(3);
        }
        return pid;
    }
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        event_label_table.clear();
        out_of_memory_flag = 0;
        cancel_flag = 0;
        saved_cwd = current_directory();
        const char* p = std::getenv("PATH");
        saved_path = p ? p : "";
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clear_screen();
    }
    void TearDown() override
    {
        console_clear_test_keys();
        event_label_table.clear();
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("KAV_VIEWER");
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    // A stand-in program: a shell script with `body`.
    std::string script(const std::string& path, const std::string& body)
    {
        write_text_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(graphviz_fixture, DotTextOfWorkedCasesRendersWithDot)
{
    event_label_table.push_back({"GO\"X", 12001});
    std::vector<dot_case> cases;
    cases.push_back({"edge to a marked state, colour", make(2, {{0, 3, 1}}, {1}), "G", 1,
                     HEAD + "1 ;\n" + START + "a -> 0 [color = red];\n" +
                         "0 -> 1  [ label = \"3\",color = red ];\n}"});
    cases.push_back({"edge to a marked state, no colour", make(2, {{0, 3, 1}}, {1}), "G", 0,
                     HEAD + "1 ;\n" + START + "a -> 0;\n0 -> 1  [ label = \"3\" ];\n}"});
    cases.push_back({"no marked state: point node on the doublecircle line",
                     make(2, {{0, 2, 1}}), "G", 1,
                     HEAD + START + "a -> 0 [color = red];\n" +
                         "0 -> 1  [ label = \"2\",color = green ];\n}"});
    cases.push_back({"one state without transitions: the bare 0", make(1, {}), "G", 0,
                     HEAD + START + "a -> 0;\n0}"});
    cases.push_back({"empty DES", make(0, {}), "G", 0, HEAD + "}"});
    cases.push_back({"entrance output 20 on its incoming edges only",
                     make(2, {{0, 2, 1}, {1, 4, 0}, {1, EMPTY_EVENT, 1}}, {0}, {{1, 20}}), "G", 0,
                     HEAD + "0 ;\n" + START + "a -> 0;\n" + "0 -> 1  [ label = \"2/20\" ];\n" +
                         "1 -> 0  [ label = \"4\" ];\n" + "1 -> 1  [ label = \"/20\" ];\n}"});
    cases.push_back({"label and name holding a double quote", make(2, {{0, 12001, 1}}), "N\"X", 1,
                     "digraph finite_state_machine {\n"
                     "graph [label = \"\\n\\nDES N\\\"X \\nDATE \"];\n"
                     "rankdir=LR;\n"
                     "node [shape = doublecircle]; " +
                         START + "a -> 0 [color = red];\n" +
                         "0 -> 1  [ label = \"GO\\\"X\",color = red ];\n}"});
    for (const dot_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = work.file("case.txt");
        ASSERT_EQ(dot_write_des(c.d, path, c.des_name, c.colour), 1);
        EXPECT_EQ(mask_date(read_text_file(path)), c.expected);
        process_result r = run_process({"/usr/bin/env", "dot", "-Tgif", "-o", "case.GIF", "case.txt"}, work.path);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_text_file(work.file("case.GIF")).substr(0, 4), "GIF8");
        fs::remove(work.file("case.GIF"));
    }
}

TEST_F(graphviz_fixture, DotFileThatCannotBeCreated)
{
    EXPECT_EQ(dot_write_des(make(1, {}), work.file("missing/x.txt"), "G", 0), 0);
}

TEST_F(graphviz_fixture, ConvertWithTheRealDotReplacesTheImage)
{
    put("G", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    write_text_file(user.file("PIC.GIF"), "old image");
    ASSERT_EQ(convert_des_to_gif("G", "PIC", 1), 0);
    std::string image = read_text_file(user.file("PIC.GIF"));
    EXPECT_EQ(image.substr(0, 4), "GIF8");
    ASSERT_EQ(convert_des_to_gif("G", "PIC", 0), 0);
    EXPECT_EQ(read_text_file(user.file("PIC.GIF")).substr(0, 4), "GIF8");
    // Nothing is left in the current directory.
    EXPECT_TRUE(fs::is_empty(work.path));
    EXPECT_EQ(convert_des_to_gif("MISSING", "PIC", 0), -1);
    // Names that dot would otherwise read as options are only file names.
    for (const char* gif : {"-V", "-O", "-LG"}) {
        SCOPED_TRACE(gif);
        ASSERT_EQ(convert_des_to_gif("G", gif, 0), 0);
        EXPECT_EQ(read_text_file(user.file(std::string(gif) + ".GIF")).substr(0, 4), "GIF8");
    }
    EXPECT_TRUE(fs::is_empty(work.path));
}

TEST_F(graphviz_fixture, GraphvizFolderDotGoesFirstAndWorksThere)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    // Records its working folder and arguments, and whether the dot file is
    // there, then writes a pretend image to the -o argument.
    script(work.file("Graphviz/dot"),
           "pwd > '" + work.file("record") + "'\n"
           "for a in \"$@\"; do echo \"$a\" >> '" + work.file("record") + "'; done\n"
           "test -f \"$4\" && echo dotfile >> '" + work.file("record") + "'\n"
           "printf 'GIF8fake' > \"$3\"\n");
    ASSERT_EQ(convert_des_to_gif("G", "A B", 0), 0);
    // Absolute paths only: nothing handed to dot can begin with '-'.
    const std::string folder = fs::canonical(work.file("Graphviz")).string();
    EXPECT_EQ(read_text_file(work.file("record")),
              folder + "\n-Tgif\n-o\n" + folder + "/A B.GIF\n" + folder + "/A B.txt\ndotfile\n");
    EXPECT_EQ(read_text_file(user.file("A B.GIF")), "GIF8fake");
    // The dot file and the image are removed from the Graphviz folder.
    EXPECT_FALSE(fs::exists(work.file("Graphviz/A B.txt")));
    EXPECT_FALSE(fs::exists(work.file("Graphviz/A B.GIF")));
}

// Whether a process has ended (gone, or a zombie not yet reaped by init).
bool process_ended(pid_t pid)
{
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

// Waits for an event that must come (a process ending after a kill): the
// bound is only there so that a fault fails instead of hanging.
bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return false;
}

pid_t read_pid(const std::string& path)
{
    return static_cast<pid_t>(std::atol(read_text_file(path).c_str()));
}

TEST_F(graphviz_fixture, FailuresOfDotKeepTheOldImage)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    struct {
        const char* name;
        const char* body;
        bool stale;  // an image of an earlier run waits in the Graphviz folder
        int expected;
    } cases[] = {
        {"crash after part of an image", "printf 'GIF89a' > \"$3\"\nkill -SEGV $$\n", false,
         CONVERT_FAILED},
        {"failure status after an image", "printf 'GIF89a' > \"$3\"\nexit 1\n", false,
         CONVERT_FAILED},
        {"exit status 127 of a dot that ran", "exit 127\n", false, CONVERT_FAILED},
        {"failure beside a stale image", "exit 1\n", true, CONVERT_FAILED},
        {"success without an image beside a stale one", "exit 0\n", true, CONVERT_FAILED},
        {"dot that cannot be started", nullptr, false, CONVERT_NOT_RUN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(user.file("G.GIF"), "old image");
        // Without a body: a program whose interpreter is missing.
        write_text_file(work.file("Graphviz/dot"),
                        c.body ? std::string("#!/bin/sh\n") + c.body : "#!/nonexistent/sh\n");
        chmod(work.file("Graphviz/dot").c_str(), 0755);
        if (c.stale)
            write_text_file(work.file("Graphviz/G.GIF"), "GIF89a stale");
        EXPECT_EQ(convert_des_to_gif("G", "G", 0), c.expected);
        EXPECT_EQ(read_text_file(user.file("G.GIF")), "old image");
        EXPECT_FALSE(fs::exists(work.file("Graphviz/G.GIF")));
        EXPECT_FALSE(fs::exists(work.file("Graphviz/G.txt")));
    }
    // No Graphviz/dot and no dot on the search path.
    fs::remove_all(work.file("Graphviz"));
    setenv("PATH", work.path.c_str(), 1);
    EXPECT_EQ(convert_des_to_gif("G", "G", 0), CONVERT_NO_DOT);
    EXPECT_EQ(read_text_file(user.file("G.GIF")), "old image");
}

// A copy that cannot be completed (a file-size limit, in a child process)
// leaves the old image as it was and is a failure.
TEST_F(graphviz_fixture, FailedCopyKeepsTheOldImage)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    // dot lifts the limit for itself and makes a 20 kB image.
    script(work.file("Graphviz/dot"),
           "ulimit -S -f unlimited\nhead -c 20000 /dev/zero > \"$3\"\n");
    const std::string old_image(8192, 'o');
    write_text_file(user.file("G.GIF"), old_image);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim;
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(convert_des_to_gif("G", "G", 0) == CONVERT_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text_file(user.file("G.GIF")), old_image);
    // Nothing of the attempt stays beside it.
    for (const auto& e : fs::directory_iterator(user.path))
        EXPECT_EQ(e.path().filename().string().find("GIF."), std::string::npos) << e.path();
}

// Ended while it runs: dot and what it started (its process group) end.
TEST_F(graphviz_fixture, StoppedDotEndsWithItsGroup)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    const std::string record = work.file("sleeper");
    script(work.file("Graphviz/dot"), "sleep 60 &\necho $! > '" + record + ".tmp'\nmv '" +
                                          record + ".tmp' '" + record + "'\nwait\n");
    write_text_file(user.file("G.GIF"), "old image");
    int asked = 0;
    int result = convert_des_to_gif("G", "G", 0, [&] {
        ++asked;
        usleep(10000);
        return file_exists(record);
    });
    EXPECT_EQ(result, CONVERT_STOPPED);
    EXPECT_GT(asked, 0);
    pid_t sleeper = read_pid(record);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
    EXPECT_EQ(read_text_file(user.file("G.GIF")), "old image");
    EXPECT_FALSE(fs::exists(work.file("Graphviz/G.txt")));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // dot reaped
}

// The program ends while dot runs, by exit or by SIGKILL: dot ends too.
TEST_F(graphviz_fixture, DotEndsWithTheProgram)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    const std::string record = work.file("dot.pid");
    script(work.file("Graphviz/dot"),
           "echo $$ > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record +
               "'\nexec sleep 60\n");
    for (bool by_kill : {false, true}) {
        SCOPED_TRACE(by_kill ? "SIGKILL" : "exit");
        fs::remove(record);
        pid_t pid = start_converting(record, !by_kill);
        ASSERT_GE(pid, 0);
        ASSERT_TRUE(eventually([&] { return file_exists(record); }));
        if (by_kill)
            kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(by_kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  true);
        pid_t dot = read_pid(record);
        ASSERT_GT(dot, 0);
        EXPECT_TRUE(eventually([&] { return process_ended(dot); }));
    }
}

// What dot started is ended with dot's process group: when dot exits, and,
// while dot runs, when the program ends by exit or by a signal it can catch.
TEST_F(graphviz_fixture, WhatDotStartedEndsWithItsGroup)
{
    put("G", make(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    const std::string record = work.file("sleeper");
    const std::string start_sleeper = "sleep 60 &\necho $! > '" + record + ".tmp'\nmv '" +
                                      record + ".tmp' '" + record + "'\n";

    // dot makes its image and exits, leaving a process behind.
    script(work.file("Graphviz/dot"), start_sleeper + "printf 'GIF8' > \"$3\"\n");
    EXPECT_EQ(convert_des_to_gif("G", "G", 0), 0);
    pid_t sleeper = read_pid(record);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // dot reaped

    // dot still runs when the program ends.
    script(work.file("Graphviz/dot"), start_sleeper + "wait\n");
    for (int sig : {0, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig ? strsignal(sig) : "exit");
        fs::remove(record);
        pid_t pid = start_converting(record, !sig);
        ASSERT_GE(pid, 0);
        ASSERT_TRUE(eventually([&] { return file_exists(record); }));
        if (sig)
            kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (sig) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        sleeper = read_pid(record);
        ASSERT_GT(sleeper, 0);
        EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
        if (!process_ended(sleeper))
            kill(sleeper, SIGKILL);
    }
}

// A dot that fails is said on row 22 before the wait for Enter; the user's
// GIF is as it was, and nothing is logged.
TEST_F(graphviz_fixture, ConvertSaysHowDotFailed)
{
    put("PLANT", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    struct {
        const char* name;
        const char* body;
        bool old_image;
        const char* row22;
    } cases[] = {
        {"failure status", "printf 'GIF89a' > \"$3\"\nexit 1\n", true,
         "dot failed (exit status 1): the old PLANT.GIF is unchanged"},
        {"crash", "kill -SEGV $$\n", true, "dot ended by signal 11: the old PLANT.GIF is unchanged"},
        {"failure without an old image", "exit 2\n", false,
         "dot failed (exit status 2): no PLANT.GIF was made"},
        {"success without an image", "exit 0\n", false, "dot made no image: no PLANT.GIF was made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(user.file("PLANT.GIF"));
        if (c.old_image)
            write_text_file(user.file("PLANT.GIF"), "old image");
        script(work.file("Graphviz/dot"), c.body);
        clear_screen();
        console_set_test_keys("plant\r\rn\r");
        run_as_choice(convert_des_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(screen_row_trimmed(22), c.row22) << screen_dump();
        EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
        EXPECT_EQ(read_text_file(user.file("PLANT.GIF")), c.old_image ? "old image" : "");
        EXPECT_EQ(fs::exists(user.file("PLANT.GIF")), c.old_image);
    }
    EXPECT_FALSE(fs::exists(user.file("MAKEIT.TXT")));
}

TEST_F(graphviz_fixture, ConvertSaysWhatElseFailed)
{
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    script(work.file("Graphviz/dot"), "printf 'GIF89a' > \"$3\"\n");
    struct {
        const char* name;
        std::function<void()> make;
        const char* row22;
    } cases[] = {
        {"an input that is no DES", [&] { write_text_file(user.file("PLANT.DES"), "not a DES"); },
         "PLANT.DES cannot be read"},
        {"a GIF that cannot be put in place", [&] {
             put("PLANT", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
             fs::create_directory(user.file("PLANT.GIF"));
         },
         "PLANT.GIF cannot be written in the user directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        clear_screen();
        console_set_test_keys("plant\r\rn\r");
        run_as_choice(convert_des_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(screen_row_trimmed(22), c.row22) << screen_dump();
        EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
    }
    EXPECT_TRUE(fs::is_directory(user.file("PLANT.GIF")));
    EXPECT_FALSE(fs::exists(user.file("MAKEIT.TXT")));
}

TEST_F(graphviz_fixture, ConvertDialog)
{
    put("PLANT", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    // A missing name is asked again; Enter keeps the DES name; y colours.
    console_set_test_keys("nosuch\rplant\r\ry\r");
    run_as_choice(convert_des_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    std::string screen = screen_dump();
    EXPECT_NE(screen.find("Filename NOSUCH not in directory!"), std::string::npos) << screen;
    EXPECT_NE(screen.find("PLANT.DES successfully converted to PLANT.GIF"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Call DE to display transition diagram."), std::string::npos);
    EXPECT_EQ(read_text_file(user.file("PLANT.GIF")).substr(0, 4), "GIF8");

    // A new name, and dot missing: the message says so, then the wait.
    setenv("PATH", work.path.c_str(), 1);
    console_set_test_keys("plant\ryPIC\rn\r");
    run_as_choice(convert_des_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_NE(screen_dump().find("Graphviz's dot program was not found"), std::string::npos)
        << screen_dump();
    EXPECT_FALSE(fs::exists(user.file("PIC.GIF")));

    // Esc at the colour question: back to the menu without a wait.
    console_set_test_keys("plant\r\r\x1b");
    run_as_choice(convert_des_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(cancel_flag, 1);
}

// Esc while dot runs ends it and says so; the session goes on and the next
// conversion works; nothing is logged.
TEST_F(graphviz_fixture, EscStopsASlowDot)
{
    put("PLANT", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    ASSERT_EQ(mkdir(work.file("Graphviz").c_str(), 0755), 0);
    const std::string record = work.file("dot.pid");
    script(work.file("Graphviz/dot"), "echo $$ > '" + record + "'\nexec sleep 60\n");
    console_set_test_keys("plant\r\rn\x1b\r");
    run_as_choice(convert_des_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_NE(screen_dump().find("Conversion of PLANT.DES cancelled."), std::string::npos)
        << screen_dump();
    EXPECT_EQ(screen_row_trimmed(22), "");  // no failure said for Esc
    EXPECT_FALSE(fs::exists(user.file("PLANT.GIF")));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // dot ended and reaped
    if (file_exists(record)) {
        pid_t dot = read_pid(record);
        EXPECT_TRUE(eventually([&] { return process_ended(dot); }));
    }

    fs::remove_all(work.file("Graphviz"));
    console_set_test_keys("plant\r\rn\r");
    run_as_choice(convert_des_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(read_text_file(user.file("PLANT.GIF")).substr(0, 4), "GIF8");
    EXPECT_FALSE(fs::exists(user.file("MAKEIT.TXT")));
}

TEST_F(graphviz_fixture, DisplayHandsTheAbsolutePathToTheViewer)
{
    write_text_file(user.file("PIC.GIF"), "GIF8");
        std::string viewer = script(work.file("viewer"), "printf '%s|%s' \"$#\" \"$1\" > '" +
                                                         work.file("record") + "'\n");
    setenv("KAV_VIEWER", viewer.c_str(), 1);
    // Relative user directory: the viewer still gets an absolute path.
    ASSERT_EQ(symlink(user.path.c_str(), work.file("rel").c_str()), 0);
    user_directory_prefix = "rel/";
    // The viewer starts with SIGTERM blocked (the mask is inherited), so the
    // end after Enter cannot stop it before it has written its record.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &saved);
    console_set_test_keys("pic\r\r");
    run_as_choice(display_gif_procedure);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(read_text_file(work.file("record")),
              "1|" + directory_prefix(current_directory()) + "rel/PIC.GIF");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // reaped
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(graphviz_fixture, DisplayEndsAViewerStillRunning)
{
    write_text_file(user.file("PIC.GIF"), "GIF8");
    std::string viewer = script(work.file("viewer"), "exec sleep 60\n");
    setenv("KAV_VIEWER", viewer.c_str(), 1);
    console_set_test_keys("PIC\r\r");
    run_as_choice(display_gif_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // ended and reaped
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(graphviz_fixture, DisplayViewerThatCannotStart)
{
    write_text_file(user.file("PIC.GIF"), "GIF8");
    setenv("KAV_VIEWER", "no-such-viewer", 1);
    console_set_test_keys("PIC\r\r");
    run_as_choice(display_gif_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    // The text of its own, then the program and the setting to change.
    EXPECT_NE(screen_dump().find("error happened\n\nno-such-viewer was not found: set KAV_VIEWER to the program to use."),
              std::string::npos)
        << screen_dump();
}

}  // namespace
