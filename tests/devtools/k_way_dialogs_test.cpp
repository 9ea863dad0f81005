// Ehsync, Ehmeet and the Supcon over plant components in this process,
// driven by key strings: the results, the correspondence reports and the
// log entries of worked cases; a component state above 65535; the names that
// are refused; and inputs that cannot be read, which leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "services/console.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "des/des_fixtures.h"
#include "dialogs/dialog_fixture.h"
#include "screen_capture.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
// A one-character string holding key code 27, the Esc key, which the key strings below append to
// leave a prompt.
const std::string ESC(1, 27);

// Each test starts with the components A, B and C, the Supcon inputs P1, P2 and SPEC, and an
// unreadable BAD.DES in the user directory. The helpers feed a procedure scripted keys and read
// back the files it leaves.
class KWayDev : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        // Cleared here so every test starts with the flag at zero, whatever an earlier test left
        // in it.
        dev_cancel_flag = 0;
        // A: 0 -1-> 1; B: 0 -2-> 1; C: 0 -4-> 1 -4-> 2.
        put("A", make_des(2, {{0, 1, 1}}, {0}));
        put("B", make_des(2, {{0, 2, 1}}, {0}));
        put("C", make_des(3, {{0, 4, 1}, {1, 4, 2}}, {0}));
        // The plant components and the legal language of the Supcon case.
        put("P1", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
        put("P2", make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0}));
        put("SPEC", make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}, {2, 4, 0}}, {0}));
        // Plain text under a DES name, so reading it fails; the unreadable-input cases name it as
        // BAD.
        write_text_file(user.file("BAD.DES"), "not a DES file");
    }
    void TearDown() override
    {
        dialog_test::TearDown();
        // The label table is process-wide, so clearing it keeps one test's event labels out of the
        // next.
        event_label_table.clear();
    }
    // ASSERT_EQ inside a helper returns only from put, not from the calling test; write_des_file
    // returns 0 when it succeeds.
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    des get(const std::string& name, int64_t init = 0)
    {
        des d;
        // EXPECT rather than ASSERT, so a failed read is reported with the file's name and the
        // test goes on with the empty des.
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    // The procedure runs as a menu choice under the queued keys. Afterwards every key must have
    // been read, so a procedure that asks fewer questions than the script answers fails. The queue
    // is then cleared so nothing left over feeds the next run.
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    std::string makeit() { return read_text_file(user.file("MAKEIT.TXT")); }
    bool exists(const std::string& file) { return file_exists(user.file(file)); }
};

// The correspondence lines "i: <0> a    <1> b    ..." and the log's rows.
std::string txt_lines(const std::vector<std::vector<int>>& rows)
{
    // Expected .TXT text: for each row, "i: " and then "<j> v" followed by four spaces, then a
    // newline. For example, {{1, 0}} gives "0: <0> 1    <1> 0    \n".
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        text += std::to_string(i) + ": ";
        for (size_t j = 0; j < rows[i].size(); ++j)
            text += "<" + std::to_string(j) + "> " + std::to_string(rows[i][j]) + "    ";
        text += "\n";
    }
    return text;
}
std::string log_rows(const std::vector<std::vector<int>>& rows)
{
    // The log form of the same rows: commas between rows and between cells, and no padding. For
    // example, {{0, 0}, {1, 0}} gives "[0: <0> 0,<1> 0],[1: <0> 1,<1> 0]".
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        text += (i ? ",[" : "[") + std::to_string(i) + ": ";
        for (size_t j = 0; j < rows[i].size(); ++j)
            text += (j ? ",<" : "<") + std::to_string(j) + "> " + std::to_string(rows[i][j]);
        text += "]";
    }
    return text;
}

// Each of the 2 x 2 x 3 = 12 state triples of A, B and C appears once, in the order the table is
// expected. No two components share an event, so the transitions count 20: event 1 from the 6
// triples with A at 0, event 2 from the 6 with B at 0, and event 4 from the 8 with C at 0 or 1.
const std::vector<std::vector<int>> abc_rows = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1},
    {0, 1, 1}, {0, 0, 2}, {1, 1, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};

