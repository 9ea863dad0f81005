// The procedures menu and the development menus: their screens, the key
// reader with its second keys, the file count and the MAKEIT.TXT viewer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "screen_capture.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "shell/menus.h"
#include "services/core_screens.h"
#include "screen_capture.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// A row of the screen built from (column, text) pieces, trailing blanks cut.
std::string row_of(const std::vector<std::pair<int, std::string>>& pieces)
{
    std::string row(80, ' ');
    for (const auto& [col, text] : pieces)
        row.replace(static_cast<size_t>(col), text.size(), text);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

class Menus : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        clear_screen();
    }
    void TearDown() override { console_clear_test_keys(); }

    // The screen at the moment the keys run out (the program then ends with
    // status 255, as a -autotest script does), taken in a death-test child.
    std::vector<std::string> screen_when_keys_run_out(const std::string& keys, void (*fn)())
    {
        return dump_rows(::screen_when_keys_run_out(dir.file("screen.txt"), keys, fn));
    }
};

TEST_F(Menus, ProceduresScreenShowsEveryVisibleChoiceAndNoHiddenKey)
{
    write_text_file(dir.file("A.DES"), "x");
    write_text_file(dir.file("B.DES"), "x");
    console_set_test_keys("X");
    procedures_menu();
    EXPECT_EQ(console_test_keys_left(), 0u);

    std::vector<std::string> expected(25);
    expected[3] = row_of({{31, "KAV PROCEDURES"}});
    const char* left[] = {" 0: Create", " 1: Selfloop", " 2: Trim", " 3: Sync", " 4: Meet",
                          " 5: Supcon", " 6: Mutex", " 7: Condat", " 8: Supreduce",
                          " 9: Minstate", "10: Complement", "11: Localize", "12: Force"};
    const char* middle[] = {"P0: Project", "R0: Relabel", "", "H0: Vocalize", "H1: Outconsis",
                            "H2: Hiconsis", "H3: Higen", "H4: Allevents", "", "SN: Supnorm",
                            "SS: Supscop", "RR: Supconrobs", "QC: Sup(s)qc"};
    const char* right[] = {"I: Isomorph", "NC: Nonconflict", "OB: (S)Observable",
                           "NO: Natobs", "SR: Suprobs", "UM: Uncertmod", "E: Edit",
                           "B: BFS-recode", "UD: User file Directory",
                           "SE/SA/SX: Show DES/DAT/TXT", "FE/FA/FD: File DES/DAT/ADS",
                           "CE/DE: Convert/Display DES", "X: Exit to main menu"};
    for (int i = 0; i < 13; ++i)
        expected[5 + i] = row_of({{5, left[i]}, {31, middle[i]}, {53, right[i]}});
    expected[19] = row_of({{31, "Procedure desired: X"}});
    expected[21] = row_of({{5, "User directory: "}});
    expected[22] = row_of({{5, "Number files: 2"}});

    for (int r = 0; r < 25; ++r) {
        if (r == 21)
            continue;  // the directory path is checked below
        EXPECT_EQ(screen_row_trimmed(r), expected[r]) << "row " << r;
    }
    std::string dir_row = screen_row_trimmed(21);
    ASSERT_EQ(dir_row.substr(0, 21), "     User directory: ");
    std::string shown = dir_row.substr(21);
    if (dir.path.size() < 59) {
        EXPECT_EQ(shown, dir.path);
    } else {
        EXPECT_EQ(shown, dir.path.substr(0, 3) + "..." + dir.path.substr(dir.path.size() - 52));
    }
}

TEST_F(Menus, FileCountCountsFilesAndFoldersOrReportsAnUnlistableDirectory)
{
    EXPECT_EQ(user_directory_file_count(), 0);
    write_text_file(dir.file("ONE.DES"), "");
    ASSERT_EQ(mkdir(dir.file("SUB").c_str(), 0755), 0);
    EXPECT_EQ(user_directory_file_count(), 2);

    console_set_test_keys("X");
    procedures_menu();
    EXPECT_EQ(screen_row_trimmed(22), "     Number files: 2");

    user_directory = dir.file("MISSING");
    user_directory_prefix = user_directory + "/";
    EXPECT_EQ(user_directory_file_count(), -1);
    console_set_test_keys("X");
    procedures_menu();
    EXPECT_EQ(screen_row_trimmed(22), "     Number files: DIRECTORY NOT SET!");
}

