// MAKEIT.TXT entries (wrapping, staging, direct writes), computing times and
// the closing messages of the procedure dialogs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/oom.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

std::string blanks(int n)
{
    return std::string(static_cast<size_t>(n), ' ');
}

// A run of distinct characters so that a misplaced cut shows.
std::string letters(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

TEST(LogWrapping, Table)
{
    const std::string l200 = letters(200);
    struct { const char* name; std::string text; int indent; std::string expected; } cases[] = {
        {"74 characters stay on one line", letters(74) + "\n\n", 7, letters(74) + "\n\n"},
        {"the 75th character moves behind the indent", letters(75) + "\n\n", 7,
         letters(74) + "\n" + blanks(7) + letters(75).substr(74) + "\n\n"},
        {"200 characters: 74, then 7 blanks and 67 per line", l200 + "\n\n", 7,
         l200.substr(0, 74) + "\n" + blanks(7) + l200.substr(74, 67) + "\n" + blanks(7) +
             l200.substr(141) + "\n\n"},
        {"a newline starts the count again", "A = B\n" + letters(74) + "\n", 4,
         "A = B\n" + letters(74) + "\n"},
        {"indent 0 continues with 74 characters", letters(150), 0,
         letters(150).substr(0, 74) + "\n" + letters(150).substr(74, 74) + "\n" + letters(150).substr(148)},
        {"an absurd indent is capped at 39", letters(80), 60,
         letters(74) + "\n" + blanks(39) + letters(80).substr(74)},
        {"a zero byte ends the entry", std::string("AB\0CD", 5), 3, "AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_log_text(c.text, c.indent), c.expected) << c.name;
    }
}

TEST(LogWrapping, NoLineLongerThanTheWidth)
{
    std::string text = letters(1000) + "\n" + letters(300) + "\n\n";
    for (int indent : {0, 3, 7, 23, 39}) {
        std::string out = wrap_log_text(text, indent);
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            ASSERT_LE(nl - start, static_cast<size_t>(LOG_LINE_WIDTH)) << "indent " << indent;
        }
    }
}

TEST(ComputingTime, Formats)
{
    struct { int64_t s; const char* text; } cases[] = {
        {0, "00:00:00"},          {59, "00:00:59"},      {3599, "00:59:59"},
        {3661, "01:01:01"},       {86399, "23:59:59"},   {86400, "1 (days) 00:00:00"},
        {90061, "1 (days) 01:01:01"}, {10 * 86400 + 5, "10 (days) 00:00:05"},
        {-5, "00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_computing_time(c.s), c.text) << c.s;
    }
}

TEST(ComputingTime, TakenOnASteadyClockInWholeElapsedSeconds)
{
    // However the runs fall across second boundaries, a run shorter than a
    // second takes 0 seconds.
    for (int i = 0; i < 12; ++i) {
        note_run_start_time();
        usleep(100000);
        note_run_end_time();
        ASSERT_EQ(format_computing_time(), "00:00:00") << i;
    }
    note_run_start_time();
    usleep(1100000);
    note_run_end_time();
    EXPECT_EQ(format_computing_time(), "00:00:01");
    run_start_time = 100;
    run_end_time = 100 + 90061;
    EXPECT_EQ(format_computing_time(), "1 (days) 01:01:01");
}

// A user directory and a current directory of their own for each test.
class Log : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix, saved_cwd;
    int saved_clock = 0;
    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        saved_clock = clock_flag;
        saved_cwd = current_directory();
        mkdir(dir.file("user").c_str(), 0755);
        mkdir(dir.file("work").c_str(), 0755);
        user_directory_prefix = dir.file("user") + "/";
        ASSERT_EQ(chdir(dir.file("work").c_str()), 0);
    }
    void TearDown() override
    {
        if (chdir(saved_cwd.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << saved_cwd;
        }
        user_directory_prefix = saved_prefix;
        clock_flag = saved_clock;
        console_clear_test_keys();
    }
    std::string log() { return read_text_file(dir.file("user/MAKEIT.TXT")); }
    bool tmp_exists() { return access(dir.file("work/tmp.$$$").c_str(), F_OK) == 0; }
};

// An entry the way the dialogs write it: text, counts, time line, empty line.
void trim_entry(FILE* f, int indent)
{
    std::fprintf(f, "%s = Trim(%s)", "RESULT", "PLANT");
    std::fprintf(f, "  (%ld,%ld)", 12L, 34L);
    write_computing_time(f, indent);
    std::fprintf(f, "\n\n");
}

TEST_F(Log, EntryWithAndWithoutClockingMode)
{
    procedure_filing filing;
    clock_flag = 0;
    ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
    clock_flag = 1;
    run_start_time = 0;
    run_end_time = 3661;
    ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
    EXPECT_EQ(log(), "RESULT = Trim(PLANT)  (12,34)\n\n"
                     "RESULT = Trim(PLANT)  (12,34)\n" + blanks(9) + "Computing time = 01:01:01\n\n");
}

TEST_F(Log, StagedEntryIsWrappedAppendedAndTmpDeleted)
{
    procedure_filing filing;
    write_text_file(dir.file("user/MAKEIT.TXT"), "earlier\n\n");
    std::string names = "X = Sync(" + letters(70) + ")";
    ASSERT_EQ(makeit_write_staged(filing, 4,
                                  [&](FILE* f) { std::fprintf(f, "%s\n\n", names.c_str()); }),
              0);
    EXPECT_FALSE(tmp_exists());
    EXPECT_EQ(log(), "earlier\n\n" + names.substr(0, 74) + "\n" + blanks(4) + names.substr(74) + "\n\n");
}

TEST_F(Log, StagedEntryIsCopiedUpToAZeroByte)
{
    procedure_filing filing;
    ASSERT_EQ(makeit_write_staged(filing, 4,
                                  [](FILE* f) { std::fwrite("A = B(C)\n\n\0junk", 1, 16, f); }),
              0);
    EXPECT_EQ(log(), "A = B(C)\n\n");
}

TEST_F(Log, AStagingFileOfAnotherProcessIsNeverAppended)
{
    procedure_filing filing;
    // Instances started from one current directory: whatever lies in tmp.$$$
    // there belongs to someone else and must neither reach this log nor go.
    write_text_file(dir.file("work/tmp.$$$"), "OTHER = Trim(THEIRS)  (1,0)\n\n");
    ASSERT_EQ(makeit_write_staged(filing, 4, [](FILE* f) { std::fputs("A = B(C)\n\n", f); }), 0);
    EXPECT_EQ(log(), "A = B(C)\n\n");
    EXPECT_TRUE(tmp_exists());
}

// The entries of a batch reach the log together at its append, staged ones
// wrapped as alone; a batch dropped adds nothing, and one whose append fails
// adds none of its entries and is said at the close.
TEST_F(Log, ABatchAddsAllItsEntriesOrNone)
{
    procedure_filing filing;
    write_text_file(dir.file("user/MAKEIT.TXT"), "earlier\n\n");
    const std::string names = "X = Sync(" + letters(70) + ")";
    {
        log_batch dropped(filing);
        ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
    }
    EXPECT_EQ(log(), "earlier\n\n");
    {
        log_batch batch(filing);
        ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
        ASSERT_EQ(makeit_write_staged(filing, 4,
                                      [&](FILE* f) { std::fprintf(f, "%s\n\n", names.c_str()); }),
                  0);
        EXPECT_EQ(log(), "earlier\n\n");
        EXPECT_TRUE(batch.append());
    }
    EXPECT_EQ(log(), "earlier\n\nRESULT = Trim(PLANT)  (12,34)\n\n" + names.substr(0, 74) + "\n" +
                         blanks(4) + names.substr(74) + "\n\n");

    write_text_file(dir.file("user/MAKEIT.TXT"), "earlier\n\n");
    // This process's second write from here fails: the first is the
    // entry's journal in the filing record, the second its append.
    setenv("KAV_FAIL_WRITE", "2", 1);
    {
        log_batch batch(filing);
        ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
        ASSERT_TRUE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); }));
        EXPECT_FALSE(batch.append());
    }
    unsetenv("KAV_FAIL_WRITE");
    EXPECT_EQ(log(), "earlier\n\n");
    clear_screen();
    console_set_test_keys("\r");
    press_enter_to_return(filing);
    EXPECT_EQ(screen_row_trimmed(22), LOG_ENTRY_LOST);
}

