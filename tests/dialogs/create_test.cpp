// Create and the two screens it shares with Relabel and the editor: the
// nondeterminism listing and the control-status question of new labels,
// driven by key strings in the process, and Create end to end through
// -autotest runs of the real program (DES file, EVENTLIST.TXT, log entry).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/event_labels.h"
#include "des/project.h"
#include "dialogs/create_dialog.h"
#include "dialogs/label_status.h"
#include "e2e_support.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using e2e::script;

// Fixture for the in-process tests: each test gets a fresh scratch directory as the user
// directory, an empty event label table and cleared cancel and out-of-memory flags. In that fresh
// state the first alphabetical label looked up is numbered 12001 and the second 12003, as the
// tests below assert.
class LabelStatus : public ::testing::Test {
protected:
    scratch_dir user;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        event_label_table.clear();
        // Both flags are reset here because several tests read cancel_flag afterwards, and the Esc
        // test leaves it at 1.
        cancel_flag = 0;
        out_of_memory_flag = 0;
        clear_screen();
    }
    void TearDown() override
    {
        // Leftover keys are dropped so that a test which stops before reading all its keys cannot
        // feed them to the next test.
        console_clear_test_keys();
        event_label_table.clear();
    }
    std::string screen() const { return screen_dump(); }
    // The labels as the entry keeps them once their lookups added them.
    static std::vector<event_label> noted(std::initializer_list<uint16_t> indices)
    {
        std::vector<event_label> labels;
        // Each index goes through note_new_label in the given order. The resulting list holds the
        // labels as typed and is kept apart from the table, which a reload can rearrange.
        for (uint16_t i : indices)
            note_new_label(labels, i);
        return labels;
    }
};

// Each case answers y to the opening question and passes false for the wait, so the single key
// must be used up. Every text in shown must appear on the screen, and no text in absent may
// appear.
TEST_F(LabelStatus, NondeterminismVerdicts)
{
    struct verdict_case {
        const char* name;
        des d;
        std::vector<std::string> shown;  // texts expected on the screen
        std::vector<std::string> absent;
    };
    std::vector<verdict_case> cases;
    cases.push_back({"no transitions", e2e::make_des(2, {}, {}), {"G is OK."}, {"WARNING"}});
    cases.push_back({"one transition per event", e2e::make_des(2, {{0, 1, 1}, {0, 3, 0}, {1, 1, 0}}, {}),
                     {"G is OK."}, {"WARNING"}});
    // Event 3 leaves state 0 for both 1 and 2, so both of those transitions are listed, while the
    // lone event 5 transition from the same state is not.
    cases.push_back({"two targets of one event",
                     e2e::make_des(3, {{0, 3, 1}, {0, 3, 2}, {0, 5, 0}}, {}),
                     {"WARNING: G is nondeterministic!", "Nondeterministic transitions:",
                      "[    0,  3,    1]  [    0,  3,    2]", "Please revise G using the editor."},
                     {"[    0,  5,"}});
    // A single transition on the empty event is listed on its own, printed with e in the event
    // cell, while event 2 from the same state is not.
    cases.push_back({"a single empty-event transition",
                     e2e::make_des(2, {{1, EMPTY_EVENT, 0}, {1, 2, 1}}, {}),
                     {"[    1,  e,    0]"}, {"[    1,  2,"}});
    // With 100001 states the state cells are one character wider, and the gap between cells grows
    // from two spaces to three.
    cases.push_back({"more than 100000 states widen the cells",
                     e2e::make_des(100001, {{100000, 7, 1}, {100000, 7, 2}}, {}),
                     {"[ 100000,  7,      1]   [ 100000,  7,      2]"}, {}});
    for (verdict_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen is cleared for each case because screen() searches the whole screen, and text
        // left by an earlier case would match.
        clear_screen();
        console_set_test_keys("y");
        uint8_t cancel = 0;
        // A key count of zero afterwards shows that no Enter was read after y while the wait is
        // off.
        check_nondeterminism(c.d, "G", &cancel, false);
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(cancel, 0);
        for (const std::string& text : c.shown)
            EXPECT_NE(screen().find(text), std::string::npos) << text << "\n" << screen();
        for (const std::string& text : c.absent)
            EXPECT_EQ(screen().find(text), std::string::npos) << text;
    }
}

