// What the name prompts do for a dialog that leaves its duties out: Esc at
// an input or result prompt (or at its overwrite question) cancels the
// procedure, so nothing is logged even by a dialog that returns without
// setting a flag; and a result name that another result prompt of the same
// menu choice has named is refused and asked again, while the procedures
// with a refusal of their own keep its message.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "screen_capture.h"
#include "services/directory_lock.h"
#include "services/input.h"
#include "services/names.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

des two_states()
{
    des d = alloc_state_array(2);
    add_transition_grow(d, 0, 1, 1);
    add_transition_grow(d, 1, 3, 0);
    d[0].flags |= STATE_MARKED;
    return d;
}

// A procedure with two results as a maintainer may write it, forgetting
// every flag: Esc returns from the dialog and nothing else.
void twin_dialog(procedure_filing& filing, des&)
{
    show_banner("TWIN", "(DES2, DES3) = TWIN (DES1)");
    if (ask_existing_name(filing, "Enter name of DES1 ....  ", ".DES", des1_name))
        return;
    if (ask_file_name(filing, "Enter name of DES2 ....  ", ".DES", des2_name, true))
        return;
    if (ask_file_name(filing, "Enter name of DES3 ....  ", ".DES", des3_name, true))
        return;
}

void twin_log(procedure_filing& filing, const des&)
{
    write_log_entry(filing, log_way::direct, 0, nullptr, [](FILE* f) {
        std::fprintf(f, "%s, %s = Twin(%s)", des2_name.c_str(), des3_name.c_str(),
                     des1_name.c_str());
    });
}

void twin_procedure(procedure_filing& filing)
{
    run_procedure(filing, twin_dialog, twin_log);
}

// The same on the development frame, whose dialogs note a cancel in
// dev_cancel_flag: this one asks through ask_file_name and notes nothing.
void dev_twin_procedure(procedure_filing& filing)
{
    run_dev_procedure(
        filing,
        [](procedure_filing& filing, des&) {
            show_banner("TWIN", "(DES2, DES3) = TWIN (DES1)");
            if (ask_file_name(filing, "Enter name of DES1 ....  ", ".DES", dev_name_slots[0], false) ||
                ask_file_name(filing, "Enter name of DES2 ....  ", ".DES", dev_des2_name, true))
                return;
        },
        [](procedure_filing& filing, const des&) {
            write_log_entry(filing, log_way::direct, 0, nullptr,
                            [](FILE* f) { std::fputs("DES2 = Twin(DES1)", f); });
        });
}

class PromptDuties : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        ASSERT_EQ(write_des_file("X", two_states(), 0), 0);
        ASSERT_EQ(write_des_file("OLD", two_states(), 0), 0);
    }
    // The keys, then one Enter more for the closing wait of an entry that
    // should not be there; the keys the procedure left unread. It runs as
    // a choice: the choice's own filing holds the names of its result prompts.
    size_t run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys + "\r");
        run_as_choice(procedure);
        const size_t left = console_test_keys_left();
        console_clear_test_keys();
        return left;
    }
    std::string makeit() const { return read_text_file(user.file("MAKEIT.TXT")); }
};

struct esc_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;  // ending in the Esc
};

class EscAtAPrompt : public PromptDuties, public ::testing::WithParamInterface<esc_case> {};

