// mola.ini: loading, the default user directory, the CLOCK line and the rewrite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

struct settings_case {
    const char* name;
    const char* ini;          // nullptr: no mola.ini; "%D" stands for an existing directory
    int clock_before;         // clock_flag as main set it
    bool expect_default;      // user directory falls back to <cwd>/USER
    int clock_after;
};

std::string fill(const char* text, const std::string& dir)
{
    std::string s = text;
    size_t at;
    while ((at = s.find("%D")) != std::string::npos)
        s.replace(at, 2, dir);
    return s;
}

class SettingsLoad : public ::testing::TestWithParam<settings_case> {};

// The ini lives in one scratch directory and the working directory is another, so the default
// "<cwd>/USER" can't be mistaken for the named directory. The name "Users Dir" holds a space, so
// the directory line must be taken whole, not split at whitespace.
TEST_P(SettingsLoad, LoadsFallsBackAndRewrites)
{
    const settings_case& c = GetParam();
    scratch_dir prog;
    scratch_dir work;
    std::string users = work.file("Users Dir");
    std::filesystem::create_directory(users);
    std::string ini = prog.file("mola.ini");
    if (c.ini)
        write_text_file(ini, fill(c.ini, users));
    std::string old = current_directory();
    // settings_load computes its fallback from the working directory, so the test moves into work
    // first and moves back at the end.
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    clock_flag = c.clock_before;
    settings_load(ini);
    // This runs after the chdir, so current_directory() is the work directory, the same one
    // settings_load saw.
    std::string expected_dir = c.expect_default ? current_directory() + "/USER" : users;
    EXPECT_EQ(user_directory, expected_dir);
    EXPECT_EQ(user_directory_prefix, expected_dir + "/");
    EXPECT_EQ(clock_flag, c.clock_after);
    // Every case ends with exactly two LF-ended lines, the directory and "CLOCK n". This holds
    // even for a missing, empty or CRLF file, or one naming a nonexistent directory, where the
    // default is written over it.
    EXPECT_EQ(read_text_file(ini), expected_dir + "\nCLOCK " + std::to_string(c.clock_after) + "\n");
    EXPECT_EQ(chdir(old.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        settings_case{"missing_file", nullptr, 0, true, 0},
        settings_case{"missing_directory_keeps_clock_line", "/no/such/dir\nCLOCK 1\n", 0, true, 1},
        settings_case{"one_line_keeps_command_line_clock", "%D\n", 1, false, 1},
        settings_case{"clock_line_under_autotest", "%D\nCLOCK 0\n", 1, false, 0},
        settings_case{"crlf_file", "%D\r\nCLOCK 1\r\n", 0, false, 1},
        settings_case{"other_word_ignored", "%D\nCLOCKS 1\n", 0, false, 0},
        settings_case{"clock_without_number_unchanged", "%D\nCLOCK\n", 1, false, 1},
        settings_case{"empty_file", "", 0, true, 0}),
    [](const ::testing::TestParamInfo<settings_case>& info) { return info.param.name; });

// Lower-case path components are kept exactly as written, both in user_directory and in the
// rewritten file. No chdir is needed because the named directory exists.
TEST(SettingsLoad, KeepsTheCaseOfTheDirectory)
{
    scratch_dir prog;
    scratch_dir work;
    std::string users = work.file("lower/case");
    std::filesystem::create_directories(users);
    write_text_file(prog.file("mola.ini"), users + "\nCLOCK 0\n");
    settings_load(prog.file("mola.ini"));
    EXPECT_EQ(user_directory, users);
    EXPECT_EQ(read_text_file(prog.file("mola.ini")), users + "\nCLOCK 0\n");
}

// A NUL ends a line of mola.ini; a control character in the directory line
// makes the line count as missing. Either way no path with a NUL or a control
// character reaches the file system.
TEST(SettingsLoad, NulEndsALineAndControlCharactersRefuseTheDirectory)
{
    struct nul_case {
        const char* name;
        std::string ini;  // "%D": an existing directory; "@": a NUL byte
        bool expect_default;
        int clock_after;
    };
    // A NUL cuts a line where it stands. In "%D\nCLOCK 1@9\n" the clock line reads "CLOCK 1". In
    // "%D\n@CLOCK 1\n" the second line is empty, so no clock is seen and 0 stays.
    const std::vector<nul_case> cases = {
        {"nul after the directory", "%D@junk\nCLOCK 1\n", false, 1},
        {"nul right after the directory", "%D@\nCLOCK 1\n", false, 1},
        {"nul in the clock line", "%D\nCLOCK 1@9\n", false, 1},
        {"nul before the clock word", "%D\n@CLOCK 1\n", false, 0},
        {"nul only", "@\nCLOCK 1\n", true, 1},
        {"escape in the directory", "%D\x1b\nCLOCK 1\n", true, 1},
        {"tab in the directory", "%D\t\nCLOCK 1\n", true, 1},
        {"carriage return inside", "%D\rX\nCLOCK 1\n", true, 1},
        {"delete character", "%D\x7f\nCLOCK 1\n", true, 1},
    };
    for (const nul_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir prog;
        scratch_dir work;
        std::string users = work.file("users");
        std::filesystem::create_directory(users);
        // The NUL bytes are put in only after fill, because fill takes a C string and would stop
        // at the first NUL.
        std::string ini = fill(c.ini.c_str(), users);
        for (char& ch : ini)
            if (ch == '@')
                ch = '\0';
        write_text_file(prog.file("mola.ini"), ini);
        std::string old = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clock_flag = 0;
        settings_load(prog.file("mola.ini"));
        // Computed before changing back, while current_directory() is still the work directory.
        std::string expected_dir = c.expect_default ? current_directory() + "/USER" : users;
        EXPECT_EQ(chdir(old.c_str()), 0);
        EXPECT_EQ(user_directory, expected_dir);
        EXPECT_EQ(user_directory.find('\0'), std::string::npos);
        EXPECT_EQ(user_directory_prefix, expected_dir + "/");
        EXPECT_EQ(clock_flag, c.clock_after);
        EXPECT_EQ(read_text_file(prog.file("mola.ini")),
                  expected_dir + "\nCLOCK " + std::to_string(c.clock_after) + "\n");
        // No case removes the existing directory named by the ini.
        EXPECT_TRUE(std::filesystem::is_directory(users));
    }
}

// With the working directory at "/", the default is "/USER", not "//USER". No mola.ini exists in
// prog here.
TEST(SettingsLoad, RootDirectoryGivesSlashUser)
{
    scratch_dir prog;
    std::string old = current_directory();
    ASSERT_EQ(chdir("/"), 0);
    settings_load(prog.file("mola.ini"));
    EXPECT_EQ(chdir(old.c_str()), 0);
    EXPECT_EQ(user_directory, "/USER");
    EXPECT_EQ(user_directory_prefix, "/USER/");
}

// mola.ini is written only when its content changes, and then replaced
// whole: a second link to the old file keeps the old text, and no temporary
// file stays behind.
TEST(SettingsLoad, RewritesOnlyAChangedFileAndReplacesIt)
{
    struct rewrite_case {
        const char* name;
        const char* ini;  // "%D" stands for an existing directory
        bool rewritten;
    };
    const std::vector<rewrite_case> cases = {
        {"as the program writes it", "%D\nCLOCK 1\n", false},
        {"line ends of two bytes", "%D\r\nCLOCK 1\r\n", true},
        {"no clock line", "%D\n", true},
        {"a third line", "%D\nCLOCK 1\nmore\n", true},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir prog, work;
        std::string users = work.file("users");
        std::filesystem::create_directory(users);
        std::string ini = prog.file("mola.ini");
        std::string text = fill(c.ini, users);
        write_text_file(ini, text);
        // A second hard link to the original ini. A rewrite that replaces the file leaves mola.ini
        // with one link, and the old link keeps the original text.
        ASSERT_EQ(link(ini.c_str(), prog.file("old link").c_str()), 0);
        clock_flag = 1;
        settings_load(ini);
        EXPECT_EQ(read_text_file(ini), users + "\nCLOCK 1\n");
        // In "line ends of two bytes" the content differs from what the program writes, so the
        // file is replaced and the count is 1. In "as the program writes it" nothing changes and
        // the count stays 2.
        EXPECT_EQ(std::filesystem::hard_link_count(ini), c.rewritten ? 1u : 2u);
        EXPECT_EQ(read_text_file(prog.file("old link")), text);
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(prog.path)) {
            (void)e;
            ++files;
        }
        // Only mola.ini and "old link" may remain, so no temporary file was left behind.
        EXPECT_EQ(files, 2);
    }
}

