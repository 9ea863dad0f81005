// The introduction screen, the main options screen and key loop, and the
// actions behind the options (toggles, information document, reset of the
// user directory with its reload of the event labels).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "screen_capture.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "shell/main_loop.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

class MainLoop : public ::testing::Test {
protected:
    scratch_dir program, user;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        settings_file_path = program.file("mola.ini");
        info_file_path = program.file("KAV_Info");
        clock_flag = 0;
        bell_flag = 1;
        debug_flag = 0;
        event_label_table.clear();
        clear_screen();
    }
    void TearDown() override
    {
        console_clear_test_keys();
        event_label_table.clear();
    }
    // Run main_loop on `keys`, which must end with X.
    void run(const std::string& keys)
    {
        console_set_test_keys(keys);
        EXPECT_EQ(main_loop(), 0);
        EXPECT_EQ(console_test_keys_left(), 0u) << "keys left unread";
    }
    // The screen when the keys run out (status 255), from a death-test child.
    std::vector<std::string> screen_when_keys_run_out(const std::string& keys, int status = 255)
    {
        return dump_rows(::screen_when_keys_run_out(program.file("screen.txt"), keys,
                                                    [] { main_loop(); }, status));
    }
};

TEST_F(MainLoop, IntroductionThenMainOptionsScreen)
{
    std::vector<std::string> rows = screen_when_keys_run_out("");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[12].substr(31), "KAV 2023.04.28");
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(rows[r], "") << r;
    }
    for (int r = 5; r <= 18; ++r) {
        EXPECT_NE(rows[r].substr(0, 7).find_first_not_of(' '), 0u) << "logo starts at column 7";
    }

    rows = screen_when_keys_run_out(" ");
    ASSERT_EQ(rows.size(), 25u);
    std::vector<std::string> expected(25);
    std::string pad(24, ' ');
    expected[4] = pad + "PROGRAM KAV";
    expected[7] = pad + "MAIN OPTIONS";
    expected[9] = pad + "I:  Introduction to KAV";
    expected[10] = pad + "T:  KAV Procedures";
    expected[11] = pad + "R:  Reset USER File Directory Path";
    expected[12] = pad + "B:  Bell (On)";
    expected[13] = pad + "D:  Debug mode (Off)";
    expected[14] = pad + "C:  Clocking mode (Off)";
    expected[15] = pad + "X:  Quit KAV";
    expected[19] = pad + "Option desired?";
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(rows[r], expected[r]) << "row " << r;
    }
}

TEST_F(MainLoop, TogglesFlipTheirFlagAndOnlyClockingIsSaved)
{
    run(" bdX");
    EXPECT_EQ(bell_flag, 0);
    EXPECT_EQ(debug_flag, 1);
    EXPECT_FALSE(file_exists(settings_file_path));

    // The screen drawn after the toggles shows them.
    bell_flag = 1;
    debug_flag = 0;
    std::vector<std::string> rows = screen_when_keys_run_out(" BDC");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[12], std::string(24, ' ') + "B:  Bell (Off)");
    EXPECT_EQ(rows[13], std::string(24, ' ') + "D:  Debug mode (On)");
    EXPECT_EQ(rows[14], std::string(24, ' ') + "C:  Clocking mode (On)");

    run(" c?X");
    EXPECT_EQ(clock_flag, 1);
    EXPECT_EQ(read_text_file(settings_file_path), user.path + "\nCLOCK 1\n");
    run(" CCX");
    EXPECT_EQ(clock_flag, 1);
    EXPECT_EQ(read_text_file(settings_file_path), user.path + "\nCLOCK 1\n");
}

