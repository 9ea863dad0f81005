// The mola.rst readers and the child runner, with a small fake child program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// Fixture that points every work-file path at its own scratch directory, so each test starts with
// no mola.rst, mola.out or mola.err.
class Workfiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        // Both the directory and its slash-ended prefix are set: WriteCode shows that changing
        // only the prefix changes where rst_write_code writes.
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        // Both flags are globals that outlive a test, so each test starts with them cleared.
        debug_flag = 0;
        out_of_memory_flag = 0;
    }
    void rst(const std::string& text) { write_text_file(workfile_rst_path(), text); }
    bool rst_exists() { return std::filesystem::exists(workfile_rst_path()); }
};

TEST_F(Workfiles, PathsAreInTheUserDirectory)
{
    // All four work files sit directly in the user directory under fixed names.
    EXPECT_EQ(workfile_prm_path(), dir.path + "/mola.prm");
    EXPECT_EQ(workfile_rst_path(), dir.path + "/mola.rst");
    EXPECT_EQ(workfile_out_path(), dir.path + "/mola.out");
    EXPECT_EQ(workfile_err_path(), dir.path + "/mola.err");
}

TEST_F(Workfiles, WriteCode)
{
    // The code is written as its decimal digits and a newline: 3 gives "3\n".
    EXPECT_EQ(rst_write_code(3), 0);
    EXPECT_EQ(read_text_file(workfile_rst_path()), "3\n");
    // With a prefix naming no existing directory, the write returns -1 instead of a result code.
    user_directory_prefix = "/no/such/dir/";
    EXPECT_EQ(rst_write_code(0), -1);
}

// One row of the read-code table: what mola.rst holds and the code rst_read_code must return for
// it.
struct code_case {
    const char* name;
    const char* content;  // nullptr: no mola.rst
    int code;
};

class ReadCode : public Workfiles, public ::testing::WithParamInterface<code_case> {};

TEST_P(ReadCode, ReadsAndDeletes)
{
    const code_case& c = GetParam();
    if (c.content)
        rst(c.content);
    // Every case must leave no mola.rst behind, even a missing or unreadable one, so no answer is
    // ever read twice.
    EXPECT_EQ(rst_read_code(), c.code);
    EXPECT_FALSE(rst_exists());
}

// No file gives RESULT_NO_RST, while no bytes, blank lines or a non-number all give
// RESULT_RST_EMPTY; the last argument names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCode,
    ::testing::Values(code_case{"missing", nullptr, RESULT_NO_RST},
                      code_case{"empty", "", RESULT_RST_EMPTY},
                      code_case{"blank_lines", "\n\n", RESULT_RST_EMPTY},
                      code_case{"not_a_number", "x\n", RESULT_RST_EMPTY},
                      code_case{"ok", "0\n", RESULT_OK},
                      code_case{"out_of_memory", "3\n", RESULT_OUT_OF_MEMORY},
                      code_case{"crlf", "7\r\n", RESULT_INPUT_UNREADABLE},
                      code_case{"special", "100\n", RESULT_REDUCTION_ABORTED}),
    [](const ::testing::TestParamInfo<code_case>& info) { return info.param.name; });

TEST_F(Workfiles, PartitionMap)
{
    // After the code line, every number read is one map entry and count is how many there were: 0,
    // 1, 0, 2 give count 4.
    rst("0\n0\n 1\n 0\n 2\n ");
    int64_t count = 0;
    std::vector<int64_t> map;
    EXPECT_EQ(rst_read_partition_map(&count, &map), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 1, 0, 2}));
    EXPECT_FALSE(rst_exists());

    // A code line with no entries after it is still success, with count 0 and an empty map.
    rst("0\n");
    count = 0;
    map.clear();
    EXPECT_EQ(rst_read_partition_map(&count, &map), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(map.empty());

    rst("");
    EXPECT_EQ(rst_read_partition_map(&count, &map), RESULT_RST_EMPTY);
}

TEST_F(Workfiles, Supreduce)
{
    // The second line holds an integer and a float: "2 3.000000" gives slb 2 and ratio 3.0.
    rst("0\n2 3.000000\n");
    long slb = -1;
    float ratio = -1;
    EXPECT_EQ(rst_read_supreduce(&slb, &ratio), 0);
    EXPECT_EQ(slb, 2);
    EXPECT_FLOAT_EQ(ratio, 3.0f);

    rst("4\n");
    // Both targets are preset to 9 so that a reader which wrote to them on failure would show it.
    slb = 9;
    ratio = 9;
    EXPECT_EQ(rst_read_supreduce(&slb, &ratio), RESULT_REDUCTION_FAILED);
    EXPECT_EQ(slb, 9);  // a value that cannot be read leaves its target alone
    EXPECT_FLOAT_EQ(ratio, 9.0f);
}

TEST_F(Workfiles, VerdictAndIsomorphOnEmptyAreNotSuccess)
{
    // Preset to 7: on an empty file the verdict must be cleared to 0, not left as it was.
    uint8_t verdict = 7;
    rst("");
    EXPECT_EQ(rst_read_verdict(&verdict), RESULT_RST_EMPTY);
    EXPECT_EQ(verdict, 0);

    // The code line, then the verdict; the trailing blank line does not change the result.
    rst("0\n1\n\n");
    EXPECT_EQ(rst_read_verdict(&verdict), 0);
    EXPECT_EQ(verdict, 1);

    uint8_t iso = 5, same = 5;
    int64_t count = 0;
    std::vector<int64_t> map;
    rst("");
    EXPECT_EQ(rst_read_isomorph(&iso, &same, &count, &map), RESULT_RST_EMPTY);
    EXPECT_EQ(count, 0);

    // After the code come the isomorph flag (1), the same flag (0), then the map entries 2, 0, 1.
    rst("0\n1\n0\n2\n 0\n 1\n ");
    EXPECT_EQ(rst_read_isomorph(&iso, &same, &count, &map), 0);
    EXPECT_EQ(iso, 1);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(map, (std::vector<int64_t>{2, 0, 1}));
}