struct key_case {
    const char* name;
    std::string keys;        // the keys typed in the procedures menu; then they run out
    std::string title_row;   // row 3 afterwards (trimmed)
    std::string prompt_row;  // row 19 afterwards (trimmed), "" not checked
};

class MenuKeys : public Menus, public ::testing::WithParamInterface<key_case> {};

TEST_P(MenuKeys, ChoiceLeadsToTheExpectedScreen)
{
    const key_case& c = GetParam();
    std::vector<std::string> rows = screen_when_keys_run_out(c.keys, procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[3], c.title_row);
    EXPECT_EQ(rows[19], c.prompt_row);
}

const std::string PROC_TITLE = row_of({{31, "KAV PROCEDURES"}});
const std::string DEV_TITLE = row_of({{31, "KAV DEVELOPMENT"}});
const std::string EMPTY_PROMPT = row_of({{31, "Procedure desired:"}});

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeys,
    ::testing::Values(
        key_case{"menu_drawn_first", "", PROC_TITLE, EMPTY_PROMPT},
        key_case{"key_outside_set_ignored", "W", PROC_TITLE, EMPTY_PROMPT},
        key_case{"A_runs_nothing", "A", PROC_TITLE, EMPTY_PROMPT},
        key_case{"wrong_second_key_returns", "13", PROC_TITLE, EMPTY_PROMPT},
        key_case{"unlisted_second_key_returns", "H9", PROC_TITLE, EMPTY_PROMPT},
        key_case{"Z1_development_1", "Z1", DEV_TITLE, EMPTY_PROMPT},
        key_case{"lower_case_z2", "z2", DEV_TITLE, EMPTY_PROMPT},
        key_case{"development_1_key_6_redraws", "Z16", DEV_TITLE, EMPTY_PROMPT},
        key_case{"development_X_returns", "Z2X", PROC_TITLE, EMPTY_PROMPT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Menus, ProcedureKeysOpenTheirDialogs)
{
    // Row 0 of a dialog holds its title.
    struct { std::string keys; const char* title; } cases[] = {
        {"1\r", "SELFLOOP"}, {"2", "TRIM"}, {"5", "SUPCON"}};
    for (const auto& c : cases) {
        std::vector<std::string> rows = screen_when_keys_run_out(c.keys, procedures_menu);
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[0], c.title) << c.keys;
    }
    std::vector<std::string> rows = screen_when_keys_run_out("ud", procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0].substr(0, 10), "FILES IN: ");
}

