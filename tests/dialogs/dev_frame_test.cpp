// The development frame: the correspondence table's growth rule, the
// development event-list entry (7-column steps, wrapping, new screens, Esc),
// the NULL/IMAGE question, and the closing of an entry after success,
// cancel and an allocation failure.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "des/des.h"
#include "dialogs/dev_frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "dialog_fixture.h"
#include "test_support.h"

namespace {

TEST(Correspondence, CellsGrowWithMinusOneWhereNothingWasSet)
{
    correspondence_table t;
    correspondence_set(t, -1, 0, 5);
    correspondence_set(t, 0, -1, 5);
    EXPECT_EQ(t.rows, 0);
    correspondence_set(t, 0, 0, 7);
    correspondence_set(t, 2, 1, 70000);  // above 16 bits: kept exactly
    ASSERT_EQ(t.rows, 3);
    ASSERT_EQ(t.width, 2);
    EXPECT_EQ(correspondence_cell(t, 0, 0), 7);
    EXPECT_EQ(correspondence_cell(t, 0, 1), -1);
    EXPECT_EQ(correspondence_cell(t, 1, 0), -1);
    EXPECT_EQ(correspondence_cell(t, 2, 1), 70000);
    correspondence_set(t, 1, 3, 9);  // widening keeps every cell in its place
    EXPECT_EQ(t.width, 4);
    EXPECT_EQ(correspondence_cell(t, 0, 0), 7);
    EXPECT_EQ(correspondence_cell(t, 2, 1), 70000);
    EXPECT_EQ(correspondence_cell(t, 1, 3), 9);
    EXPECT_EQ(correspondence_cell(t, 2, 3), -1);

    correspondence_table copy;
    correspondence_copy(copy, t);
    correspondence_free(t);
    EXPECT_EQ(t.rows, 0);
    EXPECT_EQ(correspondence_cell(copy, 2, 1), 70000);
}

class DevFrame : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
    }
};

