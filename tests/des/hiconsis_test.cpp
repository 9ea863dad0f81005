// Hiconsis and Higen: new outputs and the overflow flag worked from the
// rules, the high-level labelling and marking, the nondeterminism fix with
// its erased events, and the two "Excessed maximum" endings.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>

#include "des/hiconsis.h"
#include "des/relabel.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
using edge_list = std::vector<std::tuple<int64_t, int, int64_t>>;

des with_outputs(int64_t n, edge_list edges, std::vector<std::pair<int64_t, int>> outputs,
                 std::vector<int64_t> marked = {})
{
    des d = make_des(n, std::move(edges), std::move(marked));
    // Outputs are set after make_des builds the states and transitions, so a state missing from
    // `outputs` stays as make_des left it.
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

// States 2.. carry the outputs first, first+1, ..., last; states 0 and 1 are
// silent, with 0 -1-> 1 controllable and 1 leading uncontrollably to the
// first two vocal states, so that state 1 needs a new output. State 0 reaches
// the other vocal states by uncontrollable events, so that they survive
// reach_compact.
des needs_one_output(int first, int last)
{
    std::vector<std::pair<int64_t, int>> outs;
    edge_list edges = {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}};
    for (int v = first; v <= last; ++v) {
        // Output v goes to state 2 + v - first; for needs_one_output(10, 98) that is states 2 to
        // 90, and n is 91.
        int64_t s = 2 + v - first;
        outs.push_back({s, v});
        // States 2 and 3 are already reached from state 1, so only states 4 and up get an edge
        // from state 0. State 4, for example, is reached on event 108.
        if (s > 3)
            edges.push_back({0, static_cast<int>(100 + 2 * s), s});
    }
    return with_outputs(2 + last - first + 1, edges, outs);
}

struct hiconsis_case {
    const char* name;
    des input;
    bool single;
    std::vector<int> expected;  // outputs per state afterwards
    // The value hiconsis_overflow_flag must hold after the run.
    int overflow;
};

