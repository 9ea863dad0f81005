// Natural projection, determinisation and the stepwise drivers: the worked
// cases, a string-by-string language reference on random generators, event
// 1023, long chains of erased events, and the keep-selfloops variant.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "des/basic_ops.h"
#include "des/minimize.h"
#include "des/project.h"
#include "des/supcon.h"
#include "des_fixtures.h"

namespace {

using edge_vec = std::vector<std::pair<int, int64_t>>;

// For every string over `kept` of length up to `length`: the set of states of
// `d` that it leads to (erased events silent) must be empty exactly when the
// string leaves the deterministic `result`, and hold a marker state exactly
// when the string ends at a marker state of `result`.
void expect_projected_language(const des& d, const std::set<int>& erased, const std::set<int>& kept,
                               const des& result, int length)
{
    // Closes a subset of d under the erased events using a work stack. insert().second stops a
    // state from being pushed twice, so cycles of erased events terminate.
    auto close = [&](std::set<int64_t> states) {
        std::vector<int64_t> work(states.begin(), states.end());
        while (!work.empty()) {
            int64_t s = work.back();
            work.pop_back();
            for (const auto& t : d[s].transitions)
                if (erased.count(t.event) && states.insert(t.target).second) work.push_back(t.target);
        }
        return states;
    };
    // walk follows a single target per event, which only works for a deterministic result.
    ASSERT_TRUE(is_deterministic(result));
    // Carries the subset of d reached by the word so far, plus the matching state of result, or -1
    // once result has no such path.
    std::function<void(const std::set<int64_t>&, int64_t, int, std::string)> walk =
        [&](const std::set<int64_t>& states, int64_t at, int left, std::string word) {
            bool marked = false;
            for (int64_t s : states) marked |= (d[s].flags & STATE_MARKED) != 0;
            // Both sides must fall off together: an empty subset with a live result state fails
            // here, and so does the reverse.
            ASSERT_EQ(at >= 0, !states.empty()) << "word " << word;
            if (at >= 0) {
                EXPECT_EQ((result[at].flags & STATE_MARKED) != 0, marked) << "word " << word;
            }
            // Stops at the length bound, or once the word has left the language, since every
            // extension would also have an empty subset.
            if (left == 0 || states.empty()) return;
            for (int e : kept) {
                std::set<int64_t> next;
                for (int64_t s : states)
                    for (const auto& t : d[s].transitions)
                        if (t.event == e) next.insert(t.target);
                int64_t to = -1;
                if (at >= 0)
                    for (const auto& t : result[at].transitions)
                        if (t.event == e) to = t.target;
                // Erased events are silent, so the subset reached by a kept event is closed again;
                // an empty subset is passed on unchanged.
                walk(next.empty() ? next : close(next), to, left - 1, word + " " + std::to_string(e));
            }
        };
    // State 0 is the initial state on both sides, and the start subset already includes whatever
    // erased events reach from it.
    walk(close({0}), 0, length, "");
}

TEST(Project, WorkedCases)
{
    struct project_case {
        const char* name;
        des input;
        event_set erased;
        std::vector<edge_vec> edges;
        // Expected flags per result state, alongside the expected (event, target) list per state
        // in edges.
        std::vector<uint8_t> flags;
    } cases[] = {
        {"a then b, a erased", make_des(3, {{0, 10, 1}, {1, 11, 2}}, {2}), {10},
         {{{11, 1}}, {}}, {0, STATE_MARKED}},
        {"1023 is an ordinary event", make_des(3, {{0, 1023, 1}, {1, 5, 2}}, {2}), {5},
         {{{1023, 1}}, {}}, {0, STATE_MARKED}},
        {"1023 erased when listed", make_des(3, {{0, 1023, 1}, {1, 5, 2}}, {2}), {1023},
         {{{5, 1}}, {}}, {0, STATE_MARKED}},
        {"only erased transitions: one state", make_des(3, {{0, 2, 1}, {1, 4, 2}, {2, 2, 0}}, {2}), {2, 4},
         {{}}, {STATE_MARKED}},
        {"nondeterminism after erasing", make_des(4, {{0, 1, 1}, {0, 2, 2}, {1, 3, 3}, {2, 3, 0}}, {3}), {1, 2},
         {{{3, 1}}, {{3, 1}}}, {0, STATE_MARKED}},
    };
    for (const project_case& c : cases) {
        SCOPED_TRACE(c.name);
        // project_des works in place, so each case runs on a copy of its input.
        des d = c.input;
        project_des(d, c.erased);
        ASSERT_EQ(d.size(), c.edges.size());
        for (size_t s = 0; s < d.size(); s++) {
            EXPECT_EQ(edges_of(d, s), c.edges[s]) << "state " << s;
            EXPECT_EQ(d[s].flags, c.flags[s]) << "state " << s;
        }
    }
}

TEST(Project, UnusedEventLeavesGeneratorUntouched)
{
    des d = make_des(3, {{0, 1, 1}, {0, 1, 2}}, {2});  // nondeterministic on purpose
    d[1].vocal_output = vocal_word(12);
    des before = d;
    // Event 7 is not used, so the nondeterministic pair of edges, the state count and the vocal
    // output all stay as they were.
    project_des(d, {7});
    ASSERT_EQ(d.size(), 3u);
    for (size_t s = 0; s < 3; s++) EXPECT_EQ(edges_of(d, s), edges_of(before, s));
    EXPECT_EQ(vocal_of(d[1]), 12);
    // An empty erased set also leaves the size unchanged.
    project_stepwise(d, {});
    EXPECT_EQ(d.size(), 3u);
}

TEST(Project, RandomGeneratorsAgainstStringReference)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 150; round++) {
        // Between 1 and 9 states. For each of events 1 to 5, each state tries twice to add an edge
        // to a random target, each try succeeding with probability 1/4.
        int64_t n = 1 + rng() % 9;
        des d(n);
        for (int64_t s = 0; s < n; s++) {
            for (int e = 1; e <= 5; e++)
                for (int k = 0; k < 2; k++)
                    if (rng() % 4 == 0) add_transition_grow(d, s, static_cast<uint16_t>(e), rng() % n);
            if (rng() % 3 == 0) d[s].flags = STATE_MARKED;
        }
        std::set<int> erased, kept;
        // Each event is erased or kept by a coin flip, so either set can end up empty.
        for (int e = 1; e <= 5; e++) (rng() % 2 ? erased : kept).insert(e);
        SCOPED_TRACE("round " + std::to_string(round));
        event_set erased_set(erased.begin(), erased.end());
        des p = d;
        project_des(p, erased_set);
        bool uses_erased = false;
        for (const auto& s : d)
            for (const auto& t : s.transitions) uses_erased |= erased.count(t.event) > 0;
        // Checked only when an erased event occurs. Otherwise the generator is left untouched and
        // may be nondeterministic, which the reference does not accept.
        if (uses_erased) expect_projected_language(d, erased, kept, p, 4);

        des det = d;
        determinise_des(det);
        std::set<int> all{1, 2, 3, 4, 5};
        // Determinising with nothing erased must keep the language over all five events. An
        // already deterministic input is expected to keep its state count.
        if (!is_deterministic(d)) expect_projected_language(d, {}, all, det, 4);
        else EXPECT_EQ(det.size(), d.size());

        // The drivers reach the same minimal generator as one projection.
        des once = d;
        project_des(once, erased_set);
        reach_compact(once);
        minimize_des(once);
        des stepped = d;
        // Stepwise projection with minimisation must give a generator isomorphic to one projection
        // followed by reach_compact and minimisation.
        project_stepwise_minimize(stepped, erased_set);
        std::vector<int64_t> map;
        EXPECT_TRUE(isomorph_test(once, stepped, map));
    }
}

