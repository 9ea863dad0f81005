// mola.ini among processes of the real program: children started by hand
// (without the directory that the parent's runner hands over) read the
// same mola.ini at once, again and again, while others are killed during
// start-up or cannot write a byte; the file keeps its directory throughout.
// A child that finds no user directory fails and writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class SettingsChildren : public ::testing::Test {
protected:
    scratch_dir program, user, work;
    std::string kav;
    void SetUp() override { kav = install_kav_binary(program.path); }
    std::string ini() { return read_text_file(program.file("mola.ini")); }

    // `kav -cmdline` in work/, its output to /dev/null, the user directory
    // not handed over; with `file_limit` >= 0 it may not write past that many
    // bytes. Returns the child's pid.
    pid_t start(long long file_limit = -1)
    {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.path.c_str()) != 0)
                _exit(126);
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            if (file_limit >= 0) {
                signal(SIGXFSZ, SIG_DFL);
                struct rlimit lim = {static_cast<rlim_t>(file_limit),
                                     static_cast<rlim_t>(file_limit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            unsetenv("KAV_USER_DIRECTORY");
            execl(kav.c_str(), kav.c_str(), "-cmdline", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static int wait_for(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // Files beside the program other than the program and mola.ini.
    std::vector<std::string> program_leftovers()
    {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(program.path)) {
            std::string name = e.path().filename().string();
            if (name != "mola.ini" && name != "kav")
                left.push_back(name);
        }
        return left;
    }
};

// Every round rewrites the file in a form that a reader must normalise (so
// the first child of the round rewrites it), then starts four children at
// once and kills a fifth at once, at whatever point of its start-up it has
// reached. A rewrite in place would let a reader meet the file empty, fall
// back to <cwd>/USER and save that. The 60 rounds run in blocks of 15, each
// block a test of its own, so that the blocks run side by side.
struct round_block {
    std::string name;
    int first_round, last_round;
};
using test_support::PrintTo;

std::vector<round_block> round_blocks()
{
    std::vector<round_block> blocks;
    for (int first = 0; first < 60; first += 15)
        blocks.push_back({"rounds " + std::to_string(first) + " to " + std::to_string(first + 14), first,
                          first + 14});
    return blocks;
}

class SettingsChildrenRounds : public SettingsChildren, public ::testing::WithParamInterface<round_block> {};

TEST_P(SettingsChildrenRounds, ChildrenStartedAtOnceKeepTheDirectory)
{
    const std::string crlf = user.path + "\r\nCLOCK 0\r\n";
    for (int round = GetParam().first_round; round <= GetParam().last_round; ++round) {
        write_text_file(program.file("mola.ini"), crlf);
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i)
            children.push_back(start());
        pid_t killed = start();
        kill(killed, SIGKILL);
        for (pid_t pid : children) {
            int status = wait_for(pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ", status " << status;
        }
        wait_for(killed);
        std::string text = ini();
        ASSERT_TRUE(text == crlf || text == user.path + "\nCLOCK 0\n")
            << "round " << round << ": mola.ini holds \"" << text << "\"";
        // Each child found no mola.prm and answered so in the user directory.
        ASSERT_EQ(read_text_file(user.file("mola.rst")), "1\n") << "round " << round;
        fs::remove(user.file("mola.rst"));
    }
    EXPECT_FALSE(fs::exists(work.file("USER")));
}

INSTANTIATE_TEST_SUITE_P(Blocks, SettingsChildrenRounds, ::testing::ValuesIn(round_blocks()),
                         test_support::case_name());

// A child that may not write a byte (ulimit -f 0, SIGXFSZ at its default
// action) fails its rewrite of mola.ini with EFBIG instead of being killed
// there, and ends by itself; the file it was rewriting still holds the
// directory, and no temporary of the rewrite is left.
TEST_F(SettingsChildren, ChildThatCannotWriteLeavesTheFileWhole)
{
    const std::string one_line = user.path + "\n";  // gains its CLOCK line when rewritten
    write_text_file(program.file("mola.ini"), one_line);
    int status = wait_for(start(0));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(ini(), one_line);
    EXPECT_TRUE(program_leftovers().empty());
    // Unhindered, the next child completes the rewrite.
    status = wait_for(start());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ini(), user.path + "\nCLOCK 0\n");
}

// A child that finds no user directory in mola.ini fails with status 1 and
// writes nothing: no default saved over the settings, no answer anywhere.
TEST_F(SettingsChildren, ChildWithoutAUserDirectoryFailsAndWritesNothing)
{
    struct no_directory_case {
        const char* name;
        const char* ini;  // nullptr: no mola.ini
    };
    const std::vector<no_directory_case> cases = {
        {"no mola.ini", nullptr},
        {"empty mola.ini", ""},
        {"a directory that does not exist", "/no/such/directory\nCLOCK 1\n"},
    };
    for (const no_directory_case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(program.file("mola.ini"));
        if (c.ini)
            write_text_file(program.file("mola.ini"), c.ini);
        int status = wait_for(start());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(fs::exists(program.file("mola.ini")), c.ini != nullptr);
        if (c.ini) {
            EXPECT_EQ(ini(), c.ini);
        }
        EXPECT_TRUE(fs::is_empty(work.path));
        EXPECT_TRUE(fs::is_empty(user.path));
        EXPECT_TRUE(program_leftovers().empty());
    }
}

}  // namespace