// The default answer is n, so Enter declines just as n does. Esc declines and sets cancel to 1.
// Uppercase Y is taken as yes, and with the wait on, the stray x is read and ignored until Enter
// arrives.
TEST_F(LabelStatus, NondeterminismQuestionKeys)
{
    const des d = e2e::make_des(2, {{0, 1, 0}, {0, 1, 1}}, {});
    struct key_case {
        const char* keys;
        bool wait;
        uint8_t cancel;
        bool listed;
    };
    for (const key_case& c : {key_case{"n", false, 0, false}, key_case{"\r", false, 0, false},
                              key_case{"\x1b", false, 1, false},
                              key_case{"Yx\r", true, 0, true}}) {  // only Enter ends the wait
        SCOPED_TRACE(c.keys);
        clear_screen();
        console_set_test_keys(c.keys);
        uint8_t cancel = 0;
        // The listing appears only after a yes, and the Enter prompt appears only when wait is
        // true as well.
        check_nondeterminism(d, "G", &cancel, c.wait);
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(cancel, c.cancel);
        EXPECT_EQ(screen().find("WARNING") != std::string::npos, c.listed);
        EXPECT_EQ(screen().find("Press <Enter> to continue") != std::string::npos, c.wait);
    }
}

// Event 1 leaves state 0 for five targets, so four cells fill row 2 and the fifth wraps to row 3;
// event 3 from state 1 starts a new group after an empty row. The call gets the DES's own state
// count, 6, which keeps the narrow cells.
TEST_F(LabelStatus, GroupsAreSeparatedByEventAndLinesHoldFourCells)
{
    // Five transitions of event 1 (five cells: a full line and one more),
    // then a group of event 3 after an empty line.
    des d = e2e::make_des(6, {{0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}, {1, 3, 0}, {1, 3, 1}}, {});
    show_nondeterministic_transitions(collect_nondeterministic_transitions(d), 6);
    EXPECT_EQ(screen_row_trimmed(0), "");
    EXPECT_EQ(screen_row_trimmed(1), "Nondeterministic transitions:");
    EXPECT_EQ(screen_row_trimmed(2),
              "[    0,  1,    1]  [    0,  1,    2]  [    0,  1,    3]  [    0,  1,    4]");
    EXPECT_EQ(screen_row_trimmed(3), "[    0,  1,    5]");
    EXPECT_EQ(screen_row_trimmed(4), "");
    EXPECT_EQ(screen_row_trimmed(5), "[    1,  3,    0]  [    1,  3,    1]");
}

// The rows of both screens: question, verdict, heading, cells, closing line;
// the opening question and one question per label, each on its own row.
TEST_F(LabelStatus, ScreenRows)
{
    // Event 3 from state 0 with two targets produces the full warning screen. Each expected row is
    // compared after trimming, including the empty rows between blocks.
    const des nd = e2e::make_des(3, {{0, 3, 1}, {0, 3, 2}}, {});
    console_set_test_keys("y");
    uint8_t cancel = 0;
    check_nondeterminism(nd, "G", &cancel, false);
    const std::vector<std::string> check_rows = {
        "", "Check G for nondeterminism?  (y/*n)  y", "", "WARNING: G is nondeterministic!", "",
        "Nondeterministic transitions:", "[    0,  3,    1]  [    0,  3,    2]", "",
        "Please revise G using the editor.", ""};
    for (size_t row = 0; row < check_rows.size(); ++row)
        EXPECT_EQ(screen_row_trimmed(static_cast<int>(row)), check_rows[row]) << row << "\n" << screen();

    // In this fresh table A gets 12001 and B gets 12003. The keys answer y to the opening
    // question, u for A and Enter for B, so B's row shows no echoed answer.
    uint16_t a = 0, b = 0;
    eventlist_lookup_or_add("A", a);
    eventlist_lookup_or_add("B", b);
    des d = e2e::make_des(2, {{0, 12001, 1}, {1, 12003, 0}}, {});
    console_set_test_keys("yu\r");
    procedure_filing filing;
    assign_label_control_status(filing, d, noted({a, b}));
    const std::vector<std::string> assign_rows = {
        "", "Assign control status of new events with alphabetical labels?  (y/*n)  y", "",
        "Assign event A as controllable or uncontrollable (*c/u)u", "",
        "Assign event B as controllable or uncontrollable (*c/u)", ""};
    for (size_t row = 0; row < assign_rows.size(); ++row)
        EXPECT_EQ(screen_row_trimmed(static_cast<int>(row)), assign_rows[row]) << row << "\n" << screen();
}

