// Force from the procedures menu, run by -autotest scripts against the real
// child: the three lists with their refusals, the timeout event, the result
// file and the log entry with its fixed computing-time indent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"

namespace {

using e2e::script;
using rows = std::vector<std::vector<int64_t>>;

class Force : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override
    {
        event_label_table.clear();
        // At 0 the forcible 11 and the preemptible 12 and 14 are enabled, and 20.
        ASSERT_TRUE(prog.write_des("F", e2e::make_des(
                                            3, {{0, 11, 1}, {0, 12, 2}, {0, 14, 2}, {0, 20, 0}, {1, 12, 2}},
                                            {2})));
    }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
};

TEST_F(Force, TimeoutAndBothListsGiveTheForcedDesAndTheEntry)
{
    write_text_file(prog.program_dir + "/mola.ini", prog.user_dir + "\nCLOCK 1\n");
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("12").line("F").line("FORCED")
                                     .line("11").line("-1")              // forcible
                                     .line("14").line("12").line("-1")   // preemptible
                                     .line("TICK")                       // a new label
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "FORCED = Force(F,Forcible [11],Preemptible [12,14],Timeout [TICK])  "
                             "(4,7)\n"
                             "        Computing time = HH:MM:SS\n\n");
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "      TICK: 12001\n");
    // 0 keeps 11, 20 and the timeout to the new state 3, which has 12, 14
    // and 20 (the selfloop at 0 becoming one at 3).
    des forced;
    ASSERT_TRUE(prog.read_des("FORCED", forced));
    EXPECT_EQ(e2e::des_triples(forced), (rows{{0, 11, 1}, {0, 20, 0}, {0, 12001, 3}, {1, 12, 2},
                                              {3, 12, 2}, {3, 14, 2}, {3, 20, 3}}));
}

TEST_F(Force, RefusedEntriesStartTheirListAgainAndTheTimeoutDefaults)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("12").line("F").line("FR")
                                     .line("11").line("9")     // 9 not in F: the list is emptied
                                     .line("20").line("-1")    // forcible [20]
                                     .line("12").line("20")    // 20 is forcible: emptied
                                     .line("NOLABEL")          // no such label: emptied
                                     .line("14").line("-1")    // preemptible [14]
                                     .line("11")               // used by F: refused
                                     .line("-1")               // the timeout stays 10002
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    des fr;
    ASSERT_TRUE(prog.read_des("FR", fr));
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "FR = Force(F,Forcible [20],Preemptible [14],Timeout [10002])  (" +
                                 std::to_string(fr.size()) + "," +
                                 std::to_string(count_transitions(fr)) + ")\n\n");
    // A list entry never creates a label.
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "");
    // The forcible 20 stays at 0 only; the preemptible 14 moves to 3.
    EXPECT_EQ(e2e::des_triples(fr), (rows{{0, 11, 1}, {0, 12, 2}, {0, 20, 0}, {0, 10002, 3},
                                          {1, 12, 2}, {3, 11, 1}, {3, 12, 2}, {3, 14, 2}}));
}

TEST_F(Force, EmptyListsAndEsc)
{
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("12").line("F").line("FE")
                                     .line("-1").line("-1").line("31")
                                     .enter()
                                     .keys("12").line("F").line("FX").line("11").esc()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(mask_digits(prog.makeit(), "99:99:99", "HH:MM:SS"), "FE = Force(F,Forcible [],Preemptible [],Timeout [31])  (3,5)\n\n");
    EXPECT_FALSE(file_exists(prog.user_file("FX.DES")));
}

// The refusal messages on the screen and the parameter lines, with a
// stand-in child that keeps mola.prm and answers a failure.
class ForceDialog : public dialog_test {
protected:
    std::string record;
    void SetUp() override
    {
        dialog_test::SetUp();
        ASSERT_EQ(write_des_file("F", e2e::make_des(2, {{0, 11, 1}, {0, 12, 1}, {1, 20, 0}}, {0}), 0), 0);
        record = program.file("prm.record");
        use_recording_child(record, "7");
    }
};

TEST_F(ForceDialog, EachRefusalNamesItsRule)
{
    const std::pair<std::string, std::string> cases[] = {
        {"9\r", "Illegal entry!  Forcible events must be contained in F."},
        // A first forcible refusal moves the preemptible list onto a fresh
        // screen, where its own refusal message stays in view.
        {"9\r11\r-1\r11\r", "Illegal entry!  Lists of forcible and preemptible events must be disjoint."},
        {"9\r11\r-1\rNOLABEL\r", "Illegal entry!  Preemptible events must be contained in F."},
        {"-1\r-1\r20\r", "Illegal entry!  Timeout event must not occur in F."},
    };
    for (const auto& [entries, message] : cases) {
        SCOPED_TRACE(message);
        console_set_test_keys("F\rFR\r" + entries + "\x1b");  // Esc right after the refusal
        run_as_choice(force_procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(cancel_flag, 1);
        std::string screen = screen_dump();
        EXPECT_NE(screen.find("\n" + message + "\n"), std::string::npos) << screen;
    }
    EXPECT_FALSE(file_exists(record));  // no child was run
}

TEST_F(ForceDialog, ParameterFileHoldsTheTimeoutAndBothLists)
{
    // The last key answers the wait after the child's failure.
    console_set_test_keys("F\rFR\r9\r11\r-1\r11\r12\r-1\r20\r-1\r\r");
    run_as_choice(force_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    std::string prm = read_text_file(record);
    EXPECT_EQ(prm.substr(prm.find("\n12\n")), "\n12\nF\nFR\n10002\n11\n-1\n12\n");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
}

}  // namespace