TEST(Hiconsis, NewOutputsAndOverflow)
{
    // 0 -1-> 1 and 0 -3-> 4 lead to silent states from which both 10 (state
    // 2) and 11 (state 3) are reached uncontrollably.
    const edge_list two_needing = {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}, {0, 3, 4}, {4, 2, 2}, {4, 6, 3}};
    const std::vector<std::pair<int64_t, int>> ten_eleven = {{2, 10}, {3, 11}};

    std::vector<hiconsis_case> cases;
    cases.push_back({"controllable transitions straight into vocal states change nothing",
                     with_outputs(4, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}, {{1, 201}, {3, 301}}),
                     false, {0, 201, 0, 301}, 0});
    cases.push_back({"a controllable step to a silent dead end is not relevant",
                     with_outputs(3, {{0, 1, 1}, {0, 2, 2}}, {{2, 20}}), false, {0, 0, 20}, 0});
    cases.push_back({"a silent target with one vocal state ahead is consistent",
                     with_outputs(3, {{0, 1, 1}, {1, 2, 2}}, {{2, 20}}), false, {0, 0, 20}, 0});
    // Outputs 10 and 11 occupy the two-digit numbers 10 and 11, so the smallest free l is 12 and
    // both silent states get 10 * 12 + 1 = 121.
    cases.push_back({"single-output mode: every state gets 10 l + 1 with the smallest free l",
                     with_outputs(5, two_needing, ten_eleven), true, {0, 121, 10, 11, 121}, 0});
    // After state 1 takes 121, number 12 counts as used, so the next free l is 13 and state 4 gets
    // 131.
    cases.push_back({"one output per state: l moves on to the next free number",
                     with_outputs(5, two_needing, ten_eleven), false, {0, 121, 10, 11, 131}, 0});
    // Three-digit outputs count by their first two digits: 201 and 301 occupy 20 and 30, leaving
    // 10 free, so state 1 gets 101.
    cases.push_back({"two vocal states ahead through silent states, three-digit outputs",
                     with_outputs(5, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {1, 5, 4}}, {{3, 201}, {4, 301}}),
                     false, {0, 101, 0, 201, 301}, 0});
    cases.push_back({"a path through a silent state with two vocal states ahead fails",
                     with_outputs(5, {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}, {3, 2, 2}, {3, 4, 4}},
                                  {{2, 20}, {4, 30}}),
                     false, {0, 0, 20, 101, 30}, 0});
    {
        // Outputs 10 to 98 leave 99 as the only free number, so state 1 gets 991.
        des last_free = needs_one_output(10, 98);  // only 99 is free
        std::vector<int> expected = outputs_of(last_free);
        expected[1] = 991;
        // In this mode, marking 99 used leaves no free number, so the flag is raised even though
        // the output was already written.
        cases.push_back({"one output per state with one free number: overflow at the first",
                         last_free, false, expected, 1});
        cases.push_back({"the same in single-output mode gives the output and no overflow",
                         last_free, true, expected, 0});
    }
    {
        // With 10 to 99 all taken, no l exists before any transition is examined, so the outputs
        // stay as they were.
        des none_free = needs_one_output(10, 99);
        cases.push_back({"no free two-digit number: overflow before anything changes", none_free,
                         true, outputs_of(none_free), 1});
    }
    for (hiconsis_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = c.input;
        // The flag starts opposite to the expected value, so the test only passes if the run
        // actually writes the flag.
        hiconsis_overflow_flag = 1 - c.overflow;
        hiconsis_run(d, c.single);
        EXPECT_EQ(hiconsis_overflow_flag, c.overflow);
        EXPECT_EQ(outputs_of(d), c.expected);
        // Hiconsis changes only outputs; state count and every transition must match the input.
        ASSERT_EQ(d.size(), c.input.size());
        for (size_t s = 0; s < d.size(); ++s)
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), edges_of(c.input, static_cast<int64_t>(s)));
    }
}

TEST(Hiconsis, KeepsTheUnusedTopBitsOfAnOutputWord)
{
    des d = with_outputs(4, {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}}, {{2, 10}, {3, 11}});
    // 0xA000 sets bits that the mask 0xE000 below covers; the state is still treated as silent and
    // must gain output 121 (10 and 11 are taken) without losing those bits.
    d[1].vocal_output = static_cast<int16_t>(0xA000);  // silent, top bits set
    hiconsis_run(d, true);
    EXPECT_EQ(vocal_of(d[1]), 121);
    EXPECT_EQ(static_cast<uint16_t>(d[1].vocal_output) & 0xE000u, 0xA000u);
}

TEST(Hiconsis, ComputeOutcomes)
{
    // Outconsis, Hiconsis, Outconsis: 1 gets 101, and the second Outconsis
    // gives the states after it digit 0 (their silent path starts at 1).
    des d = with_outputs(4, {{0, 1, 1}, {1, 2, 2}, {1, 4, 3}}, {{2, 20}, {3, 30}});
    // The outputs 20 and 30 occupy 20 and 30, so state 1 gets 10 * 10 + 1 = 101.
    EXPECT_EQ(hiconsis_compute(d, false), vocal_status::ok);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(edges_of(d, 0), (E{{1, 1}}));
    EXPECT_EQ(edges_of(d, 1), (E{{2, 2}, {4, 3}}));
    EXPECT_EQ(outputs_of(d), (std::vector<int>{0, 101, 200, 300}));

    des vocal_start = with_outputs(2, {{0, 1, 1}}, {{0, 20}});
    // A vocal initial state gives initial_state_vocal, and the outputs are left as they were.
    EXPECT_EQ(hiconsis_compute(vocal_start, true), vocal_status::initial_state_vocal);
    EXPECT_EQ(outputs_of(vocal_start), (std::vector<int>{20, 0}));

    des full = needs_one_output(10, 99);
    // With all two-digit numbers taken, compute reports outputs_exhausted and also leaves the
    // overflow flag at 1.
    EXPECT_EQ(hiconsis_compute(full, true), vocal_status::outputs_exhausted);
    EXPECT_EQ(hiconsis_overflow_flag, 1);
}

