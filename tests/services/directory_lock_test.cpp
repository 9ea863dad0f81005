// The user-directory lock: the wait while another process holds it, Esc,
// what fails after Esc, labels typed at a prompt, and a lock that cannot be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/core_hooks.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/terminal.h"
#include "test_support.h"

namespace {

class DirectoryLock : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix;
    pid_t holder = -1;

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
        end_holder();
        release_directory_lock();
        clear_procedure_failure();
        console_clear_test_keys();
        terminal_set_stand_in({});
        set_file_write_hook(nullptr);
        event_label_table.clear();
        child_flag = 0;
        cancel_flag = 0;
        user_directory_prefix = saved_prefix;
    }
    std::string lock_file() const { return dir.file(DIRECTORY_LOCK_NAME); }
    // Whether another instance could take the lock now (another open file
    // description, as another process has).
    bool free_for_another()
    {
        int fd = open(lock_file().c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0)
            return false;
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }

    // Another instance: a process that holds the lock for `ms` milliseconds
    // (or until it is ended), started once it holds it.
    void start_holder(int ms)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = open(lock_file().c_str(), O_RDWR | O_CREAT, 0666);
            if (fd < 0 || flock(fd, LOCK_EX) != 0)
                _exit(1);
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            usleep(static_cast<useconds_t>(ms) * 1000);
            _exit(0);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    void end_holder()
    {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }
};

