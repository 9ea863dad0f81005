// The vocal-output group from the procedures menu (Vocalize, Outconsis,
// Hiconsis, Higen) run by -autotest scripts against the real child, checked
// by the result files and the exact log entries; and the two refusal boxes
// on the screen, with a stand-in child that answers the refusal codes.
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

using test_support::PrintTo;

using e2e::script;

des with_outputs(int64_t n, const std::vector<e2e::triple>& edges,
                 const std::vector<std::pair<int64_t, int>>& outputs,
                 const std::vector<int64_t>& marked = {})
{
    des d = e2e::make_des(n, edges, marked);
    for (auto [s, v] : outputs)
        d[static_cast<size_t>(s)].vocal_output = vocal_word(v);
    return d;
}

std::vector<int> outputs_of(const des& d)
{
    std::vector<int> out;
    for (const des_state& s : d)
        out.push_back(vocal_of(s));
    return out;
}

// Two silent states need a new output each; with outputs 10 to 99 all taken
// there is none left: Hiconsis overflows.
des no_free_output()
{
    std::vector<e2e::triple> edges = {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}};
    std::vector<std::pair<int64_t, int>> outs;
    for (int v = 10; v <= 99; ++v) {
        int64_t s = 2 + v - 10;
        outs.push_back({s, v});
        if (s > 3)
            edges.push_back({0, static_cast<uint16_t>(100 + 2 * s), s});
    }
    return with_outputs(92, edges, outs);
}

class VocalGroup : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override { event_label_table.clear(); }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
};

TEST_F(VocalGroup, VocalizeTakesLegalTriplesAndLogsStarCommandsFirst)
{
    // 0 -1-> 1 -2-> 2 -1-> 0 and 0 -3-> 2.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 1, 0}, {0, 3, 2}}, {0})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H0").line("G").line("V")
                                     .line("0").line("1").line("20")   // 0 -1-> 1 gets 20
                                     .line("*").line("2").line("30")   // every -2-> gets 30
                                     .line("0").line("2").line("40")   // 0 has no event 2: refused
                                     .line("0").line("1").line("5")    // output below 10: refused
                                     .line("0").line("1").line("20")   // typed twice: kept once
                                     .line("-1")
                                     .enter()                          // report only the * command
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "V = Vocalize(G,[[*,2,30],[0,1,20]])  (4,5)\n\n");
    des v;
    ASSERT_TRUE(prog.read_des("V", v));
    EXPECT_EQ(outputs_of(v), (std::vector<int>{0, 20, 0, 30}));
    EXPECT_EQ(e2e::des_triples(v), (std::vector<std::vector<int64_t>>{
                                       {0, 1, 1}, {0, 3, 2}, {1, 2, 3}, {2, 1, 0}, {3, 1, 0}}));
}

TEST_F(VocalGroup, VocalizeFullReportListsEveryQuadrupleAndAStarOverNothingStillCounts)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 1, 2}}, {0})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H0").line("G").line("V")
                                     .line("*").line("1").line("11")
                                     .line("*").line("7").line("12")  // no transition carries 7
                                     .line("-1")
                                     .keys("y")
                                     .enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "V = Vocalize(G,[[0,1,11],[1,1,11]])  (3,2)\n\n");

    // The same list reported by its star commands names both of them.
    prog.run(script()
                 .to_procedures()
                 .keys("H0").line("G").line("W")
                 .line("*").line("1").line("11")
                 .line("*").line("7").line("12")
                 .line("-1")
                 .keys("n")
                 .enter()
                 .quit());
    EXPECT_EQ(prog.makeit(), "V = Vocalize(G,[[0,1,11],[1,1,11]])  (3,2)\n\n"
                             "W = Vocalize(G,[[*,1,11],[*,7,12]])  (3,2)\n\n");
}

TEST_F(VocalGroup, VocalizeEventLabelIsCreatedEvenWhenTheTripleIsRefused)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}}, {0})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H0").line("G").line("V")
                                     .line("0").line("GO").line("20")  // a label: refused
                                     .keys("-1").esc()                 // Esc at the next event
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_FALSE(file_exists(prog.user_file("V.DES")));
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "        GO: 12001\n");
}