// Hiconsis read transition by transition, with no caching: relevance, vocal
// sets and accepted sets recomputed from the current outputs each time they
// are asked for, and acceptance checked against every transition of the
// walk's path.
namespace plain_hiconsis {

bool vocal(const des& d, int64_t s) { return vocal_of(d[static_cast<size_t>(s)]) > 0; }

// A transition is relevant only when it is controllable and its target is vocal or leads to a
// vocal state through uncontrollable transitions alone.
bool relevant(const des& d, const des_transition& t)
{
    if (!event_controllable(t.event))
        return false;
    if (vocal(d, t.target))
        return true;
    std::vector<char> seen(d.size(), 0);
    std::function<bool(int64_t)> walk = [&](int64_t s) {
        seen[static_cast<size_t>(s)] = 1;
        for (const des_transition& u : d[static_cast<size_t>(s)].transitions) {
            // Controllable steps end the search, and `seen` keeps a cycle among silent states from
            // recursing forever.
            if (event_controllable(u.event) || seen[static_cast<size_t>(u.target)])
                continue;
            if (vocal(d, u.target) || walk(u.target))
                return true;
        }
        return false;
    };
    return walk(t.target);
}

// The vocal set of a vocal state is the state itself. Otherwise it holds the vocal states first
// met on paths through silent states, on any event, stopping at each vocal state.
std::set<int64_t> vocal_set(const des& d, int64_t y)
{
    if (vocal(d, y))
        return {y};
    std::set<int64_t> out;
    std::vector<char> seen(d.size(), 0);
    std::function<void(int64_t)> walk = [&](int64_t s) {
        seen[static_cast<size_t>(s)] = 1;
        for (const des_transition& u : d[static_cast<size_t>(s)].transitions) {
            if (seen[static_cast<size_t>(u.target)])
                continue;
            if (vocal(d, u.target)) {
                seen[static_cast<size_t>(u.target)] = 1;
                out.insert(u.target);
            } else {
                walk(u.target);
            }
        }
    };
    walk(y);
    return out;
}

// A vocal state v reached from x through silent states is accepted when every relevant transition
// on the path that reached it has vocal set exactly {v}.
std::set<int64_t> accepted_set(const des& d, int64_t x)
{
    std::set<int64_t> accepted;
    std::vector<char> entered(d.size(), 0);
    std::vector<des_transition> path;
    auto path_allows = [&](int64_t v) {
        for (const des_transition& t : path)
            if (relevant(d, t) && vocal_set(d, t.target) != std::set<int64_t>{v})
                return false;
        return true;
    };
    std::function<void(int64_t)> walk = [&](int64_t s) {
        // Only silent states are marked, so each silent state is walked into once, along the first
        // path that reaches it. Vocal targets are never walked into, so they need no mark.
        if (!vocal(d, s))
            entered[static_cast<size_t>(s)] = 1;
        for (const des_transition& u : d[static_cast<size_t>(s)].transitions) {
            path.push_back(u);
            if (vocal(d, u.target)) {
                // A vocal state already accepted is not checked again; one allowing path is
                // enough.
                if (!accepted.count(u.target) && path_allows(u.target))
                    accepted.insert(u.target);
            } else if (!entered[static_cast<size_t>(u.target)]) {
                walk(u.target);
            }
            // Popping after each edge keeps `path` equal to the transitions from x to the current
            // state.
            path.pop_back();
        }
    };
    walk(x);
    return accepted;
}

// Returns the overflow flag.
int run(des& d, bool single_output)
{
    // Each state claims its two-digit prefix: outputs below 100 count as they stand, others by v /
    // 10, so 201 claims 20 and 991 claims 99. Prefixes outside 10 to 99 claim nothing.
    std::array<bool, 100> in_use{};
    for (const des_state& s : d) {
        int v = vocal_of(s);
        int two = v < 100 ? v : v / 10;
        if (v > 0 && two >= 10 && two <= 99)
            in_use[static_cast<size_t>(two)] = true;
    }
    int l = 10;
    while (l <= 99 && in_use[static_cast<size_t>(l)])
        ++l;
    // With no free prefix the run ends before any output changes.
    if (l > 99)
        return 1;
    bool changed;
    // Each new output can change relevance and vocal sets elsewhere, so passes repeat until one
    // changes nothing. Nothing is cached between passes.
    do {
        changed = false;
        for (size_t x = 0; x < d.size(); ++x)
            for (size_t k = 0; k < d[x].transitions.size(); ++k) {
                const des_transition t = d[x].transitions[k];
                if (!relevant(d, t))
                    continue;
                std::set<int64_t> a = accepted_set(d, static_cast<int64_t>(x));
                std::set<int64_t> b = vocal_set(d, t.target);
                // A relevant transition is consistent when every vocal state ahead of it is
                // accepted from its source.
                if (std::includes(a.begin(), a.end(), b.begin(), b.end()))
                    continue;
                // The target becomes vocal with 10 l + 1; with l = 12 that is 121.
                d[static_cast<size_t>(t.target)].vocal_output = vocal_word(10 * l + 1);
                changed = true;
                // Single-output mode reuses the same l for every change. Otherwise l is marked
                // used and the next free one found, and running out returns 1 after the output has
                // already been written.
                if (!single_output) {
                    in_use[static_cast<size_t>(l)] = true;
                    while (l <= 99 && in_use[static_cast<size_t>(l)])
                        ++l;
                    if (l > 99)
                        return 1;
                }
            }
    } while (changed);
    return 0;
}

}  // namespace plain_hiconsis

