// The long lists of Mutex, Complement and Relabel when they run past the
// working area: the redrawn heads with the names filled in, and Relabel's
// pair list scrolled under its head. Each list is left with Esc, so no child
// runs and nothing is logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

class ListPages : public ::testing::Test {
protected:
    scratch_dir user;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        cancel_flag = 0;
        out_of_memory_flag = 0;
        event_label_table.clear();
        des d = alloc_state_array(1);
        add_transition_grow(d, 0, 1, 0);
        ASSERT_EQ(write_des_file("A", d, 0), 0);
        ASSERT_EQ(write_des_file("B", d, 0), 0);
        clear_screen();
    }
    void TearDown() override
    {
        console_clear_test_keys();
        event_label_table.clear();
    }
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        procedure_filing filing;  // as the menu arms it for a choice
        procedure(filing);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
        EXPECT_EQ(cancel_flag, 1);
        EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
    }
    void expect_rows(const std::vector<std::string>& rows, int first = 0)
    {
        for (size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(screen_row_trimmed(first + static_cast<int>(r)), rows[r])
                << "row " << first + static_cast<int>(r);
    }
};

TEST_F(ListPages, MutexRedrawsItsHeadWithTheNames)
{
    // Pairs from row 12 to row 21; the eleventh starts a new screen.
    std::string keys = "A\rB\rM\r";
    for (int i = 0; i < 10; ++i)
        keys += std::to_string(i) + "\r" + std::to_string(i) + "\r";
    run(mutex_procedure, keys + "\x1b");
    expect_rows({"MUTEX", "", "M = MUTEX (A, B, EXCLUDED_STATE_PAIR_LIST)", "",
                 "Continue to enter list of excluded state pairs.",
                 "Press <Enter> after each element and quit with -1:", ""});
}

TEST_F(ListPages, ComplementRunsItsTwoContinuationTextsTogether)
{
    // Seven cells a row from row 12 to row 21; the 71st starts a new screen.
    std::string keys = "A\rC\rn";
    for (int e = 1; e <= 70; ++e)
        keys += std::to_string(e) + "\r";
    run(complement_procedure, keys + "\x1b");
    expect_rows({"COMPLEMENT", "", "C = COMPLEMENT (A, LIST)", "",
                 "Continue to enter auxilary LISTof event labels not in DES1;", ""});
    EXPECT_EQ(event_label_table.size(), 0u);
}

TEST_F(ListPages, ComplementEntryWithoutEventIsTypedAgainInItsCell)
{
    // A text that cannot become a label (byte 127) is refused; the next
    // entry takes the same cell, so the cells stay on their grid.
    run(complement_procedure, std::string("A\rC\rnX\x7f\r3\r") + "\x1b");
    EXPECT_EQ(screen_row_trimmed(12), "     3");
}

TEST_F(ListPages, RelabelScrollsItsPairsUnderARedrawnHead)
{
    // Pairs on every second row from row 8; the eighth needs the first scroll.
    std::string keys = "A\rR\r";
    for (int i = 1; i <= 8; ++i)
        keys += std::to_string(i) + "\r" + std::to_string(100 + i) + "\r";
    run(relabel_procedure, keys + "\x1b");
    std::vector<std::string> rows = {"RELABEL", "", "DES2 = RELABEL (DES1, EVENT_MAP_PAIR_LIST)",
                                     "", "Continue to enter list of event label pairs.",
                                     "Press <Enter> after each element and quit with -1:", ""};
    rows.push_back("");
    for (int i = 2; i <= 8; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "Old value:  %-13dNew value:  %d", i, 100 + i);
        rows.push_back(line);
        rows.push_back("");
    }
    // The ninth pair was asked on row 22, which the closing step clears.
    expect_rows(rows);
}

}  // namespace
