// The program's own work entries in the user directory: a replacement
// temporary, whether its writer still runs or was killed mid-write, and the
// directory's lock file are neither listed nor counted, and the next
// successful write of a target removes the temporaries that killed writers
// left of it, never one that a running writer still holds. Taking the
// directory lock removes the dead writers' temporaries of every target.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "e2e_support.h"
#include "services/directory_entries.h"
#include "services/directory_lock.h"
#include "services/settings.h"
#include "shell/menus.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class WorkEntries : public ::testing::Test {
protected:
    scratch_dir user;
    std::string saved_directory, saved_prefix;
    void SetUp() override
    {
        saved_directory = user_directory;
        saved_prefix = user_directory_prefix;
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
    }
    void TearDown() override
    {
        user_directory = saved_directory;
        user_directory_prefix = saved_prefix;
    }
    std::vector<std::string> listed()
    {
        std::vector<directory_entry> entries;
        EXPECT_TRUE(collect_directory_entries(user.path, entries));
        std::vector<std::string> names;
        for (const directory_entry& e : entries)
            names.push_back(e.name);
        return names;
    }
    // The user's own files: every name but the temporaries and the lock, sorted.
    std::vector<std::string> user_files()
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(user.path)) {
            const std::string name = e.path().filename().string();
            if (!is_replacement_temporary(name) && name != "mola.lck")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The names in the directory that are replacement temporaries.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(user.path))
            if (is_replacement_temporary(e.path().filename().string()))
                names.push_back(e.path().filename().string());
        return names;
    }
};

des two_states()
{
    des d(2);
    d[0].transitions.push_back({1, 1});
    d[1].transitions.push_back({0, 2});
    d[0].flags = STATE_MARKED;
    return d;
}

// A writer of `path` that has its temporary open and part written, then is
// killed; the temporary stays, as a child killed during a write leaves it.
void killed_writer(const std::string& path)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        replacement_file out;
        if (out.open(path)) {
            std::fputs("half a file", out.stream);
            std::fflush(out.stream);
            kill(getpid(), SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A writer of `path` that holds its temporary open until `release` is closed.
struct live_writer {
    pid_t pid = -1;
    int release = -1;
    explicit live_writer(const std::string& path)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            replacement_file out;
            char c = out.open(path) ? 'y' : 'n';
            ssize_t n = write(ready[1], &c, 1);
            (void)n;
            n = read(hold[0], &c, 1);  // until the test closes its end
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 'y')
            pid = -1;
        close(ready[0]);
    }
    ~live_writer()
    {
        if (release >= 0)
            close(release);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

TEST_F(WorkEntries, TemporaryOfAKilledWriterIsHiddenThenRemovedByTheNextWrite)
{
    ASSERT_EQ(write_des_file("G", two_states(), 0), 0);
    killed_writer(user.file("G.DES"));
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".G.DES.tmp", 0), 0u) << left[0];
    EXPECT_LE(left[0].size(), static_cast<size_t>(NAME_MAX));

    write_text_file(user.file("mola.lck"), "");
    const std::vector<std::string> before = user_files();
    EXPECT_EQ(before.size() + 2, static_cast<size_t>(std::distance(fs::directory_iterator(user.path),
                                                                     fs::directory_iterator())));
    EXPECT_EQ(listed(), before);
    EXPECT_EQ(user_directory_file_count(), static_cast<int>(before.size()));

    ASSERT_EQ(write_des_file("G", two_states(), 0), 0);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(user.file("mola.lck")));
}

TEST_F(WorkEntries, NextWriteLeavesLiveWritersAndOtherTargetsAlone)
{
    live_writer writing(user.file("G.DES"));
    ASSERT_GT(writing.pid, 0);
    killed_writer(user.file("H.DES"));  // of another target
    ASSERT_EQ(temporaries().size(), 2u);
    EXPECT_EQ(listed(), user_files());
    EXPECT_EQ(user_directory_file_count(), static_cast<int>(user_files().size()));

    ASSERT_EQ(write_des_file("G", two_states(), 0), 0);
    std::vector<std::string> left = temporaries();
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".G.DES.tmp" + std::to_string(writing.pid) + "-", 0), 0u) << left[0];
    EXPECT_EQ(left[1].rfind(".H.DES.tmp", 0), 0u) << left[1];
    EXPECT_EQ(listed(), user_files());
}

