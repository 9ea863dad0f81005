// A real child run seen from the parent: the parameter writer and runner
// start the hard-linked kav, which works in the parent's user directory; the
// work files are cleaned up, and a child that runs out of memory answers 3
// with exit status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "des/des.h"
#include "des/des_file.h"
#include "des/des_fixtures.h"
#include "services/child_protocol.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "child_fixture.h"
#include "test_support.h"

namespace {

class ChildRun : public child_test {
protected:
    void put_plant()
    {
        des d(2);
        add_transition_grow(d, 0, 1, 1);
        d[1].flags = STATE_MARKED;
        ASSERT_EQ(write_des_file("P", d, 0), 0);
    }
};

TEST_F(ChildRun, TrimRunLeavesOnlyItsOutput)
{
    put_plant();
    des1_name = "P";
    des2_name = "Q";
    EXPECT_EQ(prm_write_trim(), RESULT_OK);
    EXPECT_TRUE(exists("Q.DES"));
    for (const char* f : {"mola.prm", "mola.rst", "mola.out", "mola.err"})
        EXPECT_FALSE(exists(f)) << f;
}

TEST_F(ChildRun, ChildResultReachesTheParent)
{
    des1_name = "MISSING";
    des2_name = "Q";
    EXPECT_EQ(prm_write_trim(), RESULT_INPUT_UNREADABLE);
    EXPECT_FALSE(exists("mola.rst"));
}

// The runner hands the child the parent's user directory: whatever mola.ini
// says by then (another session's directory, nothing, or no file at all,
// deleted during the session), the child works where the parent does, and
// mola.ini is left as it is.
TEST_F(ChildRun, ChildWorksInTheParentsDirectoryWhateverMolaIniSays)
{
    scratch_dir other;
    struct ini_case {
        const char* name;
        std::string ini;  // "-": no mola.ini
    };
    const std::vector<ini_case> cases = {
        {"another directory", other.path + "\nCLOCK 0\n"},
        {"empty", ""},
        {"deleted", "-"},
        {"a directory that is gone", "/no/such/dir\nCLOCK 0\n"},
    };
    put_plant();
    for (const ini_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(program.file("mola.ini"));
        std::filesystem::remove(user.file("Q.DES"));
        if (c.ini != "-")
            write_text_file(program.file("mola.ini"), c.ini);
        des1_name = "P";
        des2_name = "Q";
        EXPECT_EQ(prm_write_trim(), RESULT_OK);
        EXPECT_TRUE(exists("Q.DES"));
        EXPECT_TRUE(std::filesystem::is_empty(other.path));
        EXPECT_EQ(std::filesystem::exists(program.file("mola.ini")), c.ini != "-");
        if (c.ini != "-") {
            EXPECT_EQ(read_text_file(program.file("mola.ini")), c.ini);
        }
    }
}

#ifndef KAV_SANITIZED
// The meet of the crossed cycles is far more than the address-space limit
// allows.
TEST_F(ChildRun, OutOfMemoryAnswersThreeWithStatusZero)
{
    des plant, spec;
    crossed_cycles(2000, 1, 3, plant, spec);
    ASSERT_EQ(write_des_file("P", plant, 0), 0);
    ASSERT_EQ(write_des_file("E", spec, 0), 0);
    write_text_file(user.file("mola.prm"), "0\n1\n5\nP\nE\nR\n");
    process_result r =
        run_process({program_path, "-cmdline"}, user.path, "", 128LL * 1024 * 1024);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "3\n");
    EXPECT_FALSE(exists("R.DES"));
    EXPECT_FALSE(exists("mola.prm"));
}

// Under an address-space limit barely above what the program needs to be
// loaded, memory runs out in the child's start-up, before any handler's
// guard, or so tightly that not even the std::bad_alloc can be made: every
// limit of a sweep over that band ends the child with an answer (or, below
// it, with the loader's failure), never by a signal, and the band where its
// own code runs out answers out of memory.
TEST_F(ChildRun, TheSmallestAddressSpaceLimitsAnswerOutOfMemoryNeverASignal)
{
    // The directory the parent hands over, as the runner does.
    setenv(USER_DIRECTORY_VARIABLE, user.path.c_str(), 1);
    int out_of_memory = 0, answered = 0;
    for (long long kb = 6 * 1024; kb <= 10 * 1024; kb += 16) {
        SCOPED_TRACE(std::to_string(kb) + " KB");
        std::filesystem::remove(user.file("mola.rst"));
        write_text_file(user.file("mola.prm"), "0\n1\n5\nP\nE\nR\n");  // inputs missing
        process_result r = run_process({program_path, "-cmdline"}, user.path, "", kb * 1024);
        EXPECT_EQ(r.signal, 0);
        // 127: the loader could not map the program, and no code of it ran.
        if (r.signal != 0 || r.exit_status == 127)
            continue;
        EXPECT_EQ(r.exit_status, 0);
        const std::string rst = read_text_file(user.file("mola.rst"));
        if (rst == "3\n")
            ++out_of_memory;
        else
            EXPECT_EQ(rst, std::to_string(RESULT_INPUT_UNREADABLE) + "\n");
        ++answered;
    }
    unsetenv(USER_DIRECTORY_VARIABLE);
    EXPECT_GT(out_of_memory, 0);
    EXPECT_GT(answered, out_of_memory);
}
#endif

}  // namespace
