// The ways a failing operation ends the -cmdline child: the core only returns
// its statuses, and the child turns them into a message on standard output
// with exit status 1 ("Corrupted DES file", the "Excessed maximum" limits),
// into mola.rst 3 with status 0 (allocation failure), or prints the writer's
// "Could not create file" on standard output. In-process checks of the
// child's hooks and status mapping run in forked children; the real
// `kav -cmdline` shows the same ends for Higen and Relabel.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/oom.h"
#include "des/basic_ops.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/hiconsis.h"
#include "des/relabel.h"
#include "runner/child_hooks.h"
#include "runner/handler_args.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

// Run `body` in a forked child (address space limited to `as_limit` bytes
// when given); its exit status and standard output.
std::pair<int, std::string> run_forked(const std::function<void()>& body, long long as_limit = 0)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        if (as_limit > 0) {
            struct rlimit lim = {static_cast<rlim_t>(as_limit), static_cast<rlim_t>(as_limit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        install_child_hooks();
        body();
        _exit(42);  // not reached when the child ends as it should
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// One state with `fanout` transitions of one event into distinct states.
des wide_fanout(int64_t fanout)
{
    des d(static_cast<size_t>(fanout + 1));
    for (int64_t t = 1; t <= fanout; t++)
        d[0].transitions.push_back({t, 5000});
    return d;
}

// More distinct events (9999) than numbers 1..9999 left beside output 1.
des too_many_events()
{
    des d(2);
    for (int e = 0; e <= 9998; ++e)
        d[0].transitions.push_back({0, static_cast<uint16_t>(e)});
    d[1].vocal_output = vocal_word(1);
    return d;
}

// One state with 1100 transitions into states that all have output 20.
des too_many_fresh_events()
{
    des d(1101);
    for (int k = 1; k <= 1100; ++k) {
        d[0].transitions.push_back({k, static_cast<uint16_t>(k)});
        d[static_cast<size_t>(k)].vocal_output = vocal_word(20);
    }
    return d;
}

class ChildFailures : public ::testing::Test {
public:
    scratch_dir user;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        out_of_memory_flag = 0;
    }
};

TEST_F(ChildFailures, CorruptedTargetEndsTheChildWithItsMessage)
{
    auto [status, out] = run_forked([] {
        des bad(2);
        bad[0].transitions.push_back({1, 1});
        bad[0].transitions.push_back({-3, 2});
        des result;
        event_set fresh;
        int64_t target = 0;
        const relabel_status status = relabel_des_events(bad, result, {}, fresh, &target);
        child_end_on_relabel_status(status, target);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Corrupted DES file: -3 out of range\n");
}

TEST_F(ChildFailures, ExhaustedFreshEventsEndTheChildWithStatusOne)
{
    auto [status, out] = run_forked([] {
        des d = wide_fanout(1100);
        event_set fresh;
        child_end_on_relabel_status(fix_semi_determinism(d, false, fresh), 0);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, std::string(FIX_SEMI_FAIL_MESSAGE) + "\n");
}

TEST_F(ChildFailures, HigenExhaustedRangesEndTheChildWithStatusOne)
{
    auto run_higen = [](des (*make)()) {
        return run_forked([make] {
            des d = make();
            event_set erase;
            child_end_on_vocal_status(higen_run(d, erase), 0);
        });
    };
    auto [remap_status, remap_out] = run_higen(too_many_events);
    EXPECT_EQ(remap_status, 1);
    EXPECT_EQ(remap_out, "Excessed maximum - re-map events has fail\n");

    auto [fix_status, fix_out] = run_higen(too_many_fresh_events);
    EXPECT_EQ(fix_status, 1);
    EXPECT_EQ(fix_out, std::string(FIX_SEMI_FAIL_MESSAGE) + "\n");
}

TEST_F(ChildFailures, OkStatusesLetTheHandlerGoOn)
{
    auto [status, out] = run_forked([] {
        child_end_on_relabel_status(relabel_status::ok, 0);
        child_end_on_vocal_status(vocal_status::ok, 0);
        _exit(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
}

TEST_F(ChildFailures, OutOfMemoryWritesItsCodeAndEndsWithZero)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#endif
    // A file whose last state (of 10^8) is marked needs gigabytes for its states.
    des small(1);
    ASSERT_EQ(write_des_file("BIG", small, 0), 0);
    std::string bytes = read_text_file(user.file("BIG.DES"));
    // The state count at offset 45 and the one marker at 61.
    auto put64 = [&bytes](size_t at, int64_t v) {
        for (int i = 0; i < 8; ++i)
            bytes[at + static_cast<size_t>(i)] =
                static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
    };
    put64(45, 100000000);
    bytes.insert(61, std::string(8, '\0'));
    put64(61, 99999999);
    write_text_file(user.file("BIG.DES"), bytes);
    auto [status, out] = run_forked(
        [] {
            des d;
            int64_t init = 0;
            read_des_file("BIG", d, init);
        },
        1LL << 30);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "3\n");
}

TEST_F(ChildFailures, UncreatableFileIsReportedOnStandardOutput)
{
    user_directory_prefix = user.path + "/missing/";
    auto [status, out] = run_forked([] {
        des d(1);
        _exit(write_des_file("X", d, 0) == 1 ? 0 : 3);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Could not create file: " + user.path + "/missing/X.DES\n");
}

// The real child: a Higen input with more events than free numbers, and a
// Relabel that folds 1100 targets onto one event of one state.
class ChildFailuresOfTheProgram : public ChildFailures {
public:
    scratch_dir program;
    std::string kav;
    void SetUp() override
    {
        ChildFailures::SetUp();
        kav = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    }
    process_result run(int code, const std::vector<std::string>& body)
    {
        EXPECT_EQ(prm_write_file(code, body), RESULT_OK);
        return run_process({kav, "-cmdline"}, user.path);
    }
};

TEST_F(ChildFailuresOfTheProgram, HigenOfTooManyEventsEndsWithStatusOne)
{
    ASSERT_EQ(write_des_file("MANY", too_many_events(), 0), 0);
    process_result r = run(18, {"MANY", "HIGH"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Excessed maximum - re-map events has fail\n");
    EXPECT_FALSE(file_exists(user.file("HIGH.DES")));
    EXPECT_FALSE(file_exists(user.file("mola.rst")));
}

TEST_F(ChildFailuresOfTheProgram, RelabelThatExhaustsFreshEventsEndsWithStatusOne)
{
    des d(1101);
    for (int k = 1; k <= 1100; ++k)
        d[0].transitions.push_back({k, static_cast<uint16_t>(2 * k)});
    ASSERT_EQ(write_des_file("FAN", d, 0), 0);
    std::vector<std::string> body = {"FAN", "OUT"};
    for (int k = 1; k <= 1100; ++k)
        body.push_back(std::to_string(2 * k) + " 5000");
    process_result r = run(14, body);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, std::string(FIX_SEMI_FAIL_MESSAGE) + "\n");
    EXPECT_FALSE(file_exists(user.file("OUT.DES")));
}

}  // namespace
