// Mutex: the worked example, the pruning rules on hand-made products, and
// agreement with a per-bad-state backward walk on random operands.
#include <gtest/gtest.h>

#include <random>

#include "des/mutex.h"
#include "des/supcon.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// One entry per state in state order: the flags masked to STATE_MARKED, so flag bits other than
// the marker never affect a comparison.
std::vector<int> marks_of(const des& d)
{
    std::vector<int> m;
    for (const des_state& s : d)
        m.push_back(s.flags & STATE_MARKED);
    return m;
}

TEST(Mutex, WorkedExampleDropsThePairThatIsDrivenIntoTheForbiddenOne)
{
    // M1 0-1->1, 1-2->0; M2 0-4->1, 1-3->0; both with 0 marked. The product
    // state (1,0) goes too: uncontrollable 4 leads from it to (1,1).
    des m1 = make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0});
    des m2 = make_des(2, {{0, 4, 1}, {1, 3, 0}}, {0});
    des result;
    mutex_compute(m1, m2, {{1, 1}}, result);
    // Two states survive, numbered from the initial pair: (0,0) is 0, and (0,1), reached from it
    // by 4, is 1. The event 1 edge into the dropped (1,0) is gone, and only (0,0) is marked, since
    // state 1 of M2 is not.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(edges_of(result, 0), (E{{4, 1}}));
    EXPECT_EQ(edges_of(result, 1), (E{{3, 0}}));
    EXPECT_EQ(marks_of(result), (std::vector<int>{1, 0}));

    // Without forbidden pairs the result is the reachable synchronous product.
    des all;
    mutex_compute(m1, m2, {}, all);
    // Events 1 and 2 occur only in M1 and events 3 and 4 only in M2, so each event moves one
    // operand and all four pairs are reached.
    EXPECT_EQ(all.size(), 4u);
}

TEST(Mutex, EmptyOperandGivesTheEmptyResult)
{
    des m1 = make_des(2, {{0, 1, 1}}, {0});
    des none;
    // The result starts with one state, so the empty check shows that earlier content is
    // discarded.
    des result = make_des(1, {});
    mutex_compute(m1, none, {{0, 0}}, result);
    EXPECT_TRUE(result.empty());
}

// Products of a generator g with the one-state generator that selfloops on
// every event: each product state is a pair (x, 0), x a reachable state of g,
// numbered breadth-first; expected lists are in product numbering.
struct prune_case {
    const char* name;
    // State count of g, passed to mutex_prune as the first operand's size, so a forbidden pair at
    // or past it is out of range.
    int64_t n;
    std::vector<std::tuple<int64_t, int, int64_t>> edges;
    // Pairs of (state of g, state of the one-state generator); the second entry is in range only
    // when it is 0.
    std::vector<state_pair> forbidden;
    std::vector<E> expected;  // per kept state; empty: the empty generator
};

TEST(MutexPrune, Rules)
{
    // In the six-state case product numbering equals g's. State 5 goes, since event 2 leads it
    // into the forbidden state 1, but event 9 from 4 to 5 does not spread further. So 0, 2, 3 and
    // 4 survive as 0 to 3, and the last loses its edge to 5.
    const std::vector<prune_case> cases = {
        {"forbidden pair never reached leaves the product",
         3, {{0, 1, 1}, {1, 2, 0}}, {{2, 0}},
         {E{{1, 1}}, E{{2, 0}}}},
        {"forbidden initial pair empties it",
         2, {{0, 1, 1}}, {{0, 0}}, {}},
        {"pairs outside the operands are ignored",
         2, {{0, 1, 1}}, {{5, 0}, {0, 3}, {-1, 0}}, {E{{1, 1}}, E{}}},
        {"highest state reaching a forbidden one by an uncontrollable event goes",
         6, {{0, 1, 1}, {0, 3, 2}, {2, 5, 3}, {3, 7, 4}, {4, 9, 5}, {5, 2, 1}}, {{1, 0}},
         {E{{3, 1}}, E{{5, 2}}, E{{7, 3}}, E{}}},
        {"controllable transitions stop the spread",
         4, {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}, {3, 1, 2}}, {{2, 0}},
         {E{{3, 1}}, E{}}},
        {"spread through a chain of uncontrollable events up to state 0",
         3, {{0, 2, 1}, {1, 4, 2}}, {{2, 0}}, {}},
        {"bad states lose their transitions and survivors are renumbered in order",
         5, {{0, 1, 1}, {0, 3, 2}, {2, 1, 3}, {3, 2, 1}, {3, 5, 4}, {1, 5, 4}}, {{1, 0}},
         {E{{3, 1}}, E{}}},
    };
    for (const prune_case& c : cases) {
        SCOPED_TRACE(c.name);
        des g = make_des(c.n, c.edges);
        // One state with selfloops on events 0 to 9, which covers every event in the cases, so the
        // product follows the reachable part of g step for step.
        des all = make_des(1, {});
        for (int e = 0; e < 10; ++e)
            add_transition_grow(all, 0, static_cast<uint16_t>(e), 0);
        des product;
        pair_state_table table;
        product_state_map map;
        meet_product(g, all, product, &table, map);
        mutex_prune(product, c.n, 1, table, c.forbidden);
        // In the last case g's state 4 is reached only through the removed states 1 and 3, so
        // reach_compact drops it and two states remain.
        reach_compact(product);
        ASSERT_EQ(product.size(), c.expected.size());
        for (size_t s = 0; s < product.size(); ++s)
            EXPECT_EQ(edges_of(product, static_cast<int64_t>(s)), c.expected[s]) << "state " << s;
    }
}

