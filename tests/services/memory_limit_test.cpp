// The interactive program's address-space limit: the value it takes from the
// machine and from the limit it was started with, and the limit that the
// programs it starts get (the -cmdline child through posix_spawn, an
// external program through fork and exec): the one it was started with, not
// its own.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/oom.h"
#include "services/external_program.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {


constexpr uint64_t GiB = 1ULL << 30;

struct limit_case {
    const char* name;
    uint64_t ram, swap;
    rlim_t started;  // the soft limit the program was started with
    rlim_t expected;
};

TEST(InteractiveMemoryLimit, ThreeQuartersOfTheMachineUnlessTheUserSetLess)
{
    const std::vector<limit_case> cases = {
        {"no limit set", 16 * GiB, 0, RLIM_INFINITY, 12 * GiB},
        {"swap counts with memory", 16 * GiB, 8 * GiB, RLIM_INFINITY, 18 * GiB},
        {"a smaller limit of the user's is kept", 16 * GiB, 0, 4 * GiB, 4 * GiB},
        {"a limit beyond the machine is lowered", 16 * GiB, 0, 64 * GiB, 12 * GiB},
        {"unknown machine: no limit stays none", 0, 0, RLIM_INFINITY, RLIM_INFINITY},
        {"unknown machine: the user's limit stays", 0, 0, 4 * GiB, 4 * GiB},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interactive_memory_limit(c.ram, c.swap, c.started), c.expected);
    }
}

#ifndef KAV_SANITIZED

std::string limit_text(rlim_t value)
{
    return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

uint64_t machine_bytes()
{
    uint64_t total = 0;
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        unsigned long long kb;
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1 ||
            std::sscanf(line, "SwapTotal: %llu kB", &kb) == 1)
            total += kb * 1024;
    }
    if (f)
        std::fclose(f);
    return total;
}

// In a process of its own, started under the soft limit `started` (the hard
// limit as this process has it, or `started` when that is lower): the
// interactive program's limit, then the -cmdline child and an external
// program, each a script that copies its /proc/self/limits. Written to
// `dir`: "own" (this process's limits after the limit was set), "child",
// "program", and "after" (this process's limits once both were started).
int run_started_under(rlim_t started, const scratch_dir& dir)
{
    const std::string script = dir.file("record_limits");
    write_text_file(script, "#!/bin/sh\n[ \"$1\" = -cmdline ] && to=child || to=program\n"
                            "cat /proc/self/limits > '" + dir.path + "'/$to\n");
    chmod(script.c_str(), 0755);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim;
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = started;
        if (lim.rlim_max != RLIM_INFINITY && (started == RLIM_INFINITY || started > lim.rlim_max))
            _exit(2);
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(2);
        apply_interactive_memory_limit();
        write_text_file(dir.file("own"), read_text_file("/proc/self/limits"));
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        program_path = script;
        debug_flag = 0;
        if (run_child_command() != 0)
            _exit(3);
        external_program p;
        int status = 0;
        if (program_start(p, {script}) != 0 || !program_wait(p, &status) || status != 0)
            _exit(4);
        write_text_file(dir.file("after"), read_text_file("/proc/self/limits"));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InteractiveMemoryLimit, ProgramsItStartsGetTheLimitItWasStartedWith)
{
    const uint64_t machine = machine_bytes();
    ASSERT_GT(machine, 0u);
    struct start_case {
        const char* name;
        rlim_t started;
    };
    const std::vector<start_case> cases = {
        {"no limit", RLIM_INFINITY},
        {"a limit beyond the machine", static_cast<rlim_t>(machine * 2)},
    };
    struct rlimit here;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &here), 0);
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const int rc = run_started_under(c.started, dir);
        if (rc == 2) {
            std::printf("skipped: %s is above this process's hard limit\n", c.name);
            continue;
        }
        ASSERT_EQ(rc, 0);
        const auto own = address_space_fields(read_text_file(dir.file("own")));
        ASSERT_NE(own.first, "unlimited");
        const uint64_t own_soft = std::stoull(own.first);
        EXPECT_LE(own_soft, machine / 4 * 3);
        EXPECT_EQ(own.second, limit_text(here.rlim_max));  // the hard limit is left alone
        for (const char* started_program : {"child", "program"}) {
            SCOPED_TRACE(started_program);
            const auto got = address_space_fields(read_text_file(dir.file(started_program)));
            EXPECT_EQ(got.first, limit_text(c.started));
            EXPECT_EQ(got.second, own.second);
        }
        // Once the child has started, this process is under its own limit again.
        EXPECT_EQ(address_space_fields(read_text_file(dir.file("after"))), own);
    }
}

#endif  // KAV_SANITIZED

}  // namespace
