// Programs started from here: what they inherit of this process's signal
// dispositions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/external_program.h"
#include "test_support.h"

namespace {

// A program started while this process ignores SIGXFSZ gets the default
// action back (an ignored disposition would pass through exec), so a
// file-size limit ends it as it ends any program.
TEST(ExternalProgram, StartedProgramGetsTheDefaultFileSizeSignal)
{
    scratch_dir dir;
    const std::string record = dir.file("sigign");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        external_program p;
        if (program_start(p, {"/bin/sh", "-c", "grep SigIgn /proc/self/status > '" + record + "'"}) != 0)
            _exit(2);
        int status = 0;
        _exit(program_wait(p, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string line = read_text_file(record);
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << line;
}

}  // namespace
