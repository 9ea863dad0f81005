// Files replaced together (replacement_group) and the write path's fault
// injection: after a failed write every target is as it was, with no
// temporary left; after a commit every target is new.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "test_support.h"

namespace {

class ReplaceGroup : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string counter = dir.file("writes.count");
    void TearDown() override { unsetenv("KAV_FAIL_WRITE"); }

    // The Nth write from now on fails.
    void fail_write(int n)
    {
        std::remove(counter.c_str());
        setenv("KAV_FAIL_WRITE", (std::to_string(n) + ":" + counter).c_str(), 1);
    }
    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.path.c_str())) {
            while (dirent* e = readdir(d))
                if (is_replacement_temporary(e->d_name))
                    found.push_back(e->d_name);
            closedir(d);
        }
        return found;
    }
    // A and C exist with old contents, B is new.
    void old_files()
    {
        write_text_file(dir.file("A"), "old A");
        write_text_file(dir.file("C"), "old C");
        std::remove(dir.file("B").c_str());
    }
    bool write_group(replacement_group& g)
    {
        for (const char* name : {"A", "B", "C"})
            if (FILE* f = g.add(dir.file(name)))
                std::fprintf(f, "new %s", name);
        return g.commit();
    }
    void expect_old()
    {
        EXPECT_EQ(read_text_file(dir.file("A")), "old A");
        EXPECT_FALSE(file_exists(dir.file("B")));
        EXPECT_EQ(read_text_file(dir.file("C")), "old C");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
};

// The first, second and third write of a group of three fail in turn; the
// fourth run writes no failing file and files all three.
TEST_F(ReplaceGroup, AFailedWriteLeavesEveryTargetAsItWas)
{
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        old_files();
        fail_write(n);
        replacement_group g;
        const bool committed = write_group(g);
        if (n <= 3) {
            EXPECT_FALSE(committed);
            EXPECT_EQ(g.failed_path, dir.file(std::string(1, static_cast<char>('A' + n - 1))));
            expect_old();
        } else {
            ASSERT_TRUE(committed);
            for (const char* name : {"A", "B", "C"})
                EXPECT_EQ(read_text_file(dir.file(name)), std::string("new ") + name);
            EXPECT_EQ(temporaries(), std::vector<std::string>{});
        }
    }
}

// Adopted work files are moved into place at the commit; a group that is
// dropped, or fails before its renames, leaves them where they are.
TEST_F(ReplaceGroup, AdoptedWorkFilesMoveOnlyWithTheGroup)
{
    old_files();
    write_text_file(dir.file("WORK"), "new A");
    {
        replacement_group dropped;
        dropped.adopt(dir.file("WORK"), dir.file("A"));
        std::fprintf(dropped.add(dir.file("B")), "new B");
    }
    fail_write(1);
    {
        replacement_group failed;
        failed.adopt(dir.file("WORK"), dir.file("A"));
        std::fprintf(failed.add(dir.file("B")), "new B");
        EXPECT_FALSE(failed.commit());
    }
    expect_old();
    EXPECT_EQ(read_text_file(dir.file("WORK")), "new A");
    unsetenv("KAV_FAIL_WRITE");
    replacement_group g;
    g.adopt(dir.file("WORK"), dir.file("A"));
    std::fprintf(g.add(dir.file("B")), "new B");
    ASSERT_TRUE(g.commit());
    EXPECT_EQ(read_text_file(dir.file("A")), "new A");
    EXPECT_EQ(read_text_file(dir.file("B")), "new B");
    EXPECT_FALSE(file_exists(dir.file("WORK")));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A member whose temporary cannot be made (its folder is missing) fails the
// group, which then writes nothing, and names that member.
TEST_F(ReplaceGroup, AMemberThatCannotBeCreatedFailsTheGroup)
{
    old_files();
    replacement_group g;
    std::fprintf(g.add(dir.file("A")), "new A");
    EXPECT_EQ(g.add(dir.file("missing/B")), nullptr);
    EXPECT_EQ(g.add(dir.file("C")), nullptr);  // the group has failed already
    EXPECT_FALSE(g.commit());
    EXPECT_EQ(g.failed_path, dir.file("missing/B"));
    expect_old();
}

// The count is kept in the named file across processes: with N = 2, a
// child's write is the first and the parent's the second, which fails; an
// append that fails leaves the file as it was.
TEST_F(ReplaceGroup, InjectedFailuresAreCountedAcrossProcesses)
{
    write_text_file(dir.file("LOG"), "entry 1\n");
    fail_write(2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(append_whole(dir.file("LOG"), "entry 2\n") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(append_whole(dir.file("LOG"), "entry 3\n"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(append_whole(dir.file("LOG"), "entry 4\n"));
    EXPECT_EQ(read_text_file(dir.file("LOG")), "entry 1\nentry 2\nentry 4\n");
    EXPECT_EQ(read_text_file(counter), "3\n");

    // A single replacement counts as one write too.
    fail_write(1);
    EXPECT_FALSE(replace_file_with(dir.file("LOG"), [](FILE* f) { std::fputs("replaced", f); }));
    EXPECT_EQ(read_text_file(dir.file("LOG")), "entry 1\nentry 2\nentry 4\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