TEST_F(LabelStatus, UncontrollableAnswerRelabelsTheDesAndTheList)
{
    uint16_t a = 0, b = 0;
    ASSERT_EQ(eventlist_lookup_or_add("A", a), 12001);
    ASSERT_EQ(eventlist_lookup_or_add("B", b), 12003);
    des d = e2e::make_des(2, {{0, 12001, 1}, {1, 12003, 0}}, {0});
    console_set_test_keys("yu\r");
    procedure_filing filing;
    assign_label_control_status(filing, d, noted({a, b}));
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(e2e::des_triples(d), (std::vector<std::vector<int64_t>>{{0, 12000, 1}, {1, 12003, 0}}));
    EXPECT_EQ(event_label_table[a].number, 12000);
    EXPECT_EQ(read_text_file(eventlist_path()), "         A: 12000\n         B: 12003\n");
}

// Another instance filed a label after this one typed its own: the answer
// is applied to the list as it stands then, and keeps the other's label.
TEST_F(LabelStatus, AnAnswerKeepsWhatAnotherInstanceFiledMeanwhile)
{
    // The table in memory knows only X, while the file on disk also holds Y at 12003, as another
    // instance would leave it. No Enter follows u because X is the only label asked about.
    uint16_t x = 0;
    ASSERT_EQ(eventlist_lookup_or_add("X", x), 12001);
    write_text_file(eventlist_path(), "         X: 12001\n         Y: 12003\n");
    des d = e2e::make_des(2, {{0, 12001, 1}, {1, 2, 0}}, {0});
    console_set_test_keys("yu");
    procedure_filing filing;
    assign_label_control_status(filing, d, noted({x}));
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(e2e::des_triples(d), (std::vector<std::vector<int64_t>>{{0, 12000, 1}, {1, 2, 0}}));
    // Y's line survives and only X's number changes. event_text resolves both 12000 and 12003, so
    // the table in memory now holds Y as well.
    EXPECT_EQ(read_text_file(eventlist_path()), "         X: 12000\n         Y: 12003\n");
    EXPECT_EQ(event_text(12000), "X");
    EXPECT_EQ(event_text(12003), "Y");
}

// The labels are kept as typed: a reload that moves the table's records
// (one whose append failed stays behind the others filed meanwhile) still
// has the question name the label typed, and the answer change it alone.
TEST_F(LabelStatus, TheQuestionNamesTheLabelTypedAfterTheTableMoved)
{
    uint16_t x = 0;
    ASSERT_EQ(eventlist_lookup_or_add("X", x), 12001);
    // The typed list is taken before the file is rewritten with only Y at 12005 and reloaded;
    // after the reload, index x names Y.
    const std::vector<event_label> typed = noted({x});
    write_text_file(eventlist_path(), "         Y: 12005\n");
    eventlist_reload_now();
    ASSERT_EQ(event_label_table[x].name, "Y");
    des d = e2e::make_des(2, {{0, 12001, 1}, {1, 2, 0}}, {0});
    console_set_test_keys("yu");
    procedure_filing filing;
    assign_label_control_status(filing, d, typed);
    // The question still names X, taken from the typed list rather than from the moved table. The
    // answer turns only 12001 into 12000, and Y keeps 12005.
    EXPECT_NE(screen().find("Assign event X as controllable"), std::string::npos) << screen();
    EXPECT_EQ(e2e::des_triples(d), (std::vector<std::vector<int64_t>>{{0, 12000, 1}, {1, 2, 0}}));
    EXPECT_EQ(event_text(12000), "X");
    EXPECT_EQ(event_text(12005), "Y");
}