// Small generators with a few vocal states and dense silent stretches, where
// the cached searches, their invalidation after each new output and the path
// constraints of the accepted sets all come into play.
TEST(Hiconsis, AgreesWithATransitionByTransitionReadingOnRandomGenerators)
{
    // A fixed seed makes each failing round reproducible by its number.
    std::mt19937 rng(11);
    int changed_runs = 0;
    for (int round = 0; round < 5000; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 7);
        des d(static_cast<size_t>(n));
        for (int64_t s = 0; s < n; ++s) {
            // Each state gets up to three transitions on events 0 to 3 to any state;
            // insert_transition_sorted keeps each list in the order the code under test expects.
            for (int k = static_cast<int>(rng() % 4); k > 0; --k)
                insert_transition_sorted(d[static_cast<size_t>(s)].transitions,
                                         static_cast<uint16_t>(rng() % 4),
                                         static_cast<int64_t>(rng() % n));
            // State 0 always stays silent, and roughly a third of the others get outputs from 10
            // to 14.
            if (s > 0 && rng() % 3 == 0)
                d[static_cast<size_t>(s)].vocal_output = vocal_word(10 + static_cast<int>(rng() % 5));
        }
        const bool single = rng() % 2 == 0;
        // Both readings start from identical copies of the same generator, so their results can be
        // compared directly.
        des fast = d, plain = d;
        hiconsis_run(fast, single);
        const int plain_overflow = plain_hiconsis::run(plain, single);
        ASSERT_EQ(hiconsis_overflow_flag, plain_overflow) << "round " << round;
        ASSERT_EQ(outputs_of(fast), outputs_of(plain)) << "round " << round;
        if (outputs_of(fast) != outputs_of(d))
            ++changed_runs;
    }
    // Without this check, a generator that never needed a new output would make the agreement
    // above prove nothing.
    EXPECT_GT(changed_runs, 100) << "the generators should often need new outputs";
}