TEST(Project, StepwiseDriversOnLargerGenerators)
{
    // 150 and 1500 states: steps of two events and of one event.
    // A line with resets; erased events are rare forward steps, so subsets
    // stay small while states still merge.
    for (int64_t n : {150, 1500}) {
        SCOPED_TRACE(n);
        des d(n);
        for (int64_t s = 0; s < n; s++) {
            // Event 2 steps along the line and event 4 resets every state to 0.
            if (s + 1 < n) add_transition_grow(d, s, 2, s + 1);
            add_transition_grow(d, s, 4, 0);
            // Erased event 1 steps forward every hundredth state, event 3 skips a state at 70, 220
            // and so on, and event 5 is a selfloop every 25 states.
            if (s % 100 == 0 && s + 1 < n) add_transition_grow(d, s, 1, s + 1);
            if (s % 150 == 70 && s + 2 < n) add_transition_grow(d, s, 3, s + 2);
            if (s % 25 == 0) add_transition_grow(d, s, 5, s);
            if (s % 4 == 0) d[s].flags = STATE_MARKED;
        }
        event_set erased{1, 3, 5};
        des once = d;
        project_des(once, erased);
        reach_compact(once);
        minimize_des(once);
        des stepped = d;
        project_stepwise_minimize(stepped, erased);
        std::vector<int64_t> map;
        EXPECT_TRUE(isomorph_test(once, stepped, map));
        des plain = d;
        // project_stepwise does not minimise here. Its result is checked for determinism, then
        // trimmed and minimised before the comparison.
        project_stepwise(plain, erased);
        EXPECT_TRUE(is_deterministic(plain));
        reach_compact(plain);
        minimize_des(plain);
        EXPECT_TRUE(isomorph_test(once, plain, map));
    }
}

