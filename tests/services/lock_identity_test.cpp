// The lock file removed (a user clearing the work files) or replaced: the
// lock is taken on the file at mola.lck, never on one gone from there, and
// a filing whose lock or record is no longer its own stops, logs nothing
// and leaves its files to the recovery of whoever holds the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/terminal.h"
#include "test_support.h"

namespace {

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

class LockIdentity : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix;

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
        event_label_table.clear();
        clear_procedure_failure();
        cancel_flag = 0;
        clear_screen();
    }
    void TearDown() override
    {
        release_directory_lock();
        clear_procedure_failure();
        terminal_set_stand_in({});
        set_file_write_hook(nullptr);
        set_rename_hook(nullptr);
        event_label_table.clear();
        cancel_flag = 0;
        user_directory_prefix = saved_prefix;
    }
    std::string lock_file() const { return dir.file(DIRECTORY_LOCK_NAME); }
    // Whether another instance could take the lock at its name now.
    bool free_for_another() const
    {
        const int fd = open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }
};

// Another instance holds the lock while this one waits for it; then the
// lock file is removed (or replaced by a new one) and the holder ends. The
// waiter's flock on the file it opened succeeds, but that file is no longer
// at the name: the lock is taken on the file that is.
TEST_F(LockIdentity, ALockFileRemovedOrReplacedWhileWaitingIsTakenAtItsName)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a new file" : "removed");
        release_directory_lock();
        int go[2];
        int ready[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = open(lock_file().c_str(), O_RDWR | O_CREAT, 0666);
            char c = 0;
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1 ||
                read(go[0], &c, 1) != 1 || unlink(lock_file().c_str()) != 0)
                _exit(1);
            if (replaced && open(lock_file().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666) < 0)
                _exit(1);
            _exit(0);  // the lock on the removed file ends with it
        }
        close(ready[1]);
        close(go[0]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // Once this instance waits (its lock file opened), the holder goes on.
        bool told = false;
        terminal_set_stand_in([&](const std::string (&rows)[25], int, int) {
            if (!told && rows[STATUS_ROW].rfind(DIRECTORY_LOCK_WAITING, 0) == 0)
                told = write(go[1], "g", 1) == 1;
        });
        EXPECT_TRUE(hold_directory_lock("x"));
        terminal_set_stand_in({});
        close(go[1]);
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_TRUE(told);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(directory_lock_held());
        EXPECT_TRUE(directory_lock_still_ours());
        EXPECT_FALSE(free_for_another()) << "two instances would hold the lock";
    }
}

// A loose hold whose file was removed is given back and taken anew at the
// next hold (the next write); within a scope it stays as it is, for the
// filing there to stop at its next step.
TEST_F(LockIdentity, ALooseHoldWhoseFileWasRemovedIsTakenAnew)
{
    ASSERT_TRUE(hold_directory_lock("x"));
    ASSERT_TRUE(directory_lock_still_ours());
    ASSERT_EQ(unlink(lock_file().c_str()), 0);
    EXPECT_FALSE(directory_lock_still_ours());
    EXPECT_TRUE(hold_directory_lock("x"));
    EXPECT_TRUE(directory_lock_still_ours());
    EXPECT_FALSE(free_for_another());

    {
        directory_lock_scope scope;
        ASSERT_TRUE(scope.held());
        ASSERT_EQ(unlink(lock_file().c_str()), 0);
        EXPECT_TRUE(hold_directory_lock("x"));
        EXPECT_FALSE(directory_lock_still_ours());
    }
    EXPECT_TRUE(hold_directory_lock("x"));  // loose again: taken anew
    EXPECT_TRUE(directory_lock_still_ours());
    EXPECT_FALSE(free_for_another());
}

