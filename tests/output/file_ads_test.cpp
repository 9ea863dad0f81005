// FILE of ADS files in the interactive process: one file with its errors,
// a whole directory with the count, the failure list and one Create entry
// per DES filed, and the pages of a long failure list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "choice_support.h"
#include "des/ads_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/file_ads.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// An ADS text: name, state count, marker lines, vocal lines, transition lines.
std::string ads(const std::string& name, int states, const std::string& markers,
                const std::string& vocals, const std::string& transitions)
{
    return "# test\n" + name + "\nState size (State set will be (0,1....,size-1)):\n" +
           std::to_string(states) + "\n\nMarker states:\n" + markers + "\nVocal states:\n" +
           vocals + "\nTransitions:\n" + transitions;
}

const std::string GOOD = ads("A", 2, "0\n", "1 20\n", "0 1 1\n1 2 0\n");
const std::string BAD = ads("B", 2, "7\n", "", "");  // marker state out of range

class file_ads_fixture : public ::testing::Test {
protected:
    scratch_dir user, work;
    std::string saved_cwd;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        clock_flag = 0;
        cancel_flag = 0;
        out_of_memory_flag = 0;
        event_label_table.clear();
        saved_cwd = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clear_screen();
    }
    void TearDown() override
    {
        console_clear_test_keys();
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    void run(const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(file_ads_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u) << keys;
    }
    void put(const std::string& file, const std::string& text)
    {
        write_text_file(user.file(file), text);
    }
    std::string makeit() { return read_text_file(user.file("MAKEIT.TXT")); }
    bool on_screen(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
};

TEST_F(file_ads_fixture, OneFileFiledUnderItsOwnNameWithItsCreateEntry)
{
    put("A.ADS", GOOD);
    run("1\ra\r\r\r");
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("A", d, init), 1);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(on_screen("A has been filed as " + user.file("A.DES")));
    EXPECT_EQ(makeit(), "A = Create(A,[mark 0],[voc [1,20]],[tran [0,1,1],[1,2,0]])  (2,2)\n\n");
    EXPECT_TRUE(fs::is_empty(work.path));  // tmp.$$$ is gone
}

TEST_F(file_ads_fixture, OneFileUnderANewNameAndOverAnOldOne)
{
    put("A.ADS", GOOD);
    run("1\rA\rnNEW\r\r");
    EXPECT_TRUE(fs::exists(user.file("NEW.DES")));
    EXPECT_EQ(makeit().rfind("NEW = Create(NEW,", 0), 0u);
    // Same name over an existing DES: the overwrite question; n asks for
    // another name.
    write_text_file(user.file("A.DES"), "old");
    run("1\rA\r\rnOTHER\r\r");
    EXPECT_TRUE(fs::exists(user.file("OTHER.DES")));
    EXPECT_EQ(read_text_file(user.file("A.DES")), "old");
}

TEST_F(file_ads_fixture, TwelveErrorsListTen)
{
    std::string transitions;
    for (int i = 0; i < 12; ++i)
        transitions += "9 1 0\n";  // exit state out of range, twelve times
    put("E.ADS", ads("E", 3, "", "", transitions));
    std::vector<ads_error> errors;
    des d;
    ASSERT_EQ(read_ads_file(user.file("E.ADS"), errors, d), 12);

    run("1\rE\r\r\r");
    std::string screen = screen_dump();
    EXPECT_TRUE(on_screen("Error(s) reading file: " + user.file("E.ADS"))) << screen;
    int listed = 0;
    for (int row = 0; row < SCREEN_ROWS; ++row)
        if (screen_row_trimmed(row).rfind("  ", 0) == 0)
            ++listed;
    EXPECT_EQ(listed, 10) << screen;
    EXPECT_TRUE(on_screen(std::string("  ") + ads_message_table[errors[0].code] + " at line " +
                          std::to_string(errors[0].line) + "."));
    EXPECT_FALSE(fs::exists(user.file("E.DES")));
    EXPECT_EQ(makeit(), "");
}

TEST_F(file_ads_fixture, WholeDirectory)
{
    put("A.ADS", GOOD);
    put("b.ads", ads("b", 1, "0\n", "", ""));
    put("C.TXT", "not an ADS file\n");
    put("BAD.ADS", BAD);
    // X.ADS converts but its DES cannot be written (a folder holds the name).
    put("X.ADS", GOOD);
    ASSERT_EQ(mkdir(user.file("X.DES").c_str(), 0755), 0);
    // Enter after the write error, Esc in the failure list.
    run("2\r\r\x1b");
    EXPECT_TRUE(on_screen("Number of successful filings is: 2")) << screen_dump();
    EXPECT_EQ(screen_row_trimmed(14), "Failures:  BAD.ADS          X.ADS") << screen_dump();
    EXPECT_TRUE(fs::exists(user.file("A.DES")));
    EXPECT_TRUE(fs::exists(user.file("b.DES")));
    EXPECT_FALSE(fs::exists(user.file("C.DES")));
    EXPECT_FALSE(fs::exists(user.file("BAD.DES")));
    // One entry per DES filed, in the order of the names.
    EXPECT_EQ(makeit(), "A = Create(A,[mark 0],[voc [1,20]],[tran [0,1,1],[1,2,0]])  (2,2)\n\n"
                        "b = Create(b,[mark 0])  (1,0)\n\n");
    EXPECT_EQ(cancel_flag, 1);
}