TEST_P(EscAtAPrompt, LogsNothingThoughTheDialogSetsNoFlag)
{
    EXPECT_EQ(run(GetParam().procedure, GetParam().keys), 1u) << "the closing wait was reached";
    EXPECT_EQ(makeit(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscAtAPrompt,
    ::testing::Values(esc_case{"at_the_input", twin_procedure, "\x1b"},
                      esc_case{"at_the_first_result", twin_procedure, "X\r\x1b"},
                      esc_case{"at_the_second_result", twin_procedure, "X\rR\r\x1b"},
                      esc_case{"at_the_overwrite_question", twin_procedure, "X\rR\rOLD\r\x1b"},
                      esc_case{"at_a_result_of_the_development_frame", dev_twin_procedure,
                               "X\r\x1b"}),
    test_support::case_name());

// The frame's answers stand as ever: a run to its end logs its entry.
TEST_F(PromptDuties, ARunToItsEndLogs)
{
    EXPECT_EQ(run(twin_procedure, "X\rR\rS\r"), 0u);
    EXPECT_EQ(makeit(), "R, S = Twin(X)\n\n");
}

// A name refused, or an existing file not to be overwritten, is asked again
// with nothing of it noted: the same name typed again then counts once.
TEST_F(PromptDuties, APromptAskedAgainDoesNotCountItsOwnAnswer)
{
    EXPECT_EQ(run(twin_procedure, "X\rOLD\rnOLD\ryS\r"), 0u);
    EXPECT_EQ(makeit(), "OLD, S = Twin(X)\n\n");
}

TEST_F(PromptDuties, TheSecondResultOfOneNameIsAskedAgain)
{
    EXPECT_EQ(run(twin_procedure, "X\rR\rR\rS\r"), 0u);
    EXPECT_EQ(makeit(), "R, S = Twin(X)\n\n");
}

// Procedures with two or more results, the same name typed at two of their
// result prompts: the screen when the keys run out, right after the second.
struct same_name_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::function<void()> inputs;
    std::string keys;
    // The line that refuses the name; "" when none may; nothing to check
    // when the prompt asked again starts a new screen (Natobs, whose
    // screen is full by then).
    std::optional<std::string> message;
    std::string prompt;   // the start of the prompt asked again (or next)
};

class SameNameTwice : public PromptDuties,
                      public ::testing::WithParamInterface<same_name_case> {};

TEST_P(SameNameTwice, IsRefusedAtTheSecondPrompt)
{
    const same_name_case& c = GetParam();
    if (c.inputs)
        c.inputs();
    const std::vector<std::string> rows = dump_rows(screen_when_keys_run_out(
        work.file("screen.txt"), c.keys, as_choice(c.procedure)));
    std::vector<std::string> refusals;
    for (const std::string& row : rows)
        if (row.find("please choose another") != std::string::npos ||
            row.find("is the name of") != std::string::npos)
            refusals.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    if (c.message) {
        EXPECT_EQ(refusals, c.message->empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{*c.message})
            << ::testing::PrintToString(rows);
    }
    // The prompt that follows stands last on the screen, waiting for its key.
    size_t last = rows.size();
    while (last > 0 && rows[last - 1].find_first_not_of(' ') == std::string::npos)
        --last;
    std::string waiting;
    for (size_t i = 0; i < last; ++i)
        if (rows[i].find_first_not_of(' ') != std::string::npos && rows[i].find("ESC") == std::string::npos)
            waiting = rows[i];
    EXPECT_EQ(waiting.rfind(c.prompt, 0), 0u) << waiting;
}

void natobs_input()
{
    ASSERT_EQ(write_des_file("D", two_states(), 0), 0);
}

void components()
{
    ASSERT_EQ(write_des_file("P1", two_states(), 0), 0);
    ASSERT_EQ(write_des_file("SPEC", two_states(), 0), 0);
}

void supreduce_inputs()
{
    ASSERT_EQ(write_des_file("PLANT", two_states(), 0), 0);
    ASSERT_EQ(write_des_file("SUPER", two_states(), 0), 0);
    ASSERT_EQ(write_des_file("R", two_states(), -1), 0);  // DAT2
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, SameNameTwice,
    ::testing::Values(
        same_name_case{"a_dialog_without_a_refusal_of_its_own", twin_procedure, {}, "X\rR\rR\r",
                       "Name R is already a result of this procedure; please choose another.",
                       "Enter name of DES3"},
        same_name_case{"natobs_asks_for_des4_again", natobs_procedure, natobs_input,
                       "D\re1\r-1\rQ\rQ\r", std::nullopt, "  observer's Image event list"},
        same_name_case{"supcon_over_components_keeps_its_own_message",
                       supcon_components_procedure, components, "PL\r1\rP1\rSPEC\rPL\r",
                       "Filename PL is the name of the composed plant!",
                       "  controllable sublanguage generator DES3"},
        // DAT2 is R.DAT, DES3 R.DES: two files, nothing to refuse.
        same_name_case{"supreduce_data_and_supervisor_of_one_name", supreduce_procedure,
                       supreduce_inputs, "PLANT\rSUPER\rR\rR\r", "",
                       "Compute slb estimate"},
        // The input of Trim is no result: taking its name asks to overwrite.
        same_name_case{"trim_to_the_name_of_its_input", trim_procedure, {}, "X\ryX\r", "",
                       "Filename X already exists."}),
    test_support::case_name());

}  // namespace