// A filing under the lock has filed A.DES (its record written, the earlier
// A kept); then its lock file is removed, or its record is recovered by
// another instance (one that took a new lock file, or that took none). Its
// next step, whichever it is (the next result, a removal, the entry), is
// refused: nothing more is renamed, removed or logged, the filing is not
// undone by this process (another may be recovering it), the cause is said
// at the close, and the recovery of whoever holds the lock next leaves the
// directory as before the filing.
TEST_F(LockIdentity, AFilingWhoseLockOrRecordIsNoLongerItsOwnStopsAndLogsNothing)
{
    struct case_ {
        const char* name;
        bool remove_lock;     // mola.lck removed
        bool another_recovers;  // another instance's recovery of the filing, under a new lock when removed
    };
    const case_ cases[] = {
        {"the lock file removed", true, false},
        {"the lock file removed, another instance recovering under a new one", true, true},
        {"the record recovered by another instance", false, true},
    };
    enum class next_step { result, removal, entry };
    const std::pair<const char*, next_step> steps[] = {
        {"the next result", next_step::result},
        {"a removal", next_step::removal},
        {"the entry", next_step::entry},
    };
    install_directory_lock_hook();
    auto write = [&](const std::string& name, const char* text) {
        return replace_file_with(dir.file(name), [&](FILE* f) { std::fputs(text, f); });
    };
    for (const case_& c : cases) {
        for (const auto& [step_name, step] : steps) {
            SCOPED_TRACE(std::string(c.name) + ", then " + step_name);
            release_directory_lock();
            clear_procedure_failure();
            cancel_flag = 0;
            write_text_file(dir.file("A.DES"), "earlier A\n");
            write_text_file(dir.file("C.DES"), "earlier C\n");
            std::remove(dir.file("B.DES").c_str());
            write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
            {
                procedure_filing filing;
                filing.begin();
                ASSERT_TRUE(write("A.DES", "new A\n"));
                ASSERT_TRUE(filing.open());
                ASSERT_TRUE(filing_record_stands());
                if (c.remove_lock) {
                    ASSERT_EQ(unlink(lock_file().c_str()), 0);
                }
                if (c.another_recovers) {
                    std::fflush(nullptr);
                    const pid_t other = fork();
                    ASSERT_GE(other, 0);
                    if (other == 0) {
                        // Another process: this filing is none of its own.
                        // (a forked process has no open record of its own)
                        const int fd = open(lock_file().c_str(), O_RDWR | O_CREAT, 0666);
                        if (c.remove_lock && (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0))
                            _exit(2);
                        std::vector<std::string> changed;
                        std::string why;
                        _exit(recover_filing_record(true, changed, why) == recovery_outcome::undone ? 0 : 3);
                    }
                    int status = 0;
                    waitpid(other, &status, 0);
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                    ASSERT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
                }
                const std::string a_before_step = read_text_file(dir.file("A.DES"));
                switch (step) {
                case next_step::result:
                    EXPECT_FALSE(write("B.DES", "new B\n"));
                    break;
                case next_step::removal:
                    EXPECT_FALSE(filing.remove_file(dir.file("C.DES")));
                    break;
                case next_step::entry:
                    makeit_write_direct(filing, [](FILE* f) { std::fputs("A = Thing(IN)\n\n", f); });
                    break;
                }
                EXPECT_EQ(procedure_failure(), FAILURE_LOCK_REMOVED);
                EXPECT_FALSE(file_exists(dir.file("B.DES")));
                EXPECT_EQ(read_text_file(dir.file("C.DES")), "earlier C\n");
                EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
                // Nothing more is filed in it (the entry was its last
                // step), and the close says why, once, undoing nothing.
                if (step != next_step::entry) {
                    EXPECT_FALSE(write("B.DES", "new B\n"));
                }
                filing.end_uncommitted();
                EXPECT_EQ(filing.take_undo_failure(), FAILURE_LOCK_REMOVED);
                EXPECT_EQ(read_text_file(dir.file("A.DES")), a_before_step);
                EXPECT_EQ(filing_record_stands(), !c.another_recovers);
                filing.end_uncommitted();
                EXPECT_EQ(filing.take_undo_failure(), "");
            }
            // Whoever takes the lock next (here this process, on a new lock
            // file when it was removed) recovers what stands.
            release_directory_lock();
            ASSERT_TRUE(recover_before_reading()) << procedure_failure();
            EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
            EXPECT_FALSE(file_exists(dir.file("B.DES")));
            EXPECT_EQ(read_text_file(dir.file("C.DES")), "earlier C\n");
            EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
            EXPECT_FALSE(filing_record_stands());
            // The next filing files again.
            clear_procedure_failure();
            cancel_flag = 0;
            {
                procedure_filing filing;
                filing.begin();
                EXPECT_TRUE(write("B.DES", "new B\n"));
                makeit_write_direct(filing, [](FILE* f) { std::fputs("B = Thing(IN)\n\n", f); });
            }
            EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG + "B = Thing(IN)\n\n");
            EXPECT_EQ(procedure_failure(), "");
        }
    }
}

}  // namespace
