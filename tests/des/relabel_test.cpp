// Relabelling and the fix of nondeterminism: the worked cases, the language
// kept after erasing the fresh events, and the two failure endings in a
// child and in the interactive process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "des/basic_ops.h"
#include "des/minimize.h"
#include "des/project.h"
#include "des/relabel.h"
#include "des/supcon.h"
#include "des_fixtures.h"

namespace {

using edge_vec = std::vector<std::pair<int, int64_t>>;

TEST(Relabel, WorkedCases)
{
    struct relabel_case {
        const char* name;
        des input;
        std::vector<state_pair> map;
        std::vector<edge_vec> edges;
        event_set fresh;
    } cases[] = {
        {"old numbers unused", make_des(2, {{0, 1, 1}, {1, 2, 0}}), {{7, 9}, {8, 1}}, {{{1, 1}}, {{2, 0}}}, {}},
        {"transitions become equal", make_des(2, {{0, 3, 1}, {0, 5, 1}}), {{3, 5}}, {{{5, 1}}, {}}, {}},
        {"first pair of an old number applies", make_des(2, {{0, 3, 1}}), {{3, 8}, {3, 9}}, {{{8, 1}}, {}}, {}},
        {"nondeterminism fixed with the smallest free event",
         make_des(3, {{0, 3, 1}, {0, 1, 2}, {1, 0, 0}, {2, 1, 0}}), {{3, 1}},
         {{{1, 1}, {2, 3}}, {{0, 0}}, {{1, 0}}, {{1, 2}}}, {2}},
        // A fresh event below the repeated one lands before the examined
        // position, so the first transition of the event is moved too.
        {"fresh event below the repeated one", make_des(3, {{0, 3, 1}, {0, 5, 2}, {1, 0, 0}, {2, 1, 0}}),
         {{3, 5}}, {{{2, 3}, {3, 4}}, {{0, 0}}, {{1, 0}}, {{5, 2}}, {{2, 3}, {5, 1}}}, {2, 3}},
    };
    for (const relabel_case& c : cases) {
        SCOPED_TRACE(c.name);
        des result;
        event_set fresh;
        ASSERT_EQ(relabel_des_events(c.input, result, c.map, fresh), relabel_status::ok);
        ASSERT_EQ(result.size(), c.edges.size());
        for (size_t s = 0; s < result.size(); s++) EXPECT_EQ(edges_of(result, s), c.edges[s]) << "state " << s;
        EXPECT_EQ(fresh, c.fresh);
    }
}

TEST(FixSemiDeterminism, MovesEveryRepeatedTransition)
{
    // State 0 has (5, 1) and (5, 2); position 1 is examined again after the
    // first fix, so (5, 1) is moved as well.
    des d = make_des(3, {{0, 5, 1}, {0, 5, 2}}, {0});
    event_set fresh;
    ASSERT_EQ(fix_semi_determinism(d, false, fresh), relabel_status::ok);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(edges_of(d, 0), (edge_vec{{0, 3}, {1, 4}}));
    EXPECT_EQ(edges_of(d, 3), (edge_vec{{5, 2}}));
    EXPECT_EQ(edges_of(d, 4), (edge_vec{{0, 3}, {5, 1}}));
    EXPECT_EQ(d[3].flags, STATE_MARKED);  // the marker bit of the state split from
    EXPECT_EQ(fresh, (event_set{0, 1}));

    // The candidate restarts at every state; event 0 is exempt on request.
    des two = make_des(4, {{0, 2, 1}, {0, 2, 3}, {1, 2, 2}, {1, 2, 3}, {2, 0, 1}, {2, 0, 3}});
    fresh.clear();
    ASSERT_EQ(fix_semi_determinism(two, true, fresh), relabel_status::ok);
    EXPECT_EQ(edges_of(two, 2), (edge_vec{{0, 1}, {0, 3}}));
    EXPECT_EQ(fresh, (event_set{1, 3}));  // 0 and 2 are carried; 1 serves both states
    EXPECT_EQ(edges_of(two, 0).front(), (std::pair<int, int64_t>{1, 4}));
    EXPECT_EQ(edges_of(two, 1).front(), (std::pair<int, int64_t>{1, 6}));
}

TEST(Relabel, FreshEventsErasedGiveTheRelabelledLanguage)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 150; round++) {
        int64_t n = 1 + rng() % 10;
        des d = random_des(rng, n, 5, 0.5, 0.3);
        std::vector<state_pair> map;
        for (int e = 0; e < 5; e++)
            if (rng() % 2) map.push_back({e, static_cast<int64_t>(rng() % 3)});
        SCOPED_TRACE("round " + std::to_string(round));
        des result;
        event_set fresh;
        ASSERT_EQ(relabel_des_events(d, result, map, fresh), relabel_status::ok);
        if (!fresh.empty()) project_stepwise_minimize(result, fresh);
        else {
            reach_compact(result);
            minimize_des(result);
        }
        ASSERT_TRUE(is_deterministic(result));

        // Reference: the relabelled generator determinised directly.
        des reference(n);
        for (int64_t s = 0; s < n; s++) {
            reference[s].flags = d[s].flags;
            for (const auto& t : d[s].transitions) {
                int64_t e = t.event;
                for (const state_pair& p : map)
                    if (p.first == t.event) {
                        e = p.second;
                        break;
                    }
                add_transition_grow(reference, s, static_cast<uint16_t>(e), t.target);
            }
        }
        determinise_des(reference);
        reach_compact(reference);
        minimize_des(reference);
        std::vector<int64_t> iso;
        EXPECT_TRUE(isomorph_test(result, reference, iso));
    }
}

// A state with `fanout` transitions of one event to distinct states needs
// about as many fresh events.
des wide_fanout(int64_t fanout)
{
    des d(fanout + 1);
    for (int64_t t = 1; t <= fanout; t++) d[0].transitions.push_back({t, 5000});
    return d;
}

TEST(FixSemiDeterminism, FailMessage)
{
    EXPECT_STREQ(FIX_SEMI_FAIL_MESSAGE, "Excessed maximum - fix semi-deterministism has fail");
}

// The failures come back to every caller; a child then ends with the message
// (tests/runner/child_failures_test.cpp).
TEST(FixSemiDeterminism, ExhaustedRangeFails)
{
    des d = wide_fanout(1000);
    event_set fresh;
    EXPECT_EQ(fix_semi_determinism(d, false, fresh), relabel_status::ok);
    EXPECT_EQ(fresh.size(), d.size() - 1001);  // one fresh event per added state here
    EXPECT_LT(fresh.back(), FRESH_EVENT_LIMIT);
    EXPECT_EQ(check_transition_lists(d), transition_check::ok);
    des e = wide_fanout(1100);
    fresh.clear();
    EXPECT_EQ(fix_semi_determinism(e, false, fresh), relabel_status::fresh_events_exhausted);

    des relabelled;
    fresh.clear();
    EXPECT_EQ(relabel_des_events(wide_fanout(1100), relabelled, {}, fresh),
              relabel_status::fresh_events_exhausted);
    EXPECT_TRUE(relabelled.empty());

    des bad = make_des(2, {{0, 1, 1}});
    bad[1].transitions.push_back({5, 2});
    int64_t target = 0;
    EXPECT_EQ(relabel_des_events(bad, relabelled, {}, fresh, &target), relabel_status::corrupted_target);
    EXPECT_EQ(target, 5);
}


}  // namespace
