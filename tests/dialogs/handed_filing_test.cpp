// A dialog run alone with the filing its caller hands it, as the menu hands
// a choice's: Trim files its result and logs its entry through that filing,
// and a filing cut before the dialog starts keeps it from filing or logging
// anything.
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/makeit.h"

namespace {

class HandedFiling : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        install_directory_lock_hook();  // as the program's start-up does
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        // State 2 is unreachable: Trim leaves states 0 and 1 and their two
        // transitions.
        ASSERT_EQ(write_des_file("A", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {2, 3, 0}}, {0}), 0), 0);
        release_directory_lock();  // the write above took it
    }
    void TearDown() override
    {
        release_directory_lock();
        dialog_test::TearDown();
    }
    // Trim of A into T: `keys` up to and through its closing wait.
    void trim_into_t(procedure_filing& filing, const std::string& keys)
    {
        console_set_test_keys(keys);
        trim_procedure(filing);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
};

TEST_F(HandedFiling, TheDialogFilesItsResultAndEntryThroughIt)
{
    procedure_filing filing;
    trim_into_t(filing, "A\ryT\r\r");
    EXPECT_EQ(filing.phase(), filing_phase::committed);
    EXPECT_TRUE(filing.named_as_result(make_user_path("T", ".DES")));
    EXPECT_TRUE(filing.named_as_input(make_user_path("A", ".DES")));
    EXPECT_EQ(read_text_file(makeit_path()), "T = Trim(A)  (2,2)\n\n");
    des t;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("T", t, init), 1);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
}

// Cut before the dialog starts (a key read in the middle of an earlier
// filing of the choice): the dialog still runs, but an earlier T stays as
// it was, the log as it was, and the filing stays cut.
TEST_F(HandedFiling, AFilingCutBeforeTheDialogFilesAndLogsNothing)
{
    write_text_file(user.file("T.DES"), "earlier T");
    write_text_file(makeit_path(), "OLD = Entry(BEFORE)\n\n");
    release_directory_lock();  // the writes above took it
    procedure_filing filing;
    filing.begin();
    ASSERT_EQ(filing.phase(), filing_phase::locked);
    filing.cut(nullptr);
    ASSERT_EQ(filing.phase(), filing_phase::cut);
    trim_into_t(filing, "A\ryT\r\r\r");  // T exists: Enter agrees to replace it
    EXPECT_EQ(filing.phase(), filing_phase::cut);
    EXPECT_EQ(read_text_file(user.file("T.DES")), "earlier T");
    EXPECT_EQ(read_text_file(makeit_path()), "OLD = Entry(BEFORE)\n\n");
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
}

// A plain filing installs no hook of base's and takes none away: a hook put
// in force while it stands outlives it, and a cut (a rollback of its commit
// ends so) leaves the renames of the user's files unjournaled and allowed.
TEST_F(HandedFiling, APlainFilingLeavesTheHooksAsItFindsThem)
{
    bool ours_asked = false;
    const file_write_hook before = installed_file_write_hook();
    {
        procedure_filing filing(filing_way::plain);
        set_file_write_hook([&](const std::string&) { return ours_asked = true; });
        filing.begin();
        filing.cut(nullptr);
        EXPECT_FALSE(installed_rename_hook()) << "the cut put a rename hook in force";
    }
    ASSERT_TRUE(installed_file_write_hook());
    installed_file_write_hook()(user.file("X.DES"));
    EXPECT_TRUE(ours_asked) << "the filing's end put back the hook it found";
    set_file_write_hook(before);
}

}  // namespace