TEST_F(KWayDev, EhsyncOfThreeComponents)
{
    // k, then the three components, then the result name; the last Enter answers the closing wait.
    run(ehsync_procedure, "3\rA\rB\rC\rR\r\r");
    des r = get("R");
    EXPECT_EQ(r.size(), 12u);
    EXPECT_EQ(count_transitions(r), 20);
    EXPECT_EQ(read_text_file(user.file("R.TXT")), txt_lines(abc_rows));
    EXPECT_EQ(makeit(), wrap_log_text("R = Sync(A,B,C;[" + log_rows(abc_rows) +
                                          "])  (12,20)  Blocked_events = None  \n\n",
                                      4));
    EXPECT_EQ(screen_row_trimmed(0), "SYNC");
    EXPECT_EQ(screen_row_trimmed(5), "DESs synchronize at the following corresponding states:");
    EXPECT_EQ(screen_row_trimmed(6), "0: <0> 0    <1> 0    <2> 0");
    EXPECT_EQ(screen_row_trimmed(17), "11: <0> 1    <1> 1    <2> 2");
    EXPECT_EQ(screen_row_trimmed(19), "All detailed relations are reported in R.TXT.");
    EXPECT_EQ(dev_name_slots[0], "A") << "slot 0 keeps the first component";
}

TEST_F(KWayDev, EhmeetOfTheSameThreeAsksForItsResultName)
{
    // Each event belongs to one component only, so none is enabled in all three at once. The meet
    // keeps only the initial triple, with no transitions.
    run(ehmeet_procedure, "3\rA\rB\rC\rM\r\r");
    des m = get("M");
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(count_transitions(m), 0);
    EXPECT_EQ(read_text_file(user.file("M.TXT")), "0: <0> 0    <1> 0    <2> 0    \n");
    EXPECT_EQ(makeit(), "M = Meet(A,B,C;[[0: <0> 0,<1> 0,<2> 0]])  (1,0)\n\n");
    EXPECT_EQ(screen_row_trimmed(0), "EHMEET");
    EXPECT_EQ(screen_row_trimmed(2), "DES3 = EHMEET (DES1, DES2)");
    EXPECT_EQ(screen_row_trimmed(4), "DESs meet at the following corresponding states:");
}

TEST_F(KWayDev, EhsyncBlockedEventsInTheLog)
{
    // G2 has event 1 only at a state it never reaches, so 1 is blocked and
    // with it G1's 5 behind it.
    put("G1", make_des(2, {{0, 1, 1}, {1, 5, 1}, {0, 7, 0}}, {0}));
    // G2 takes 3 at its state 0 and 1 only from state 1, which it never reaches. The result is a
    // single state with self-loops on 7 and 3, hence (1,2).
    put("G2", make_des(2, {{0, 3, 0}, {1, 1, 0}}, {0}));
    run(ehsync_procedure, "2\rG1\rG2\rR\r\r");
    const std::string entry = "R = Sync(G1,G2;[[0: <0> 0,<1> 0]])  (1,2)  Blocked_events = [1,5]  \n\n";
    EXPECT_EQ(makeit(), entry);

    // A first component without states: an empty result and table, every
    // event blocked.
    put("EMPTY", des());
    clear_screen();
    // This run takes one more Enter than the first; run fails if any key is left unread.
    run(ehsync_procedure, "2\rEMPTY\rG1\rR\r\r\r");
    EXPECT_EQ(get("R").size(), 0u);
    EXPECT_EQ(read_text_file(user.file("R.TXT")), "");
    // The log is appended to, not replaced. With the first component reaching nothing, all of G1's
    // events, 1, 5 and 7, are blocked.
    EXPECT_EQ(makeit(), entry + "R = Sync(EMPTY,G1;[])  (0,0)  Blocked_events = [1,5,7]  \n\n");
    EXPECT_EQ(screen_row_trimmed(6), "");
    EXPECT_EQ(screen_row_trimmed(7), "All detailed relations are reported in R.TXT.");
}

