// Reach, coreach, trim, the Supcon fixpoint, Condat and the nonconflict test.
// Supcon results are checked against hand-worked cases and against a plain
// set-based fixpoint over the reference meet.
#include <gtest/gtest.h>

#include <set>

#include "des/products.h"
#include "des/supcon.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

TEST(Trim, Cases)
{
    {
        // No marker states: nothing is coreachable.
        des d = make_des(3, {{0, 1, 1}, {1, 1, 2}});
        trim_des(d);
        EXPECT_TRUE(d.empty());
    }
    {
        // Marked initial state without transitions: unchanged, both bits set.
        des d = make_des(1, {}, {0});
        trim_des(d);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].flags, STATE_MARKED | STATE_REACHED | STATE_COREACHED);
    }
    {
        // Kept states 0, 2, 5 become 0, 1, 2; 1 is blocking, 3 and 4 are unreachable.
        des d = make_des(6, {{0, 1, 1}, {0, 3, 2}, {2, 5, 5}, {5, 2, 0}, {3, 1, 4}, {4, 1, 5}}, {5});
        product_state_map map{10, 11, 12, 13, 14, 15};
        trim_des_with_pair_map(d, map);
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(map, (product_state_map{10, 12, 15}));
        EXPECT_EQ(edges_of(d, 0), (E{{3, 1}}));
        EXPECT_EQ(edges_of(d, 1), (E{{5, 2}}));
        EXPECT_EQ(edges_of(d, 2), (E{{2, 0}}));
        EXPECT_TRUE(d[2].flags & STATE_MARKED);
        EXPECT_TRUE(verify_des(d));
    }
    {
        // Initial state blocking: empty.
        des d = make_des(2, {{1, 1, 1}}, {1});
        trim_des(d);
        EXPECT_TRUE(d.empty());
    }
}

TEST(ReachAndPurge, Cases)
{
    des d = make_des(4, {{0, 1, 2}, {2, 1, 0}, {1, 1, 3}, {3, 2, 0}}, {1});
    reach_compact(d);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(edges_of(d, 0), (E{{1, 1}}));
    EXPECT_EQ(edges_of(d, 1), (E{{1, 0}}));
    EXPECT_TRUE(d[1].flags & STATE_REACHED);

    des p = make_des(3, {{0, 1, 1}, {0, 2, 2}, {1, 1, 0}, {2, 1, 0}});
    p[0].flags = STATE_REACHED;
    p[2].flags = STATE_REACHED;
    purge_unflagged(p);
    EXPECT_EQ(edges_of(p, 0), (E{{2, 2}}));
    EXPECT_EQ(edges_of(p, 1), E{});
    EXPECT_EQ(edges_of(p, 2), (E{{1, 0}}));

    // coreach over a state with more than 65535 predecessors.
    const int64_t n = 70000;
    des big(n + 1);
    for (int64_t i = 0; i < n; ++i)
        big[i].transitions = {{n, 2}};
    big[n].flags = STATE_MARKED;
    coreach_all(big);
    for (int64_t i = 0; i <= n; ++i)
        ASSERT_TRUE(big[i].flags & STATE_COREACHED) << i;
}

void expect_same_des(const des& got, const des& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(edges_of(got, i), edges_of(want, i)) << "state " << i;
        ASSERT_EQ(got[i].flags & STATE_MARKED, want[i].flags & STATE_MARKED) << "state " << i;
    }
}