struct higen_case {
    const char* name;
    des input;
    // The expected transitions per state are as higen_run leaves them, before compute's projection
    // and reduction.
    std::vector<E> expected;  // per state, before projection
    std::vector<int> marks;
    // The events higen_run must report as erasable: event 0, which labels silent targets, plus any
    // fresh events the fix added.
    event_set erase;
};

TEST(Higen, HighLevelGeneratorBeforeProjection)
{
    std::vector<higen_case> cases;
    cases.push_back({"all silent: every transition carries event 0",
                     make_des(2, {{0, 1, 1}, {1, 2, 0}}, {1}), {E{{0, 1}}, E{{0, 0}}}, {0, 1}, {0}});
    cases.push_back({"a transition is labelled by its target's output",
                     with_outputs(3, {{0, 1, 1}, {0, 3, 2}}, {{1, 20}, {2, 201}}),
                     {E{{20, 1}, {201, 2}}, E{}, E{}}, {0, 0, 0}, {0}});
    cases.push_back({"a negative output labels with event 0",
                     with_outputs(2, {{0, 1, 1}}, {{1, -5}}), {E{{0, 1}}, E{}}, {0, 0}, {0}});
    cases.push_back({"two transitions into one state become one",
                     with_outputs(2, {{0, 1, 1}, {0, 3, 1}}, {{1, 20}}), {E{{20, 1}}, E{}}, {0, 0}, {0}});
    // States 1 and 2 share output 20, so the fix appends states 4 and 5 and uses fresh events 1
    // and 2 to keep transitions from state 0 deterministic.
    cases.push_back({"same output into two states: a fresh event separates them",
                     with_outputs(4, {{0, 1, 1}, {0, 3, 2}, {0, 5, 3}}, {{1, 20}, {2, 20}}),
                     // The fix moves (20, 2), then (20, 1), which has moved into
                     // the position it stands at, with fresh events 1 and 2.
                     {E{{0, 3}, {1, 4}, {2, 5}}, E{}, E{}, E{}, E{{0, 3}, {20, 2}},
                      E{{0, 3}, {1, 4}, {20, 1}}},
                     {0, 0, 0, 0, 0, 0}, {0, 1, 2}});
    cases.push_back({"a vocal state is marked by the marked silent states after it",
                     with_outputs(9, {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}, {3, 2, 4}, {4, 2, 5}, {0, 5, 6},
                                      {6, 2, 7}, {7, 2, 8}},
                                  {{1, 20}, {3, 30}, {6, 40}, {7, 50}}, {2, 5, 8}),
                     {E{{20, 1}, {30, 3}, {40, 6}}, E{{0, 2}}, E{}, E{{0, 4}}, E{{0, 5}}, E{},
                      E{{50, 7}}, E{{0, 8}}, E{}},
                     {0, 1, 1, 1, 0, 1, 0, 1, 1}, {0}});
    for (higen_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = c.input;
        // The set starts with 77, so the expected sets prove that higen_run replaces its contents.
        event_set erase{77};
        ASSERT_EQ(higen_run(d, erase), vocal_status::ok);
        EXPECT_EQ(erase, c.erase);
        ASSERT_EQ(d.size(), c.expected.size());
        for (size_t s = 0; s < d.size(); ++s) {
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), c.expected[s]) << "state " << s;
            EXPECT_EQ(d[s].flags & STATE_MARKED, c.marks[s]) << "state " << s;
            // The high-level generator carries its labels on transitions, so every output is
            // cleared.
            EXPECT_EQ(vocal_of(d[s]), 0);
        }
    }
}