TEST_F(DevFrame, EventListInSevenColumnStepsWrappingPastTheWrapColumn)
{
    // Eleven entries: columns 5, 12, ..., 75 on the first row (75 is past
    // the wrap column 74, so the eleventh goes to column 5 of the next row).
    std::string keys;
    for (int e = 1; e <= 11; ++e)
        keys += std::to_string(e) + "\r";
    keys += "3\r-1\r";  // a repeated event is kept once
    console_set_test_keys(keys);
    event_set events;
    EXPECT_FALSE(dev_read_event_list("Enter list of event labels to be retained;", false, 74, events));
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(events, (event_set{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(screen_row_trimmed(0), "Enter list of event labels to be retained;");
    EXPECT_EQ(screen_row_trimmed(1), "terminate list with -1.");
    EXPECT_EQ(screen_row_trimmed(3),
              "     1      2      3      4      5      6      7      8      9      10");
    EXPECT_EQ(screen_row_trimmed(4), "     11     3      -1");

    // With the wrap column 75 the eleventh entry stays on the first row.
    clear_screen();
    console_set_test_keys(keys);
    events.clear();
    EXPECT_FALSE(dev_read_event_list("H;", false, 75, events));
    EXPECT_EQ(screen_row_trimmed(3).substr(75), "11");
}

TEST_F(DevFrame, EventListStartsANewScreenPastRow21AndEscCancels)
{
    move_cursor(0, 20);
    console_set_test_keys("e\r5\r" + std::string(1, 27));
    event_set events;
    EXPECT_TRUE(dev_read_event_list("Enter list of event labels to be nulled;", true, 74, events));
    EXPECT_EQ(dev_cancel_flag, 1);
    EXPECT_EQ(events, (event_set{5, EMPTY_EVENT}));
    EXPECT_EQ(screen_row_trimmed(3), "     e      5");
    // The head took rows 20 and 21, its empty line pushed the entries past
    // row 21: a new screen with the head again.
    EXPECT_EQ(screen_row_trimmed(0), "Enter list of event labels to be nulled;");
    EXPECT_EQ(screen_row_trimmed(1), "terminate list with -1.");
    EXPECT_EQ(screen_row_trimmed(23), "Press <ESC> to cancel");
}

TEST_F(DevFrame, EventListNewScreenDrawnByTheDialogThenTheHead)
{
    // A dialog that keeps its banner on a new screen (InvRelabel's lists of
    // new events) draws it in place of the cleared screen.
    move_cursor(0, 20);
    console_set_test_keys("7\r9\r-1\r");
    event_set events;
    EXPECT_FALSE(dev_read_event_list("Enter list of new event labels to be mapped to;", true, 74,
                                     events, [] {
                                         clear_screen();
                                         console_puts("BANNER");
                                         newline_if_room();
                                         newline_if_room();
                                     }));
    EXPECT_EQ(events, (event_set{7, 9}));
    EXPECT_EQ(screen_row_trimmed(0), "BANNER");
    EXPECT_EQ(screen_row_trimmed(2), "Enter list of new event labels to be mapped to;");
    EXPECT_EQ(screen_row_trimmed(3), "terminate list with -1.");
    EXPECT_EQ(screen_row_trimmed(5), "     7      9      -1");
    EXPECT_EQ(screen_row_trimmed(23), "Press <ESC> to cancel");
}

TEST_F(DevFrame, NullImageQuestionRepeatsUntilAnAnswer)
{
    console_set_test_keys("xi7\r-1\r");
    bool null_chosen = true;
    event_set list;
    EXPECT_FALSE(dev_ask_null_image(false, true, false, 74, [] {}, null_chosen, list));
    EXPECT_FALSE(null_chosen);
    EXPECT_EQ(list, event_set{7});
    EXPECT_EQ(screen_row_trimmed(0), "Enter either");
    EXPECT_EQ(screen_row_trimmed(2), "  NULL (list of event labels erased)");
    EXPECT_EQ(screen_row_trimmed(4), "or");
    EXPECT_EQ(screen_row_trimmed(6), "  IMAGE (event labels retained)");
    EXPECT_EQ(screen_row_trimmed(8), "NULL/IMAGE ? (n/i) x");
    EXPECT_EQ(screen_row_trimmed(10), "NULL/IMAGE ? (n/i) i");
    EXPECT_EQ(screen_row_trimmed(12), "Enter list of event labels to be retained;");

    des d(2);
    add_transition_grow(d, 0, 7, 1);
    add_transition_grow(d, 1, 8, 0);
    add_transition_grow(d, 1, 9, 1);
    event_set null_list;
    derive_null_image_lists(d, false, null_list, list);
    EXPECT_EQ(null_list, (event_set{8, 9}));

    // Esc either cancels or, where the procedure says so, asks again.
    clear_screen();
    console_set_test_keys(std::string(1, 27));
    EXPECT_TRUE(dev_ask_null_or_image(true, [] {}, null_chosen));
    EXPECT_EQ(dev_cancel_flag, 1);
    console_set_test_keys(std::string(1, 27) + "N");
    EXPECT_FALSE(dev_ask_null_or_image(false, [] {}, null_chosen));
    EXPECT_TRUE(null_chosen);
}

TEST_F(DevFrame, ClosingAfterSuccessCancelAndOutOfMemory)
{
    // The freeing line clears row 22, so the out-of-memory case runs without
    // it to show the message left there.
    struct closing_case {
        const char* name;
        bool cancel, out_of_memory;
        const char* keys;
        bool logged;
        bool freeing_line;
        const char* row22;
        const char* row23;
    };
    for (const closing_case& c : {
             closing_case{"success: the log entry, then the wait", false, false, "\r", true, true,
                          "", "Freeing memory:  Please wait..."},
             closing_case{"cancelled: no message, no wait", true, false, "", false, true, "",
                          "Freeing memory:  Please wait..."},
             closing_case{"out of memory: the message and the wait", false, true, "\r", false,
                          false, "Problem too large -- out of memory!",
                          "Press <Enter> to return to KAV Procedures"},
         }) {
        SCOPED_TRACE(c.name);
        clear_screen();
        console_set_test_keys(c.keys);
        bool logged = false;
        procedure_filing filing;
        run_dev_procedure(
            filing,
            [&](procedure_filing&, des& result) {
                dev_cancel_flag = c.cancel ? 1 : 0;
                result = des(3);
                if (c.out_of_memory)
                    throw std::bad_alloc();
            },
            [&](procedure_filing&, const des& result) { logged = result.size() == 3; },
            c.freeing_line);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(out_of_memory_flag, 0);
        EXPECT_EQ(screen_row_trimmed(22), c.row22);
        EXPECT_EQ(screen_row_trimmed(23), c.row23);
    }
}

}  // namespace
