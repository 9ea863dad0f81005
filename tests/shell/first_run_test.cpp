// What a new user meets before the first procedure: the README's list of
// menu choices not yet available, which must match the menu tables, and the
// manual that main option I opens, built beside the program.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