TEST_F(LabelStatus, NoOrControllableAnswersKeepEveryNumber)
{
    uint16_t a = 0;
    ASSERT_EQ(eventlist_lookup_or_add("A", a), 12001);
    const std::string list_before = read_text_file(eventlist_path());
    // n and Enter decline the opening question, while yc and y with Enter answer controllable, the
    // default. In all four cases the DES, the table entry and the list file stay byte for byte as
    // they were.
    for (const char* keys : {"n", "\r", "yc", "y\r"}) {
        SCOPED_TRACE(keys);
        des d = e2e::make_des(2, {{0, 12001, 1}}, {});
        console_set_test_keys(keys);
        procedure_filing filing;
        assign_label_control_status(filing, d, noted({a}));
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(e2e::des_triples(d), (std::vector<std::vector<int64_t>>{{0, 12001, 1}}));
        EXPECT_EQ(event_label_table[a].number, 12001);
        EXPECT_EQ(read_text_file(eventlist_path()), list_before);
    }
}

TEST_F(LabelStatus, YesRebuildsANondeterministicDesDeterministic)
{
    uint16_t a = 0;
    eventlist_lookup_or_add("A", a);
    // Two targets of event 5 at state 0: the rebuild moves the surplus
    // transition behind a fresh event and projects it away.
    des d = e2e::make_des(3, {{0, 5, 1}, {0, 5, 2}, {1, 12001, 0}}, {2});
    console_set_test_keys("yc");
    procedure_filing filing;
    assign_label_control_status(filing, d, noted({a}));
    EXPECT_TRUE(is_deterministic(d));
    // Besides being deterministic, the rebuilt DES must leave the out-of-memory flag at zero.
    EXPECT_EQ(out_of_memory_flag, 0);
}

TEST_F(LabelStatus, EscAtEitherQuestionCancelsWithoutRelabelling)
{
    uint16_t a = 0, b = 0;
    eventlist_lookup_or_add("A", a);
    eventlist_lookup_or_add("B", b);
    // The first key string cancels at the opening question. The second cancels after answering u
    // for A, at B's question. cancel_flag is reset each round because it stays set.
    for (const char* keys : {"\x1b", "yu\x1b"}) {
        SCOPED_TRACE(keys);
        cancel_flag = 0;
        des d = e2e::make_des(2, {{0, 12001, 1}, {0, 12003, 0}}, {});
        console_set_test_keys(keys);
        procedure_filing filing;
        assign_label_control_status(filing, d, noted({a, b}));
        EXPECT_EQ(cancel_flag, 1);
        EXPECT_EQ(e2e::des_triples(d), (std::vector<std::vector<int64_t>>{{0, 12001, 1}, {0, 12003, 0}}));
        EXPECT_EQ(event_label_table[a].number, 12001);  // the answer before Esc is taken back
    }
}

// Create's screens in the process: each case types its keys up to one screen
// and ends there (Esc, or Enter at the last wait of the template option).
class CreateScreens : public LabelStatus {};

