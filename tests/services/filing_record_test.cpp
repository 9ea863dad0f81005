// The record of a filing and its recovery: a writer that is gone (ended, or a
// zombie not yet reaped) had its half-done filing undone by the next one to
// take the directory, also when that recovery is killed part way and taken
// up again; a live writer's record is left alone; a record that cannot be
// understood is set aside.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

class FilingRecord : public ::testing::Test {
protected:
    scratch_dir dir, work;
    std::string saved_prefix;
    std::vector<pid_t> unreaped;

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
        write_text_file(dir.file("A.DES"), "earlier A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
    }
    void TearDown() override
    {
        for (pid_t pid : unreaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unsetenv(KILL_AT_VARIABLE);
        user_directory_prefix = saved_prefix;
    }

    // The recovery as whoever takes the lock (or, without a lock, judging
    // by the writer's process id) runs it.
    static recovery_outcome recover(bool by_lock = true)
    {
        std::vector<std::string> changed;
        std::string why;
        return recover_filing_record(by_lock, changed, why);
    }

    // A staged file of `target` renamed into place in the filing.
    static void file_one(const std::string& target, const std::string& text)
    {
        const std::string staged = user_directory_prefix + ".staged." + target;
        write_text_file(staged, text);
        if (!record_filing_moves({{staged, user_directory_prefix + target}}) ||
            std::rename(staged.c_str(), (user_directory_prefix + target).c_str()) != 0)
            _exit(3);
    }

    // A writer that replaced A, made B and appended half an entry, then
    // ended (or, with `wait_for_kill`, stays until it is killed).
    pid_t writer(bool reap, bool wait_for_kill = false)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            file_one("A.DES", "new A\n");
            file_one("B.DES", "new B\n");
            if (!record_filing_entry(dir.file("MAKEIT.TXT"), "A = Half entry(B)\n\n"))
                _exit(5);
            FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
            std::fputs("A = Half", log);
            std::fclose(log);
            if (write(ready[1], "x", 1) != 1)
                _exit(4);
            if (wait_for_kill)
                for (;;)
                    pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        if (reap) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            unreaped.push_back(pid);
            if (!wait_for_kill) {
                // A zombie once it has ended.
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            }
        }
        return pid;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        if (DIR* d = opendir(dir.path.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                    all.push_back(e->d_name);
            closedir(d);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    void expect_undone()
    {
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        EXPECT_FALSE(file_exists(dir.file("B.DES")));
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
        EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
    }
};

TEST_F(FilingRecord, AWriterThatIsGoneHasItsFilingUndone)
{
    for (bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "ended and reaped" : "a zombie");
        SetUp();
        std::remove(dir.file("B.DES").c_str());
        writer(reap);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
        EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
        recover();
        expect_undone();
    }
}

// Without any lock (a file system that has none) the process id is the
// only evidence: a live writer's record is left to it. Under the lock it
// is a dead writer's, whatever process runs under that id.
TEST_F(FilingRecord, WithoutALockALiveWritersRecordIsLeftAlone)
{
    const pid_t pid = writer(false, true);
    EXPECT_EQ(recover(false), recovery_outcome::writer_runs);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
    EXPECT_EQ(read_text_file(dir.file("B.DES")), "new B\n");
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    unreaped.clear();
    recover(false);
    expect_undone();
}

TEST_F(FilingRecord, UnderTheLockALiveWritersRecordIsUndoneAllTheSame)
{
    writer(false, true);
    EXPECT_EQ(recover(true), recovery_outcome::undone);
    expect_undone();
}

// The recovery killed at each of its steps in turn, then taken up by the next.
TEST_F(FilingRecord, ARecoveryKilledPartWayIsTakenUpByTheNext)
{
    const std::string counter = work.file("steps.count");
    bool finished = false;
    for (long long n = 1; n <= 20 && !finished; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        write_text_file(dir.file("A.DES"), "earlier A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
        writer(true);
        std::remove(counter.c_str());
        setenv(KILL_AT_VARIABLE, (std::to_string(n) + ":" + counter).c_str(), 1);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            recover();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv(KILL_AT_VARIABLE);
        finished = WIFEXITED(status);
        if (!finished)
            recover();
        expect_undone();
    }
    EXPECT_TRUE(finished);
}

// Device and inode numbers use the whole unsigned 64-bit range (network
// and overlay file systems give such inode numbers): a record naming them
// is undone like any other, not set aside.
TEST_F(FilingRecord, DeviceAndInodeNumbersOfTheWholeRangeAreRead)
{
    writer(true);
    std::string text = read_text_file(dir.file(FILING_RECORD_NAME));
    std::string changed;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0) {
            // A file's line ends in the count of the new files' identities
            // and the pairs: one more pair, of the largest numbers, first.
            const size_t inode = line.rfind(' ');
            const size_t device = line.rfind(' ', inode - 1);
            const size_t count = line.rfind(' ', device - 1);
            line = line.substr(0, count) + " 2 9223372036854775808 18446744073709551615" +
                   line.substr(count + 2);
        }
        changed += line + "\n";
    }
    ASSERT_NE(changed, text);
    write_text_file(dir.file(FILING_RECORD_NAME), changed);
    recover();
    EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_UNREAD_NAME)));
    expect_undone();
}

TEST_F(FilingRecord, ARecordThatCannotBeUnderstoodIsSetAside)
{
    for (const std::string& text : {std::string("KAV filing record 2\nwriter 1\nfile 5:../X "),
                                    std::string("KAV filing record 1\nwriter 1\nlog 0\nend\n"),
                                    std::string("garbage")}) {
        write_text_file(dir.file(FILING_RECORD_NAME), text);
        recover();
        EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
        EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), text);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
    }
}

}  // namespace
