// Every way a procedure files a file without a log entry (a text, a picture
// or an ADS file of a DES, a report of control data, a printed report
// written to a file, the ADS template, Shortest-path's empty path):
// each commits its filing without an entry, so the file stays once the
// choice ends, the log is as it was and no record is left.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dialog_fixture.h"
#include "e2e_support.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "screen_capture.h"
#include "services/directory_lock.h"
#include "services/filing_record.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

class NoEntryFiles : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        install_directory_lock_hook();
    }
    void TearDown() override
    {
        release_directory_lock();
        dialog_test::TearDown();
    }
};

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

struct no_entry_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;  // up to the closing wait, where the run ends
    std::string file;  // what it files
    std::function<void(const std::string& path)> check = {};  // what the file holds
    int status = AUTOTEST_EXIT_CODE;  // 0: it ends with no closing wait
};

// G: 0 -1-> 1, state 2 reached from nowhere.
void write_g()
{
    ASSERT_EQ(write_des_file("G", e2e::make_des(3, {{0, 1, 1}}, {0}), 0), 0);
    ASSERT_EQ(write_des_file("G", e2e::make_des(2, {{0, 1, 0}}, {}), -1), 0);  // G.DAT
    release_directory_lock();  // the write took it; the run is another process
}

// The empty path: DES1's state count, no transitions.
void empty_path(const std::string& path)
{
    des d;
    int64_t init = 0;
    const std::string file = path.substr(path.rfind('/') + 1);
    ASSERT_EQ(read_des_file(file.substr(0, file.size() - 4), d, init), 1);
    EXPECT_EQ(d.size(), 3u);
    EXPECT_EQ(count_transitions(d), 0);
}

TEST_F(NoEntryFiles, EachIsCommittedWithoutAnEntryAndStays)
{
    std::vector<no_entry_case> cases = {
        {"Shortest-path from a state to itself", shortestpath_procedure, "G\rP\r1\r1\r", "P.DES",
         empty_path},
        {"Shortest-path to a state it cannot reach", shortestpath_procedure, "G\rP\r0\r2\r", "P.DES",
         empty_path},
        {"FE, a DES as an ADS file", file_des_procedure, "G\r\rBACK\r", "BACK.ADS"},
        {"FE, a DES as a text report", file_des_procedure, "G\rtOUT\r", "OUT.PDS"},
        {"Create, the ADS template", create_procedure, "2\rT\r", "T.ADS"},
        {"PRINT DES to a file", print_des_procedure, "G\rnPG\r", "PG.PDS", {}, 0},
        {"FA, control data as a text report", file_dat_procedure, "G\r\rGT\r", "GT.PDT"},
    };
    if (program_on_path("dot"))
        cases.push_back({"CE, the diagram of a DES", convert_des_procedure, "G\r\rn", "G.GIF"});
    for (const no_entry_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* stale : {"P.DES", "BACK.ADS", "OUT.PDS", "T.ADS", "G.GIF", "PG.PDS", "GT.PDT"})
            std::remove(user.file(stale).c_str());
        write_g();
        write_text_file(makeit_path(), OLD_LOG);
        const std::string screen = screen_when_keys_run_out(
            work.file("screen.txt"), c.keys,
            [&] {
                procedure_filing filing;  // as the menu arms it for a choice
                run_as_choice(c.procedure);
            },
            c.status);
        ASSERT_TRUE(file_exists(user.file(c.file))) << screen;
        if (c.check)
            c.check(user.file(c.file));
        EXPECT_EQ(read_text_file(makeit_path()), OLD_LOG);
        EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
    }
}

// Shortest-path's message stands where the entry would be said.
TEST_F(NoEntryFiles, ShortestPathSaysWhyThereIsNoPath)
{
    write_g();
    const std::vector<std::string> rows =
        dump_rows(screen_when_keys_run_out(work.file("screen.txt"), "G\rP\r0\r2\r", [] {
            procedure_filing filing;
            shortestpath_procedure(filing);
        }));
    std::string all;
    for (const std::string& r : rows)
        all += r + "\n";
    EXPECT_NE(all.find("State [2] is not reachable from state [0]"), std::string::npos) << all;
    EXPECT_EQ(rows.at(MESSAGE_ROW).find_first_not_of(' '), std::string::npos) << all;
}

}  // namespace
