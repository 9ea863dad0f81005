// The child's handlers of the one-DES, product, supervisor and comparison
// codes, run through the real `kav -cmdline`: the test writes mola.prm with
// the parent's writers, so a line order that differs between a writer and
// its handler shows as a wrong result. Outputs are compared with results
// worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>

#include "des/des.h"
#include "des/des_file.h"
#include "services/child_protocol.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "child_fixture.h"
#include "test_support.h"

namespace {

using edge_list = std::vector<std::tuple<int64_t, int, int64_t>>;

// Builds a generator of n states from (source, event, target) triples, then sets the marker bit of
// each listed state and the vocal output of each (state, output) pair. States that no triple or
// list names stay silent, unmarked and without transitions.
des make_des(int64_t n, edge_list edges, std::vector<int64_t> marked = {},
             std::vector<std::pair<int64_t, int>> outputs = {})
{
    des d(static_cast<size_t>(n));
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, static_cast<uint16_t>(e), t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    for (auto [s, v] : outputs)
        d[static_cast<size_t>(s)].vocal_output = vocal_word(v);
    return d;
}

using test_support::PrintTo;

// What a file keeps of a generator: marking, output and lists per state.
struct des_shape {
    // The masked marker bit of each state, not a 0/1 value; both sides of a comparison mask the
    // same bit, so equality still holds.
    std::vector<int> marked;
    std::vector<int> outputs;
    // Per state, the (event, target) pairs in the order the state holds them, so the expected
    // generator must produce the same order.
    std::vector<std::vector<std::pair<int, int64_t>>> lists;
    // The defaulted comparison is member by member, so shapes are equal only when the state
    // counts, marks, outputs and every list agree.
    bool operator==(const des_shape&) const = default;
};

// Walks the states in index order and copies from each its marker bit, its output as vocal_of
// reports it, and its transition list.
des_shape shape_of(const des& d)
{
    des_shape s;
    for (const des_state& st : d) {
        s.marked.push_back(st.flags & STATE_MARKED);
        s.outputs.push_back(vocal_of(st));
        s.lists.emplace_back();
        for (const des_transition& t : st.transitions)
            s.lists.back().emplace_back(t.event, t.target);
    }
    return s;
}

// Found by argument-dependent lookup, so failed shape comparisons print one line per state: its
// index, "marked" when the bit is set, its output and its (event,target) pairs.
void PrintTo(const des_shape& s, std::ostream* os)
{
    for (size_t i = 0; i < s.lists.size(); ++i) {
        *os << "\n  " << i << (s.marked[i] ? " marked" : "") << " out " << s.outputs[i] << ":";
        for (auto [e, t] : s.lists[i])
            *os << " (" << e << "," << t << ")";
    }
}

// The names of DES1, DES2 and DES3 that the parent's writers read.
void names(const std::string& a, const std::string& b, const std::string& c = "")
{
    // The prm_write_* writers take their input and result names from these buffers, not from
    // arguments.
    des1_name = a;
    des2_name = b;
    // The default empty DES3 name keeps a name from an earlier call from lingering in the third
    // buffer.
    des3_name = c;
}

class Handlers : public child_test {
public:
    void put(const std::string& name, const des& d, int64_t init = 0)
    {
        // A nonzero return means the input file was not written, and every later step of the test
        // would read a wrong or missing input.
        ASSERT_EQ(write_des_file(name, d, init), 0);
    }
    // init goes in and out of read_des_file; the cases pass -1 to read control data (.DAT) instead
    // of a generator.
    std::optional<des> load(const std::string& name, int64_t init = 0)
    {
        des d;
        int64_t i = init;
        // A read failure gives nullopt, so callers assert has_value before comparing.
        if (!read_des_file(name, d, i))
            return std::nullopt;
        return d;
    }
};

// A is a two-state cycle on 1 then 2, B one on 3 then 2, C a two-state cycle
// on 5; D is like B with 4 for the return.
void common_inputs(Handlers& t)
{
    t.put("A", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    t.put("B", make_des(2, {{0, 3, 1}, {1, 2, 0}}, {0}));
    t.put("C", make_des(2, {{0, 5, 1}, {1, 5, 0}}, {0}));
    t.put("D", make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0}));
    // B2 shares A's 1 and 2 but adds a selfloop on 4 at state 1 and marks only state 1.
    t.put("B2", make_des(2, {{0, 1, 1}, {1, 2, 0}, {1, 4, 1}}, {1}));
    // Zero states, for the empty-input cases.
    t.put("EMPTY", des{});
    // Two states, no transitions and no marks.
    t.put("BARE", make_des(2, {}));
    // Reachable 0, 1, 2; state 3 unreachable; every reachable state marked.
    t.put("LOOP", make_des(4, {{0, 1, 1}, {1, 1, 2}, {2, 1, 1}, {3, 3, 0}}, {0, 1, 2}));
    // CHAIN is 0 -1-> 1 -2-> 2 with only the end marked; projecting 1 away leaves 0 -2-> 1.
    t.put("CHAIN", make_des(3, {{0, 1, 1}, {1, 2, 2}}, {2}));
    // FORK leaves 0 on 1 to state 1 and on 3 to state 2, and marks both targets.
    t.put("FORK", make_des(3, {{0, 1, 1}, {0, 3, 2}}, {1, 2}));
    // V goes 0 -1-> 1 -2-> 2 and returns 2 -3-> 1, so state 1 has two entrances for vocalize to
    // split.
    t.put("V", make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}}, {0}));
    // VOCAL0's initial state carries output 20; the refusal cases use it for the
    // initial-state-vocal answer.
    t.put("VOCAL0", make_des(2, {{0, 1, 1}}, {1}, {{0, 20}}));
    // OUT and OUTU differ only in the event into the vocal state, 1 against 2; the cases below
    // expect 1 to add the digit 1 and 2 the digit 0.
    t.put("OUT", make_des(2, {{0, 1, 1}}, {1}, {{1, 10}}));
    t.put("OUTU", make_des(2, {{0, 2, 1}}, {1}, {{1, 10}}));
    // 0 -1-> 1 (out 10) -3-> 2 (silent) -5-> 3 (out 20) -0-> 0, state 0 marked.
    t.put("HI", make_des(4, {{0, 1, 1}, {1, 3, 2}, {2, 5, 3}, {3, 0, 0}}, {0},
                         {{1, 10}, {3, 20}}));
    // From 0, event 1 reaches old state 2 before event 3 reaches old state 1, so breadth-first
    // recoding maps 2 to 1 and 1 to 2. Old state 3 is unreachable and is dropped.
    t.put("BFS", make_des(4, {{0, 1, 2}, {0, 3, 1}, {2, 5, 1}, {3, 1, 0}}, {1}));
    // Written with init -1, so it is stored as control data with selfloops on 3 and 5 at state 0.
    t.put("CTRL", make_des(2, {{0, 3, 0}, {0, 5, 0}}, {}), -1);
}