// A mola.ini that cannot be rewritten (here a folder at its name, which no
// one can replace, root included) is said on row 22 of the introduction
// after a start, and of the main options after C or R; what they show is
// the setting in force for the session. Once a rewrite succeeds it is gone.
TEST_F(MainLoop, ASettingsFileThatCannotBeWrittenIsSaid)
{
    ASSERT_EQ(mkdir(settings_file_path.c_str(), 0755), 0);
    const std::string said = "Error writing file: " + settings_file_path;
    const std::string pad(24, ' ');

    // A first start: the default directory is in force, and not saved.
    const std::string saved_directory = user_directory;
    ASSERT_TRUE(settings_load(settings_file_path));
    EXPECT_TRUE(settings_unsaved());
    std::vector<std::string> rows = screen_when_keys_run_out("");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[12].substr(31), "KAV 2023.04.28");
    EXPECT_EQ(rows[22], said);
    user_directory = saved_directory;
    user_directory_prefix = saved_directory + "/";

    rows = screen_when_keys_run_out(" C");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[14], pad + "C:  Clocking mode (On)");
    EXPECT_EQ(rows[22], said);
    run(" CX");
    EXPECT_EQ(clock_flag, 1);  // in force for the session all the same

    scratch_dir target;
    rows = screen_when_keys_run_out(" Rny" + target.path + "\r");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[11], pad + "R:  Reset USER File Directory Path");
    EXPECT_EQ(rows[22], said);

    // Writable again: the next rewrite saves, and the line goes.
    ASSERT_EQ(rmdir(settings_file_path.c_str()), 0);
    rows = screen_when_keys_run_out(" C");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[22], "");
    run(" CX");
    EXPECT_FALSE(settings_unsaved());
    EXPECT_EQ(read_text_file(settings_file_path), user.path + "\nCLOCK 0\n");
    rows = screen_when_keys_run_out(" ");
    EXPECT_EQ(rows[22], "");
}

TEST_F(MainLoop, TKeyRunsTheProceduresMenu)
{
    run(" tXX");
    std::vector<std::string> rows = screen_when_keys_run_out(" T");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[3], std::string(31, ' ') + "KAV PROCEDURES");
}

TEST_F(MainLoop, MissingInformationDocumentIsReported)
{
    std::vector<std::string> rows = screen_when_keys_run_out(" I");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[7], "FILE KAV_INFO.PDF NOT FOUND!");
    EXPECT_EQ(rows[9], "FILE EXPECTED AT:");
    std::string path = info_file_path + ".PDF";
    if (path.size() < 62) {
        EXPECT_EQ(rows[11], path);
    } else {
        EXPECT_EQ(rows[11], path.substr(0, 3) + "..." + path.substr(path.size() - 55));
    }
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
    run(" Ix\rX");  // only Enter leaves the message
}

TEST_F(MainLoop, InformationDocumentIsOpenedWithTheViewer)
{
    std::string doc = info_file_path + ".PDF";
    write_text_file(doc, "%PDF");
    std::string script = program.file("viewer.sh"), record = program.file("viewer.out");
    write_text_file(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n");
    chmod(script.c_str(), 0755);
    setenv("KAV_OPEN", script.c_str(), 1);
    run(" IX");
    unsetenv("KAV_OPEN");
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        got = read_text_file(record);
        if (got.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(got, "1|" + doc);
}

TEST_F(MainLoop, InformationDocumentWithoutAnOpenerNamesTheProgramAndTheSetting)
{
    write_text_file(info_file_path + ".PDF", "%PDF");
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    unsetenv("KAV_OPEN");
    setenv("PATH", program.path.c_str(), 1);  // no xdg-open there
    std::vector<std::string> rows = screen_when_keys_run_out(" I");
    run(" I\rX");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[7], "xdg-open was not found: set KAV_OPEN to the program to use.");
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
}

TEST_F(MainLoop, InformationDocumentOpenerThatFailsAtOnceIsReported)
{
    std::string doc = info_file_path + ".PDF";
    write_text_file(doc, "%PDF");
    std::string script = program.file("opener.sh");
    write_text_file(script, "#!/bin/sh\nexit 3\n");
    chmod(script.c_str(), 0755);
    setenv("KAV_OPEN", script.c_str(), 1);
    std::vector<std::string> rows = screen_when_keys_run_out(" I");
    run(" I\rX");  // Enter leaves the message
    unsetenv("KAV_OPEN");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[22].substr(rows[22].size() - 30), "opener.sh exited with status 3");
    if (doc.size() + script.size() + 38 <= 79) {
        EXPECT_EQ(rows[22], "Could not open " + doc + ": " + script + " exited with status 3");
    } else {
        // Too long for one row: the document's path ends row 21, each
        // file's name whole.
        const std::string name = doc.substr(doc.rfind('/')) + ":";
        EXPECT_EQ(rows[21].substr(0, 15), "Could not open ");
        ASSERT_GE(rows[21].size(), name.size());
        EXPECT_EQ(rows[21].substr(rows[21].size() - name.size()), name) << rows[21];
    }
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
}

