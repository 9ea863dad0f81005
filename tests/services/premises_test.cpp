// The premises of a procedure's results, compared when the user-directory
// lock is taken anew: which files are asked about, what each answer does,
// and that the question stands with the lock given back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/terminal.h"
#include "test_support.h"

namespace {

class ResultPremises : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix;
    // What the screen showed on row 22 at each question, and whether the lock
    // was held then.
    std::vector<std::string> questions;
    std::vector<bool> held_at_question;
    // Run once at the first question (another instance writing meanwhile).
    std::function<void()> at_first_question;
    bool question_shown = false;

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
        event_label_table.clear();
        clear_procedure_failure();
        cancel_flag = 0;
        clear_screen();
        terminal_set_stand_in([this](const std::string (&rows)[25], int, int) {
            const std::string& row = rows[MESSAGE_ROW];
            const bool shown = row.find("meanwhile") != std::string::npos;
            const bool new_question = shown && !question_shown;
            question_shown = shown;
            if (!new_question)
                return;
            questions.push_back(row);
            held_at_question.push_back(directory_lock_held());
            if (questions.size() == 1 && at_first_question)
                at_first_question();
        });
    }
    void TearDown() override
    {
        release_directory_lock();
        clear_procedure_failure();
        console_clear_test_keys();
        terminal_set_stand_in({});
        event_label_table.clear();
        cancel_flag = 0;
        user_directory_prefix = saved_prefix;
    }
    std::string path(const std::string& name) const { return dir.file(name); }
};

// The file at the prompt, what another instance does before the lock is
// taken, and the answer typed: whether the question comes, and what the
// lock's taking then gives.
TEST_F(ResultPremises, AFileChangedSinceItsPromptIsAskedAbout)
{
    struct change_case {
        const char* name;
        const char* at_prompt;  // the file's text when named, or nullptr: missing
        const char* meanwhile;  // written by another instance, nullptr: removed, "": nothing
        std::string keys;       // the answer
        bool asked;
        bool goes_on;           // the lock held, the procedure not cancelled
    };
    const std::vector<change_case> cases = {
        {"filed meanwhile, n", nullptr, "another's result", "n", true, false},
        {"filed meanwhile, Enter", nullptr, "another's result", "\r", true, false},
        {"filed meanwhile, Esc", nullptr, "another's result", "\x1b", true, false},
        {"filed meanwhile, y", nullptr, "another's result", "y", true, true},
        {"replaced meanwhile, Y", "old", "another's new result", "Y", true, true},
        {"replaced meanwhile, n", "old", "another's new result", "n", true, false},
        {"unchanged", "old", "", "n", false, true},
        {"still missing", nullptr, "", "n", false, true},
        {"removed meanwhile", "old", nullptr, "n", false, true},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        procedure_filing filing;
        const std::string r = path("R.DES");
        std::remove(r.c_str());
        if (c.at_prompt)
            write_text_file(r, c.at_prompt);
        filing.note_premise(r, identify_file(r));
        if (!c.meanwhile)
            std::remove(r.c_str());
        else if (*c.meanwhile)
            write_text_file(r, c.meanwhile);
        questions.clear();
        held_at_question.clear();
        console_set_test_keys(c.keys);

        EXPECT_EQ(hold_directory_lock("Processing:  Please wait..."), c.goes_on);
        EXPECT_EQ(directory_lock_held(), c.goes_on);
        EXPECT_EQ(procedure_cancelled(), !c.goes_on);
        EXPECT_EQ(cancel_flag != 0, !c.goes_on);
        EXPECT_EQ(console_test_keys_left(), c.asked ? 0u : 1u);
        if (c.asked) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].rfind("R.DES was changed by another KAV meanwhile. "
                                         "Overwrite it? (y/*n)", 0), 0u)
                << questions[0];
            EXPECT_FALSE(held_at_question[0]) << "asked with the lock held";
        }
        // The question leaves the rows it used as they were.
        EXPECT_EQ(screen_row_trimmed(MESSAGE_ROW), "");
        if (!c.goes_on) {
            // The procedure's next write fails at once: it asks nothing more.
            console_set_test_keys("y");
            EXPECT_FALSE(hold_directory_lock(""));
            EXPECT_FALSE(directory_lock_held());
            EXPECT_EQ(console_test_keys_left(), 1u);
        }
        release_directory_lock();
        filing.forget_premises();
        clear_procedure_failure();
        cancel_flag = 0;
    }
}