// Hand-worked Supcon cases. The legal generator mostly copies the plant with
// some transitions left out; `expect` is the result as (state, event, target).
TEST(Supcon, HandWorkedCases)
{
    struct {
        const char* name;
        des plant, legal;
        int64_t states;
        std::vector<std::tuple<int64_t, int, int64_t>> edges;
        std::vector<int64_t> marked;
    } cases[] = {
        {"uncontrollable event removes a state",
         // 0 -1-> 1 -0-> 2, 0 -3-> 2; the legal language forbids 0 after 1.
         make_des(3, {{0, 1, 1}, {1, 0, 2}, {0, 3, 2}}, {2}),
         make_des(3, {{0, 1, 1}, {0, 3, 2}}, {1, 2}),
         2, {{0, 3, 1}}, {1}},
        {"chain of uncontrollable steps into a bad state",
         // 0 -1-> 1 -2-> 2 -4-> 3 -6-> 4 and 0 -3-> 5; the legal side lacks 3 -6-> 4.
         make_des(6, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {3, 6, 4}, {0, 3, 5}}, {3, 4, 5}),
         make_des(6, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {0, 3, 5}}, {3, 5}),
         2, {{0, 3, 1}}, {1}},
        {"blocking and uncontrollability alternate",
         // 3 is bad (uncontrollable 4 forbidden); then 2 blocks (its way to
         // marking ran through 3); then 1 is bad (uncontrollable 2 into 2);
         // then 5 is unreachable and 8, whose way to marking ran through 1, blocks.
         make_des(9, {{0, 1, 1}, {1, 2, 2}, {1, 3, 5}, {2, 5, 3}, {3, 4, 4}, {3, 7, 6}, {0, 9, 7},
                      {0, 11, 8}, {8, 13, 1}},
                  {4, 5, 6, 7}),
         make_des(9, {{0, 1, 1}, {1, 2, 2}, {1, 3, 5}, {2, 5, 3}, {3, 7, 6}, {0, 9, 7}, {0, 11, 8},
                      {8, 13, 1}},
                  {5, 6, 7}),
         2, {{0, 9, 1}}, {1}},
        {"controllable event may be cut",
         make_des(3, {{0, 1, 1}, {1, 3, 2}, {0, 2, 0}}, {0, 2}),
         make_des(2, {{0, 1, 1}, {0, 2, 0}}, {0}),
         1, {{0, 2, 0}}, {0}},
        {"already controllable and trim: unchanged",
         make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}),
         make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}),
         2, {{0, 1, 1}, {1, 2, 0}}, {0}},
        {"forbidden uncontrollable event at the initial state",
         make_des(2, {{0, 0, 1}, {0, 1, 0}}, {0, 1}), make_des(1, {{0, 1, 0}}, {0}), 0, {}, {}},
        {"empty plant", des(), make_des(1, {}, {0}), 0, {}, {}},
        {"empty legal generator", make_des(1, {}, {0}), des(), 0, {}, {}},
        {"unmarked legal generator", make_des(2, {{0, 1, 1}}, {0, 1}), make_des(2, {{0, 1, 1}}), 0, {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        des result;
        supcon_des(c.plant, c.legal, result);
        des want = make_des(c.states, c.edges, c.marked);
        expect_same_des(result, want);
        expect_same_des(result, reference_supcon(c.plant, c.legal));
        for (const des_state& s : result)
            EXPECT_EQ(s.flags & (STATE_REACHED | STATE_COREACHED), STATE_REACHED | STATE_COREACHED);
    }
}

TEST(Supcon, ShaveKeepsPairMapAlignedAndAcceptsEmptyProduct)
{
    des plant = make_des(6, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {3, 6, 4}, {0, 3, 5}}, {3, 4, 5});
    des legal = make_des(6, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {0, 3, 5}}, {3, 5});
    des product;
    product_state_map map;
    meet_product(plant, legal, product, nullptr, map);
    trim_des_with_pair_map(product, map);
    supcon_shave(plant, product, map);
    ASSERT_EQ(product.size(), 2u);
    EXPECT_EQ(map, (product_state_map{0, 5 + 6 * 5}));

    des empty;
    product_state_map none;
    supcon_shave(plant, empty, none);
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(none.empty());
}

// A legal generator that copies the plant with some transitions dropped
// (controllable ones more often) and part of the marking kept: supervisors of
// such pairs are rarely trivial.
des restricted_copy(std::mt19937& rng, const des& plant)
{
    std::uniform_real_distribution<double> u(0, 1);
    des legal(plant.size());
    for (size_t s = 0; s < plant.size(); ++s) {
        for (const des_transition& t : plant[s].transitions)
            if (u(rng) >= (event_controllable(t.event) ? 0.25 : 0.03))
                legal[s].transitions.push_back(t);
        if ((plant[s].flags & STATE_MARKED) && u(rng) < 0.7)
            legal[s].flags = STATE_MARKED;
    }
    return legal;
}