// The fake child does what KAV_FAKE_MODE says, in the user directory KAV_FAKE_DIR.
class ChildRun : public Workfiles {
protected:
    void SetUp() override
    {
        Workfiles::SetUp();
        // The fake child is a separate process, so the scratch directory reaches it through
        // KAV_FAKE_DIR rather than through the globals.
        program_path = std::string(KAV_BUILD_DIR) + "/fake_child";
        setenv("KAV_FAKE_DIR", dir.path.c_str(), 1);
    }
    int run(const char* mode)
    {
        // The mode is set anew before each run, so one test can run several modes in turn.
        setenv("KAV_FAKE_MODE", mode, 1);
        return run_child_procedure();
    }
};

TEST_F(ChildRun, AnswerIsReadAndWorkFilesRemoved)
{
    EXPECT_EQ(run("answer0"), 0);
    EXPECT_FALSE(rst_exists());
    EXPECT_FALSE(std::filesystem::exists(workfile_out_path()));
    EXPECT_FALSE(std::filesystem::exists(workfile_err_path()));
}

TEST_F(ChildRun, OutputGoesToTheWorkFilesWhileItRuns)
{
    // The fake child copies what it found in mola.out/mola.err when it
    // started into mola.rst's second line: proof that the redirection holds.
    EXPECT_EQ(run("check_redirect"), 0);
}

TEST_F(ChildRun, FailuresAreChildFailed)
{
    EXPECT_EQ(run("exit1"), RESULT_CHILD_FAILED);
    EXPECT_EQ(run("signal"), RESULT_CHILD_FAILED);
    // The mode is answer0, so the only fault in this run is that the program cannot be started.
    program_path = dir.file("no-such-program");
    EXPECT_EQ(run("answer0"), RESULT_CHILD_FAILED);
}

TEST_F(ChildRun, StaleAnswerIsNeverRead)
{
    // The silent child writes no answer, so RESULT_NO_RST shows that this old "0" was not taken as
    // its result.
    rst("0\n");
    EXPECT_EQ(run("silent"), RESULT_NO_RST);
}

TEST_F(ChildRun, ProgramPathWithBlanks)
{
    // Blanks in both the directory and the file name: the run succeeds only if the path is not
    // split at them.
    std::string spaced = dir.file("a dir with blanks");
    std::filesystem::create_directory(spaced);
    std::filesystem::copy_file(program_path, spaced + "/fake child");
    std::filesystem::permissions(spaced + "/fake child", std::filesystem::perms::owner_all);
    program_path = spaced + "/fake child";
    EXPECT_EQ(run("answer0"), 0);
}

TEST_F(ChildRun, DebugModeKeepsOutputOnTheConsole)
{
    debug_flag = 1;
    EXPECT_EQ(run("answer0"), 0);
    EXPECT_FALSE(std::filesystem::exists(workfile_out_path()));
    EXPECT_FALSE(std::filesystem::exists(workfile_err_path()));
    // Reset at once so the ChildRun tests that follow run with the flag cleared.
    debug_flag = 0;
}

// Links left at mola.out and mola.err are never written through: the
// child's output goes to plain files there, and what the links pointed at is
// untouched (the stand-in child writes a line to each stream).
TEST_F(ChildRun, OutputIsNeverWrittenThroughALink)
{
    // A second scratch directory, so the link targets lie outside the user directory that the run
    // cleans up.
    scratch_dir elsewhere;
    const std::string targets[] = {elsewhere.file("out.keep"), elsewhere.file("err.keep")};
    const std::string links[] = {workfile_out_path(), workfile_err_path()};
    for (int i = 0; i < 2; ++i) {
        write_text_file(targets[i], "keep me\n");
        std::filesystem::create_symlink(targets[i], links[i]);
    }
    EXPECT_EQ(run("check_redirect"), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read_text_file(targets[i]), "keep me\n") << targets[i];
        // symlink_status looks at the link itself, not at its target, so this checks that nothing
        // at all is left at the link's path.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(links[i]))) << links[i];
    }
}

// Work files are deleted as files only: a directory standing where a work
// file is expected (as an empty user directory does when its path has been
// cut short) survives every deletion of the protocol.
TEST_F(ChildRun, DeletionsNeverTakeADirectory)
{
    write_text_file(dir.file("plain"), "x");
    // delete_file returns true for a regular file and false for a directory, which it leaves in
    // place.
    EXPECT_TRUE(delete_file(dir.file("plain")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("plain")));
    std::filesystem::create_directory(dir.file("empty"));
    EXPECT_FALSE(delete_file(dir.file("empty")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("empty")));

    // Directories stand at all three work-file paths; both the run and the read must fail without
    // removing any of them.
    for (const std::string& path : {workfile_rst_path(), workfile_out_path(), workfile_err_path()})
        std::filesystem::create_directory(path);
    EXPECT_NE(run("silent"), RESULT_OK);
    EXPECT_NE(rst_read_code(), RESULT_OK);
    for (const std::string& path : {workfile_rst_path(), workfile_out_path(), workfile_err_path()})
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
}

}  // namespace