// After a y the lock is taken again and every premise compared again: a file
// changed while the question stood is asked about once more, and so is a
// second result changed meanwhile.
TEST_F(ResultPremises, AYesTakesTheLockAgainAndComparesAgain)
{
    procedure_filing filing;
    const std::string r = path("R.DES"), s = path("S.DES");
    filing.note_premise(r, identify_file(r));
    filing.note_premise(s, identify_file(s));
    write_text_file(r, "another's R");
    write_text_file(s, "another's S");
    at_first_question = [&] { write_text_file(r, "another's R, once more"); };
    console_set_test_keys("yyyn");
    EXPECT_TRUE(hold_directory_lock(""));
    EXPECT_EQ(console_test_keys_left(), 1u);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].rfind("R.DES was changed", 0), 0u) << questions[0];
    EXPECT_EQ(questions[1].rfind("R.DES was changed", 0), 0u) << questions[1];
    EXPECT_EQ(questions[2].rfind("S.DES was changed", 0), 0u) << questions[2];
    EXPECT_FALSE(procedure_cancelled());
}

// What this instance writes under the lock becomes the premise: a procedure
// that writes its result twice, giving the lock back in between, asks
// nothing; a premise noted with what the dialog saw earlier (an input read
// and written back) is compared with that; the premises of a menu choice
// are forgotten after it.
TEST_F(ResultPremises, OwnWritesAndForgottenPremisesAskNothing)
{
    procedure_filing filing;
    const std::string r = path("R.DES");
    filing.note_premise(r, identify_file(r));
    console_set_test_keys("n");
    ASSERT_TRUE(hold_directory_lock(""));
    write_text_file(r, "first iteration");
    release_directory_lock();
    ASSERT_TRUE(hold_directory_lock(""));
    write_text_file(r, "second iteration, longer");
    release_directory_lock();
    ASSERT_TRUE(hold_directory_lock(""));
    release_directory_lock();
    EXPECT_EQ(console_test_keys_left(), 1u);
    EXPECT_TRUE(questions.empty());

    // The editor's DES1 as read, then changed by another before DES2 is named.
    const std::string mx = path("MX.DES");
    write_text_file(mx, "as read");
    const file_identity read = identify_file(mx);
    write_text_file(mx, "another's edit of it");
    filing.note_premise(mx, read);
    EXPECT_FALSE(hold_directory_lock(""));
    EXPECT_EQ(console_test_keys_left(), 0u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("MX.DES was changed", 0), 0u) << questions[0];
    clear_procedure_failure();
    cancel_flag = 0;

    filing.forget_premises();
    write_text_file(r, "another's, after the choice");
    console_set_test_keys("n");
    EXPECT_TRUE(hold_directory_lock(""));
    EXPECT_EQ(console_test_keys_left(), 1u);
}

}  // namespace

// A development menu's choice runs with a filing of its own inside the one
// of the procedures-menu choice that opened the menu: while the inner one
// stands the lock compares only its premises; once it ends the outer
// filing's are compared again, and once that ends too, none.
TEST_F(ResultPremises, ANestedChoiceIsAskedAboutItsOwnPremisesAndTheOuterOnesAfterIt)
{
    const std::string r = path("R.DES"), s = path("S.DES");
    {
        procedure_filing outer;
        outer.note_premise(r, identify_file(r));
        write_text_file(r, "another's R");
        {
            procedure_filing inner;
            inner.note_premise(s, identify_file(s));
            write_text_file(s, "another's S");
            console_set_test_keys("y");
            EXPECT_TRUE(hold_directory_lock(""));
            EXPECT_EQ(console_test_keys_left(), 0u);
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].rfind("S.DES was changed", 0), 0u) << questions[0];
            release_directory_lock();
        }
        questions.clear();
        console_set_test_keys("n");
        EXPECT_FALSE(hold_directory_lock(""));
        EXPECT_EQ(console_test_keys_left(), 0u);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].rfind("R.DES was changed", 0), 0u) << questions[0];
        EXPECT_TRUE(procedure_cancelled());
        clear_procedure_failure();
        cancel_flag = 0;
    }
    questions.clear();
    write_text_file(r, "another's R, after the choice");
    console_set_test_keys("n");
    EXPECT_TRUE(hold_directory_lock(""));
    EXPECT_EQ(console_test_keys_left(), 1u);
    EXPECT_TRUE(questions.empty());
}
