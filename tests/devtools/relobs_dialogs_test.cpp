// The relative-observability development dialogs in this process (RelObs,
// SupRelCoObs, Suprobs by language), driven by key strings: verdict lines,
// the table file, results against the cores run directly, log entries, the
// refused names, Esc at each prompt and results that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "observation/relobs.h"
#include "services/console.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "des/des_fixtures.h"
#include "dialogs/dialog_fixture.h"
#include "screen_capture.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
const std::string ESC(1, 27);

class RelobsDialogs : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        // G: 0 -1-> 2, 0 -2-> 1, 1 -1-> 3 (2, 3 marked). With 2 unobservable
        // the string 2 looks like the empty string, and 1 after it leads out
        // of E: E is not relatively observable where its ambient has 2.
        put("G", make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3}));
        put("E", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
        // ET: E without the branch 2, whose ambient has no lookalike.
        put("ET", make_des(2, {{0, 1, 1}}, {1}));
    }
    void TearDown() override
    {
        dialog_test::TearDown();
        event_label_table.clear();
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    des get(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        clear_screen();
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    std::string makeit() { return read_text_file(user.file("MAKEIT.TXT")); }
    bool exists(const std::string& file) { return file_exists(user.file(file)); }
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
};

TEST_F(RelobsDialogs, RelobsVerdictTableAndEntry)
{
    struct relobs_case {
        const char* name;
        std::string keys;
        bool table_kept;
        std::string line20, line21, entry;
    };
    const relobs_case cases[] = {
        // "*" lists the odd events of G: 1, which offends.
        {"star: not observable", "G\rE\rE\r*\rn2\r-1\r\r", true,
         "E is not E-observable with respect to G.",
         "Check Table.txt to find the states leading observability to failure.",
         "false = RelObs(G,E,E,Null[2])\n\n"},
        // Only the marking counts: the offence of 1 is in the table, not in
        // the verdict.
        {"nothing listed: observable", "G\rE\rE\r-1\rn2\r-1\r\r", false,
         "E is E-observable with respect to G ", "",
         "true = RelObs(G,E,E,Null[2])\n\n"},
        // The same test through the image list, as entered.
        {"image list", "G\rE\rE\r1\r-1\ri1\r-1\r\r", true,
         "E is not E-observable with respect to G.",
         "Check Table.txt to find the states leading observability to failure.",
         "false = RelObs(G,E,E,Image[1])\n\n"},
    };
    for (const relobs_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(user.file("MAKEIT.TXT").c_str());
        // A table of an earlier run must not outlive a positive verdict.
        write_text_file(user.file("Table.txt"), "old\n");
        run(relobs_procedure, c.keys);
        EXPECT_EQ(screen_row_trimmed(20), c.line20.substr(0, c.line20.find_last_not_of(' ') + 1));
        EXPECT_EQ(screen_row_trimmed(21), c.line21);
        EXPECT_EQ(exists("Table.txt"), c.table_kept);
        if (c.table_kept) {
            EXPECT_NE(read_text_file(user.file("Table.txt")).find("  Event   "), std::string::npos);
        }
        EXPECT_EQ(makeit(), c.entry);
    }
}

// A positive verdict takes an earlier run's table away in the filing: when
// the entry then cannot be added (a folder in MAKEIT.TXT's place), the
// rollback puts that table back. This run's own table cannot be written
// here, so the earlier one is the one the verdict removes.
TEST_F(RelobsDialogs, APositiveVerdictRemovesTheEarlierTableInTheFiling)
{
    install_directory_lock_hook();
    write_text_file(user.file("Table.txt"), "old\n");
    ASSERT_EQ(mkdir(makeit_path().c_str(), 0755), 0);
    setenv(TEST_FAIL_REPLACE_VARIABLE, "Table.txt", 1);
    const std::vector<std::string> rows = dump_rows(
        screen_when_keys_run_out(work.file("screen.txt"), "G\rE\rE\r-1\rn2\r-1\r", [] {
            procedure_filing filing;
            relobs_procedure(filing);
        }));
    unsetenv(TEST_FAIL_REPLACE_VARIABLE);
    ASSERT_GT(rows.size(), static_cast<size_t>(MESSAGE_ROW));
    EXPECT_EQ(rows[20].substr(0, rows[20].find_last_not_of(' ') + 1), "E is E-observable with respect to G");
    EXPECT_EQ(rows[MESSAGE_ROW].substr(0, rows[MESSAGE_ROW].find_last_not_of(' ') + 1),
              std::string(FAILURE_NOT_FILED) + "the entry could not be added to MAKEIT.TXT");
    EXPECT_EQ(read_text_file(user.file("Table.txt")), "old\n");
    EXPECT_FALSE(exists(FILING_RECORD_NAME));
    ASSERT_EQ(rmdir(makeit_path().c_str()), 0);
}

TEST_F(RelobsDialogs, RelobsTimeLineIsIndentedByTheVerdict)
{
    clock_flag = 1;
    run(relobs_procedure, "G\rE\rE\r-1\rn2\r-1\r\r");
    run(relobs_procedure, "G\rE\rE\r1\r-1\rn2\r-1\r\r");
    const std::string log = makeit();
    EXPECT_EQ(log.rfind("true = RelObs(G,E,E,Null[2])\n       Computing time = 00:00:0", 0), 0u) << log;
    EXPECT_NE(log.find("\n\nfalse = RelObs(G,E,E,Null[2])\n        Computing time = 00:00:0"),
              std::string::npos)
        << log;
}

TEST_F(RelobsDialogs, SuprcoobsPassesAndEntry)
{
    put("IMG", make_des(1, {{0, 1, 0}, {0, 2, 0}}, {0}));
    struct suprcoobs_case {
        const char* name;
        std::string keys;
        std::string entry;
    };
    const suprcoobs_case cases[] = {
        // ET is relatively co-observable already: one pass gives it back.
        {"one pass", "G\rET\rS\r2\rn2\r-1\ri1\r2\r-1\r\r",
         "S = Suprcoobs(G,ET,DEC1(Null: [2]),DEC2(Image: [1,2]))  (2,1)\n\n"},
        // The first supervisor's step empties E: the passes stop.
        {"emptied", "G\rE\rS\r\r2\rn2\r-1\rdIMG\r\r",
         "S = Suprcoobs(G,E,DEC1(Null: [2]),DEC2(Image DES: IMG))  (0,0)\n\n"},
    };
    for (const suprcoobs_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(user.file("MAKEIT.TXT").c_str());
        run(suprcoobs_procedure, c.keys);
        EXPECT_EQ(makeit(), c.entry);
        EXPECT_FALSE(exists("$$$$$$$$1.DES"));
        EXPECT_FALSE(exists("$$$$$$$$2.DES"));
    }
    const des s = get("S");
    EXPECT_TRUE(s.empty());
    put("S", des());
    run(suprcoobs_procedure, "G\rET\rS\r\r2\rn2\r-1\ri1\r2\r-1\r\r");
    EXPECT_EQ(edges_of(get("S"), 0), (E{{1, 1}}));
}

TEST_F(RelobsDialogs, SuprcoobsRefusesThePlantAndTheWorkNamesAtTheirPrompts)
{
    // DES3 = DES1 would be read again by every step after being rewritten.
    run(suprcoobs_procedure, "G\rET\rG\r" + ESC);
    EXPECT_TRUE(screen_has("Filename G is the name of the plant!"));
    put("$$$$$$$$1", make_des(1, {}, {0}));
    run(suprcoobs_procedure, "$$$$$$$$1\r" + ESC);
    EXPECT_TRUE(screen_has("Name $$$$$$$$1 is reserved for work files; please choose another."));
    EXPECT_FALSE(exists("MAKEIT.TXT"));
    EXPECT_TRUE(exists("$$$$$$$$1.DES"));  // an Esc leaves the user's files alone
}

TEST_F(RelobsDialogs, SuprobsLanguageOptionsAgainstTheCores)
{
    struct option_case {
        const char* name;
        std::string keys;
        relobs_status (*core)(const std::string&, const std::string&, const std::string&,
                              const std::string&, const event_set&, const event_set&, int,
                              relobs_stats*);
        const char* ambient;
        event_set listed;
        int marking;
        std::string entry;
    };
    const option_case cases[] = {
        {"option 1, listed, marking", "1\rG\rE\rET\rR\ryy1\r3\r-1\rn2\r-1\r\r", suprobs_tr_ambient,
         "ET", {1, 3}, SUPROBS_CONSIDER_MARKING,
         "R = TRsuprobs(G,E,ET,Controllable events[1,3],Null[2])  (2,1)\n\n"},
        {"option 2, every event of DES1", "2\rG\rE\rET\rR\rnni1\r-1\r\r", suprobs_language_based,
         "ET", {1, 2}, 2, "R = LBsuprobs(G,E,ET,Controllable events[1,2],Image[1])  (2,1)\n\n"},
        {"option 2, ambient with the lookalike", "2\rG\rE\rE\rR\rnnn2\r-1\r\r",
         suprobs_language_based, "E", {1, 2}, 2,
         "R = LBsuprobs(G,E,E,Controllable events[1,2],Null[2])  (0,0)\n\n"},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(user.file("MAKEIT.TXT").c_str());
        std::remove(user.file("R.DES").c_str());
        run(suprobs_language_procedure, c.keys);
        const des r = get("R");
        ASSERT_EQ(c.core("G", "E", c.ambient, "WANT",
                         c.listed, {2}, c.marking, nullptr),
                  relobs_status::done);
        const des want = get("WANT");
        EXPECT_EQ(r.size(), want.size());
        for (size_t s = 0; s < r.size() && s < want.size(); ++s) {
            EXPECT_EQ(edges_of(r, static_cast<int64_t>(s)), edges_of(want, static_cast<int64_t>(s)));
        }
        EXPECT_EQ(makeit(), c.entry);
        EXPECT_FALSE(exists("AMBIENT$$$$0.DES"));
    }
    // The lookalike in the ambient empties the result; without it the
    // marked string 1 stays.
    EXPECT_TRUE(get("R").empty());
    EXPECT_TRUE(exists("Table1.txt"));  // option 1's pass table
    EXPECT_TRUE(exists("TEST4.DES"));   // option 2's last candidate
}

TEST_F(RelobsDialogs, EscWritesAndLogsNothing)
{
    struct esc_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
    };
    const std::vector<esc_case> cases = {
        {"relobs: DES3", relobs_procedure, "G\rE\r" + ESC},
        {"relobs: controllable list", relobs_procedure, "G\rE\rE\r1\r" + ESC},
        {"relobs: null/image", relobs_procedure, "G\rE\rE\r-1\r" + ESC},
        {"relobs: list", relobs_procedure, "G\rE\rE\r-1\rn2\r" + ESC},
        {"suprcoobs: DES3", suprcoobs_procedure, "G\rE\r" + ESC},
        {"suprcoobs: count", suprcoobs_procedure, "G\rE\rR\r" + ESC},
        {"suprcoobs: second supervisor", suprcoobs_procedure, "G\rE\rR\r2\rn2\r-1\r" + ESC},
        {"suprcoobs: image des", suprcoobs_procedure, "G\rE\rR\r2\rn2\r-1\rd" + ESC},
        {"suprobs: option", suprobs_language_procedure, ESC},
        {"suprobs: DES4", suprobs_language_procedure, "1\rG\rE\rET\r" + ESC},
        {"suprobs: marking", suprobs_language_procedure, "1\rG\rE\rET\rR\r" + ESC},
        {"suprobs: controllable", suprobs_language_procedure, "2\rG\rE\rET\rR\rny1\r" + ESC},
        {"suprobs: event list", suprobs_language_procedure, "2\rG\rE\rET\rR\rnnn2\r" + ESC},
    };
    for (const esc_case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.procedure, c.keys);
        EXPECT_FALSE(exists("R.DES"));
        EXPECT_FALSE(exists("Table.txt"));
        EXPECT_FALSE(exists("MAKEIT.TXT"));
        EXPECT_FALSE(exists("$$$$$$$$1.DES"));
    }
}

TEST_F(RelobsDialogs, AResultThatCannotBeWrittenIsNotLogged)
{
    // A directory stands where the result would go; the overwrite is
    // accepted; the error line waits for its Enter (every key is used), and
    // the closing clears it afterwards.
    ASSERT_EQ(mkdir(user.file("W.DES").c_str(), 0755), 0);
    struct write_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
    };
    const std::vector<write_case> cases = {
        {"suprcoobs", suprcoobs_procedure, "G\rET\rW\r\r2\rn2\r-1\ri1\r-1\r\r"},
        {"suprobs option 1", suprobs_language_procedure, "1\rG\rE\rET\rW\r\rnnn2\r-1\r\r"},
        {"suprobs option 2", suprobs_language_procedure, "2\rG\rE\rET\rW\r\rnnn2\r-1\r\r"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.procedure, c.keys);
        EXPECT_FALSE(exists("MAKEIT.TXT"));
        EXPECT_FALSE(exists("$$$$$$$$1.DES"));
        EXPECT_FALSE(exists("$$$$$$$$2.DES"));
    }
}

}  // namespace