TEST_F(VocalGroup, OutconsisAndHigenLogTheirResults)
{
    // Outconsis splits nothing here and only appends the control digit to
    // each output; Higen of the result is the chain of high-level events.
    ASSERT_TRUE(prog.write_des("L", with_outputs(3, {{0, 1, 1}, {1, 3, 2}}, {{1, 10}, {2, 20}}, {2})));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("H1").line("L").line("OC").enter()
                                     .keys("H3").line("OC").line("HI").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "OC = Outconsis(L)  (3,2)\n\nHI = Higen(OC)  (3,2)\n\n");
    des oc, hi;
    ASSERT_TRUE(prog.read_des("OC", oc));
    ASSERT_TRUE(prog.read_des("HI", hi));
    // Both vocal states are entered by controllable events: digit 1.
    EXPECT_EQ(outputs_of(oc), (std::vector<int>{0, 101, 201}));
    // The high-level events are those outputs.
    EXPECT_EQ(e2e::des_triples(hi), (std::vector<std::vector<int64_t>>{{0, 101, 1}, {1, 201, 2}}));
    EXPECT_EQ(outputs_of(hi), (std::vector<int>{0, 0, 0}));
}

TEST_F(VocalGroup, HiconsisLogsTheNewEventLabels)
{
    // 1 reaches 20 and 30 uncontrollably: it gets an output of its own, and
    // the outputs after it get the digit 0.
    ASSERT_TRUE(prog.write_des("L", with_outputs(4, {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}},
                                                 {{2, 20}, {3, 30}})));
    e2e::run_result r = prog.run(
        script().to_procedures().keys("H2").line("L").line("HC").keys("m").enter().quit());
    expect_clean_exit(r);
    des hc;
    ASSERT_TRUE(prog.read_des("HC", hc));
    EXPECT_EQ(outputs_of(hc), (std::vector<int>{0, 101, 200, 300}));
    EXPECT_EQ(prog.makeit(), "HC = Hiconsis(L)   New event labels: [101,200,300]  (4,3)\n\n");
}

// A refused computation shows its box, waits for Enter (the script holds
// exactly one Enter for it) and leaves neither a result nor a log entry.
struct refusal_case {
    const char* name;
    script keys;
    des input;
};

class Refusals : public VocalGroup, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(Refusals, BoxWaitsForEnterAndNothingIsLogged)
{
    const refusal_case& c = GetParam();
    ASSERT_TRUE(prog.write_des("L", c.input));
    e2e::run_result r = prog.run(c.keys);
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_FALSE(file_exists(prog.user_file("R.DES")));
}

const des vocal_start = with_outputs(2, {{0, 1, 1}}, {{0, 20}});

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        refusal_case{"hiconsis_overflow",
                     script().to_procedures().keys("H2").line("L").line("R").keys("s").enter().quit(),
                     no_free_output()},
        refusal_case{"higen_vocal_initial_state",
                     script().to_procedures().keys("H3").line("L").line("R").enter().quit(),
                     vocal_start},
        refusal_case{"outconsis_vocal_initial_state",
                     script().to_procedures().keys("H1").line("L").line("R").enter().quit(),
                     vocal_start},
        refusal_case{"hiconsis_vocal_initial_state",
                     script().to_procedures().keys("H2").line("L").line("R").keys("m").enter().quit(),
                     vocal_start}),
    [](const auto& info) { return std::string(info.param.name); });

// The boxes on the screen, with a stand-in child answering the code.
class Boxes : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        ASSERT_EQ(write_des_file("L", with_outputs(2, {{0, 1, 1}}, {{1, 20}}), 0), 0);
    }
    std::string prm_record() const { return program.file("prm.record"); }
    // The stand-in child: keeps mola.prm as prm.record and answers `code`.
    void answer(int code)
    {
        std::string path = program.file("child.sh");
        write_text_file(path, "#!/bin/sh\ncd '" + user.path + "' || exit 9\nmv mola.prm '" +
                                  prm_record() + "'\necho " + std::to_string(code) +
                                  " > mola.rst\n");
        chmod(path.c_str(), 0755);
        program_path = path;
    }
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
};