TEST_F(Menus, DevelopmentScreensListTheirChoices)
{
    std::vector<std::string> rows = screen_when_keys_run_out("Z1", procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    const char* one[] = {"0: Path-to-Block", "1: Shortest-path", "2: ExtOCC", "3: ExLocalize",
                         "4: SupQC&LCC", "5: Suprobs(language)"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rows[5 + i], row_of({{5, one[i]}})) << i;
    EXPECT_EQ(rows[11], "");
    EXPECT_EQ(rows[16], row_of({{53, "X: Exit to KAV PROCEDURES"}}));
    EXPECT_EQ(rows[22], row_of({{5, "Number files: 0"}}));

    rows = screen_when_keys_run_out("Z2", procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    const char* two[] = {"0: Supcon", "1: Attach", "2: Ehmeet", "3: Ehsync", "4: Project",
                         "5: RelObs", "6: SupRelCoObs", "7: Synthsupobs", "8: Statemap",
                         "9: InvRelabel"};
    for (int i = 0; i < 10; ++i) {
        std::vector<std::pair<int, std::string>> pieces = {{5, two[i]}};
        if (5 + i == 16)
            pieces.push_back({53, "X: Exit to KAV PROCEDURES"});
        EXPECT_EQ(rows[5 + i], row_of(pieces)) << i;
    }
}

// The interactive program as started: the DES core's messages go through
// the hook that start-up installs.
void procedures_menu_as_started()
{
    install_interactive_core_hooks();
    procedures_menu();
}

// The user directory in force goes at the first write into it: as if it
// were removed while the user typed a procedure's answers.
bool remove_user_directory_on_write(const std::string&)
{
    std::filesystem::remove_all(user_directory);
    return true;
}

void procedures_menu_losing_the_directory()
{
    set_file_write_hook(remove_user_directory_on_write);
    procedures_menu_as_started();
}

// Create whose user directory goes while its answers are typed: the DES
// writer's message is drawn on the screen at the cursor (below the last
// answer), the dialog's own error line is on row 22, and the menu drawn
// after Enter holds nothing of either.
TEST_F(Menus, WriterMessageOfAFailedCreateIsDrawnOnTheScreen)
{
    user_directory = dir.file("USER");
    user_directory_prefix = user_directory + "/";
    const std::string path = user_directory_prefix + "Q.DES";
    ASSERT_LT(path.size(), 50u);  // one row
    const std::string create = "01\rq\r1\r-1\r-1\r-1\rn";

    ASSERT_EQ(mkdir(user_directory.c_str(), 0755), 0);
    std::vector<std::string> rows = screen_when_keys_run_out(create, procedures_menu_losing_the_directory);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[1], "Check Q for nondeterminism?  (y/*n)  n");
    EXPECT_EQ(rows[2], "Could not create file: " + path);
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[22], "Error writing file: " + path);

    ASSERT_EQ(mkdir(user_directory.c_str(), 0755), 0);
    rows = screen_when_keys_run_out(create + "\r", procedures_menu_losing_the_directory);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[3], PROC_TITLE);
    for (int r : {0, 1, 2, 4})
        EXPECT_EQ(rows[static_cast<size_t>(r)], "") << "row " << r;
    EXPECT_EQ(rows[22], row_of({{5, "Number files: DIRECTORY NOT SET!"}}));
}

// A procedure chosen while the user directory does not exist says so over
// the menu before it asks anything, and Enter brings the menu back; the
// listing, the log viewer and the development menus are still reached (they
// say themselves what is missing), and the procedures of a development menu
// are held back as well.
TEST_F(Menus, AProcedureWithoutItsUserDirectorySaysSoBeforeItsFirstQuestion)
{
    user_directory = dir.file("NO SUCH FOLDER");
    user_directory_prefix = user_directory + "/";
    ASSERT_LT(user_directory.size(), 54u);  // shown whole
    const std::string said = "Directory " + user_directory + " does not exist!";
    for (const char* keys : {"0", "2", "5", "1\r", "SE", "FE", "PX", "Z23"}) {
        SCOPED_TRACE(keys);
        std::vector<std::string> rows = screen_when_keys_run_out(keys, procedures_menu_as_started);
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[22], said);
        EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
        EXPECT_EQ(rows[21].substr(0, 21), "     User directory: ");  // still the menu
        EXPECT_EQ(rows[0], "");
    }
    struct {
        const char* keys;
        int row;
        std::string text;
    } reached[] = {
        {"UD", 0, "FILES IN: " + user_directory},
        {"MA", 7, "FILE MAKEIT.TXT NOT FOUND!"},
        {"Z2", 3, DEV_TITLE},
    };
    for (const auto& c : reached) {
        SCOPED_TRACE(c.keys);
        std::vector<std::string> rows = screen_when_keys_run_out(c.keys, procedures_menu_as_started);
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[static_cast<size_t>(c.row)].substr(0, c.text.size()), c.text);
    }

    // Enter: back at the menu, nothing made.
    std::vector<std::string> back = screen_when_keys_run_out("0\r", procedures_menu_as_started);
    ASSERT_EQ(back.size(), 25u);
    EXPECT_EQ(back[3], PROC_TITLE);
    EXPECT_EQ(back[22], row_of({{5, "Number files: DIRECTORY NOT SET!"}}));
    EXPECT_FALSE(directory_exists(user_directory));

    // A long path is shortened so that the line fits the row.
    user_directory = dir.file(std::string(90, 'L'));
    user_directory_prefix = user_directory + "/";
    std::vector<std::string> rows = screen_when_keys_run_out("2", procedures_menu_as_started);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[22].rfind("Directory ", 0), 0u) << rows[22];
    EXPECT_NE(rows[22].find("..."), std::string::npos) << rows[22];
    EXPECT_NE(rows[22].find("LLLL does not exist!"), std::string::npos) << rows[22];
    EXPECT_LE(rows[22].size(), 79u);
}