TEST_F(CreateScreens, TextsAndLayoutOfEachScreen)
{
    // Builds an expected row by padding with spaces up to each part's column before appending that
    // part's text. For example, {{0, "0"}, {10, "2"}} gives "0", nine spaces, then "2"; a column
    // left of the text so far would cut that text short.
    auto cols = [](std::vector<std::pair<int, std::string>> parts) {
        std::string row;
        for (const auto& [col, text] : parts) {
            row.resize(static_cast<size_t>(col), ' ');
            row += text;
        }
        return row;
    };
    const std::string esc = "\x1b";
    const std::string path = user_directory_prefix + "TPL.ADS";
    ASSERT_LT(path.size(), 80u);  // printed whole
    struct screen_case {
        const char* name;
        std::string keys;
        std::vector<std::pair<int, std::string>> rows;
    };
    // Names are typed in lowercase and shown upper-cased, so tpl appears as TPL and g as G. In the
    // vocal case, state 0 is refused as the initial state before state 1 takes output 10. The
    // transitions case stops at the next Exit State after event 1 from state 0 to state 2.
    const std::vector<screen_case> cases = {
        {"options", esc,
         {{0, "CREATE"}, {1, ""}, {2, ""},
          {3, "1. .DES file (prompts user to enter DES data fast and sequentially;"},
          {4, "   any entry errors can be corrected later using Edit)"}, {5, ""},
          {6, "2. .ADS file (provides user with DES template for flexible ASCII"},
          {7, "   text file editing)"}, {8, ""}, {9, ""}, {10, "Please choose Option 1 or 2 ...."}}},
        {"template", "2\rtpl\r\r",
         {{10, "Please choose Option 1 or 2 ....  2"}, {11, ""}, {12, "Generate ADS file with template"},
          {13, ""}, {14, "Enter name of ADS ....  TPL"}, {15, ""}, {16, ""},
          {17, "Now use your ASCII editor to complete the file"}, {18, path},
          {19, "return to KAV, and use FD to convert"}, {20, "TPL.ADS to TPL.DES"}, {21, ""},
          {23, "Freeing memory:  Please wait..."}}},
        {"name, state count and markers", "1\rg\r3\r0\r2\r" + esc,
         {{0, "CREATE"}, {2, "Enter name of DES ....  G"}, {3, ""}, {4, ""},
          {5, "States will be numbered 0,1,2,3,...."}, {6, "The initial state is 0."}, {7, ""},
          {8, "Enter total number of states...  3"}, {9, ""},
          {10, "Enter list of marker states in {0,1,...,Size-1}"}, {11, "To mark all states, enter '*'"},
          {12, ""}, {13, "To quit, enter -1"}, {14, ""}, {15, cols({{0, "0"}, {10, "2"}})}}},
        {"vocal states, the initial state refused", "1\rg\r3\r-1\r0\r1\r10\r" + esc,
         {{0, "CREATE(G)"}, {1, ""}, {2, ""}, {3, "Enter vocal states with output: integer in 10,...,99"},
          {4, ""}, {5, "To quit, enter -1 for State."}, {6, ""}, {7, "State:  0"}, {8, ""},
          {9, "Direct vocalization of initial state is illegal! Please reenter."}, {10, ""},
          {11, cols({{0, "State:  1"}, {20, "Output:  10"}})}, {12, "State:"}}},
        {"transitions", "1\rg\r3\r-1\r-1\r0\r1\r2\r" + esc,
         {{0, "CREATE(G)"}, {1, ""}, {2, ""}, {3, "Enter transitions using:"}, {4, ""},
          {5, "   States    : integers 0,1,2,...,Size-1"},
          {6, "   Events    : even integers 0,2,4,... <= 9998 and e (uncontrollable events)"},
          {7, "               odd integers 1,3,5,... <= 9999 (controllable events)"},
          {8, "               or alphabetical labels (1-9 characters);"}, {9, ""},
          {10, "To quit, enter -1 for Exit State."}, {11, ""},
          {12, cols({{0, "Exit State:  0"}, {25, "Event Label:  1"}, {50, "Entrance State:  2"}})},
          {13, "Exit State:"}}},
    };
    // Each case runs create_procedure with a fresh filing and must use up all its keys, ending on
    // the screen it checks.
    for (const screen_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        console_set_test_keys(c.keys);
        procedure_filing filing;  // as the menu arms it for a choice
        create_procedure(filing);
        EXPECT_EQ(console_test_keys_left(), 0u);
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(screen_row_trimmed(row), text) << "row " << row << "\n" << screen_dump();
        // No case reaches filing, so neither G.DES nor the log exists afterwards.
        EXPECT_FALSE(file_exists(user_directory_prefix + "G.DES"));
        EXPECT_FALSE(file_exists(user_directory_prefix + "MAKEIT.TXT"));
    }
}