struct computation_case {
    const char* name;
    std::function<int()> run;  // sets the name buffers, writes mola.prm, runs the child
    const char* output;        // the name of the result
    // Compared only through shape_of, so its init and any fields shape_of ignores play no part.
    des expected;
    int64_t init = 0;          // -1: the result is control data
};

// One case a test, so that the children of the cases run side by side.
std::vector<computation_case> computation_cases()
{
    return {
        {"create: marks, triples stored once, states beyond the triples kept",
         [] {
             // In order: the name, 4 states, the markers 0 and 2 closed by -1, then triples. The
             // repeated "0 1 1" is stored once, and state 3 is kept with no transitions because
             // the count says 4.
             return write_run(0, {"NEW", "4", "0", "2", "-1", "0 1 1", "1 2 2", "0 1 1"});
         },
         "NEW", make_des(4, {{0, 1, 1}, {1, 2, 2}}, {0, 2})},
        {"create: no markers and no triples up to the end",
         [] { return write_run(0, {"NEW", "2"}); }, "NEW",
         make_des(2, {})},
        {"selfloop only where the event is undefined",
         [] { names("A", "R"); return prm_write_selfloop({1, 3}); }, "R",
         make_des(2, {{0, 1, 1}, {0, 3, 0}, {1, 1, 1}, {1, 2, 0}, {1, 3, 1}}, {0})},
        {"minstate: reachable part, equivalent states merged",
         [] { names("LOOP", "R"); return prm_write_minstate(); }, "R",
         make_des(1, {{0, 1, 0}}, {0})},
        {"complement over the alphabet and the auxiliary event, with a dump state",
         [] { names("A", "R"); return prm_write_complement({3}); }, "R",
         make_des(3, {{0, 1, 1}, {0, 2, 2}, {0, 3, 2}, {1, 1, 2}, {1, 2, 0}, {1, 3, 2}, {2, 1, 2},
                      {2, 2, 2}, {2, 3, 2}},
                  {1, 2})},
        {"complement of the empty DES is the dump state alone",
         [] { names("EMPTY", "R"); return prm_write_complement({2}); }, "R",
         make_des(1, {{0, 2, 0}}, {0})},
        {"force: preemptible 3 moves behind timeout 9, forcible 1 stays",
         [] { names("FORK", "R"); return prm_write_force({1}, {3}, 9); }, "R",
         make_des(4, {{0, 1, 1}, {0, 9, 3}, {3, 3, 2}}, {1, 2})},
        {"project away 1", [] { names("CHAIN", "R"); return prm_write_project({1}); }, "R",
         make_des(2, {{0, 2, 1}}, {1})},
        {"relabel that stays deterministic: no projection",
         [] { names("FORK", "R"); return prm_write_relabel({{1, 7}}); }, "R",
         make_des(3, {{0, 3, 2}, {0, 7, 1}}, {1, 2})},
        {"relabel into nondeterminism: fixed, the fresh event projected away",
         [] { names("FORK", "R"); return prm_write_relabel({{3, 1}}); }, "R",
         make_des(2, {{0, 1, 1}}, {1})},
        {"vocalize: the entrance splits into one copy per output",
         [] {
             // Both entrances into state 1 come from V: 0 -1-> 1 and 2 -3-> 1.
             names("V", "R");
             // Each tuple names a transition by source, event and target, plus the output its
             // entrance carries. State 1 keeps 10; a copy, state 3, takes the entrance from 2 with
             // 20 and repeats state 1's exit on 2 to 2.
             return prm_write_vocalize({{0, 1, 1, 10}, {2, 3, 1, 20}});
         },
         "R", make_des(4, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 2, 2}}, {0}, {{1, 10}, {3, 20}})},
        {"outconsis: a controllable path adds the digit 1",
         [] { names("OUT", "R"); return prm_write_outconsis(); }, "R",
         make_des(2, {{0, 1, 1}}, {1}, {{1, 101}})},
        {"outconsis: an uncontrollable path adds the digit 0",
         [] { names("OUTU", "R"); return prm_write_outconsis(); }, "R",
         make_des(2, {{0, 2, 1}}, {1}, {{1, 100}})},
        {"higen: outputs become events, silent steps are projected, the result minimised",
         [] { names("HI", "R"); return prm_write_higen(); }, "R",
         make_des(2, {{0, 10, 1}, {1, 20, 0}}, {0})},
        {"allevents mode 1: the events of a DES",
         [] { names("B2", "R"); return prm_write_allevents(1, {}); }, "R",
         make_des(1, {{0, 1, 0}, {0, 2, 0}, {0, 4, 0}}, {0})},
        {"allevents mode 1 on a DES without transitions",
         [] { names("BARE", "R"); return prm_write_allevents(1, {}); }, "R", make_des(1, {}, {0})},
        {"allevents mode 2: the events of control data",
         [] { names("CTRL", "R"); return prm_write_allevents(2, {}); }, "R",
         make_des(1, {{0, 3, 0}, {0, 5, 0}}, {0})},
        {"allevents mode 3: the listed events; the first name is not read",
         [] { names("NOSUCH", "R"); return prm_write_allevents(3, {7, 2, 7}); }, "R",
         make_des(1, {{0, 2, 0}, {0, 7, 0}}, {0})},
        {"recode: the reachable part numbered breadth-first",
         [] { names("BFS", "R"); return prm_write_recode(); }, "R",
         make_des(3, {{0, 1, 1}, {0, 3, 2}, {1, 5, 2}}, {2})},
        {"sync of one input is a copy of it",
         [] { des_name_slots[0] = "B2"; return prm_write_sync("R", 1); }, "R",
         make_des(2, {{0, 1, 1}, {1, 2, 0}, {1, 4, 1}}, {1})},
        // Worked step by step: A || B has the four states (0,0) (1,0) (0,1)
        // (1,1) with 5 selflooped; its product with C (1, 2, 3 selflooped)
        // doubles them, numbered in discovery order.
        {"sync of three inputs over the union of their events",
         [] {
             // A, B and C are each marked only at 0, so only the initial triple (0,0,0) is marked
             // in the expected result.
             des_name_slots[0] = "A";
             des_name_slots[1] = "B";
             des_name_slots[2] = "C";
             // The count tells the writer how many leading slots hold input names.
             return prm_write_sync("R", 3);
         },
         "R",
         make_des(8,
                  {{0, 1, 1}, {0, 3, 2}, {0, 5, 3}, {1, 3, 4}, {1, 5, 5}, {2, 1, 4}, {2, 5, 6},
                   {3, 1, 5}, {3, 3, 6}, {3, 5, 0}, {4, 2, 0}, {4, 5, 7}, {5, 3, 7}, {5, 5, 1},
                   {6, 1, 7}, {6, 5, 2}, {7, 2, 3}, {7, 5, 4}},
                  {0})},
        {"sync with an empty first input is empty",
         [] {
             // With an empty first input the product has no initial state, so the later inputs
             // never matter.
             des_name_slots[0] = "EMPTY";
             des_name_slots[1] = "A";
             des_name_slots[2] = "C";
             return prm_write_sync("R", 3);
         },
         "R", des{}},
        {"meet of three inputs over common events only",
         [] {
             // A and B2 agree on 1 then 2, but A has no 4, so B2's selfloop is blocked. No pair of
             // states is marked in all inputs: A marks 0 and B2 marks 1, so the expected result is
             // unmarked.
             des_name_slots[0] = "A";
             des_name_slots[1] = "B2";
             des_name_slots[2] = "A";
             // Meet's writer takes the result name from the DES3 buffer, so the first two names
             // are left blank.
             names("", "", "R");
             return prm_write_meet(3);
         },
         "R", make_des(2, {{0, 1, 1}, {1, 2, 0}})},
        {"meet of one input writes it unchanged",
         [] {
             // One input gives the meet as the input itself, marks included.
             des_name_slots[0] = "V";
             names("", "", "R");
             return prm_write_meet(1);
         },
         "R", make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}}, {0})},
        // A || D without (A in 1, D in 0): that state goes, and so does (1,1),
        // which reaches it by the uncontrollable 4.
        {"mutex removes the pair and what reaches it uncontrollably",
         [] {
             names("A", "D", "R");
             // Each pair is (state of DES1, state of DES2).
             return prm_write_mutex({{1, 0}});
         },
         "R", make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0})},
        {"mutex with no excluded pairs is the reachable product",
         [] {
             // A's events 1, 2 and D's events 3, 4 are disjoint, so the product interleaves them.
             // Discovery order numbers the states: (0,0)=0, (1,0)=1, (0,1)=2, (1,1)=3. Only (0,0)
             // is marked.
             names("A", "D", "R");
             return prm_write_mutex({});
         },
         "R",
         make_des(4, {{0, 1, 1}, {0, 3, 2}, {1, 2, 0}, {1, 3, 3}, {2, 1, 3}, {2, 4, 0}, {3, 2, 2},
                      {3, 4, 1}},
                  {0})},
        {"condat with an empty plant: one empty entry per supervisor state",
         [] {
             // The plant has no states, so nothing is disabled anywhere; the table still has one
             // empty row for each of A's two states, read back with init -1.
             names("EMPTY", "A", "R");
             return prm_write_condat();
         },
         "R", make_des(2, {}), -1},
    };
}

