// A commit whose entry cannot be journaled or appended: the files it put in
// place get their earlier files back, the log stays as it was, and the
// closing wait says that nothing was filed and why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des_file.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/frame.h"
#include "e2e_support.h"
#include "screen_capture.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/makeit.h"
#include "services/names.h"

namespace {

class CommitRollback : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        install_directory_lock_hook();
    }
    void TearDown() override
    {
        unsetenv(FAIL_STEP_VARIABLE);
        release_directory_lock();
        rmdir(makeit_path().c_str());
        dialog_test::TearDown();
    }
};

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

// A procedure that files R.DES and a report R.TXT in the program and then
// logs, in a choice's filing, as run_procedure closes it.
void file_two_and_log()
{
    procedure_filing filing;
    run_procedure(filing,
        [](procedure_filing& filing, des&) {
            filing.begin_result();
            filing.note_result(make_user_path("R", ".DES"));
            replacement_group files;
            ASSERT_TRUE(add_des_file(files, "R", e2e::make_des(2, {{0, 1, 1}}, {0}), 0));
            FILE* report = files.add(make_user_path("R", ".TXT"));
            ASSERT_NE(report, nullptr);
            std::fputs("new report\n", report);
            ASSERT_TRUE(files.commit());
        },
        [](procedure_filing& filing, const des&) {
            makeit_write_direct(filing, [](FILE* f) { std::fputs("R = Test(G)\n\n", f); });
        });
}

TEST_F(CommitRollback, AnEntryThatCannotFollowItsFilesRollsThemBack)
{
    struct log_case {
        const char* name;
        std::function<void()> make_log;  // MAKEIT.TXT as it stands before the run
        std::string cause;
    } cases[] = {
        {"a folder in the log's place",
         [] { ASSERT_EQ(mkdir(makeit_path().c_str(), 0755), 0); },
         "the entry could not be added to MAKEIT.TXT"},
        {"a full device behind the log",
         [] { ASSERT_EQ(symlink("/dev/full", makeit_path().c_str()), 0); },
         "the entry could not be added to MAKEIT.TXT"},
        {"a log that cannot grow (its append fails)",
         [] {
             write_text_file(makeit_path(), OLD_LOG);
             // The steps of the run: the record of the renames, the two
             // renames, the entry's record, then the append.
             setenv(FAIL_WRITE_VARIABLE, "5", 1);
         },
         "the entry could not be added to MAKEIT.TXT"},
        {"a record that cannot take the entry",
         [] {
             write_text_file(makeit_path(), OLD_LOG);
             setenv(FAIL_WRITE_VARIABLE, "4", 1);
         },
         "its record (.kavfiling) could not be written"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text_file(user.file("R.DES"), "earlier R.DES");
        write_text_file(user.file("R.TXT"), "earlier R.TXT");
        std::remove(makeit_path().c_str());
        rmdir(makeit_path().c_str());
        c.make_log();
        const std::vector<std::string> rows =
            dump_rows(screen_when_keys_run_out(work.file("screen.txt"), "", file_two_and_log));
        unsetenv(FAIL_WRITE_VARIABLE);
        ASSERT_GT(rows.size(), static_cast<size_t>(MESSAGE_ROW));
        EXPECT_EQ(rows[MESSAGE_ROW].substr(0, rows[MESSAGE_ROW].find_last_not_of(' ') + 1),
                  std::string(FAILURE_NOT_FILED) + c.cause);
        EXPECT_EQ(read_text_file(user.file("R.DES")), "earlier R.DES");
        EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
        struct stat st;
        if (lstat(makeit_path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(read_text_file(makeit_path()), OLD_LOG);
        }
        EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
    }
}

// An earlier cause named in the filing is the one said.
TEST_F(CommitRollback, TheFirstCauseNamedIsKept)
{
    ASSERT_EQ(mkdir(makeit_path().c_str(), 0755), 0);
    write_text_file(user.file("R.DES"), "earlier R.DES");
    const std::vector<std::string> rows = dump_rows(screen_when_keys_run_out(
        work.file("screen.txt"), "", [] {
            procedure_filing filing;
            run_procedure(filing,
                [](procedure_filing& filing, des&) {
                    filing.note_result(make_user_path("R", ".DES"));
                    filing.begin_result();
                    ASSERT_EQ(write_des_file("R", e2e::make_des(1, {}, {0}), 0), 0);
                },
                [](procedure_filing& filing, const des&) {
                    set_procedure_failure("An earlier cause");
                    makeit_write_direct(filing, [](FILE* f) { std::fputs("R = Test(G)\n\n", f); });
                });
        }));
    ASSERT_GT(rows.size(), static_cast<size_t>(MESSAGE_ROW));
    EXPECT_EQ(rows[MESSAGE_ROW].substr(0, 16), "An earlier cause");
    EXPECT_EQ(read_text_file(user.file("R.DES")), "earlier R.DES");
}

}  // namespace