TEST_F(Boxes, InitialStateBoxStandsInRowsTenToFifteen)
{
    answer(6);
    run(higen_procedure, "L\rR\r\r");
    const std::string rule(77, '_');
    EXPECT_EQ(screen_row_trimmed(10), rule);
    EXPECT_EQ(screen_row_trimmed(12), "        Sorry! Initial state 0 of DES1 must be silent (output 0).");
    EXPECT_EQ(screen_row_trimmed(14), "        Computation cancelled.");
    EXPECT_EQ(screen_row_trimmed(15), rule);
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
}

TEST_F(Boxes, OverflowBoxStandsInRowsTenToFifteenAndOnlyHiconsisKnowsIt)
{
    answer(5);
    run(hiconsis_procedure, "L\rR\rs\r");
    const std::string rule(75, '_');
    EXPECT_EQ(screen_row_trimmed(10), rule);
    EXPECT_EQ(screen_row_trimmed(12), "               Sorry! Vocal output overflow.");
    EXPECT_EQ(screen_row_trimmed(14), "               Computation cancelled.");
    EXPECT_EQ(screen_row_trimmed(15), rule);
    EXPECT_EQ(cancel_flag, 1);

    // To Outconsis the code is just a failure: no box, no wait.
    clear_screen();
    run(outconsis_procedure, "L\rR\r");
    EXPECT_EQ(screen_row_trimmed(12), "");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
}

TEST_F(Boxes, HiconsisOptionLineFollowsTheAnswer)
{
    // Only m or M asks for multiple new outputs; every other key, Enter too,
    // for the single one.
    const std::pair<std::string, std::string> cases[] = {
        {"m", "1"}, {"M", "1"}, {"s", "0"}, {"\r", "0"}, {"x", "0"}};
    answer(7);
    for (const auto& [key, line] : cases) {
        SCOPED_TRACE(key);
        run(hiconsis_procedure, "L\rR\r" + key + "\r");  // the child's failure waits for Enter
        std::string prm = read_text_file(prm_record());
        EXPECT_EQ(prm.substr(prm.find("\n17\n")), "\n17\nL\nR\n" + line + "\n");
    }
    EXPECT_EQ(screen_row_trimmed(9), "outputs (i.e. high-level event labels).  Available options are:");
    EXPECT_EQ(screen_row_trimmed(17), "Select (*s/m)  x");
}

TEST_F(Boxes, VocalizeEntryAreaScrollsUnderARedrawnHead)
{
    // Sixteen rows of entries from row 8: the fifteenth and the closing -1
    // each scroll the area up by one, so the first two rows are gone.
    answer(7);
    std::string keys = "L\rR\r";
    for (int i = 0; i < 15; ++i)
        keys += "0\r1\r" + std::to_string(10 + i) + "\r";
    run(vocalize_procedure, keys + "-1\r\r");  // the child's failure waits for Enter
    EXPECT_EQ(screen_row_trimmed(0), "VOCALIZE");
    EXPECT_EQ(screen_row_trimmed(2), "R = VOCALIZE (L, [VOCAL])");
    EXPECT_EQ(screen_row_trimmed(6), "Press <Enter> after each element and quit with -1.");
    EXPECT_EQ(screen_row_trimmed(7), "");
    for (int row = 8; row <= 20; ++row) {
        SCOPED_TRACE(row);
        std::string text = screen_row_text(row);
        EXPECT_EQ(text.rfind("Exit state:  0", 0), 0u) << text;
        EXPECT_NE(text.find("Entrance state vocal output:  " + std::to_string(row + 4)),
                  std::string::npos) << text;
    }
    EXPECT_EQ(screen_row_text(21).rfind("Exit state:  -1", 0), 0u);
    // A triple typed again is one quadruple; all fifteen outputs go to the child.
    std::string prm = read_text_file(prm_record());
    EXPECT_NE(prm.find("\n0 1 1 10\n"), std::string::npos) << prm;
    EXPECT_NE(prm.find("\n0 1 1 24\n"), std::string::npos) << prm;
}

}  // namespace