TEST(Higen, ComputeProjectsAndReduces)
{
    // All silent: the projection leaves one marked state without transitions.
    des silent = make_des(2, {{0, 1, 1}, {1, 2, 0}}, {1});
    // Projecting away event 0 leaves a single state, marked because the silent states it stands
    // for include a marked one.
    EXPECT_EQ(higen_compute(silent), vocal_status::ok);
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(edges_of(silent, 0), E{});
    EXPECT_EQ(silent[0].flags & STATE_MARKED, STATE_MARKED);

    // The silent step between two vocal states is erased.
    des chain = with_outputs(4, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}, {{1, 20}, {3, 30}});
    EXPECT_EQ(higen_compute(chain), vocal_status::ok);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(edges_of(chain, 0), (E{{20, 1}}));
    EXPECT_EQ(edges_of(chain, 1), (E{{30, 2}}));

    // The fresh events of the fix are erased too: one transition on 20 from
    // each state, the second state marked (it stands for old state 2).
    des split = with_outputs(3, {{0, 1, 1}, {0, 3, 2}, {1, 2, 0}}, {{1, 20}, {2, 20}}, {2});
    EXPECT_EQ(higen_compute(split), vocal_status::ok);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(edges_of(split, 0), (E{{20, 1}}));
    EXPECT_EQ(edges_of(split, 1), (E{{20, 1}}));
    EXPECT_EQ(split[1].flags & STATE_MARKED, STATE_MARKED);

    des vocal_start = with_outputs(2, {{0, 1, 1}}, {{0, 20}});
    EXPECT_EQ(higen_compute(vocal_start), vocal_status::initial_state_vocal);
    EXPECT_EQ(outputs_of(vocal_start), (std::vector<int>{20, 0}));

    // An empty generator is accepted and stays empty.
    des empty;
    EXPECT_EQ(higen_compute(empty), vocal_status::ok);
    EXPECT_TRUE(empty.empty());
}

// More distinct events than numbers 1..9999 that are no state's output:
// state 0 selfloops on 0..9998, state 1 has output 1.
des too_many_events()
{
    des d(2);
    // Transitions are pushed directly in ascending event order, giving 9999 distinct events while
    // output 1 takes one of the numbers 1 to 9999.
    for (int e = 0; e <= 9998; ++e)
        d[0].transitions.push_back({0, static_cast<uint16_t>(e)});
    d[1].vocal_output = vocal_word(1);
    return d;
}

// One state with 1100 transitions into states that all have output 20:
// the fix needs more fresh events than its range holds.
des too_many_fresh_events()
{
    des d(1101);
    for (int k = 1; k <= 1100; ++k) {
        // Each target k is reached on its own event k, so all 1100 transitions lead to states
        // sharing output 20 and each needs a fresh event.
        d[0].transitions.push_back({k, static_cast<uint16_t>(k)});
        d[static_cast<size_t>(k)].vocal_output = vocal_word(20);
    }
    return d;
}

// The exhausted ranges come back to every caller, `d` unchanged; a child
// then ends with the message (tests/runner/child_failures_test.cpp).
TEST(Higen, ExhaustedRangesFail)
{
    struct range_case {
        des (*make)();
        vocal_status status;
    } cases[] = {
        {too_many_events, vocal_status::events_exhausted},
        {too_many_fresh_events, vocal_status::fresh_events_exhausted},
    };
    for (const range_case& c : cases) {
        des d = c.make();
        // The copy lets the test check that a failed run leaves transitions and outputs untouched.
        des before = d;
        event_set erase;
        EXPECT_EQ(higen_run(d, erase), c.status);
        ASSERT_EQ(d.size(), before.size());
        for (size_t s = 0; s < d.size(); ++s) {
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), edges_of(before, static_cast<int64_t>(s)));
            EXPECT_EQ(d[s].vocal_output, before[s].vocal_output);
        }
        des again = c.make();
        // A fresh generator is used because compute must report the same status as the run.
        EXPECT_EQ(higen_compute(again), c.status);
    }
    // The message is matched to the exact text a failing child prints.
    EXPECT_STREQ(HIGEN_REMAP_FAIL_MESSAGE, "Excessed maximum - re-map events has fail");
}

}  // namespace
