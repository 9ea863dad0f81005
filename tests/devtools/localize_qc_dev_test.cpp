// ExLocalize and SupQC&LCC in this process, driven by key strings: what the
// screen says where a script cannot look (the verdict line, refused names,
// results that cannot be written) and the log entries that go with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "services/console.h"
#include "services/input.h"
#include "des/des_fixtures.h"
#include "dialogs/dialog_fixture.h"
#include "screen_capture.h"
#include "test_support.h"

namespace {

class LocalizeQcDialogs : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        // The buffer case: two machines through a one-slot buffer.
        des m1 = make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant, super;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        supcon_des(plant,
                   make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}},
                            {0}),
                   super);
        put("PLANT", plant);
        put("SUPER", super);
        // Behind the unobservable 2, state 1 takes 1 to the unmarked 3, which
        // state 0 cannot tell from the marked 2: the quotient keeps an
        // unobservable move and is nondeterministic.
        put("N", make_des(4, {{0, 2, 1}, {0, 1, 2}, {1, 1, 3}, {3, 5, 2}}, {2}));
    }
    void TearDown() override
    {
        dialog_test::TearDown();
        event_label_table.clear();
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    std::string makeit() { return read_text_file(user.file("MAKEIT.TXT")); }
};

TEST_F(LocalizeQcDialogs, SupqcLccTellsANondeterministicQuotient)
{
    run(supqc_lcc_procedure, "N\rQ\rn2\r-1\ry\r");
    EXPECT_EQ(screen_row_trimmed(21), "Q is NONDETERMINISTIC.");
    EXPECT_EQ(makeit().rfind("Q = Supqc&lcc(N,Null[2],QC[", 0), 0u) << makeit();
    EXPECT_NE(makeit().find("  Nondeterministic.\n\n"), std::string::npos) << makeit();
}

// The controller is written while the reduction still reads the plant and
// the supervisor from their files: neither name is taken for it.
TEST_F(LocalizeQcDialogs, ExLocalizeRefusesAnInputNameForTheController)
{
    const std::string super_file = read_text_file(user.file("SUPER.DES"));
    run(exlocalize_procedure, "1\rPLANT\rSUPER\rSUPER\rPLANT\rLOC\r11\r12\r-1\r\r");
    EXPECT_EQ(read_text_file(user.file("SUPER.DES")), super_file);
    EXPECT_EQ(makeit(), "LOC = Localize(PLANT,SUPER,[11,12])  (2,5)  deterministic\n\n");
}

// A directory in the way of the result: the failure is shown while the
// dialog waits for Enter, and nothing is logged.
TEST_F(LocalizeQcDialogs, AResultThatCannotBeWrittenIsReportedAndNotLogged)
{
    struct row {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        std::string message;
    };
    const std::vector<row> cases = {
        {"supqc&lcc", supqc_lcc_procedure, "PLANT\rR\ryn22\r-1\rn",
         "Error writing file: " + user.file("R.DES")},
        {"exlocalize", exlocalize_procedure, "3\rPLANT\rSUPER\rR\ry11\r-1\r",
         "R.DES cannot be generated: possible error in data entry."},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkdir(user.file("R.DES").c_str(), 0755), 0);
        write_text_file(user.file("R.DES/inside"), "keeps the directory from removal");
        clear_screen();
        const std::string screen =
            screen_when_keys_run_out(work.file("screen.txt"), c.keys, as_choice(c.procedure));
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
        EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
        std::remove(user.file("R.DES/inside").c_str());
        ASSERT_EQ(rmdir(user.file("R.DES").c_str()), 0);
    }
}

}  // namespace