// A template that cannot be created is reported, not announced as written.
TEST_F(CreateScreens, TemplateThatCannotBeCreatedIsReported)
{
    // Pointing the prefix at a subdirectory that is never made leaves the template nowhere to be
    // written. The test expects create_choose_entry_mode to return 1 and row 22 to carry the error
    // with the full path instead of the editor instructions.
    user_directory_prefix = user.path + "/missing/";
    console_set_test_keys("2\rtpl\r\r");
    procedure_filing filing;
    EXPECT_EQ(create_choose_entry_mode(filing), 1);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(screen_row_trimmed(22), "Error writing file: " + user_directory_prefix + "TPL.ADS");
    EXPECT_EQ(screen_dump().find("Now use your ASCII editor"), std::string::npos);
}

// Create through the real program.
class CreateEndToEnd : public ::testing::Test {
protected:
    // Each test has its own e2e::program, whose user files the checks read back through user_file,
    // read_des and makeit.
    e2e::program prog;
    // Reading a result back merges its labels into this process's table.
    void SetUp() override { event_label_table.clear(); }
    void TearDown() override { event_label_table.clear(); }
    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
};

TEST_F(CreateEndToEnd, TypedDesWithMarkersVocalTransitionsAndNewLabels)
{
    // Keys in order: option 1, name G, 3 states; markers 0 and 2; state 0 refused as vocal, then
    // state 1 with output 10; transitions [0,1,1], [1,GO,2], [2,e,0] and a repeat of [0,1,1]. Then
    // come y, u for GO and Enter for e, y to the check (whose listing holds the e transition), and
    // Enter at the closing wait.
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("0").line("1")         // Create, typed
                                     .line("G").line("3")         // name, states
                                     .line("0").line("2").line("-1")
                                     .line("0")                   // refused: initial state
                                     .line("1").line("10").line("-1")
                                     .line("0").line("1").line("1")
                                     .line("1").line("GO").line("2")
                                     .line("2").line("e").line("0")
                                     .line("0").line("1").line("1")  // typed twice, kept once
                                     .line("-1")
                                     .keys("y").keys("u").enter()  // GO uncontrollable, e not
                                     .keys("y")                    // check: the e transition
                                     .enter()                      // filed as ...
                                     .quit());
    expect_clean_exit(r);
    const std::string eventlist = read_text_file(prog.user_file("EVENTLIST.TXT"));
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    ASSERT_EQ(g.size(), 3u);
    // The repeated [0,1,1] is stored once. GO was asked about first and answered u, so it ends at
    // 12000, and e, left controllable, ends at 12003.
    EXPECT_EQ(e2e::des_triples(g),
              (std::vector<std::vector<int64_t>>{{0, 1, 1}, {1, 12000, 2}, {2, 12003, 0}}));
    EXPECT_EQ(e2e::des_marked(g), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(vocal_of(g[1]), 10);
    EXPECT_EQ(vocal_of(g[2]), 0);
    EXPECT_EQ(eventlist, "        GO: 12000\n         e: 12003\n");
    // The entry names labels as typed, not by number, and ends with the state and transition
    // counts, here (3,3), broken after the comma onto a line indented four spaces.
    EXPECT_EQ(prog.makeit(),
              "G = Create(G,[mark 0,2],[voc [1,10]],[tran [0,1,1],[1,GO,2],[2,e,0]])  (3,\n"
              "    3)\n\n");
}