// Only regular files are read, directly or through a link. A FIFO is never
// opened: a writer waits at it with a valid ADS text, which a read would
// file. A folder is a failure as well.
TEST_F(file_ads_fixture, WholeDirectoryReadsOnlyRegularFiles)
{
    put("A.ADS", GOOD);
    ASSERT_EQ(symlink(user.file("A.ADS").c_str(), user.file("L.ADS").c_str()), 0);
    ASSERT_EQ(mkdir(user.file("D.ADS").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(user.file("F.ADS").c_str(), 0644), 0);
    std::thread writer([&] {
        int fd = open(user.file("F.ADS").c_str(), O_WRONLY);  // waits for a reader
        if (fd >= 0) {
            ssize_t n = write(fd, GOOD.data(), GOOD.size());
            (void)n;
            close(fd);
        }
    });
    run("2\r\x1b");
    // The writer is let go by a reader of the test's own.
    int release = open(user.file("F.ADS").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0)
        close(release);
    EXPECT_TRUE(on_screen("Number of successful filings is: 2")) << screen_dump();
    EXPECT_EQ(screen_row_trimmed(14), "Failures:  D.ADS            F.ADS") << screen_dump();
    EXPECT_TRUE(fs::exists(user.file("L.DES")));
    EXPECT_FALSE(fs::exists(user.file("F.DES")));
}

// A link to /dev/zero is listed, not read (a read would never end).
TEST_F(file_ads_fixture, WholeDirectoryListsADeviceWithoutReadingIt)
{
    put("A.ADS", GOOD);
    ASSERT_EQ(symlink("/dev/zero", user.file("Z.ADS").c_str()), 0);
    run("2\r\x1b");
    EXPECT_TRUE(on_screen("Number of successful filings is: 1")) << screen_dump();
    EXPECT_EQ(screen_row_trimmed(14), "Failures:  Z.ADS") << screen_dump();
    EXPECT_FALSE(fs::exists(user.file("Z.DES")));
}

TEST_F(file_ads_fixture, WholeDirectoryWithoutFailures)
{
    put("A.ADS", GOOD);
    run("2\r\r");
    EXPECT_TRUE(on_screen("Failures: 0")) << screen_dump();
    EXPECT_EQ(screen_row_trimmed(23), "Press <Enter> to return to KAV Procedures");
}

TEST_F(file_ads_fixture, LongFailureListPages)
{
    // Thirty failures of short names: twenty a page, four a line.
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.ADS", i);
        put(name, BAD);
    }
    struct {
        const char* name;
        std::string keys;
        std::string first_cell;
    } cases[] = {
        {"first page", "\x1b", "F00.ADS"},
        {"d pages forward", "d\x1b", "F20.ADS"},
        {"u on the first page is ignored", "ud\x1b", "F20.ADS"},
        {"u pages back", "du\x1b", "F00.ADS"},
        {"d at the end is ignored, Enter in mid-list pages forward", "\rd\x1b", "F20.ADS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("2\r" + c.keys);
        EXPECT_EQ(screen_row_trimmed(14).substr(0, 18), "Failures:  " + c.first_cell)
            << screen_dump();
        EXPECT_EQ(screen_row_trimmed(20),
                  "Locate .ADS errors by inspection or by FD/ADS->DES/Option 1.");
        EXPECT_EQ(screen_row_trimmed(23), "D=PgDn  U=PgUp  Esc (Exit)");
        EXPECT_EQ(cancel_flag, 1);
    }
    // Page one holds five lines; the second line starts under the first cell.
    run("2\r\x1b");
    EXPECT_EQ(screen_row_trimmed(15).substr(0, 18), "           F04.ADS");
    EXPECT_EQ(screen_row_trimmed(18).substr(0, 18), "           F16.ADS");
    // Enter at the end: the page header, and back.
    run("2\rd\r");
    EXPECT_EQ(screen_row_trimmed(14), "Failures:");
    EXPECT_EQ(screen_row_trimmed(10), "Please choose Option 1 or 2 ....  2");
}

}  // namespace
