// main's roles seen from outside: typing out a file, the recognition of the
// role arguments, and the failures that end the program with status 1.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using test_support::PrintTo;

class Main : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string kav;
    void SetUp() override { kav = install_kav_binary(dir.path); }
};

struct type_case {
    const char* name;
    std::string content;
    std::string typed;
};

class TypeOut : public Main, public ::testing::WithParamInterface<type_case> {};

TEST_P(TypeOut, TypesUpToAndIncludingCtrlZ)
{
    write_text_file(dir.file("F.TXT"), GetParam().content);
    process_result r = run_process({kav, "F.TXT"}, dir.path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, GetParam().typed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TypeOut,
    ::testing::Values(type_case{"stops_after_ctrl_z", "AB\x1A" "C", "AB\x1A"},
                      type_case{"whole_file", "AB", "AB"},
                      type_case{"empty", "", ""},
                      type_case{"binary_bytes", std::string("\0\xff\r\n", 4),
                                std::string("\0\xff\r\n", 4)}),
    [](const ::testing::TestParamInfo<type_case>& info) { return info.param.name; });

// Only the exact words select a role; anything else names a file to type out,
// and typing out touches neither mola.ini nor the console.
TEST_F(Main, RoleWordsAreExactWholeArguments)
{
    for (const char* word : {"-CMDLINE", "-cmdlinex", "-Autotest", "-autotest2"}) {
        write_text_file(dir.file(word), std::string("typed ") + word);
        process_result r = run_process({kav, word}, dir.path);
        EXPECT_EQ(r.exit_status, 0) << word;
        EXPECT_EQ(r.out, std::string("typed ") + word);
    }
    EXPECT_EQ(read_text_file(dir.file("mola.ini")), "");
}

TEST_F(Main, UnopenableFilesEndWithStatusOne)
{
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"NOFILE.TXT"}, "Error reading NOFILE.TXT\n"},
        {{"-autotest", "NOSCRIPT"}, "Error reading NOSCRIPT\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {kav};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        process_result r = run_process(argv, dir.path);
        EXPECT_EQ(r.exit_status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
    // Nothing has been started: mola.ini is untouched.
    EXPECT_EQ(read_text_file(dir.file("mola.ini")), "");
}

TEST_F(Main, AutotestWithoutScriptNameEndsWithStatusOne)
{
    process_result r = run_process({kav, "-autotest"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("Error reading ", 0), 0u) << r.out;
}

// -autotest turns clocking on, but the CLOCK line of mola.ini read at
// start-up has the last word; either way mola.ini is rewritten with the value
// in force.
TEST_F(Main, AutotestClockingYieldsToMolaIni)
{
    scratch_dir user;
    write_text_file(dir.file("SCRIPT"), "");
    struct {
        std::string ini;
        std::string rewritten;
    } cases[] = {
        {user.path + "\n", user.path + "\nCLOCK 1\n"},
        {user.path + "\nCLOCK 0\n", user.path + "\nCLOCK 0\n"},
    };
    for (auto& c : cases) {
        write_text_file(dir.file("mola.ini"), c.ini);
        process_result r = run_process({kav, "-autotest", dir.file("SCRIPT")}, user.path);
        // The run ends when the (empty) script runs out, or at once.
        EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << r.exit_status;
        EXPECT_EQ(read_text_file(dir.file("mola.ini")), c.rewritten);
    }
}

}  // namespace