TEST_F(KWayDev, AComponentStateAbove65535StaysExact)
{
    // B is a chain of 70000 states: composed with a one-state A, the last
    // row holds B's state 69999.
    des chain(70000);
    // A chain of 69999 transitions on event 1. ONE loops on 2, and the two share no event, so the
    // result has 70000 states whose last row pairs ONE's 0 with CHAIN's 69999.
    for (int64_t s = 0; s + 1 < 70000; ++s)
        chain[static_cast<size_t>(s)].transitions.push_back({s + 1, 1});
    put("CHAIN", chain);
    put("ONE", make_des(1, {{0, 2, 0}}, {0}));
    run(ehsync_procedure, "2\rONE\rCHAIN\rR\r\r");
    const std::string txt = read_text_file(user.file("R.TXT"));
    const std::string last = "69999: <0> 0    <1> 69999    \n";
    // Guards the substr below, which would throw if the file were shorter than the expected last
    // line.
    ASSERT_GE(txt.size(), last.size());
    EXPECT_EQ(txt.substr(txt.size() - last.size()), last);
    EXPECT_NE(makeit().find("[69999: <0> 0,<1> 69999]"), std::string::npos);
}

TEST_F(KWayDev, SupconOverTwoComponentsAndOverOne)
{
    // The composed plant's name comes first, then the component count, the components, the legal
    // language, the supervisor and the closing Enter.
    run(supcon_components_procedure, "PLANT\r2\rP1\rP2\rSPEC\rSUPER\r\r");
    des plant = get("PLANT");
    // P1 and P2 share no events, so their composition has 2 x 2 = 4 states.
    EXPECT_EQ(plant.size(), 4u);
    des super = get("SUPER");
    EXPECT_EQ(super.size(), 3u);
    EXPECT_EQ(count_transitions(super), 4);
    // The same name read with -1 instead of 0 gives another three-state table, checked edge by
    // edge: state 1 has event 3 and state 2 has event 1, as in the two rows of SUPER.TXT.
    des dat = get("SUPER", -1);
    ASSERT_EQ(dat.size(), 3u);
    EXPECT_EQ(edges_of(dat, 0), E{});
    EXPECT_EQ(edges_of(dat, 1), (E{{3, 0}}));
    EXPECT_EQ(edges_of(dat, 2), (E{{1, 0}}));
    EXPECT_EQ(read_text_file(user.file("SUPER.TXT")),
              "(    1     0 ), (    1 ) -- --    1:     3 \n"
              "(    0     1 ), (    2 ) -- --    2:     1 \n");
    const std::string entry = "SUPER = Supcon(PLANT,SPEC)  (3,4)\n\n";
    EXPECT_EQ(makeit(), entry);

    // One component: the shuffle of P1 and P2 as PLANT1 is PLANT itself, one
    // cell per row. PLANT and SUPER exist now: Enter accepts the overwrite.
    put("SHUF", plant);
    // The Enter after PLANT and the one after SUPER accept the overwrite of the files the first
    // run wrote.
    run(supcon_components_procedure, "PLANT\r\r1\rSHUF\rSPEC\rSUPER\r\r\r");
    EXPECT_EQ(get("PLANT").size(), 4u);
    EXPECT_EQ(get("SUPER").size(), 3u);
    EXPECT_EQ(read_text_file(user.file("SUPER.TXT")),
              "(    1 ), (    1 ) -- --    1:     3 \n"
              "(    2 ), (    2 ) -- --    2:     1 \n");
    // Both runs log the same names and counts, so the second entry repeats the first.
    EXPECT_EQ(makeit(), entry + entry);
}

TEST_F(KWayDev, SupconWithAnEmptySupervisorIsLoggedWithZeroCounts)
{
    // The plant's uncontrollable 2 leads where the specification forbids.
    put("Q1", make_des(2, {{0, 2, 1}}, {0, 1}));
    put("NO2", make_des(1, {}, {0}));
    run(supcon_components_procedure, "PLANT\r1\rQ1\rNO2\rSUPER\r\r");
    EXPECT_EQ(get("SUPER").size(), 0u);
    EXPECT_EQ(get("SUPER", -1).size(), 0u);
    EXPECT_EQ(read_text_file(user.file("SUPER.TXT")), "");
    EXPECT_EQ(makeit(), "SUPER = Supcon(PLANT,NO2)  (0,0)\n\n");
}