TEST_F(Log, UnopenableLogAppendsNothingAndTheCloseSaysSo)
{
    user_directory_prefix = dir.file("missing") + "/";
    procedure_filing filing;
    EXPECT_NE(makeit_write_staged(filing, 4, [](FILE* f) { std::fputs("A = B(C)\n\n", f); }), 0);
    EXPECT_FALSE(makeit_write_direct(filing, [](FILE* f) { std::fputs("x", f); }));
    EXPECT_EQ(log(), "");

    clear_screen();
    console_set_test_keys("\r");
    press_enter_to_return(filing);
    EXPECT_EQ(screen_row_trimmed(22), LOG_ENTRY_LOST);
    // Said once: the next procedure's close is as usual.
    procedure_filing next;
    clear_screen();
    console_set_test_keys("\r");
    press_enter_to_return(next);
    EXPECT_EQ(screen_row_trimmed(22), "");
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
}

TEST_F(Log, FullAndUnwritableLogsAreSaidAtTheClose)
{
    // A log that takes no byte (a link to /dev/full: a full disk) and one
    // that cannot be opened for writing (a folder in its place; file modes
    // would not stop a test run as root).
    struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"full device", [&] { ASSERT_EQ(symlink("/dev/full", dir.file("user/MAKEIT.TXT").c_str()), 0); }},
        {"a folder in the log's place", [&] { ASSERT_EQ(mkdir(dir.file("user/MAKEIT.TXT").c_str(), 0755), 0); }},
    };
    for (auto& c : cases) {
        std::remove(dir.file("user/MAKEIT.TXT").c_str());
        rmdir(dir.file("user/MAKEIT.TXT").c_str());
        c.make();
        procedure_filing filing;
        EXPECT_FALSE(makeit_write_direct(filing, [](FILE* f) { trim_entry(f, 9); })) << c.name;
        clear_screen();
        console_set_test_keys("\r");
        press_enter_to_return(filing);
        EXPECT_EQ(screen_row_trimmed(22), LOG_ENTRY_LOST) << c.name;
    }
    rmdir(dir.file("user/MAKEIT.TXT").c_str());
}