// The fixture and the case parameter together, so each case runs as its own test.
class HandlersEachCode : public Handlers, public ::testing::WithParamInterface<computation_case> {};

TEST_P(HandlersEachCode, ComputesItsResult)
{
    // Writes every input afresh, since the cases share names like R and may run side by side.
    common_inputs(*this);
    const computation_case& c = GetParam();
    // Stale results are removed first, so a file left by another run cannot satisfy the load.
    std::filesystem::remove(user.file(std::string(c.output) + ".DES"));
    std::filesystem::remove(user.file(std::string(c.output) + ".DAT"));
    EXPECT_EQ(c.run(), RESULT_OK);
    // The run is expected to consume its parameter file.
    EXPECT_FALSE(exists("mola.prm"));
    // c.init of -1 reads the .DAT control table instead of the .DES.
    std::optional<des> r = load(c.output, c.init);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(shape_of(*r), shape_of(c.expected));
}

// Each case becomes a test named by test_support::case_name.
INSTANTIATE_TEST_SUITE_P(Codes, HandlersEachCode, ::testing::ValuesIn(computation_cases()),
                         test_support::case_name());

// A run that the child must refuse, with the result code it is expected to answer.
struct refusal_case {
    const char* name;
    std::function<int()> run;
    int code;
};

std::vector<refusal_case> refusal_cases()
{
    return {
        {"create: a triple beyond the state count",
         [] { return write_run(0, {"R", "3", "-1", "0 1 3"}); },
         RESULT_MISSING_ARGUMENT},
        {"create: a marker state beyond the state count",
         [] { return write_run(0, {"R", "3", "3", "-1"}); },
         RESULT_MISSING_ARGUMENT},
        {"create: an event beyond 16 bits",
         [] { return write_run(0, {"R", "3", "-1", "0 70000 1"}); },
         RESULT_MISSING_ARGUMENT},
        {"create: a negative state count",
         [] { return write_run(0, {"R", "-1"}); },
         RESULT_MISSING_ARGUMENT},
        {"create: a state count beyond what a file may hold",
         [] { return write_run(0, {"R", "2000000000"}); },
         RESULT_MISSING_ARGUMENT},
        {"create: no state count",
         [] { return write_run(0, {"R"}); }, RESULT_MISSING_ARGUMENT},
        {"vocalize: an output beyond the 13-bit field",
         [] { names("V", "R"); return prm_write_vocalize({{0, 1, 1, 5000}}); },
         RESULT_MISSING_ARGUMENT},
        {"vocalize: a negative state",
         [] { return write_run(15, {"V", "R", "-2 1 1 10"}); },
         RESULT_MISSING_ARGUMENT},
        {"sync: k of 0", [] { return write_run(3, {"R", "0"}); },
         RESULT_MISSING_ARGUMENT},
        {"sync: k beyond the name slots",
         [] { return write_run(3, {"R", "31", "A"}); },
         RESULT_MISSING_ARGUMENT},
        {"sync: fewer names than k",
         [] { return write_run(3, {"R", "3", "A", "B"}); },
         RESULT_MISSING_ARGUMENT},
        {"sync: an unreadable second input",
         [] {
             // A reads, but NOSUCH is never written, so the second read fails.
             des_name_slots[0] = "A";
             des_name_slots[1] = "NOSUCH";
             return prm_write_sync("R", 2);
         },
         RESULT_INPUT_UNREADABLE},
        {"meet: k beyond the name slots",
         [] { return write_run(4, {"R", "40", "A"}); },
         RESULT_MISSING_ARGUMENT},
        {"meet: an unreadable input",
         [] {
             // As for sync, the failing input is the second; meet's result name still goes in the
             // DES3 buffer.
             des_name_slots[0] = "A";
             des_name_slots[1] = "NOSUCH";
             names("", "", "R");
             return prm_write_meet(2);
         },
         RESULT_INPUT_UNREADABLE},
        {"force: unreadable DES1",
         [] { names("NOSUCH", "R"); return prm_write_force({1}, {3}, 9); },
         RESULT_INPUT_UNREADABLE},
        {"outconsis: vocal initial state",
         [] { names("VOCAL0", "R"); return prm_write_outconsis(); }, RESULT_INITIAL_STATE_VOCAL},
        {"hiconsis: vocal initial state",
         [] { names("VOCAL0", "R"); return prm_write_hiconsis(1); }, RESULT_INITIAL_STATE_VOCAL},
        {"higen: vocal initial state",
         [] { names("VOCAL0", "R"); return prm_write_higen(); }, RESULT_INITIAL_STATE_VOCAL},
        {"allevents mode 1: unreadable DES1",
         [] { names("NOSUCH", "R"); return prm_write_allevents(1, {}); }, RESULT_INPUT_UNREADABLE},
        {"mutex: unreadable DES2",
         [] { names("A", "NOSUCH", "R"); return prm_write_mutex({}); }, RESULT_INPUT_UNREADABLE},
        {"mutex: two names", [] { return write_run(6, {"A", "D"}); },
         RESULT_MISSING_ARGUMENT},
        {"condat: unreadable supervisor",
         [] { names("A", "NOSUCH", "R"); return prm_write_condat(); }, RESULT_INPUT_UNREADABLE},
    };
}