// Each case runs a fresh program and adds its keys after the name G. An empty log means nothing is
// filed, so G.DES must be absent. Entry counts read (states, transitions): two states without
// transitions give (2,0).
TEST_F(CreateEndToEnd, SmallCasesAndTheirLogEntries)
{
    struct create_case {
        const char* name;
        script keys;        // after the name G
        std::string log;    // "" when nothing is filed
        std::vector<std::vector<int64_t>> triples;
        std::vector<int64_t> marked;
    };
    // Marking both states one by one yields the same "[mark all]" entry as the star. "0123" has
    // four characters and is read as event 123, whereas "10000" in a later test is a label. An
    // event of -1 ends the transition list.
    const std::vector<create_case> cases = {
        {"zero states", script().line("0").line("-1").line("-1").line("-1").keys("n").enter(),
         "G = Create(G)  (0,0)\n\n", {}, {}},
        {"star marks all", script().line("2").line("*").line("-1").line("-1").keys("n").enter(),
         "G = Create(G,[mark all])  (2,0)\n\n", {}, {0, 1}},
        {"every state marked one by one",
         script().line("2").line("1").line("0").line("-1").line("-1").line("-1").keys("n").enter(),
         "G = Create(G,[mark all])  (2,0)\n\n", {}, {0, 1}},
        {"four digits are a number, leading zero included",
         script().line("1").line("-1").line("-1").line("0").line("0123").line("0").line("-1")
             .keys("n").enter(),
         "G = Create(G,[tran [0,123,0]])  (1,1)\n\n", {{0, 123, 0}}, {}},
        {"label -1 ends the transitions",
         script().line("1").line("-1").line("-1").line("0").line("-1").keys("n").enter(),
         "G = Create(G)  (1,0)\n\n", {}, {}},
        {"esc at the markers files nothing", script().line("2").esc(), "", {}, {}},
        {"esc at the nondeterminism question files nothing",
         script().line("1").line("-1").line("-1").line("-1").esc(), "", {}, {}},
    };
    for (const create_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program p;
        script keys = script().to_procedures().keys("0").line("1").line("G");
        // Scripts join by their raw bytes, so the case keys follow the name line directly.
        keys.bytes += c.keys.bytes;
        e2e::run_result r = p.run(keys.quit());
        // Even a run in which Esc filed nothing must exit with status 0.
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(p.makeit(), c.log);
        des g;
        if (c.log.empty()) {
            EXPECT_FALSE(file_exists(p.user_file("G.DES")));
            continue;
        }
        ASSERT_TRUE(p.read_des("G", g));
        EXPECT_EQ(e2e::des_triples(g), c.triples);
        EXPECT_EQ(e2e::des_marked(g), c.marked);
    }
}

TEST_F(CreateEndToEnd, NewLabelsWithoutControlAnswerStayControllable)
{
    // "10000" has five characters, so it is a label; an existing label is not
    // offered and keeps its number.
    write_text_file(prog.user_file("EVENTLIST.TXT"), "       OLD: 12000\n");
    // Keys: H with 2 states, no markers, no vocal states, and transitions [0,10000,1] and
    // [1,OLD,0]. Then y to the control question, u for 10000 (the only label asked about), n to
    // the check, and Enter at the closing wait.
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("0").line("1").line("H").line("2")
                                     .line("-1").line("-1")
                                     .line("0").line("10000").line("1")
                                     .line("1").line("OLD").line("0")
                                     .line("-1")
                                     .keys("y").keys("u")   // only 10000 is asked about
                                     .keys("n").enter()
                                     .quit());
    expect_clean_exit(r);
    const std::string eventlist = read_text_file(prog.user_file("EVENTLIST.TXT"));
    des h;
    ASSERT_TRUE(prog.read_des("H", h));
    // 10000 ends at 12002 after the u answer and is appended after OLD's line in the list. OLD
    // keeps 12000 in both the DES and the list.
    EXPECT_EQ(e2e::des_triples(h), (std::vector<std::vector<int64_t>>{{0, 12002, 1}, {1, 12000, 0}}));
    EXPECT_EQ(eventlist, "       OLD: 12000\n     10000: 12002\n");
    EXPECT_EQ(prog.makeit(), "H = Create(H,[tran [0,10000,1],[1,OLD,0]])  (2,2)\n\n");
}

// The expected file is the shared G template with its first "\nG\n" name line replaced by TPL. The
// template option writes no log entry and no DES.
TEST_F(CreateEndToEnd, TemplateOptionWritesTheAdsFileOnly)
{
    e2e::run_result r =
        prog.run(script().to_procedures().keys("0").line("2").line("TPL").enter().quit());
    expect_clean_exit(r);
    std::string want = read_text_file(std::string(KAV_TEST_DATA) + "/ads/template_G.ADS");
    want.replace(want.find("\nG\n"), 3, "\nTPL\n");
    EXPECT_EQ(read_text_file(prog.user_file("TPL.ADS")), want);
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_FALSE(file_exists(prog.user_file("TPL.DES")));
}

}  // namespace