TEST_F(Log, UnwritableCurrentDirectoryStillLogsTheSameBytes)
{
    procedure_filing filing;
    clock_flag = 1;
    run_start_time = 0;
    run_end_time = 90061;
    std::string long_name = "RESULT" + letters(14);
    auto entry = [&](FILE* f) {
        std::fprintf(f, "%s = Sync(%s,%s,%s)  (1,2)", long_name.c_str(), letters(20).c_str(),
                     letters(20).c_str(), letters(20).c_str());
        write_computing_time(f, 23);
        std::fprintf(f, "\n\n");
    };
    ASSERT_EQ(makeit_write_staged(filing, 23, entry), 0);
    std::string from_file = log();
    std::remove(dir.file("user/MAKEIT.TXT").c_str());

    // A current directory that no longer exists: tmp.$$$ cannot be created
    // there, whoever runs the test.
    mkdir(dir.file("gone").c_str(), 0755);
    ASSERT_EQ(chdir(dir.file("gone").c_str()), 0);
    ASSERT_EQ(rmdir(dir.file("gone").c_str()), 0);
    ASSERT_EQ(std::fopen("tmp.$$$", "w"), nullptr);
    ASSERT_EQ(makeit_write_staged(filing, 23, entry), 0);
    EXPECT_EQ(log(), from_file);
    EXPECT_NE(from_file.find("\n" + blanks(23) + "Computing time = 1 (days) 01:01:01\n\n"), std::string::npos);
}

// Closing messages

class Closing : public ::testing::Test {
protected:
    std::string saved_prefix;
    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        clear_screen();
    }
    void TearDown() override
    {
        user_directory_prefix = saved_prefix;
        console_clear_test_keys();
        cancel_flag = 0;
    }
};

TEST_F(Closing, PressEnterWaitsForEnterOnly)
{
    procedure_filing filing;
    move_cursor(0, 23);
    console_puts(std::string(79, '#'));
    console_set_test_keys("x\x1bq\r");
    EXPECT_EQ(press_enter_to_return(filing), KEY_ENTER);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
    EXPECT_EQ(cursor_col(), 43);
}

TEST_F(Closing, OutOfMemoryReportedOnlyWhenTheFlagIsSet)
{
    procedure_filing filing;
    out_of_memory_flag = 0;
    console_set_test_keys("");
    EXPECT_FALSE(report_out_of_memory(filing));  // no key read, nothing drawn
    EXPECT_EQ(screen_row_trimmed(22), "");

    out_of_memory_flag = 1;
    console_set_test_keys("x\r");
    EXPECT_TRUE(report_out_of_memory(filing));
    EXPECT_EQ(out_of_memory_flag, 0);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(22), "Problem too large -- out of memory!");
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
}

TEST_F(Closing, FreeingMemoryClearsRows22And23)
{
    move_cursor(0, 22);
    console_puts("Problem too large -- out of memory!");
    show_freeing_memory();
    EXPECT_EQ(screen_row_trimmed(22), "");
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
}

