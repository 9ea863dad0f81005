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
void write_result(procedure_filing& filing)
{
    filing.note_result(make_user_path("R", ".TXT"));
    filing.begin_result();
    ASSERT_TRUE(replace_file_with(make_user_path("R", ".TXT"), [](FILE* f) { std::fputs("new\n", f); }));
    ASSERT_EQ(filing.phase(), filing_phase::staged);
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
                write_result(filing);
                c.fault(filing);
            },
            c.said);
    }
}

// The filing brought to `phase` as a choice brings it there.
void reach_phase(procedure_filing& f, filing_phase phase)
{
    switch (phase) {
    case filing_phase::idle:
        break;
    case filing_phase::locked:
        f.begin();
        break;
    case filing_phase::staged:
        write_result(f);
        break;
    case filing_phase::committed:
        write_result(f);
        f.commit_without_entry();
        break;
    case filing_phase::cut:
        write_result(f);
        f.cut(nullptr);
        break;
    }
    ASSERT_EQ(f.phase(), phase);
}

void call_filing(procedure_filing& f, filing_call call)
{
    std::string failed;
    switch (call) {
    case filing_call::begin: f.begin(); break;
    case filing_call::begin_result: f.begin_result(); break;
    case filing_call::stage: f.stage(); break;
    case filing_call::stage_removal: f.stage_removal(make_user_path("R", ".TXT")); break;
    case filing_call::commit:
        f.commit(
            [](std::string& text) {
                text = "R = Test()\n\n";
                return true;
            },
            failed);
        break;
    case filing_call::commit_without_entry: f.commit_without_entry(); break;
    case filing_call::cut: f.cut(nullptr); break;
    case filing_call::end_uncommitted: f.end_uncommitted(); break;
    case filing_call::close:
        cancel_flag = 1;  // a procedure that ended otherwise: no forgotten commit
        f.close();
        break;
    }
}

// Where an allowed call leaves the filing, by the diagram of services/filing.h.
filing_phase phase_after(filing_call call, filing_phase from)
{
    using p = filing_phase;
    const bool open = from == p::locked || from == p::staged;
    switch (call) {
    case filing_call::begin: return p::locked;
    case filing_call::begin_result: return from == p::idle || from == p::committed ? p::locked : from;
    case filing_call::stage: return p::staged;
    case filing_call::stage_removal: return open ? p::staged : from;
    case filing_call::commit:
    case filing_call::commit_without_entry: return from == p::cut ? p::cut : p::committed;
    case filing_call::cut: return p::cut;
    case filing_call::end_uncommitted:
    case filing_call::close: return open ? p::idle : from;
    }
    return from;
}

TEST_F(FilingFaults, EveryMethodInEveryPhaseGoesOnOrIsTheFaultItsTableSays)
{
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    const filing_phase phases[] = {filing_phase::idle, filing_phase::locked, filing_phase::staged,
                                   filing_phase::committed, filing_phase::cut};
    const filing_call calls[] = {filing_call::begin,  filing_call::begin_result,
                                 filing_call::stage,  filing_call::stage_removal, filing_call::commit,
                                 filing_call::commit_without_entry, filing_call::cut,
                                 filing_call::end_uncommitted, filing_call::close};
    for (filing_call call : calls)
        for (filing_phase phase : phases) {
            SCOPED_TRACE(std::string(filing_call_name(call)) + " in " + filing_phase_name(phase));
            // A case that stopped the program left its record: undone first.
            ASSERT_TRUE(recover_before_reading());
            write_text_file(user.file("R.TXT"), "earlier R.TXT");
            write_text_file(makeit_path(), "");
            if (!filing_phase_allowed(call, phase)) {
                EXPECT_DEATH(
                    {
                        procedure_filing filing;
                        reach_phase(filing, phase);
                        call_filing(filing, call);
                    },
                    std::string("procedure_filing::") + filing_call_name(call) + " in phase " +
                        filing_phase_name(phase) + ", which does not allow it");
                continue;
            }
            {
                procedure_filing filing;
                reach_phase(filing, phase);
                call_filing(filing, call);
                EXPECT_EQ(filing.phase(), phase_after(call, phase));
            }
            // Nothing but a commit keeps the result.
            const bool kept = phase == filing_phase::committed ||
                              ((call == filing_call::commit || call == filing_call::commit_without_entry) &&
                               phase == filing_phase::staged);
            EXPECT_EQ(read_text_file(user.file("R.TXT")), kept ? "new\n" : "earlier R.TXT");
            EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
            cancel_flag = 0;
            clear_procedure_failure();
            release_directory_lock();
        }
}

TEST_F(FilingFaults, WithoutTheCheckAPhaseFaultCutsTheFiling)
{
    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        procedure_filing filing;
        write_result(filing);
        filing.begin();  // the fault: a filing begun twice
        EXPECT_EQ(filing.phase(), filing_phase::cut);
        EXPECT_EQ(procedure_failure(), FAILURE_NOTHING_FILED);
        EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
        // Nothing more of the choice is filed or logged.
        std::string failed;
        EXPECT_EQ(filing.commit_begun(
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
    auto write_unbegun = [](procedure_filing& filing) {
        filing.note_result(make_user_path("R", ".TXT"));
        return replace_file_with(make_user_path("R", ".TXT"), [](FILE* f) { std::fputs("new\n", f); });
    };
    setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, "1", 1);
    EXPECT_DEATH(
        {
            procedure_filing filing;
            write_unbegun(filing);
        },
        "R.TXT was written with no filing begun");
    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    {
        procedure_filing filing;
        ASSERT_TRUE(write_unbegun(filing));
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
        filing.begin_result();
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
    run_procedure(
        filing, [](procedure_filing& filing, des&) { write_result(filing); },
        [](procedure_filing&, const des&) {});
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
            run_procedure(filing,
                [&](procedure_filing& filing, des&) {
                    write_result(filing);
                    end();
                },
                [](procedure_filing&, const des&) {});
        }, one.second);
        EXPECT_EQ(read_text_file(user.file("R.TXT")), "earlier R.TXT");
    }
}

}  // namespace