// Random plant/legal pairs against the set-based reference fixpoint.
TEST(Supcon, AgreesWithReferenceOnRandomPairs)
{
    struct {
        int first_seed, seeds;
        int64_t plant_states, legal_states;  // legal_states 0: a restricted copy of the plant
        int events;
        double density, mark;
        double uncontrollable_keep;  // share of the plant's uncontrollable transitions kept
    } families[] = {
        {100, 150, 4, 3, 3, 0.7, 0.4, 1.0},
        {300, 150, 8, 5, 4, 0.6, 0.3, 1.0},
        {500, 80, 15, 10, 4, 0.8, 0.2, 1.0},
        {700, 150, 10, 0, 4, 0.7, 0.6, 1.0},
        {900, 100, 30, 0, 5, 0.6, 0.6, 0.4},
        {1100, 40, 80, 0, 6, 0.5, 0.6, 0.3},
    };
    int shaved = 0;
    for (auto& f : families)
        for (int seed = f.first_seed; seed < f.first_seed + f.seeds; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 rng(seed);
            des plant = random_des(rng, f.plant_states, f.events, f.density, f.mark);
            std::uniform_real_distribution<double> u(0, 1);
            for (des_state& st : plant)
                std::erase_if(st.transitions, [&](const des_transition& t) {
                    return event_uncontrollable(t.event) && u(rng) >= f.uncontrollable_keep;
                });
            des legal = f.legal_states > 0
                            ? random_des(rng, f.legal_states, f.events, f.density, f.mark)
                            : restricted_copy(rng, plant);
            des result;
            supcon_des(plant, legal, result);
            expect_same_des(result, reference_supcon(plant, legal));
            if (::testing::Test::HasFatalFailure())
                return;
            des trimmed;
            product_state_map map;
            meet_product(plant, legal, trimmed, nullptr, map);
            trim_des(trimmed);
            shaved += !result.empty() && result.size() < trimmed.size();
        }
    // The families must exercise supervisors that are neither empty nor the
    // whole trimmed product.
    EXPECT_GT(shaved, 60);
}

TEST(Condat, DisabledEventsPerSupervisorState)
{
    // Plant state 0 enables 1, 2, 3; the supervisor allows only 2 there.
    des plant = make_des(2, {{0, 1, 1}, {0, 2, 0}, {0, 3, 1}, {1, 4, 0}, {1, 5, 1}});
    des sup = make_des(1, {{0, 2, 0}, {0, 4, 0}});
    des product, table;
    product_state_map map;
    meet_product(plant, sup, product, nullptr, map);
    condat_table(plant, static_cast<int64_t>(sup.size()), product, map, table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(edges_of(table, 0), (E{{1, 0}, {3, 0}}));

    // A supervisor state met with two plant states collects the union; a
    // supervisor state met with none keeps an empty entry.
    des plant2 = make_des(2, {{0, 2, 1}, {0, 1, 0}, {1, 3, 1}, {1, 5, 0}, {1, 2, 0}});
    des sup2 = make_des(2, {{0, 2, 0}});
    meet_product(plant2, sup2, product, nullptr, map);  // (0,0) -2-> (1,0)
    condat_table(plant2, 2, product, map, table);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(edges_of(table, 0), (E{{1, 0}, {3, 0}, {5, 0}}));
    EXPECT_EQ(edges_of(table, 1), E{});
}

TEST(Nonconflict, SeventyThousandStatesIntoOneMarkedState)
{
    // A chain 0 -1-> 1 -1-> ... -1-> n-1, every state -2-> m (marked).
    const int64_t n = 70000, m = n;
    des d(n + 1);
    for (int64_t i = 0; i < n; ++i) {
        if (i + 1 < n)
            d[i].transitions.push_back({i + 1, 1});
        d[i].transitions.push_back({m, 2});
    }
    d[m].flags = STATE_MARKED;

    des reversed;
    meet_product_reversed(d, d, reversed);
    ASSERT_EQ(reversed.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(reversed[2].transitions.size(), static_cast<size_t>(n));  // product state of (m, m)
    EXPECT_TRUE(all_states_coreachable(reversed));
    EXPECT_TRUE(nonconflict_test(d, d));

    // One dead end at the end of the chain makes the pair conflicting.
    d.emplace_back();
    d[n - 1].transitions.push_back({n + 1, 3});
    EXPECT_FALSE(nonconflict_test(d, d));

    des empty;
    EXPECT_TRUE(all_states_coreachable(empty));
    EXPECT_TRUE(nonconflict_test(empty, d));
}

}  // namespace