TEST_F(Closing, ErrorWritingFile)
{
    procedure_filing filing;
    user_directory_prefix = "/home/u/";
    console_set_test_keys("\r");
    show_error_writing_file(filing, "OUT");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(screen_row_trimmed(22), "Error writing file: /home/u/OUT.DES");
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
}

// The failures that name files, with the longest names the program takes
// or makes (a name of 20 letters with its extension, its kept copy with a
// 7-digit process id) and the longest causes the system words: each said
// whole by the closing wait, on row 22 when it fits there (the row above
// left as it was), else on rows 21 and 22, no name split between them.
// The texts the real terminal cannot be brought to say (the system's
// causes, another user's record); the others are read there
// (tests/shell/named_files_texts_test.cpp).
TEST_F(Closing, FailuresNamingTheLongestFilesAreSaidWhole)
{
    const std::string target = "ABCDEFGHIJKLMNOPQRST.DES";
    const std::string kept = "." + target + ".tmp4194303-AbCdEf";
    const std::string cause = std::strerror(ESHUTDOWN);  // the longest the filing may meet
    const std::string dir = "/home/" + std::string(120, 'u');
    struct text_case {
        const char* name;
        std::string text;
        std::vector<std::string> names;  // each whole on one row
        std::string row22;               // "" : the text itself, whole
    } cases[] = {
        {"an earlier file that cannot be kept",
         "The earlier file cannot be kept (" + cause + "): " + target, {target}, ""},
        {"a record that cannot be written",
         "The filing record cannot be written (" + cause + "): .kavfiling", {".kavfiling"}, ""},
        {"a recovery step that failed on a kept copy",
         "Torn filing not undone (" + cause + "): " + kept, {kept}, ""},
        {"another user's record", filing_record_of_other_user_text(std::string(32, 'o')),
         {std::string(32, 'o'), ".kavfiling"}, ""},
        {"a file that cannot be written in a long directory", error_writing_text(dir + "/" + target),
         {"/" + target}, "Error writing file: /ho..." + dir.substr(dir.size() - 28) + "/" + target},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        move_cursor(0, 21);
        console_puts("WORKING AREA");
        set_procedure_failure(c.text);
        console_set_test_keys("\r");
        procedure_filing filing;
        ASSERT_TRUE(report_procedure_failure(filing));
        const std::string upper = screen_row_trimmed(21), lower = screen_row_trimmed(22);
        if (!c.row22.empty()) {
            EXPECT_EQ(lower, c.row22);
            EXPECT_EQ(upper, "WORKING AREA");
        } else if (c.text.size() < SCREEN_COLUMNS) {
            EXPECT_EQ(lower, c.text);
            EXPECT_EQ(upper, "WORKING AREA");
        } else {
            EXPECT_EQ(upper + " " + lower, c.text);
        }
        for (const std::string& name : c.names) {
            EXPECT_TRUE(lower.find(name) != std::string::npos || upper.find(name) != std::string::npos)
                << name << " split:\n" << screen_dump();
        }
        EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
        EXPECT_EQ(screen_row_trimmed(24), "");
    }
}

TEST_F(Closing, FiledAs)
{
    struct { const char* name; std::string prefix; std::string file; std::string row21, row22; } cases[] = {
        {"short path on the same row", "/home/u/", "PLANT", "PLANT has been filed as /home/u/PLANT.DES", ""},
        {"path too wide for the row moves to row 22", "/" + std::string(50, 'd') + "/", "PLANT",
         "PLANT has been filed as", "/" + std::string(50, 'd') + "/PLANT.DES"},
        {"path of 80 characters or more is shortened to 79",
         "/ab" + std::string(80, 'd') + "/tail/", "PLANT", "PLANT has been filed as",
         "/ab..." + std::string(79 - 6 - 6 - 9, 'd') + "/tail/PLANT.DES"},
    };
    for (const auto& c : cases) {
        clear_screen();
        for (int r = 20; r <= 22; ++r) {
            move_cursor(0, r);
            console_puts("old text");
        }
        user_directory_prefix = c.prefix;
        console_set_test_keys("a\r");
        procedure_filing filing;
        show_filed_as(filing, c.file);
        EXPECT_EQ(screen_row_trimmed(20), "") << c.name;
        EXPECT_EQ(screen_row_trimmed(21), c.row21) << c.name;
        EXPECT_EQ(screen_row_trimmed(22), c.row22) << c.name;
        EXPECT_LE(screen_row_trimmed(22).size(), 79u) << c.name;
        EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures") << c.name;
        EXPECT_EQ(console_test_keys_left(), 0u) << c.name;
    }
}

}  // namespace