// A fresh take of the directory lock is where leftovers of every target go
// (a result killed mid-write is not written again soon, and the listing does
// not show it): each temporary whose writer has ended, never a live one's,
// nor a name of another form.
TEST_F(WorkEntries, TakingTheLockRemovesTheDeadWritersTemporariesOfEveryTarget)
{
    live_writer writing(user.file("K.DES"));
    ASSERT_GT(writing.pid, 0);
    killed_writer(user.file("BIG2.DES"));
    killed_writer(user.file("MAKEIT.TXT"));
    const std::string alike = ".G.DES.tmp-AbC9xZ";  // no pid: not a temporary
    write_text_file(user.file(alike), "the user's");
    ASSERT_EQ(temporaries().size(), 3u);

    ASSERT_TRUE(hold_directory_lock(""));
    std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".K.DES.tmp" + std::to_string(writing.pid) + "-", 0), 0u) << left[0];
    EXPECT_EQ(read_text_file(user.file(alike)), "the user's");

    // Held already: no second pass.
    killed_writer(user.file("H.DES"));
    ASSERT_TRUE(hold_directory_lock(""));
    EXPECT_EQ(temporaries().size(), 2u);
    release_directory_lock();
    ASSERT_TRUE(hold_directory_lock(""));
    EXPECT_EQ(temporaries().size(), 1u);
    release_directory_lock();
}

// A writer killed mid-write whose parent has not reaped it yet (the program
// killed while its child wrote: the child stays a zombie until someone waits
// for it) writes no more: its temporary goes like any dead writer's, while a
// live writer's stays.
TEST_F(WorkEntries, AZombieWritersTemporaryIsADeadWriters)
{
    live_writer writing(user.file("K.DES"));
    ASSERT_GT(writing.pid, 0);
    std::fflush(nullptr);
    const pid_t zombie = fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) {
        replacement_file out;
        if (out.open(user.file("BIG.DES"))) {
            std::fputs("half a file", out.stream);
            std::fflush(out.stream);
            kill(getpid(), SIGKILL);
        }
        _exit(1);
    }
    // Ended, and left unreaped: WNOWAIT keeps it a zombie.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_code, CLD_KILLED);
    ASSERT_EQ(kill(zombie, 0), 0);  // kill alone takes it for a running writer
    ASSERT_EQ(temporaries().size(), 2u);

    remove_dead_writers_temporaries(user.path);
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".K.DES.tmp" + std::to_string(writing.pid) + "-", 0), 0u) << left[0];
    int status = 0;
    EXPECT_EQ(waitpid(zombie, &status, 0), zombie);
}

// The same through the program: a procedure that writes something else
// leaves no dead writer's temporary behind, and a live process's stays.
TEST(WorkEntriesProgram, TheNextProcedureRemovesADeadWritersTemporary)
{
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0})));
    killed_writer(prog.user_file("BIG2.DES"));
    // This test process stands for a writer that still runs.
    const std::string live = ".K.DES.tmp" + std::to_string(getpid()) + "-AbC9xZ";
    write_text_file(prog.user_file(live), "being written");
    e2e::run_result r =
        prog.run(e2e::script().to_procedures().keys("2").line("G").keys("n").enter().quit());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(prog.makeit(), "G = Trim(G)  (2,2)\n\n");
    EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{prog.user_file(live)});
}

// Only the exact forms are hidden: a user's file that merely looks alike is
// listed as it always was.
TEST_F(WorkEntries, OnlyTheWorkFormsAreHidden)
{
    struct name_case {
        const char* name;
        bool hidden;
    } cases[] = {
        {".G.DES.tmp123-AbC9xZ", true},
        {"mola.lck", true},
        {"MOLA.LCK", false},
        {"mola.lck.old", false},
        {"G.DES.tmpAbC9xZ", false},      // not hidden by a dot
        {".G.DES.tmp-AbC9xZ", false},    // no pid
        {".G.DES.tmp123-AbC9x", false},  // five letters
        {".G.DES.tmp123_AbC9xZ", false},
        {".G.DES.tmp0-AbC9xZ", false},   // no process has pid 0
        {".tmp123-AbC9xZ", false},       // no target name
        {".profile", false},
        {".kavnew.SUP.DES", true},      // a child's result before it is filed
        {".kavnew.SUP.DES.old", true},  // an old result kept while several are filed
        {".kavnew.", false},            // no result name
        {"kavnew.SUP.DES", false},
        {".kavfiling", true},           // the record of a filing in progress
        {".kavfiling.unread", true},    // one that could not be read, set aside
    };
    for (const name_case& c : cases)
        EXPECT_EQ(is_hidden_work_entry(c.name), c.hidden) << c.name;
}

}  // namespace