TEST(Project, LongChainOfErasedEventsIsLinear)
{
    // A chain of 100000 event-2 edges leads into a marked state, with an event-7 edge back to 0.
    // Erasing event 2 merges everything into one marked state with an event-7 selfloop.
    const int64_t n = 100000;
    des d(n + 1);
    for (int64_t s = 0; s < n; s++) d[s].transitions.push_back({s + 1, 2});
    d[n].transitions.push_back({0, 7});
    d[n].flags = STATE_MARKED;
    auto start = std::chrono::steady_clock::now();
    project_des(d, {2});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(edges_of(d, 0), (edge_vec{{7, 0}}));
    EXPECT_EQ(d[0].flags, STATE_MARKED);
    // The bound fails if the closure over the chain costs much more than linear time.
    EXPECT_LT(seconds, 5.0);
}

TEST(Project, KeepSelfloops)
{
    // 0 -a-> 1 -b-> 1, a erased.
    des d = make_des(2, {{0, 10, 1}, {1, 11, 1}});
    project_des_keep_selfloops(d, {10});
    ASSERT_EQ(d.size(), 2u);
    // The erased event survives as a selfloop on the initial subset {0,1}, but not on the subset
    // {1}, which event 11 leads to.
    EXPECT_EQ(edges_of(d, 0), (edge_vec{{10, 0}, {11, 1}}));
    EXPECT_EQ(edges_of(d, 1), (edge_vec{{11, 1}}));

    // Nothing kept at the initial subset: one state, no selfloops.
    des only = make_des(2, {{0, 10, 1}}, {1});
    project_des_keep_selfloops(only, {10});
    ASSERT_EQ(only.size(), 1u);
    // Although event 10 occurs inside the initial subset, no selfloop is added when no kept event
    // leaves it. The marking of state 1 still carries over.
    EXPECT_TRUE(only[0].transitions.empty());
    EXPECT_EQ(only[0].flags, STATE_MARKED);

    des stepped = make_des(2, {{0, 10, 1}, {1, 11, 1}});
    project_stepwise_minimize_keep_selfloops(stepped, {10});
    ASSERT_EQ(stepped.size(), 2u);
    // The stepwise driver with minimisation gives the same two-state result here.
    EXPECT_EQ(edges_of(stepped, 0), (edge_vec{{10, 0}, {11, 1}}));
}

TEST(Project, DeterminismCheck)
{
    struct det_case {
        const char* name;
        des input;
        bool deterministic;
    } cases[] = {
        {"empty", des{}, true},
        {"plain", make_des(2, {{0, 1, 1}, {0, 2, 0}, {1, 1, 1}}), true},
        {"repeated event", make_des(3, {{0, 1, 1}, {0, 1, 2}}), false},
        {"empty event", make_des(2, {{0, EMPTY_EVENT, 1}}), false},
    };
    for (const det_case& c : cases) EXPECT_EQ(is_deterministic(c.input), c.deterministic) << c.name;

    // The empty event is determinised as an ordinary event; unreached states go.
    des e = make_des(3, {{0, EMPTY_EVENT, 1}, {2, 1, 0}});
    // State 2 cannot be reached from 0 and is dropped; the EMPTY_EVENT edge stays as an ordinary
    // labelled edge.
    determinise_des(e);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(edges_of(e, 0), (edge_vec{{EMPTY_EVENT, 1}}));
}

}  // namespace
