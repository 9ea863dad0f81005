// What a new user meets before the first procedure: the README's list of
// menu choices not yet available, which must match the menu tables, the
// manual that main option I opens, built beside the program, a first start
// without a user directory, which makes the default one, and the README's
// keystroke-script example.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "des/des_file.h"
#include "services/settings.h"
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

// The indented lines of README.md between "<!-- NAME:begin -->" and
// "<!-- NAME:end -->", without their indentation ("" when the markers are
// not there or a line there is not indented as code).
std::string readme_block(const std::string& readme, const std::string& name)
{
    const std::string begin = "<!-- " + name + ":begin -->\n", end = "\n<!-- " + name + ":end -->";
    const size_t from = readme.find(begin);
    const size_t to = from == std::string::npos ? from : readme.find(end, from);
    if (to == std::string::npos)
        return "";
    std::string block;
    size_t at = from + begin.size();
    while (at < to) {
        const size_t eol = std::min(readme.find('\n', at), to);
        const std::string line = readme.substr(at, eol - at);
        at = eol + 1;
        if (line.empty())
            continue;
        if (line.rfind("    ", 0) != 0)
            return "";
        block += line.substr(4) + "\n";
    }
    return block;
}

// The README's keystroke script, pasted as it stands into a shell at the top
// of a tree whose build/kav has never run (no mola.ini yet): it prints what
// the README says, and MACHINE.DES is the DES it describes. Run a second time
// over MACHINE.DES, it ends with status 255 and logs nothing, as the README
// says too.
TEST(FirstRun, ReadmeKeystrokeScriptDoesWhatTheReadmeSays)
{
    const std::string readme = read_text_file(std::string(KAV_SOURCE_DIR) + "/README.md");
    const std::string lines = readme_block(readme, "autotest-example");
    const std::string printed = readme_block(readme, "autotest-output");
    ASSERT_NE(lines, "") << "README.md has no autotest-example block";
    ASSERT_NE(printed, "") << "README.md has no autotest-output block";

    scratch_dir tree;
    const std::string build = tree.file("build");
    ASSERT_EQ(mkdir(build.c_str(), 0755), 0);
    install_kav_binary(build);
    write_text_file(tree.file("example.sh"), lines);
    process_result r = run_process({"/bin/bash", tree.file("example.sh")}, tree.path);
    EXPECT_EQ(r.exit_status, 0);
    // tail -n 2 prints the entry and the blank line after it.
    EXPECT_EQ(r.out, printed + "\n");
    // The first run, under -autotest, keeps the computing times on.
    EXPECT_EQ(read_text_file(build + "/mola.ini"), tree.file("USER") + "\nCLOCK 1\n");

    const std::string saved = user_directory_prefix;
    user_directory_prefix = tree.file("USER") + "/";
    des d;
    int64_t init = 0;
    const int read = read_des_file("MACHINE", d, init);
    user_directory_prefix = saved;
    ASSERT_EQ(read, 1);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].flags & STATE_MARKED, STATE_MARKED);
    EXPECT_EQ(d[1].flags & STATE_MARKED, 0);
    ASSERT_EQ(d[0].transitions.size(), 1u);
    ASSERT_EQ(d[1].transitions.size(), 1u);
    EXPECT_EQ(d[0].transitions[0].event, 11);
    EXPECT_EQ(d[0].transitions[0].target, 1);
    EXPECT_EQ(d[1].transitions[0].event, 12);
    EXPECT_EQ(d[1].transitions[0].target, 0);

    const std::string log = read_text_file(tree.file("USER/MAKEIT.TXT"));
    r = run_process({"/bin/bash", tree.file("example.sh")}, tree.path);
    EXPECT_EQ(r.exit_status, 0);
    std::string again = printed;
    again.replace(0, again.find('\n'), "status 255");
    EXPECT_EQ(r.out, again + "\n");
    EXPECT_EQ(read_text_file(tree.file("USER/MAKEIT.TXT")), log);
}

}  // namespace
