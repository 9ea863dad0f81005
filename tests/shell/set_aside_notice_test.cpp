// A filing record set aside (.kavfiling.unread) is said at every menu choice
// while it stands, and the wait after it says what Enter does: the choice
// goes on into its procedure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "screen_capture.h"
#include "services/console.h"
#include "services/core_screens.h"
#include "services/filing_record.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "shell/menus.h"
#include "test_support.h"

namespace {

class SetAsideNotice : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        clear_screen();
    }
    void TearDown() override { console_clear_test_keys(); }
    std::vector<std::string> screen_when_keys_run_out(const std::string& keys)
    {
        return dump_rows(::screen_when_keys_run_out(dir.file("screen.txt"), keys, [] {
            install_interactive_core_hooks();
            procedures_menu();
        }));
    }
};

std::string trimmed(const std::string& row)
{
    const size_t end = row.find_last_not_of(' ');
    return end == std::string::npos ? "" : row.substr(0, end + 1);
}

TEST_F(SetAsideNotice, TheWaitSaysThatEnterGoesOnIntoTheProcedure)
{
    write_text_file(dir.file(FILING_RECORD_UNREAD_NAME), "not a record\n");
    for (const char* choice : {"2", "5"}) {
        SCOPED_TRACE(choice);
        std::vector<std::string> rows = screen_when_keys_run_out(choice);
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(trimmed(rows[MESSAGE_ROW]), FILING_RECORD_SET_ASIDE_TEXT);
        EXPECT_EQ(trimmed(rows[STATUS_ROW]), trimmed(NOTICE_BEFORE_CHOICE_WAIT));
        // Enter: the procedure's first screen, not the menu.
        rows = screen_when_keys_run_out(std::string(choice) + "\r");
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_NE(trimmed(rows[0]), "") << "not in the procedure";
        EXPECT_NE(trimmed(rows[MESSAGE_ROW]), FILING_RECORD_SET_ASIDE_TEXT);
        EXPECT_EQ(rows[STATUS_ROW].find("Press <Enter>"), std::string::npos) << rows[STATUS_ROW];
    }
    // Gone: no notice.
    std::remove(dir.file(FILING_RECORD_UNREAD_NAME).c_str());
    const std::vector<std::string> rows = screen_when_keys_run_out("2");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(trimmed(rows[0]), "");
}

}  // namespace
