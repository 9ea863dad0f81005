// A child's results filed by the process that ran it pass the test builds'
// check that every file renamed into place was synced by the process that
// renames it (base/replace_file.h): the child syncs its work files, and the
// filing syncs them again before the renames. Two results, so that the
// filing's several-file path is the one taken.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

TEST(ChildResultsSync, TheParentFilesTheChildsResultsThroughTheCheck)
{
    scratch_dir user;
    const std::string saved_prefix = user_directory_prefix;
    user_directory_prefix = user.path + "/";
    write_text_file(user.file("A.DES"), "old A");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child of the program: its writes of the user directory go to
        // their work names, each through a durable replacement.
        setenv(PARENT_PID_VARIABLE, std::to_string(getppid()).c_str(), 1);
        install_child_write_paths();
        bool ok = replace_file_with(user.file("A.DES"), [](FILE* f) { std::fputs("new A", f); });
        ok = replace_file_with(user.file("B.DAT"), [](FILE* f) { std::fputs("new B", f); }) && ok;
        _exit(ok && file_exists(user.file(std::string(CHILD_RESULT_PREFIX) + "A.DES")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    take_child_results();
    std::string failed;
    EXPECT_TRUE(file_child_results(failed)) << failed;
    EXPECT_EQ(read_text_file(user.file("A.DES")), "new A");
    EXPECT_EQ(read_text_file(user.file("B.DAT")), "new B");
    EXPECT_FALSE(file_exists(user.file(std::string(CHILD_RESULT_PREFIX) + "A.DES")));
    EXPECT_FALSE(file_exists(user.file(std::string(CHILD_RESULT_PREFIX) + "B.DAT")));
    user_directory_prefix = saved_prefix;
}

}  // namespace