// The pruning as first described: a separate backward depth-first walk over
// the reverse graph from each bad state in ascending order.
void reference_prune(des& product, int64_t n1, int64_t n2, const pair_state_table& table,
                     const std::vector<state_pair>& forbidden)
{
    const size_t n = product.size();
    std::vector<uint8_t> bad(n, 0);
    bool any = false;
    // Pairs outside either operand are skipped, and so are pairs the product never reached, for
    // which the lookup gives a negative index.
    for (const state_pair& p : forbidden) {
        if (p.first < 0 || p.first >= n1 || p.second < 0 || p.second >= n2)
            continue;
        int64_t s = pair_table_lookup(table, p.first, p.second);
        if (s >= 0) {
            bad[static_cast<size_t>(s)] = 1;
            any = true;
        }
    }
    // No forbidden pair was reached: the product stays as it is.
    if (!any)
        return;
    if (bad[0]) {
        product.clear();
        return;
    }
    // Bad states lose their outgoing transitions before the reverse graph is built from the
    // product.
    for (size_t s = 0; s < n; ++s)
        if (bad[s])
            product[s].transitions.clear();
    des reverse;
    build_reverse_des(reverse, product);
    // One walk per bad state in ascending order, each with fresh visited flags; a state turned bad
    // at a higher index than b starts its own walk when the loop reaches it.
    for (size_t b = 0; b < n; ++b) {
        if (!bad[b])
            continue;
        std::vector<uint8_t> visited(n, 0);
        std::vector<int64_t> stack{static_cast<int64_t>(b)};
        while (!stack.empty()) {
            size_t q = static_cast<size_t>(stack.back());
            stack.pop_back();
            for (const des_transition& t : reverse[q].transitions)
                if (event_uncontrollable(t.event) && !visited[static_cast<size_t>(t.target)]) {
                    visited[static_cast<size_t>(t.target)] = 1;
                    bad[static_cast<size_t>(t.target)] = 1;
                    stack.push_back(t.target);
                }
        }
    }
    // The spread can reach the initial state, which again empties the product.
    if (bad[0]) {
        product.clear();
        return;
    }
    // Survivors get new indices in ascending order; compact_des_by_map rewrites the product by
    // this map, and the resize drops the tail.
    std::vector<keep_map_entry> keep(n);
    int64_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (!bad[i]) {
            keep[i].keep = 1;
            keep[i].new_index = k++;
        }
    compact_des_by_map(product, keep);
    product.resize(static_cast<size_t>(k));
}

TEST(MutexPrune, AgreesWithAWalkPerBadStateOnRandomProducts)
{
    std::mt19937 rng(11);
    int nonempty = 0;
    for (int round = 0; round < 200; ++round) {
        int64_t n1 = 2 + rng() % 12, n2 = 2 + rng() % 12;
        des a = random_des(rng, n1, 6, 0.5, 0.4);
        des b = random_des(rng, n2, 6, 0.5, 0.4);
        std::vector<state_pair> forbidden;
        // One to four forbidden pairs, each drawn within both operands; insert_pair_sorted keeps
        // the list sorted.
        int pairs = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < pairs; ++k)
            insert_pair_sorted(forbidden, rng() % n1, rng() % n2);

        des product, expected;
        pair_state_table table;
        product_state_map map;
        meet_product(a, b, product, &table, map);
        // Both prunings start from the same product and use the same pair table.
        copy_des(expected, product);
        mutex_prune(product, n1, n2, table, forbidden);
        reference_prune(expected, n1, n2, table, forbidden);
        ASSERT_EQ(product.size(), expected.size()) << "round " << round;
        for (size_t s = 0; s < product.size(); ++s) {
            ASSERT_EQ(edges_of(product, static_cast<int64_t>(s)),
                      edges_of(expected, static_cast<int64_t>(s)));
            ASSERT_EQ(product[s].flags & STATE_MARKED, expected[s].flags & STATE_MARKED);
        }
        nonempty += !product.empty();
    }
    EXPECT_GT(nonempty, 20);  // the cases are not all trivially empty
}

}  // namespace