// Refusal cases, one test each, reusing the Handlers inputs.
class HandlersRefusal : public Handlers, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(HandlersRefusal, WritesNoResult)
{
    common_inputs(*this);
    const refusal_case& c = GetParam();
    // The code returned by the writer-and-child path must match exactly, not merely be nonzero.
    EXPECT_EQ(c.run(), c.code);
    EXPECT_FALSE(exists("mola.prm"));
    // A refused run leaves neither a generator nor control data under the result name.
    EXPECT_FALSE(exists("R.DES"));
    EXPECT_FALSE(exists("R.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Codes, HandlersRefusal, ::testing::ValuesIn(refusal_cases()),
                         test_support::case_name());

// States 2.. carry outputs 100, 110, ..., 980, so every two-digit number but
// 99 is in use, and Outconsis changes only their last digits. State 1 is
// silent after the controllable 1 and leads uncontrollably to two vocal
// states, so it needs a new output: with one output shared by all new states
// 991 is given; with one output per state the last number is used up and
// the run overflows.
des one_free_output()
{
    // l runs over the two-digit numbers 10..98; output 10*l goes to state s = l - 8, so state 2
    // gets 100 and state 90 gets 980.
    const int first = 10, last = 98;
    // State 1 is entered on 1 and leaves on 2 to state 2 and on 4 to state 3.
    edge_list edges = {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}};
    std::vector<std::pair<int64_t, int>> outputs;
    for (int l = first; l <= last; ++l) {
        int64_t s = 2 + l - first;
        outputs.push_back({s, 10 * l});
        // States 2 and 3 are already reached from state 1. Each later state gets its own entry
        // from 0 on event 100 + 2s, from 108 for state 4 to 280 for state 90.
        if (s > 3)
            edges.push_back({0, static_cast<int>(100 + 2 * s), s});
    }
    // 2 + 89 = 91 states: 0, 1 and the 89 vocal states 2..90.
    return make_des(2 + last - first + 1, edges, {}, outputs);
}

// The dialog writes 1 for one output per new state; the handler turns its 0
// into the shared-output mode.
TEST_F(Handlers, HiconsisOptionAndOverflow)
{
    put("FULL", one_free_output());
    names("FULL", "R");
    // Asking for one output per new state runs out of outputs, and the child answers with the
    // overflow code.
    EXPECT_EQ(prm_write_hiconsis(1), RESULT_VOCAL_OVERFLOW);
    EXPECT_FALSE(exists("R.DES"));
    EXPECT_FALSE(exists("mola.prm"));

    // Shared-output mode needs only the one free number, so the same input now succeeds.
    EXPECT_EQ(prm_write_hiconsis(0), RESULT_OK);
    std::optional<des> r = load("R");
    ASSERT_TRUE(r.has_value());
    // vocal_of / 10 == 99 finds a state given an output in the 990s, which only the new output can
    // be.
    EXPECT_TRUE(std::any_of(r->begin(), r->end(),
                            [](const des_state& st) { return vocal_of(st) / 10 == 99; }));
}

// The control data of a Supcon result against its plant: the supervisor
// keeps state 0 with its selfloop on 7 and so disables 1 there.
TEST_F(Handlers, CondatOfASupconResult)
{
    // At P's state 1 the event 2 leads to state 2, which E never reaches. Since 2 cannot be
    // disabled, E's state 1 is lost, and with it the 1 from state 0.
    put("P", make_des(3, {{0, 1, 1}, {0, 7, 0}, {1, 3, 0}, {1, 2, 2}, {2, 5, 0}}, {0}));
    put("E", make_des(2, {{0, 1, 1}, {0, 7, 0}, {1, 3, 0}}, {0}));
    // Writes S as the supremal controllable sublanguage of E with respect to plant P.
    EXPECT_EQ(prm_write_supcon("S", "P", "E"), RESULT_OK);
    // Condat reads the plant from DES1 and the supervisor from DES2, and writes its table under
    // the DES3 name; here that is the supervisor's own name, S.
    names("P", "S", "S");
    EXPECT_EQ(prm_write_condat(), RESULT_OK);
    std::optional<des> table = load("S", -1);
    ASSERT_TRUE(table.has_value());
    // Each disabled event appears as a transition to 0 in the row of the supervisor state where it
    // is disabled; here 1 is disabled at state 0.
    EXPECT_EQ(shape_of(*table), shape_of(make_des(1, {{0, 1, 0}})));
    // The supervisor itself is untouched by the .DAT of the same name.
    std::optional<des> supervisor = load("S");
    ASSERT_TRUE(supervisor.has_value());
    EXPECT_EQ(shape_of(*supervisor), shape_of(make_des(1, {{0, 7, 0}}, {0})));
}

// A larger plant: three machines of 0 -odd-> 1 -even-> 0 and a
// specification that allows them only one at a time; the control data must
// disable exactly the plant events the supervisor refuses.
TEST_F(Handlers, CondatListsWhatTheSupervisorRefuses)
{
    put("M1", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    put("M2", make_des(2, {{0, 3, 1}, {1, 4, 0}}, {0}));
    des_name_slots[0] = "M1";
    des_name_slots[1] = "M2";
    // PLANT is the synchronous product of the two machines, with all four events interleaving
    // freely.
    ASSERT_EQ(prm_write_sync("PLANT", 2), RESULT_OK);
    // One machine at a time: after 1 only 2, after 3 only 4.
    put("SPEC", make_des(3, {{0, 1, 1}, {0, 3, 2}, {1, 2, 0}, {2, 4, 0}}, {0}));
    // In the plant the uncontrollable 2 and 4 only follow 1 and 3, so the specification costs
    // nothing uncontrollable, and the supervisor equals it.
    ASSERT_EQ(prm_write_supcon("SUP", "PLANT", "SPEC"), RESULT_OK);
    names("PLANT", "SUP", "SUP");
    ASSERT_EQ(prm_write_condat(), RESULT_OK);
    std::optional<des> sup = load("SUP");
    std::optional<des> table = load("SUP", -1);
    ASSERT_TRUE(sup && table);
    // Supervisor: 0 -1-> 1 -2-> 0, 0 -3-> 2 -4-> 0; it disables 3 in state
    // 1 and 1 in state 2, nothing in state 0.
    EXPECT_EQ(shape_of(*sup), shape_of(make_des(3, {{0, 1, 1}, {0, 3, 2}, {1, 2, 0}, {2, 4, 0}}, {0})));
    // Row 1 lists event 3 and row 2 lists event 1, each with target 0; row 0 is empty.
    EXPECT_EQ(shape_of(*table), shape_of(make_des(3, {{1, 3, 0}, {2, 1, 0}})));
}

// The defaults lie outside the answers expected here, so a run that stops before the read shows up
// as a mismatch.
struct isomorph_answer {
    int code = -100;
    uint8_t isomorphic = 9;
    uint8_t identical = 9;
    std::vector<int64_t> map;
};

isomorph_answer run_isomorph(const std::string& a, const std::string& b)
{
    isomorph_answer r;
    // When writing mola.prm or running the child fails, the defaults are returned unchanged.
    if (prm_write_file(24, {a, b}) != RESULT_OK || run_child_command() != 0)
        return r;
    int64_t count = 0;
    // rst_read_isomorph returns the child's result code and fills both flags, the entry count and
    // the state map.
    r.code = rst_read_isomorph(&r.isomorphic, &r.identical, &count, &r.map);
    // The count read from the answer must match the number of map entries.
    EXPECT_EQ(count, static_cast<int64_t>(r.map.size()));
    return r;
}

TEST_F(Handlers, IsomorphCasesAndStateMap)
{
    // Only state 0 is reachable in either; the pairing must still follow the
    // unreachable states: 1 <-> 3, 2 <-> 2, 3 <-> 1.
    put("G1", make_des(4, {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {3, 0, 1}, {3, 1, 3}}, {0}));
    put("G2", make_des(4, {{0, 0, 0}, {1, 0, 3}, {1, 1, 1}, {3, 0, 3}, {3, 1, 0}}, {0}));
    put("H1", make_des(2, {{0, 0, 1}, {1, 0, 0}}));
    put("H2", make_des(2, {{0, 0, 1}, {1, 0, 1}}));
    put("EMPTY", des{});
    put("EMPTY2", des{});
    put("ONE", make_des(1, {}));

    isomorph_answer r = run_isomorph("G1", "G2");
    EXPECT_EQ(r.code, RESULT_OK);
    EXPECT_EQ(r.isomorphic, 1);
    EXPECT_EQ(r.identical, 0);
    // G1's state s maps to G2's state map[s].
    EXPECT_EQ(r.map, (std::vector<int64_t>{0, 3, 2, 1}));
    EXPECT_FALSE(exists("mola.prm"));

    r = run_isomorph("H1", "H2");
    EXPECT_EQ(r.code, RESULT_OK);
    EXPECT_EQ(r.isomorphic, 0);
    EXPECT_EQ(r.identical, 0);
    // The unmatched pair still gets one map entry per state.
    EXPECT_EQ(r.map.size(), 2u);

    struct flag_case {
        const char* a;
        const char* b;
        uint8_t isomorphic, identical;
    };
    // Identical inputs, two empty generators, and inputs of different sizes each give an empty
    // map.
    for (flag_case c : {flag_case{"G1", "G1", 1, 1}, flag_case{"EMPTY", "EMPTY2", 1, 1},
                        flag_case{"EMPTY", "ONE", 0, 0}, flag_case{"ONE", "G1", 0, 0}}) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        r = run_isomorph(c.a, c.b);
        EXPECT_EQ(r.code, RESULT_OK);
        EXPECT_EQ(r.isomorphic, c.isomorphic);
        EXPECT_EQ(r.identical, c.identical);
        EXPECT_TRUE(r.map.empty());
    }
    // The file itself: flags, then one image per state, each followed by "\n ".
    ASSERT_EQ(prm_write_file(24, {"G1", "G2"}), RESULT_OK);
    ASSERT_EQ(run_child_command(), 0);
    // The first line is the result code, then the isomorphic and identical flags, then the images
    // of states 0..3: 0, 3, 2, 1.
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "0\n1\n0\n0\n 3\n 2\n 1\n ");

