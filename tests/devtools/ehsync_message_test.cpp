// Ehsync whose result cannot be created (a user directory that may not be
// written): the file's message and the error line leave no fragment on the
// last row of the screen.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "des/des.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialog_fixture.h"
#include "services/console.h"
#include "test_support.h"

namespace {

class EhsyncMessage : public dialog_test {};

// Run `body` in a child process that may not write into directories it does
// not own (as root the child drops to the unprivileged user 65534); what it
// returns is sent back through a pipe.
std::string run_unprivileged(const std::function<std::string()>& body)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                               setuid(65534) != 0))
            _exit(2);
        std::string text = body();
        ssize_t n = write(pipefd[1], text.data(), text.size());
        (void)n;
        _exit(0);
    }
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

TEST_F(EhsyncMessage, UncreatableResultLeavesNoFragmentOnTheLastRow)
{
    // A directory path long enough that "Could not create file: <path>"
    // behind the processing line runs past the end of row 23.
    std::string dir = user.file("a-user-directory-whose-name-is-rather-long");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    user_directory = dir;
    user_directory_prefix = dir + "/";
    des a(2), b(2);
    add_transition_grow(a, 0, 1, 1);
    add_transition_grow(b, 0, 2, 1);
    ASSERT_EQ(write_des_file("A", a, 0), 0);
    ASSERT_EQ(write_des_file("B", b, 0), 0);
    ASSERT_EQ(chmod(user.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

    std::string rows = run_unprivileged([] {
        clear_screen();
        console_set_test_keys("2\rA\rB\rR\r\r");
        run_as_choice(ehsync_procedure);
        std::string seen = std::to_string(console_test_keys_left()) + "\n";
        for (int row = 21; row < SCREEN_ROWS; ++row)
            seen += screen_row_trimmed(row) + "\n";
        return seen;
    });
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(rows, "0\n\n\nFreeing memory:  Please wait...\n\n") << rows;
    EXPECT_FALSE(std::filesystem::exists(dir + "/R.DES"));
}

}  // namespace