// A viewer that records the path it was given, started through KAV_OPEN.
struct recording_viewer {
    std::string script, record;
    explicit recording_viewer(const scratch_dir& d)
        : script(d.file("viewer.sh")), record(d.file("viewer.out"))
    {
        write_text_file(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n");
        chmod(script.c_str(), 0755);
        setenv("KAV_OPEN", script.c_str(), 1);
    }
    ~recording_viewer() { unsetenv("KAV_OPEN"); }
    // The viewer runs detached: wait a little for its record.
    std::string wait_record() const
    {
        for (int i = 0; i < 100; ++i) {
            std::string text = read_text_file(record);
            if (!text.empty())
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
};

TEST_F(Menus, MakeitLogIsCreatedEmptyAndOpenedWithTheViewer)
{
    scratch_dir tools;
    recording_viewer viewer(tools);
    std::string log = dir.file("MAKEIT.TXT");
    ASSERT_FALSE(file_exists(log));
    console_set_test_keys("MAX");
    procedures_menu();
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_TRUE(file_exists(log));
    EXPECT_EQ(read_text_file(log), "");
    EXPECT_EQ(viewer.wait_record(), "1|" + log);

    // An existing log is opened as it is.
    write_text_file(log, "A = Trim(B)  (1,0)\n\n");
    unlink(viewer.record.c_str());
    console_set_test_keys("maX");
    procedures_menu();
    EXPECT_EQ(viewer.wait_record(), "1|" + log);
    EXPECT_EQ(read_text_file(log), "A = Trim(B)  (1,0)\n\n");
}

// A user directory named relative to the current one and beginning with
// '-': the viewer still gets an absolute path, never something like an option.
TEST_F(Menus, MakeitLogReachesTheViewerAsAnAbsolutePath)
{
    scratch_dir tools;
    recording_viewer viewer(tools);
    std::string cwd = current_directory();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("-evil").c_str(), 0755), 0);
    user_directory = "-evil";
    user_directory_prefix = "-evil/";
    console_set_test_keys("MAX");
    procedures_menu();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(viewer.wait_record(), "1|" + directory_prefix(dir.path) + "-evil/MAKEIT.TXT");
}

TEST_F(Menus, MakeitLogWithoutAnOpenerNamesTheProgramAndTheSetting)
{
    setenv("KAV_OPEN", "no-such-opener", 1);
    std::vector<std::string> rows = screen_when_keys_run_out("MA", procedures_menu);
    unsetenv("KAV_OPEN");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[7], "no-such-opener was not found: set KAV_OPEN to the program to use.");
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
    // Enter leads back to the menu; the log was still created.
    setenv("KAV_OPEN", "no-such-opener", 1);
    console_set_test_keys("MA\rX");
    procedures_menu();
    unsetenv("KAV_OPEN");
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(3), PROC_TITLE);
    EXPECT_TRUE(file_exists(dir.file("MAKEIT.TXT")));
}

// An opener named by KAV_OPEN and found on the PATH: a shell script.
struct fake_opener {
    scratch_dir tools;
    std::string saved_path;
    fake_opener()
    {
        const char* p = std::getenv("PATH");
        saved_path = p ? p : "";
        setenv("PATH", (tools.path + ":" + saved_path).c_str(), 1);
        setenv("KAV_OPEN", "fake-open", 1);
    }
    ~fake_opener()
    {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("KAV_OPEN");
    }
    void body(const std::string& text) const
    {
        write_text_file(tools.file("fake-open"), "#!/bin/sh\n" + text);
        chmod(tools.file("fake-open").c_str(), 0755);
    }
};

bool process_gone(pid_t pid)
{
    return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
}