    // An unreadable second input is reported through the answer's code.
    r = run_isomorph("G1", "NOSUCH");
    EXPECT_EQ(r.code, RESULT_INPUT_UNREADABLE);
}

// Random generators against a renumbered copy of themselves (state 0 kept
// initial): the answer is isomorphic and the map a bijection carrying every
// list and marker bit of the first onto the second.
TEST_F(Handlers, IsomorphOfRenumberedCopies)
{
    // A fixed seed makes the four rounds the same on every run.
    std::mt19937 rng(12);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // n takes the values 5, 12, 19 and 26.
        const int64_t n = 5 + round * 7;
        des g(static_cast<size_t>(n));
        std::uniform_int_distribution<int64_t> state(0, n - 1);
        for (int64_t s = 0; s < n; ++s) {
            // About a third of the states are marked.
            if (rng() % 3 == 0)
                g[static_cast<size_t>(s)].flags = STATE_MARKED;
            for (int e = 0; e < 4; ++e)
                if (rng() % 2)
                    add_transition_grow(g, s, static_cast<uint16_t>(2 * e + (s % 2)), state(rng));
        }
        std::vector<int64_t> perm(static_cast<size_t>(n));
        std::iota(perm.begin(), perm.end(), 0);
        // Leaving perm[0] out of the shuffle keeps state 0 at 0, so the initial states still
        // correspond.
        std::shuffle(perm.begin() + 1, perm.end(), rng);
        des h(static_cast<size_t>(n));
        for (int64_t s = 0; s < n; ++s) {
            // State s of g becomes state perm[s] of h, and so does every transition target.
            h[static_cast<size_t>(perm[s])].flags = g[static_cast<size_t>(s)].flags;
            for (const des_transition& t : g[static_cast<size_t>(s)].transitions)
                add_transition_grow(h, perm[s], t.event, perm[static_cast<size_t>(t.target)]);
        }
        put("RG", g);
        put("RH", h);
        isomorph_answer r = run_isomorph("RG", "RH");
        ASSERT_EQ(r.code, RESULT_OK);
        EXPECT_EQ(r.isomorphic, 1);
        EXPECT_EQ(r.identical, 0);
        ASSERT_EQ(r.map.size(), static_cast<size_t>(n));
        // The map must be a permutation of 0..n-1, and state 0 must map to 0.
        std::vector<int64_t> sorted = r.map;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int64_t> all(static_cast<size_t>(n));
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(sorted, all);
        EXPECT_EQ(r.map[0], 0);
        // Runs only when the map is a permutation, so every r.map value is a valid index into h.
        for (int64_t s = 0; s < n && sorted == all; ++s) {
            const des_state& from = g[static_cast<size_t>(s)];
            const des_state& to = h[static_cast<size_t>(r.map[static_cast<size_t>(s)])];
            EXPECT_EQ(from.flags & STATE_MARKED, to.flags & STATE_MARKED);
            std::vector<des_transition> image;
            for (const des_transition& t : from.transitions)
                image.push_back({r.map[static_cast<size_t>(t.target)], t.event});
            // The element-by-element comparison below depends on h's lists being in
            // transition_less order.
            std::sort(image.begin(), image.end(), transition_less);
            ASSERT_EQ(image.size(), to.transitions.size());
            for (size_t i = 0; i < image.size(); ++i)
                EXPECT_TRUE(transition_equal(image[i], to.transitions[i]));
        }
    }
}

