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
        recover_filing_record();
        expect_undone();
    }
}

TEST_F(FilingRecord, ALiveWritersRecordIsLeftAlone)
{
    const pid_t pid = writer(false, true);
    recover_filing_record();
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
    EXPECT_EQ(read_text_file(dir.file("B.DES")), "new B\n");
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    unreaped.clear();
    recover_filing_record();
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
            recover_filing_record();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv(KILL_AT_VARIABLE);
        finished = WIFEXITED(status);
        if (!finished)
            recover_filing_record();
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
            // The last two numbers of a file's line: its device and inode.
            const size_t inode = line.rfind(' ');
            const size_t device = line.rfind(' ', inode - 1);
            line = line.substr(0, device) + " 9223372036854775808 18446744073709551615";
        }
        changed += line + "\n";
    }
    ASSERT_NE(changed, text);
    write_text_file(dir.file(FILING_RECORD_NAME), changed);
    recover_filing_record();
    EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_UNREAD_NAME)));
    expect_undone();
}

TEST_F(FilingRecord, ARecordThatCannotBeUnderstoodIsSetAside)
{
    for (const std::string& text : {std::string("KAV filing record 1\nwriter 1\nlog 0\nfile 5:../X "),
                                    std::string("garbage")}) {
        write_text_file(dir.file(FILING_RECORD_NAME), text);
        recover_filing_record();
        EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
        EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), text);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
    }
}

}  // namespace
