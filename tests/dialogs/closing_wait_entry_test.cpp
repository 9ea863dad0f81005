// The "filed as" closing wait of Create and FD comes after the log entry: a
// log that cannot take the entry (a folder in its place, a full device) is
// said on row 22 there, while the DES stands. The dialogs are judged alone,
// with a plain filing, which files directly (in a menu choice the filing
// rolls the DES back instead: commit_rollback_test).
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/files.h"
#include "dialog_fixture.h"
#include "dialogs/create_dialog.h"
#include "output/file_ads.h"
#include "screen_capture.h"
#include "services/makeit.h"

namespace {

class ClosingWaitEntry : public dialog_test {};

TEST_F(ClosingWaitEntry, ALostEntryIsSaidAtTheFiledAsWait)
{
    write_text_file(user.file("G.ADS"),
                    "# test\nG\nState size (State set will be (0,1....,size-1)):\n1\n\n"
                    "Marker states:\n0\n\nVocal states:\n\nTransitions:\n0 1 0\n");
    struct closing_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string to_closing_wait;
        const char* filed;
    };
    const closing_case procedures[] = {
        {"Create", create_procedure, "1\rC\r1\r-1\r-1\r0\r1\r0\r-1\rn", "C"},
        {"FD", file_ads_procedure, "1\rG\r\r", "G"},
    };
    const std::pair<const char*, std::function<void()>> logs[] = {
        {"a folder in the log's place", [&] { ASSERT_EQ(mkdir(makeit_path().c_str(), 0755), 0); }},
        {"full device", [&] { ASSERT_EQ(symlink("/dev/full", makeit_path().c_str()), 0); }},
    };
    for (const closing_case& c : procedures) {
        for (const auto& [log_name, make_log] : logs) {
            SCOPED_TRACE(std::string(c.name) + ", " + log_name);
            rmdir(makeit_path().c_str());
            std::remove(makeit_path().c_str());
            std::remove(user.file(std::string(c.filed) + ".DES").c_str());
            make_log();
            const std::vector<std::string> rows = dump_rows(
                screen_when_keys_run_out(work.file("screen.txt"), c.to_closing_wait,
                                         as_choice(c.procedure, filing_way::plain)));
            ASSERT_EQ(rows.size(), 25u);
            EXPECT_EQ(rows[21].rfind(std::string(c.filed) + " has been filed as ", 0), 0u) << rows[21];
            EXPECT_EQ(rows[22].substr(0, rows[22].find_last_not_of(' ') + 1), LOG_ENTRY_LOST);
            EXPECT_TRUE(file_exists(user.file(std::string(c.filed) + ".DES")));
        }
    }
    rmdir(makeit_path().c_str());
    std::remove(makeit_path().c_str());
}

}  // namespace
