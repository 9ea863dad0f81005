// What a new user meets before the first procedure: the README's list of
// menu choices not yet available, which must match the menu tables, the
// manual that main option I opens, built beside the program, and a first
// start without a user directory, which makes the default one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

// The README says only what the program does not do: a menu entry filled
// without regenerating the list (or one emptied) makes it out of date.
TEST(FirstRun, ReadmeListMatchesTheMenuTables)
{
    const std::string tool = std::string(KAV_SOURCE_DIR) + "/tools/menu_status.sh";
    process_result r = run_process({"/bin/bash", tool, "--check"}, KAV_SOURCE_DIR);
    EXPECT_EQ(r.exit_status, 0) << "run tools/menu_status.sh to regenerate README.md";

    r = run_process({"/bin/bash", tool, "--list"}, KAV_SOURCE_DIR);
    EXPECT_EQ(r.exit_status, 0);
    // Spot checks of the parse: a choice with an entry is never listed, a
    // "nothing" key never, an empty two-key choice with its keys apart.
    EXPECT_EQ(r.out.find("Supcon (keys 5)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nothing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(keys A)"), std::string::npos) << r.out;
}

TEST(FirstRun, ManualIsBuiltBesideTheProgram)
{
    if (!KAV_MANUAL_BUILT)
        GTEST_SKIP() << "groff or ps2pdf was missing at configure time";
    const std::string pdf = read_text_file(KAV_MANUAL_PDF);
    ASSERT_GE(pdf.size(), 1000u);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_EQ(std::string(KAV_MANUAL_PDF),
              std::string(KAV_BINARY).substr(0, std::string(KAV_BINARY).rfind('/')) +
                  "/KAV_Info.PDF");
}

// Started without a usable mola.ini (as after copying kav to a folder), the
// program names USER under the current directory in a new mola.ini and
// makes that folder, so the DES typed in the first Create is filed there. A
// mola.ini naming a folder that exists makes nothing.
TEST(FirstRun, TheDefaultUserDirectoryIsMadeAndTheFirstDesFiledThere)
{
    struct start_case {
        const char* name;
        const char* ini;  // nullptr: no mola.ini; "%U": the program's user directory
        bool default_made;
    };
    const start_case cases[] = {
        {"no mola.ini", nullptr, true},
        {"mola.ini naming a folder that is gone", "/no/such/folder/kav\nCLOCK 0\n", true},
        {"mola.ini naming a folder", "%U\nCLOCK 0\n", false},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        const std::string ini = prog.program_dir + "/mola.ini";
        std::remove(ini.c_str());
        if (c.ini) {
            std::string text = c.ini;
            if (text.rfind("%U", 0) == 0)
                text.replace(0, 2, prog.user_dir);
            write_text_file(ini, text);
        }
        e2e::run_result r = prog.run(e2e::script()
                                         .to_procedures()
                                         .keys("0").line("1").line("Q")
                                         .line("1").line("-1").line("-1").line("-1")
                                         .keys("n").enter()
                                         .quit());
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        const std::string made = prog.work_dir + "/USER";
        const std::string filed_in = c.default_made ? made : prog.user_dir;
        EXPECT_EQ(directory_exists(made), c.default_made);
        EXPECT_TRUE(file_exists(filed_in + "/Q.DES"));
        EXPECT_NE(read_text_file(filed_in + "/MAKEIT.TXT").find("Q = Create"), std::string::npos);
        EXPECT_EQ(read_text_file(ini).rfind(filed_in + "\nCLOCK ", 0), 0u) << read_text_file(ini);
    }
}

}  // namespace