TEST_F(KWayDev, NamesTheCompositionRewritesAreRefused)
{
    {
        SCOPED_TRACE("a component named PLANT");
        // Esc after the refusal ends the dialog without a result.
        run(supcon_components_procedure, "PLANT\r2\rPLANT\r" + ESC);
        EXPECT_NE(screen_dump().find("Filename PLANT is the name of the composed plant!"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("the legal language named PLANT, then the supervisor");
        // PLANT is refused first as the legal language and then as the supervisor; SPEC is
        // accepted in between.
        run(supcon_components_procedure, "PLANT\r1\rP1\rPLANT\rSPEC\rPLANT\r" + ESC);
        EXPECT_FALSE(exists("PLANT.DES"));
    }
    {
        SCOPED_TRACE("an Ehsync result named as a component");
        // Kept to show that the refused result name leaves the component's file byte for byte as
        // it was.
        const std::string before = read_text_file(user.file("A.DES"));
        run(ehsync_procedure, "2\rA\rB\rA\r" + ESC);
        EXPECT_NE(screen_dump().find("Filename A is the name of a component!"), std::string::npos);
        EXPECT_EQ(read_text_file(user.file("A.DES")), before);
    }
    // Across all three cases, no composed plant is written and nothing is logged.
    EXPECT_FALSE(exists("PLANT.DES"));
    EXPECT_FALSE(exists("MAKEIT.TXT"));
}

TEST_F(KWayDev, UnreadableInputsAndEscLeaveNothingBehind)
{
    struct failing_run {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        const char* left;     // a file that must not be there afterwards
        const char* message;  // said at the closing wait; none after Esc
    };
    const std::vector<failing_run> runs = {
        {"Supcon: an unreadable third component", supcon_components_procedure,
         "PLANT\r3\rP1\rP2\rBAD\r", "PLANT.DES", "BAD.DES cannot be read"},
        {"Supcon: Esc at the third component", supcon_components_procedure,
         "PLANT\r3\rP1\rP2\r" + ESC, "PLANT.DES", nullptr},
        {"Supcon: Esc at the component count", supcon_components_procedure, "PLANT\r" + ESC,
         "PLANT.DES", nullptr},
        {"Supcon: an unreadable legal language", supcon_components_procedure,
         "PLANT\r2\rP1\rP2\rBAD\rSUPER\r", "SUPER.DES", "An input file cannot be read"},
        {"Ehsync: an unreadable third component", ehsync_procedure, "3\rA\rB\rBAD\r", "R.DES",
         "BAD.DES cannot be read"},
        {"Ehmeet: an unreadable second component", ehmeet_procedure, "2\rA\rBAD\r", "R.DES",
         "BAD.DES cannot be read"},
        {"Ehmeet: Esc at the result name", ehmeet_procedure, "2\rA\rB\r" + ESC, "R.DES", nullptr},
        {"Ehsync: Esc at k", ehsync_procedure, ESC, "R.DES", nullptr},
    };
    for (const failing_run& r : runs) {
        SCOPED_TRACE(r.name);
        clear_screen();
        // An Enter is added only when a message waits at the end; after Esc there is no closing
        // wait.
        run(r.procedure, r.message ? r.keys + "\r" : r.keys);  // the wait answered
        EXPECT_FALSE(exists(r.left));
        EXPECT_FALSE(exists("SUPER.DES"));
        EXPECT_FALSE(exists("SUPER.DAT"));
        EXPECT_FALSE(exists("R.TXT"));
        EXPECT_FALSE(exists("MAKEIT.TXT"));
        if (r.message) {
            // The composed plant of a run that failed later is asked as new again.
            std::remove(user.file("PLANT.DES").c_str());
            // The same keys without the final Enter, so the screen is captured at the closing
            // wait: row 22 holds the message and row 23 the prompt.
            const std::string dump =
                screen_when_keys_run_out(program.file("screen.txt"), r.keys, as_choice(r.procedure));
            EXPECT_EQ(dump_rows(dump).at(22), r.message) << dump;
            EXPECT_EQ(dump_rows(dump).at(23), "Press <Enter> to return to KAV Procedures") << dump;
            // Removed again so the next case also asks for PLANT as a new name.
            std::remove(user.file("PLANT.DES").c_str());
        }
    }
}

}  // namespace