// A child works in the directory its parent hands over, whatever mola.ini
// says, and never writes mola.ini; without one it takes mola.ini's; with
// neither it fails and writes nothing (never the default over the file).
TEST(SettingsLoad, ChildTakesTheHandedDirectoryAndNeverSavesTheDefault)
{
    struct child_case {
        const char* name;
        const char* handed;  // "%D": the parent's directory; "%O": another; nullptr: none
        const char* ini;     // nullptr: no mola.ini
        bool loaded;
        const char* directory;
        int clock_after;
    };
    const std::vector<child_case> cases = {
        {"handed, mola.ini names another", "%D", "%O\nCLOCK 1\n", true, "%D", 1},
        {"handed, no mola.ini", "%D", nullptr, true, "%D", 0},
        {"handed, mola.ini empty", "%D", "", true, "%D", 0},
        {"handed, mola.ini names none", "%D", "/no/such/dir\r\nCLOCK 1\r\n", true, "%D", 1},
        {"handed one cannot be entered", "/no/such/dir", "%O\nCLOCK 0\n", false, "", 0},
        {"handed empty", "", "%O\nCLOCK 0\n", false, "", 0},
        {"not handed, mola.ini names one", nullptr, "%O\nCLOCK 0\n", true, "%O", 0},
        {"not handed, no mola.ini", nullptr, nullptr, false, "", 0},
        {"not handed, mola.ini empty", nullptr, "", false, "", 0},
        {"not handed, mola.ini names none", nullptr, "/no/such/dir\nCLOCK 1\n", false, "", 1},
    };
    for (const child_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir prog, work;
        std::string parents = work.file("parent"), other = work.file("other");
        std::filesystem::create_directory(parents);
        std::filesystem::create_directory(other);
        // Replaces "%D" with the parent's directory and "%O" with the other one. Both are created
        // beforehand, so they exist.
        auto expand = [&](const char* text) {
            std::string s = text;
            for (size_t at; (at = s.find("%D")) != std::string::npos;)
                s.replace(at, 2, parents);
            for (size_t at; (at = s.find("%O")) != std::string::npos;)
                s.replace(at, 2, other);
            return s;
        };
        std::string ini = prog.file("mola.ini");
        if (c.ini)
            write_text_file(ini, expand(c.ini));
        // The handed directory reaches settings_load through this environment variable; unsetting
        // it models a child with nothing handed.
        if (c.handed)
            setenv(USER_DIRECTORY_VARIABLE, expand(c.handed).c_str(), 1);
        else
            unsetenv(USER_DIRECTORY_VARIABLE);
        std::string old = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        // A sentinel that shows whether a failed load touched user_directory. The directory is
        // checked only when loaded is true.
        user_directory = "unchanged";
        clock_flag = 0;
        // child_flag and the environment variable are cleared right after the call, so later tests
        // run as a non-child.
        child_flag = 1;
        bool loaded = settings_load(ini);
        child_flag = 0;
        unsetenv(USER_DIRECTORY_VARIABLE);
        EXPECT_EQ(chdir(old.c_str()), 0);
        EXPECT_EQ(loaded, c.loaded);
        if (c.loaded) {
            EXPECT_EQ(user_directory, expand(c.directory));
            EXPECT_EQ(user_directory_prefix, expand(c.directory) + "/");
        }
        // A child still takes CLOCK from mola.ini. "not handed, mola.ini names none" gives 1 even
        // though the load fails.
        EXPECT_EQ(clock_flag, c.clock_after);
        EXPECT_EQ(std::filesystem::exists(ini), c.ini != nullptr);
        if (c.ini) {
            // The file is compared with its exact original text, CRLF included, because a child
            // never rewrites it.
            EXPECT_EQ(read_text_file(ini), expand(c.ini));
        }
        // No default USER directory appears in the working directory in any child case.
        EXPECT_FALSE(std::filesystem::exists(work.file("USER")));
    }
}

// A path inside a missing directory makes settings_save return false and settings_unsaved stay
// true, with no file created. The writable path then succeeds and clears the unsaved state.
TEST(SettingsSave, UnwritableFileIsToldToTheCaller)
{
    settings_file_path = "/no/such/dir/mola.ini";
    user_directory = "/tmp";
    EXPECT_FALSE(settings_save());
    EXPECT_TRUE(settings_unsaved());
    EXPECT_FALSE(std::filesystem::exists(settings_file_path));
    scratch_dir prog;
    settings_file_path = prog.file("mola.ini");
    EXPECT_TRUE(settings_save());
    EXPECT_FALSE(settings_unsaved());
    EXPECT_TRUE(settings_save());  // nothing to change is no failure
    EXPECT_FALSE(settings_unsaved());
}

// A directory of 601 characters, a slash and 600 x's, must appear in full on the first line.
TEST(SettingsSave, LongDirectoryIsWrittenWhole)
{
    scratch_dir prog;
    settings_file_path = prog.file("mola.ini");
    user_directory = "/" + std::string(600, 'x');
    clock_flag = 1;
    settings_save();
    EXPECT_EQ(read_text_file(settings_file_path), user_directory + "\nCLOCK 1\n");
}

}  // namespace
