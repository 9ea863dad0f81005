// Faults of the program in a filing: a call in a phase that does not allow
// it, and a procedure that ends with its results staged and no commit. With
// the test builds' check on the program stops at once; without it the
// filing is rolled back (the earlier files back, nothing logged) and the
// close says "Nothing was filed".
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/frame.h"
#include "screen_capture.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/makeit.h"
#include "services/names.h"

namespace {

class FilingFaults : public dialog_test {
protected:
    std::string saved_check;
    void SetUp() override
    {
        dialog_test::SetUp();
        install_directory_lock_hook();
        if (const char* v = std::getenv(KEY_UNDER_LOCK_CHECK_VARIABLE))
            saved_check = v;
        write_text_file(user.file("R.TXT"), "earlier R.TXT");
        write_text_file(makeit_path(), "");
    }
    void TearDown() override
    {
        release_directory_lock();
        if (saved_check.empty())
            unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
        else
            setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, saved_check.c_str(), 1);
        dialog_test::TearDown();
    }
};

// R.TXT written as a result of the choice: begun by the dialog, staged by
// the rename hook.
void write_result()
{
    note_prompted_result(make_user_path("R", ".TXT"));
    begin_result_filing();
    ASSERT_TRUE(replace_file_with(make_user_path("R", ".TXT"), [](FILE* f) { std::fputs("new\n", f); }));
    ASSERT_EQ(result_filing_phase(), filing_phase::staged);
}

struct fault_case {
    const char* name;
    std::function<void(procedure_filing&)> fault;
    const char* said;  // on stderr with the check on
};

std::vector<fault_case> phase_faults()
{
    return {
        {"begin while staged", [](procedure_filing& f) { f.begin(); },
         "procedure_filing::begin in phase staged"},
        {"stage after a commit",
         [](procedure_filing& f) {
             f.commit_without_entry();
             f.stage();
         },
         "procedure_filing::stage in phase committed"},
    };
}

TEST_F(FilingFaults, ACallInAPhaseThatDoesNotAllowItStopsTheTestBuild)
{
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    for (const fault_case& c : phase_faults()) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                procedure_filing filing;
                write_result();
                c.fault(filing);
            },
            c.said);
    }
}

TEST_F(FilingFaults, WithoutTheCheckAPhaseFaultCutsTheFiling)
{
    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        procedure_filing filing;
        write_result();
        filing.begin();  // the fault: a filing begun twice
        EXPECT_EQ(filing.phase(), filing_phase::rolled_back);
        EXPECT_EQ(procedure_failure(), FAILURE_NOTHING_FILED);
        EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
        // Nothing more of the choice is filed or logged.
        std::string failed;
        EXPECT_EQ(commit_result_filing(
                      [](std::string& text) {
                          text = "R = Test()\n\n";
                          return true;
                      },
                      failed),
                  commit_outcome::cut);
        EXPECT_FALSE(replace_file_with(make_user_path("R", ".TXT"), [](FILE* f) { std::fputs("x\n", f); }));
    }
    EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
    EXPECT_EQ(read_text_file(makeit_path()), "");
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
    clear_procedure_failure();
}

// A result written before its dialog began the filing: the test builds
// stop, naming the file; the program begins the filing at the write, so
// that the result is filed and logged all the same.
TEST_F(FilingFaults, AResultWrittenWithNoFilingBegunStopsTheTestBuild)
{
    auto write_unbegun = [] {
        note_prompted_result(make_user_path("R", ".TXT"));
        return replace_file_with(make_user_path("R", ".TXT"), [](FILE* f) { std::fputs("new\n", f); });
    };
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    EXPECT_DEATH(
        {
            procedure_filing filing;
            write_unbegun();
        },
        "R.TXT was written with no filing begun");
    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        procedure_filing filing;
        ASSERT_TRUE(write_unbegun());
        EXPECT_EQ(filing.phase(), filing_phase::staged);
        std::string failed;
        EXPECT_EQ(filing.commit(
                      [](std::string& text) {
                          text = "R = Test()\n\n";
                          return true;
                      },
                      failed),
                  commit_outcome::done);
    }
    EXPECT_EQ(read_text_file(user.file("R.TXT")), "new\n");
    EXPECT_EQ(read_text_file(makeit_path()), "R = Test()\n\n");
}

// A file of the user's removed before its dialog began the filing: the
// test builds stop, naming it; the program begins the filing at the
// removal, so that a rollback puts the file back. Begun, the removal is
// filed with its entry. A work file is removed as it is.
TEST_F(FilingFaults, AUserFileRemovedWithNoFilingBegunStopsTheTestBuild)
{
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    EXPECT_DEATH(
        {
            procedure_filing filing;
            delete_file(user.file("R.TXT"));
        },
        "R.TXT was removed with no filing begun");
    {
        procedure_filing filing;
        write_text_file(user.file("$$$$$$$.DES"), "work");
        EXPECT_TRUE(delete_file(user.file("$$$$$$$.DES")));
        EXPECT_FALSE(file_exists(user.file("$$$$$$$.DES")));
        EXPECT_EQ(filing.phase(), filing_phase::idle);
    }

    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        procedure_filing filing;
        EXPECT_TRUE(delete_file(user.file("R.TXT")));
        EXPECT_FALSE(file_exists(user.file("R.TXT")));
        EXPECT_EQ(filing.phase(), filing_phase::staged);
    }  // ends without its commit
    EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");

    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    {
        procedure_filing filing;
        begin_result_filing();
        EXPECT_TRUE(delete_file(user.file("R.TXT")));
        std::string failed;
        EXPECT_EQ(filing.commit(
                      [](std::string& text) {
                          text = "R = Gone()\n\n";
                          return true;
                      },
                      failed),
                  commit_outcome::done);
    }
    EXPECT_FALSE(file_exists(user.file("R.TXT")));
    EXPECT_EQ(read_text_file(makeit_path()), "R = Gone()\n\n");
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
}

// A dialog that writes its result and then no entry: run_procedure's
// closing wait finds the results staged with no commit.
void forgetting_procedure()
{
    procedure_filing filing;
    run_procedure([](des&) { write_result(); }, [](const des&) {});
}

TEST_F(FilingFaults, AProcedureThatForgetsItsCommit)
{
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    EXPECT_DEATH(forgetting_procedure(), "a procedure ended with its results staged and no commit");

    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    const std::vector<std::string> rows =
        dump_rows(screen_when_keys_run_out(work.file("screen.txt"), "", forgetting_procedure));
    ASSERT_GT(rows.size(), static_cast<size_t>(STATUS_ROW));
    EXPECT_EQ(rows[MESSAGE_ROW].substr(0, rows[MESSAGE_ROW].find_last_not_of(' ') + 1),
              FAILURE_NOTHING_FILED);
    EXPECT_EQ(rows[STATUS_ROW].rfind("Press <Enter> to return to KAV Procedures", 0), 0u);
    EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
    EXPECT_EQ(read_text_file(makeit_path()), "");
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));

    // Cancelled, or failed with its cause named: no fault, rolled back.
    const std::pair<std::function<void()>, int> ends[] = {
        {[] { cancel_flag = 1; }, 0},  // back to the menu, no wait
        {[] { set_procedure_failure("A named cause"); }, AUTOTEST_EXIT_CODE},
    };
    for (const auto& one : ends) {
        const std::function<void()>& end = one.first;
        setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
        screen_when_keys_run_out(work.file("screen.txt"), "", [&] {
            procedure_filing filing;
            run_procedure(
                [&](des&) {
                    write_result();
                    end();
                },
                [](const des&) {});
        }, one.second);
        EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
    }
}

}  // namespace