TEST_F(DirectoryLock, WaitsWhileAnotherInstanceHoldsItThenPutsTheLineBack)
{
    start_holder(300);
    bool waiting_shown = false;
    terminal_set_stand_in([&](const std::string (&rows)[25], int, int) {
        waiting_shown = waiting_shown || rows[STATUS_ROW].rfind(DIRECTORY_LOCK_WAITING, 0) == 0;
    });
    move_cursor(0, STATUS_ROW);
    console_puts("Processing:  Please wait...");
    move_cursor(12, 7);
    console_set_test_keys("AB");  // keys typed ahead stay for the questions that follow
    EXPECT_TRUE(hold_directory_lock("Processing:  Please wait..."));
    EXPECT_TRUE(waiting_shown);
    EXPECT_TRUE(directory_lock_held());
    EXPECT_EQ(screen_row_trimmed(STATUS_ROW), "Processing:  Please wait...");
    EXPECT_EQ(cursor_col(), 12);
    EXPECT_EQ(cursor_row(), 7);
    EXPECT_EQ(console_test_keys_left(), 2u);
    EXPECT_FALSE(procedure_cancelled());
    // Held: taking it again is immediate, and no other process can have it.
    EXPECT_TRUE(hold_directory_lock("x"));
    int fd = open(lock_file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    release_directory_lock();
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(DirectoryLock, EscStopsTheWaitAndWhatFailsAfterIsSilent)
{
    procedure_filing filing;
    start_holder(60000);
    move_cursor(3, 4);
    console_set_test_keys("\x1b" "X");
    EXPECT_FALSE(hold_directory_lock("Processing:  Please wait..."));
    EXPECT_EQ(console_test_keys_left(), 1u);  // only the Esc is taken
    EXPECT_FALSE(directory_lock_held());
    EXPECT_TRUE(procedure_cancelled());
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(cursor_col(), 3);
    EXPECT_EQ(cursor_row(), 4);

    // A write that failed for want of the lock names no cause and shows no
    // error line; no key is waited for.
    set_procedure_failure(FAILURE_RESULT_UNWRITABLE);
    EXPECT_EQ(procedure_failure(), "");
    show_error_writing_file(filing, "R");
    EXPECT_EQ(screen_row_trimmed(MESSAGE_ROW), "");
    EXPECT_EQ(console_test_keys_left(), 1u);

    // The next procedure starts anew.
    clear_procedure_failure();
    EXPECT_FALSE(procedure_cancelled());
}

TEST_F(DirectoryLock, ALabelTypedAtAPromptGivesTheLockBackAtOnce)
{
    install_directory_lock_hook();
    uint16_t index = 0;
    bool appended = false;
    EXPECT_EQ(typed_label_event("GO", index, &appended), 12001);
    EXPECT_TRUE(appended);
    EXPECT_FALSE(directory_lock_held());  // nobody waits while this user types on
    EXPECT_EQ(read_text_file(dir.file("EVENTLIST.TXT")), "        GO: 12001\n");
    EXPECT_EQ(typed_label_event("GO", index, &appended), 12001);
    EXPECT_FALSE(appended);

    // Within a procedure that holds it already, it stays held.
    ASSERT_TRUE(hold_directory_lock("Processing:  Please wait..."));
    EXPECT_EQ(typed_label_event("STOP", index, &appended), 12003);
    EXPECT_TRUE(directory_lock_held());
}

// A label whose line cannot be appended (a FIFO at EVENTLIST.TXT, which is
// refused without waiting, with or without a reader) is said at the closing wait, once, unless the
// list was saved whole since, and never over another line of row 22.
TEST_F(DirectoryLock, ALabelThatCannotBeListedIsSaidAtTheClose)
{
    install_directory_lock_hook();
    const std::string list = dir.file("EVENTLIST.TXT");
    ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
    // A reader at the other end: an unchecked open would not wait, but write
    // the line into the FIFO and take it for listed.
    const int reader = open(list.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    uint16_t index = 0;
    auto close_screen = [](const char* before) {
        clear_screen();
        if (before) {
            move_cursor(0, MESSAGE_ROW);
            console_puts(before);
        }
        console_set_test_keys("\r");
        procedure_filing filing;
        press_enter_to_return(filing);
        return screen_row_trimmed(MESSAGE_ROW);
    };

    EXPECT_EQ(typed_label_event("GO", index), 12001);
    EXPECT_EQ(close_screen(nullptr), LABEL_NOT_LISTED);
    EXPECT_EQ(close_screen(nullptr), "");  // said once

    EXPECT_EQ(typed_label_event("STOP", index), 12003);
    EXPECT_EQ(close_screen("Problem too large -- out of memory!"), "Problem too large -- out of memory!");
    EXPECT_EQ(close_screen(nullptr), LABEL_NOT_LISTED);  // kept for the next close

    // Saved whole (the FIFO replaced by the list): nothing more to say.
    EXPECT_EQ(typed_label_event("WAIT", index), 12005);
    ASSERT_TRUE(eventlist_save());
    EXPECT_EQ(close_screen(nullptr), "");
    EXPECT_EQ(read_text_file(list), "        GO: 12001\n      STOP: 12003\n      WAIT: 12005\n");
    close(reader);
}

// A label that cannot be listed and a log entry that cannot be added in the
// same procedure: both are said, on the one row; either alone keeps its line.
TEST_F(DirectoryLock, ALabelAndAnEntryBothLostAreSaidTogether)
{
    install_directory_lock_hook();
    ASSERT_EQ(mkfifo(dir.file("EVENTLIST.TXT").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("MAKEIT.TXT").c_str(), 0755), 0);  // no entry can be added
    // Each procedure's close ends the filing of its choice.
    auto close_row = [](procedure_filing& filing) {
        clear_screen();
        console_set_test_keys("\r");
        press_enter_to_return(filing);
        return screen_row_trimmed(MESSAGE_ROW);
    };
    auto lose_entry = [](procedure_filing& filing) {
        EXPECT_FALSE(makeit_write_direct(filing, [](FILE* f) { std::fputs("A = B(C)\n\n", f); }));
    };
    uint16_t index = 0;

    {
        procedure_filing filing;
        EXPECT_EQ(typed_label_event("GO", index), 12001);
        lose_entry(filing);
        EXPECT_EQ(close_row(filing), LOG_ENTRY_AND_LABEL_LOST);
    }
    {
        procedure_filing filing;
        EXPECT_EQ(close_row(filing), "");  // both said, once
    }
    {
        procedure_filing filing;
        lose_entry(filing);
        EXPECT_EQ(close_row(filing), LOG_ENTRY_LOST);
    }
    {
        procedure_filing filing;
        EXPECT_EQ(typed_label_event("STOP", index), 12003);
        EXPECT_EQ(close_row(filing), LABEL_NOT_LISTED);
    }
    rmdir(dir.file("MAKEIT.TXT").c_str());
}

TEST_F(DirectoryLock, SomethingThatCannotBeLockedAtTheNameStopsTheProcedureWithItsCause)
{
    ASSERT_EQ(mkdir(lock_file().c_str(), 0755), 0);
    EXPECT_FALSE(hold_directory_lock("Processing:  Please wait..."));
    EXPECT_EQ(procedure_failure(), "mola.lck in the user directory is not a file that can be locked");
    EXPECT_FALSE(procedure_cancelled());
    rmdir(lock_file().c_str());
    ASSERT_EQ(symlink("/nowhere", lock_file().c_str()), 0);
    clear_procedure_failure();
    EXPECT_FALSE(hold_directory_lock("Processing:  Please wait..."));
    EXPECT_NE(procedure_failure(), "");
}

TEST_F(DirectoryLock, AChildNeverTakesIt)
{
    start_holder(60000);  // its parent's hold, as it were
    child_flag = 1;
    EXPECT_TRUE(hold_directory_lock("x"));
    EXPECT_FALSE(directory_lock_held());
}

// Scopes nest, and only the outermost end gives the lock back; a scope
// begun over a loose hold leaves it loose, for the next key read to give
// back, and so does any key read outside a scope.
TEST_F(DirectoryLock, ScopesNestAndKeyReadsGiveALooseHoldBack)
{
    {
        directory_lock_scope outer;
        ASSERT_TRUE(outer.held());
        {
            directory_lock_scope inner;
            EXPECT_TRUE(inner.held());
        }
        EXPECT_TRUE(directory_lock_scope_open());
        EXPECT_FALSE(free_for_another());
    }
    EXPECT_FALSE(directory_lock_scope_open());
    EXPECT_TRUE(free_for_another());

    ASSERT_TRUE(hold_directory_lock("Processing:  Please wait..."));  // a loose hold
    { directory_lock_scope step; }
    EXPECT_FALSE(free_for_another());
    console_set_test_keys("x");
    EXPECT_EQ(read_key(), 'x');
    EXPECT_TRUE(free_for_another());

    // The question that a write asks in its middle gives a loose hold back
    // first, and is told when a scope holds the lock.
    ASSERT_TRUE(hold_directory_lock("x"));
    EXPECT_TRUE(give_back_loose_directory_lock());
    EXPECT_TRUE(free_for_another());
    directory_lock_scope scope;
    EXPECT_FALSE(give_back_loose_directory_lock());
    EXPECT_FALSE(free_for_another());
}

// A label step ends on every way out of it: its change throwing leaves the
// lock free and no scope open.
TEST_F(DirectoryLock, ALabelStepThatThrowsGivesTheLockBack)
{
    install_directory_lock_hook();
    EXPECT_THROW(eventlist_step([]() -> bool { throw std::runtime_error("in the step"); }),
                 std::runtime_error);
    EXPECT_FALSE(directory_lock_scope_open());
    EXPECT_FALSE(directory_lock_held());
    EXPECT_TRUE(free_for_another());
}

using DirectoryLockDeathTest = DirectoryLock;

// With the check on, a key read under a scope, or in a child (whose parent
// holds the lock), stops the program at once with the fault named; with it
// off, the lock is given back all the same.
TEST_F(DirectoryLockDeathTest, AKeyReadUnderTheLockIsAFault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    EXPECT_DEATH(
        {
            directory_lock_scope step;
            console_set_test_keys("y");
            read_key();
        },
        "a key was read under the user-directory lock");
    EXPECT_DEATH(
        {
            child_flag = 1;
            console_set_test_keys("y");
            read_key();
        },
        "a key was read in a child, whose parent holds the user-directory lock");

    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        directory_lock_scope step;
        console_set_test_keys("y");
        EXPECT_EQ(read_key(), 'y');
        EXPECT_TRUE(free_for_another());
    }
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
}

// The filing of a choice: a work file or a prompted input written is no
// result; the first result written holds the lock through a label step's
// end up to the log entry, after which the next key gives it back.
TEST_F(DirectoryLock, AResultIsFiledUnderTheLockUpToItsEntry)
{
    install_directory_lock_hook();
    procedure_filing filing;
    filing.note_input(dir.file("IN.DES"));
    auto write = [&](const std::string& name) {
        return replace_file_with(dir.file(name), [](FILE* f) { std::fputs("x\n", f); });
    };
    ASSERT_TRUE(write("mola.prm"));
    ASSERT_TRUE(write("$$$.DES"));
    ASSERT_TRUE(write("IN.DES"));
    EXPECT_FALSE(filing.open());
    console_set_test_keys("a");
    read_key();
    EXPECT_TRUE(free_for_another());

    uint16_t index = 0;
    eventlist_step([&] {
        filing.begin();  // the dialog's, before the result's first write
        EXPECT_TRUE(write("OUT.DES"));
        return eventlist_lookup_or_add("NEW", index) != EVENT_LOOKUP_FAILED;
    });
    EXPECT_TRUE(filing.open());
    EXPECT_FALSE(free_for_another());  // the step's end gave nothing back
    makeit_write_direct(filing, [](FILE* f) { std::fputs("OUT = Thing(IN)\n\n", f); });
    EXPECT_FALSE(filing.open());
    console_set_test_keys("b");
    read_key();
    EXPECT_TRUE(free_for_another());
}

}  // namespace