TEST_F(Handlers, NonconflictVerdicts)
{
    // M0 repeats A. M1 has the same transitions but marks state 1.
    put("A", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    put("M0", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    put("M1", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {1}));
    put("EMPTY", des{});
    struct verdict_case {
        const char* a;
        const char* b;
        int code;
        uint8_t verdict;
    };
    // A with M1 never reaches a pair marked in both, so the verdict is 0. An empty first input
    // gives 1. A failed read leaves the verdict 0, not the 9 it starts with.
    for (verdict_case c : {verdict_case{"A", "M0", RESULT_OK, 1}, verdict_case{"A", "M1", RESULT_OK, 0},
                           verdict_case{"EMPTY", "A", RESULT_OK, 1},
                           verdict_case{"A", "NOSUCH", RESULT_INPUT_UNREADABLE, 0}}) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        names(c.a, c.b);
        uint8_t verdict = 9;
        EXPECT_EQ(prm_write_nonconflict(&verdict), c.code);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_FALSE(exists("mola.prm"));
    }
    // The verdict line is followed by an empty line.
    names("A", "M0");
    ASSERT_EQ(prm_write_file(25, {"A", "M0"}), RESULT_OK);
    ASSERT_EQ(run_child_command(), 0);
    // The result code, then the verdict, then an empty line.
    EXPECT_EQ(read_text_file(user.file("mola.rst")), "0\n1\n\n");
}

// Meet writes its own result code: an output that cannot be written must not
// be reported as success.
TEST_F(Handlers, MeetReportsAnUnwritableResult)
{
    put("A", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    // A directory named R.DES makes writing the meet's result fail.
    std::filesystem::create_directory(user.file("R.DES"));
    des_name_slots[0] = "A";
    des_name_slots[1] = "A";
    names("", "", "R");
    // Meet of A with itself would succeed if the file could be written; only the output failure is
    // tested.
    EXPECT_EQ(prm_write_meet(2), RESULT_OUTPUT_UNWRITABLE);
}

}  // namespace
