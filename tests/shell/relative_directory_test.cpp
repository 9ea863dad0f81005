// A user directory typed at main option R as a relative path, seen from a
// later start in another current directory: mola.ini still names it, and
// the files made there go into it, not into a new default USER folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

TEST(RelativeUserDirectory, IsFoundFromAnotherFolder)
{
    e2e::program prog;
    const std::string project = prog.work_dir + "/proj";
    ASSERT_EQ(mkdir(project.c_str(), 0755), 0);
    char* real = realpath(project.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string full = real;
    std::free(real);

    e2e::run_result r = prog.run(e2e::script().keys(" Rny").line("proj").keys("X"));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    const std::string ini = prog.program_dir + "/mola.ini";
    EXPECT_EQ(read_text_file(ini), full + "\nCLOCK 0\n");

    prog.work_dir = prog.root.file("elsewhere");
    ASSERT_EQ(mkdir(prog.work_dir.c_str(), 0755), 0);
    r = prog.run(e2e::script()
                     .to_procedures()
                     .keys("0").line("1").line("Q")
                     .line("1").line("-1").line("-1").line("-1")
                     .keys("n").enter()
                     .quit());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_TRUE(file_exists(project + "/Q.DES"));
    EXPECT_NE(read_text_file(project + "/MAKEIT.TXT").find("Q = Create"), std::string::npos);
    EXPECT_FALSE(directory_exists(prog.work_dir + "/USER"));
    EXPECT_EQ(read_text_file(ini), full + "\nCLOCK 0\n");
}

}  // namespace