// An opener that fails at once is said on row 22, with its status, and the
// user returns with Enter; one that succeeds returns to the menu at once.
TEST_F(Menus, MakeitLogOpenerThatFailsAtOnceIsReported)
{
    fake_opener opener;
    const std::string log = dir.file("MAKEIT.TXT");
    struct {
        const char* name;
        const char* body;
        const char* how;
    } cases[] = {
        {"exit status 3 (no desktop)", "exit 3\n", "fake-open exited with status 3"},
        {"ended by a signal", "kill -TERM $$\n", "fake-open ended by signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opener.body(c.body);
        std::vector<std::string> rows = screen_when_keys_run_out("MA", procedures_menu);
        ASSERT_EQ(rows.size(), 25u);
        const std::string text = "Could not open " + log + ": " + c.how;
        if (text.size() <= 79) {
            EXPECT_EQ(rows[22], text);
        }
        EXPECT_EQ(rows[22].substr(0, 15), "Could not open ");
        EXPECT_EQ(rows[22].substr(rows[22].size() - std::string(c.how).size() - 12),
                  std::string("MAKEIT.TXT: ") + c.how);
        EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
        for (int r = 0; r < 22; ++r)
            EXPECT_EQ(rows[static_cast<size_t>(r)], "") << "row " << r;
        console_set_test_keys("MA\rX");
        procedures_menu();
        EXPECT_EQ(console_test_keys_left(), 0u);
    }

    // A long path is shortened to fit the row.
    user_directory = dir.file(std::string(70, 'd'));
    user_directory_prefix = user_directory + "/";
    ASSERT_EQ(mkdir(user_directory.c_str(), 0755), 0);
    opener.body("exit 3\n");
    std::vector<std::string> rows = screen_when_keys_run_out("MA", procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[22].size(), 79u) << rows[22];
    EXPECT_EQ(rows[22].substr(0, 21), "Could not open " + log.substr(0, 3) + "...");
    const std::string tail = "dddd/MAKEIT.TXT: fake-open exited with status 3";
    EXPECT_EQ(rows[22].substr(rows[22].size() - tail.size()), tail);

    // Success: back at the menu without a key and without a message; the
    // opener, waited for by no one here, is reaped all the same.
    const std::string record = dir.file("opener.pid");
    opener.body("echo $$ > '" + record + "'\nexit 0\n");
    console_set_test_keys("MAX");
    procedures_menu();
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(3), PROC_TITLE);
    EXPECT_EQ(screen_dump().find("Could not open"), std::string::npos) << screen_dump();
    pid_t pid = static_cast<pid_t>(std::atol(read_text_file(record).c_str()));
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = process_gone(pid);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "opener left as a zombie";
}

// An opener still running after the first moments is taken as success, left
// running, and not waited for.
TEST_F(Menus, MakeitLogOpenerStillRunningIsLeftRunning)
{
    fake_opener opener;
    const std::string record = dir.file("opener.pid");
    opener.body("echo $$ > '" + record + "'\nexec sleep 60\n");
    console_set_test_keys("MAX");
    procedures_menu();
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_dump().find("Could not open"), std::string::npos) << screen_dump();
    pid_t pid = static_cast<pid_t>(std::atol(read_text_file(record).c_str()));
    ASSERT_GT(pid, 0);
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    ASSERT_NE(paren, std::string::npos);
    EXPECT_NE(stat.substr(paren + 2, 1), "Z");
    kill(pid, SIGKILL);
}

TEST_F(Menus, MakeitLogThatCannotBeCreatedIsReported)
{
    user_directory = dir.file("MISSING");
    user_directory_prefix = user_directory + "/";
    std::vector<std::string> rows = screen_when_keys_run_out("MA", procedures_menu);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[7], "FILE MAKEIT.TXT NOT FOUND!");
    EXPECT_EQ(rows[9], "FILE EXPECTED AT:");
    EXPECT_EQ(rows[11], "MAKEIT.TXT");
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures");
    // Enter leads back to the menu.
    console_set_test_keys("MA\rX");
    procedures_menu();
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(3), PROC_TITLE);
}

}  // namespace