// Reset of the user directory

struct reset_case {
    const char* name;
    std::string keys_after_r;  // then X quits (the case's keys must lead back)
    bool changed;              // the directory typed (new_dir) is taken
};

class Reset : public MainLoop, public ::testing::WithParamInterface<reset_case> {};

TEST_P(Reset, TakesOnlyAnExistingDirectoryAfterBothAnswers)
{
    const reset_case& c = GetParam();
    scratch_dir target;
    std::string keys = c.keys_after_r;
    for (size_t p; (p = keys.find("<DIR>")) != std::string::npos;)
        keys.replace(p, 5, target.path);
    run(" R" + keys + "X");
    if (c.changed) {
        EXPECT_EQ(user_directory, target.path);
        EXPECT_EQ(user_directory_prefix, target.path + "/");
        EXPECT_EQ(read_text_file(settings_file_path), target.path + "\nCLOCK 0\n");
    } else {
        EXPECT_EQ(user_directory, user.path);
        EXPECT_EQ(user_directory_prefix, user.path + "/");
        EXPECT_FALSE(file_exists(settings_file_path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Reset,
    ::testing::Values(
        reset_case{"current_directory_ok", "y", false},
        reset_case{"enter_keeps_current", "\r", false},
        reset_case{"esc_at_second_question", "n\x1b", false},
        reset_case{"esc_at_path", "Ny\x1b", false},
        reset_case{"existing_directory", "ny<DIR>\r", true},
        reset_case{"other_key_goes_on", "nq<DIR>\r", true},
        reset_case{"missing_directory", "ny<DIR>/NOPE\r\r", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoop, ResetKeepsCaseAndASingleSlashAndShowsAMissingDirectory)
{
    scratch_dir target;
    std::string mixed = target.path + "/MixedCase";
    ASSERT_EQ(mkdir(mixed.c_str(), 0755), 0);
    run(" Rny" + mixed + "/\rX");
    EXPECT_EQ(user_directory, mixed + "/");
    EXPECT_EQ(user_directory_prefix, mixed + "/");

    std::vector<std::string> rows = screen_when_keys_run_out(" Rny" + target.path + "/nope\r");
    ASSERT_EQ(rows.size(), 25u);
    bool found = false;
    for (const std::string& row : rows)
        found = found || row == "Directory " + target.path + "/nope does not exist!";
    EXPECT_TRUE(found);
    EXPECT_EQ(rows[23], "Press <Enter> to return KAV Procedures");
}

// A relative path names a directory from the current one only: the full
// path of that directory is what mola.ini keeps and the next reset shows.
// A ".." behind a typed name may leave a symbolic link and stays as typed.
TEST_F(MainLoop, ResetKeepsARelativePathAsTheFullPathItNames)
{
    scratch_dir here;
    const std::string real = [&] {
        char* r = realpath(here.path.c_str(), nullptr);
        std::string s = r ? r : "";
        std::free(r);
        return s;
    }();
    ASSERT_NE(real, "");
    const std::string last = real.substr(real.rfind('/') + 1);
    ASSERT_EQ(mkdir(here.file("proj").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(here.file("link_target").c_str(), 0755), 0);
    ASSERT_EQ(symlink("link_target", here.file("via").c_str()), 0);
    struct {
        std::string typed, kept;
    } cases[] = {
        {"proj", real + "/proj"},
        {"./proj//", real + "/proj"},
        {"../" + last + "/proj", real + "/proj"},
        {"via/../proj", real + "/via/../proj"},
        {".", real},
        {real + "/proj/", real + "/proj/"},
    };
    const std::string back = current_directory();
    ASSERT_EQ(chdir(real.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        user_directory = user.path;
        run(" Rny" + c.typed + "\rX");
        EXPECT_EQ(user_directory, c.kept);
        EXPECT_EQ(read_text_file(settings_file_path), c.kept + "\nCLOCK 0\n");
    }
    user_directory = user.path;
    std::vector<std::string> rows = screen_when_keys_run_out(" Rnyproj\rR");
    ASSERT_EQ(chdir(back.c_str()), 0);
    ASSERT_EQ(rows.size(), 25u);
    bool shown = false;
    for (const std::string& row : rows)
        shown = shown || row == "Current directory path is " + real + "/proj. OK?  (*y/n)";
    EXPECT_TRUE(shown) << real;
}

// A current directory whose path holds a line feed has no full path that
// mola.ini's line could keep: the relative path is refused and said, and
// the user directory stays.
TEST_F(MainLoop, ResetRefusesARelativePathWhoseFullPathMolaIniCannotKeep)
{
    scratch_dir base;
    const std::string odd = base.file("two\nlines");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((odd + "/proj").c_str(), 0755), 0);
    const std::string back = current_directory();
    ASSERT_EQ(chdir(odd.c_str()), 0);
    run(" Rnyproj\r\rX");
    std::vector<std::string> rows = screen_when_keys_run_out(" Rnyproj\r");
    ASSERT_EQ(chdir(back.c_str()), 0);
    EXPECT_EQ(user_directory, user.path);
    EXPECT_FALSE(file_exists(settings_file_path));
    ASSERT_EQ(rows.size(), 25u);
    bool said = false;
    for (const std::string& row : rows)
        said = said || row == "Full path of proj cannot be kept in mola.ini; type the full path!";
    EXPECT_TRUE(said);
    EXPECT_EQ(rows[23], "Press <Enter> to return KAV Procedures");
}

TEST_F(MainLoop, ResetAnsweredNoDirectoryEndsTheProgram)
{
    std::vector<std::string> rows = screen_when_keys_run_out(" Rnn ", 0);
    (void)rows;
    rows = screen_when_keys_run_out(" Rnn");
    ASSERT_EQ(rows.size(), 25u);
    bool create = false, exit_line = false;
    for (const std::string& row : rows) {
        create = create || row == "Create new directory in your operating system, then restart KAV.";
        exit_line = exit_line || row == "Press any key to exit.";
    }
    EXPECT_TRUE(create);
    EXPECT_TRUE(exit_line);
}

TEST_F(MainLoop, ResetReloadsTheEventLabelsOfTheNewDirectory)
{
    write_text_file(user.file("EVENTLIST.TXT"), "     OLDEV: 12001\n");
    eventlist_load();
    scratch_dir target;
    write_text_file(target.file("EVENTLIST.TXT"), "      OPEN: 12001\n     CLOSE: 12002\n");
    run(" Rny" + target.path + "\rX");
    ASSERT_EQ(event_label_table.size(), 2u);
    EXPECT_EQ(event_label_table[0].name, "OPEN");
    EXPECT_EQ(event_label_table[1].name, "CLOSE");
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("CLOSE", index), 12002);
    // The old directory's labels are not carried into the new one.
    EXPECT_EQ(read_text_file(target.file("EVENTLIST.TXT")),
              "      OPEN: 12001\n     CLOSE: 12002\n");
}

}  // namespace
