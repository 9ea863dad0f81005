// Meet, synchronous, reversed and hashed products: numbering, pair codes,
// marking, and agreement with an independent reference on random operands.
#include <gtest/gtest.h>

#include "des/products.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// d1: 3 states, d2: 2 states; worked out by hand:
// (0,0) -1-> (1,1)=1, -2-> (2,0)=2; (2,0) -1-> (0,1)=3; (0,1) -1-> (1,0)=4; (1,0) -2-> (0,0).
des hand_d1() { return make_des(3, {{0, 1, 1}, {0, 2, 2}, {1, 2, 0}, {2, 1, 0}, {2, 3, 1}}, {0}); }
// Marks only its state 1, so with d1 marking only state 0 the one marked pair is (0,1), which
// becomes product state 3.
des hand_d2() { return make_des(2, {{0, 1, 1}, {0, 2, 0}, {1, 1, 0}, {1, 3, 1}}, {1}); }

TEST(MeetProduct, NumberingPairCodesAndMarkingByHand)
{
    des d1 = hand_d1(), d2 = hand_d2(), p;
    pair_state_table table;
    product_state_map map;
    meet_product(d1, d2, p, &table, map);
    ASSERT_EQ(p.size(), 5u);
    // Each entry is x1 + 3*x2, where 3 is the state count of d1. For example (1,1) gives 1 + 3 = 4
    // and (0,1) gives 3, listed in the breadth-first order of the hand trace.
    EXPECT_EQ(map, (product_state_map{0, 4, 2, 3, 1}));
    EXPECT_EQ(edges_of(p, 0), (E{{1, 1}, {2, 2}}));
    EXPECT_EQ(edges_of(p, 1), E{});
    EXPECT_EQ(edges_of(p, 2), (E{{1, 3}}));
    EXPECT_EQ(edges_of(p, 3), (E{{1, 4}}));
    EXPECT_EQ(edges_of(p, 4), (E{{2, 0}}));
    std::vector<int> flags;
    for (auto& s : p)
        flags.push_back(s.flags);
    // Only the initial product state is expected to carry STATE_REACHED, and only the pair (0,1)
    // carries STATE_MARKED.
    EXPECT_EQ(flags, (std::vector<int>{STATE_REACHED, 0, 0, STATE_MARKED, 0}));
    // The table maps a pair back to its product number. Both (2,1), which is never reached, and
    // (3,0), where 3 is not a state of d1, give -1.
    EXPECT_EQ(pair_table_lookup(table, 0, 1), 3);
    EXPECT_EQ(pair_table_lookup(table, 1, 0), 4);
    EXPECT_EQ(pair_table_lookup(table, 2, 1), -1);
    EXPECT_EQ(pair_table_lookup(table, 3, 0), -1);

    std::vector<int64_t> codes;
    des h;
    // The hashed variant must number states and lay out edges exactly as meet_product does; only
    // the codes differ.
    meet_product_hashed(d1, d2, h, codes);
    const int64_t hi = int64_t(1) << 32;
    // Hashed codes put x2 in the upper 32 bits: (1,1) gives 1 + 2^32, while (2,0) gives just 2.
    EXPECT_EQ(codes, (std::vector<int64_t>{0, 1 + hi, 2, hi, 1}));
    ASSERT_EQ(h.size(), p.size());
    for (int64_t s = 0; s < 5; ++s)
        EXPECT_EQ(edges_of(h, s), edges_of(p, s));

    des r;
    // The reversed product keeps the same numbering and flips every edge. So 4 -2-> 0 becomes edge
    // {2, 4} on state 0, and the marking of state 3 stays.
    meet_product_reversed(d1, d2, r);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(edges_of(r, 0), (E{{2, 4}}));
    EXPECT_EQ(edges_of(r, 1), (E{{1, 0}}));
    EXPECT_EQ(edges_of(r, 2), (E{{2, 0}}));
    EXPECT_EQ(edges_of(r, 3), (E{{1, 2}}));
    EXPECT_EQ(edges_of(r, 4), (E{{1, 3}}));
    EXPECT_EQ(r[3].flags & STATE_MARKED, STATE_MARKED);
}

TEST(MeetProduct, SmallCases)
{
    struct {
        const char* name;
        des d1, d2;
        size_t states;
        // Whether product state 0 is expected to be marked. In the single-state cases it is marked
        // only when both operands mark state 0.
        bool marked0;
    } cases[] = {
        {"no common event, both marked", make_des(1, {{0, 1, 0}}, {0}), make_des(1, {{0, 2, 0}}, {0}), 1, true},
        {"no common event, one marked", make_des(1, {{0, 1, 0}}, {0}), make_des(1, {{0, 2, 0}}), 1, false},
        {"first operand empty", des(), make_des(1, {}), 0, false},
        {"second operand empty", make_des(1, {}), des(), 0, false},
        {"b then pair (2,1)", make_des(3, {{0, 1, 1}, {0, 2, 2}}), make_des(3, {{0, 2, 1}, {0, 3, 2}}), 2, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        des p;
        // Pre-filled with a stale entry, so the size check below shows the map ends up with
        // exactly one entry per product state, including zero entries for an empty operand.
        product_state_map map{42};
        meet_product(c.d1, c.d2, p, nullptr, map);
        ASSERT_EQ(p.size(), c.states);
        EXPECT_EQ(map.size(), c.states);
        if (c.states > 0) {
            EXPECT_EQ((p[0].flags & STATE_MARKED) != 0, c.marked0);
        }
        // Only the last case has two states. Events 1 and 3 each occur in one operand only, so
        // event 2 alone leads on, to pair (2,1) with code 2 + 3*1 = 5.
        if (c.states == 2) {
            EXPECT_EQ(map[1], 2 + 3 * 1);
            EXPECT_EQ(edges_of(p, 0), (E{{2, 1}}));
        }
    }
}

TEST(MeetProduct, WithItselfIsReachablePartRenumberedBreadthFirst)
{
    // 0 -1-> 3, 0 -2-> 1, 3 -1-> 2; state 4 unreachable.
    des d = make_des(5, {{0, 1, 3}, {0, 2, 1}, {3, 1, 2}, {4, 1, 0}}, {2});
    des p;
    product_state_map map;
    // A generator met with itself pairs each reachable state with itself, so state 4 is dropped.
    // Numbering is breadth-first in event order: (3,3) by event 1, then (1,1) by event 2, then
    // (2,2).
    meet_product(d, d, p, nullptr, map);
    ASSERT_EQ(p.size(), 4u);
    // Codes use the operand size 5: for example (3,3) is 3 + 5*3 = 18.
    EXPECT_EQ(map, (product_state_map{0, 3 + 5 * 3, 1 + 5 * 1, 2 + 5 * 2}));
    EXPECT_EQ(edges_of(p, 0), (E{{1, 1}, {2, 2}}));
    EXPECT_EQ(edges_of(p, 1), (E{{1, 3}}));
    EXPECT_TRUE(p[3].flags & STATE_MARKED);
}

// 10^6 x 10^4 = 10^10 pairs, of which three are reachable: a dense pair
// table would need 80 GB, so this only passes when memory follows the
// reachable pairs.
TEST(MeetProduct, MemoryFollowsReachablePairs)
{
    // States are filled directly through the transitions field, written as {target, event}: a
    // 3-cycle on event 1 in big and a 2-cycle in small.
    des big(1000000), small(10000);
    big[0].transitions = {{999999, 1}};
    big[999999].transitions = {{5, 1}};
    big[5].transitions = {{0, 1}};
    small[0].transitions = {{9999, 1}};
    small[9999].transitions = {{0, 1}};
    des p;
    pair_state_table table;
    product_state_map map;
    meet_product(big, small, p, &table, map);
    ASSERT_EQ(p.size(), 6u);  // the cycles of length 3 and 2 meet in one of length 6
    // No dense table was built, and the slot array stays below 8 entries per state of the larger
    // operand.
    EXPECT_TRUE(table.dense.empty());
    EXPECT_LT(table.slots.size(), 8u * 1000000);
    EXPECT_EQ(pair_table_lookup(table, 999999, 9999), 1);
    // After two steps, big is at state 5 and small is back at state 0; the pair (5,1) is never
    // reached.
    EXPECT_EQ(pair_table_lookup(table, 5, 0), 2);
    EXPECT_EQ(pair_table_lookup(table, 5, 1), -1);
    // This code needs 64 bits, since 999999 + 10^6 * 9999 exceeds 2^32.
    EXPECT_EQ(map[1], 999999 + 1000000LL * 9999);
}

// Random operands, including ones large enough for the hashed pair lookup
// (more than 2^20 pairs) and its growth, against the reference meet.
TEST(MeetProduct, AgreesWithReferenceOnRandomOperands)
{
    struct {
        int seed;
        int64_t n1, n2;
        int events;
        double density;
        bool ring;
    } cases[] = {
        {1, 4, 3, 3, 0.6, false},      {2, 7, 5, 4, 0.5, false},      {3, 10, 10, 2, 0.9, false},
        {4, 1, 9, 3, 1.0, false},      {5, 1100, 1100, 2, 0.004, true}, {6, 1050, 1050, 3, 0.02, true},
        {7, 60, 50, 3, 0.3, true},     {8, 12, 9, 4, 0.4, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.seed);
        // Both operands draw from the same generator in turn, so d2 depends on the draws made for
        // d1.
        std::mt19937 rng(c.seed);
        des d1 = random_des(rng, c.n1, c.events, c.density, 0.4, c.ring);
        des d2 = random_des(rng, c.n2, c.events, c.density, 0.4, c.ring);
        reference_product ref = reference_meet(d1, d2);
        des p, h;
        pair_state_table table;
        product_state_map map;
        std::vector<int64_t> codes;
        meet_product(d1, d2, p, &table, map);
        meet_product_hashed(d1, d2, h, codes);
        // Both products must hold exactly the reference's reachable pairs, and the per-index
        // checks below also require the same state order.
        ASSERT_EQ(p.size(), ref.pairs.size());
        ASSERT_EQ(h.size(), ref.pairs.size());
        for (size_t i = 0; i < p.size(); ++i) {
            auto [x1, x2] = ref.pairs[i];
            ASSERT_EQ(map[i], x1 + c.n1 * x2);
            ASSERT_EQ(codes[i], hashed_pair_code(x1, x2));
            // The lookup table has to invert the numbering for every reachable pair.
            ASSERT_EQ(pair_table_lookup(table, x1, x2), static_cast<int64_t>(i));
            ASSERT_EQ(edges_of(p, i), ref.edges[i]);
            ASSERT_EQ(edges_of(h, i), ref.edges[i]);
            ASSERT_EQ((p[i].flags & STATE_MARKED) != 0, ref.marked[i]);
        }
        EXPECT_TRUE(verify_des(p));
    }
}

// d1 alphabet {1,2}, d2 alphabet {2,3}: by hand,
// (0,0) -1-> (1,0)=1 -2-> (0,1)=2 -1-> (1,1)=3, (0,1) -3-> (0,0), (1,1) -3-> (1,0).
TEST(SyncProduct, NumberingCodesAndSelfloopsLeftInOperands)
{
    // Hashed sync codes again put x2 above bit 32.
    const int64_t hi = int64_t(1) << 32;
    {
        des d1 = make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0});
        des d2 = make_des(2, {{0, 2, 1}, {1, 3, 0}}, {0});
        des p;
        product_state_map map;
        // Over events {1,2,3}, d1 lacks event 3 and d2 lacks event 1. Each operand therefore moves
        // alone on the other's private event, while event 2 is shared.
        sync_product_over_events(d1, d2, p, false, {1, 2, 3}, nullptr, map);
        ASSERT_EQ(p.size(), 4u);
        // Codes are x1 + 2*x2: (0,1) gives 2 and (1,1) gives 3.
        EXPECT_EQ(map, (product_state_map{0, 1, 2, 3}));
        EXPECT_EQ(edges_of(p, 0), (E{{1, 1}}));
        EXPECT_EQ(edges_of(p, 1), (E{{2, 2}}));
        EXPECT_EQ(edges_of(p, 2), (E{{1, 3}, {3, 0}}));
        EXPECT_EQ(edges_of(p, 3), (E{{3, 1}}));
        EXPECT_TRUE(p[0].flags & STATE_MARKED);
        EXPECT_FALSE(p[2].flags & STATE_MARKED);
        // The operands are changed in place: every state of d1 gains a selfloop of event 3 and
        // every state of d2 one of event 1, kept in sorted order.
        EXPECT_EQ(edges_of(d1, 0), (E{{1, 1}, {3, 0}}));
        EXPECT_EQ(edges_of(d2, 1), (E{{1, 1}, {3, 0}}));
    }
    {
        des d1 = make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0});
        des d2 = make_des(2, {{0, 2, 1}, {1, 3, 0}}, {0});
        des p;
        std::vector<int64_t> codes;
        sync_product_hashed(d1, d2, p, codes);
        EXPECT_EQ(codes, (std::vector<int64_t>{0, 1, hi, 1 + hi}));
        EXPECT_EQ(edges_of(p, 2), (E{{1, 3}, {3, 0}}));
        for (int64_t s = 0; s < 2; ++s) {
            // In every state, the added selfloop sorts last in d1 (event 3) and first in d2 (event
            // 1).
            EXPECT_EQ(edges_of(d1, s).back(), (std::pair<int, int64_t>{3, s}));
            EXPECT_EQ(edges_of(d2, s).front(), (std::pair<int, int64_t>{1, s}));
        }
    }
    {
        // A complete first operand gets no selfloops; an empty second operand
        // gives an empty product and leaves both operands alone.
        des d1 = make_des(2, {{0, 1, 1}, {1, 2, 0}});
        des d2 = make_des(1, {{0, 1, 0}});
        des p;
        product_state_map map;
        // With the flag set and events {1,2,5}, d1 is expected to come out unchanged, while d2's
        // only state gains selfloops for events 2 and 5, which it lacked.
        sync_product_over_events(d1, d2, p, true, {1, 2, 5}, nullptr, map);
        EXPECT_EQ(edges_of(d1, 0), (E{{1, 1}}));
        EXPECT_EQ(edges_of(d2, 0), (E{{1, 0}, {2, 0}, {5, 0}}));
        des empty;
        // An empty operand gives an empty product, and d1 gains no selfloops, not even for event
        // 7.
        sync_product_over_events(d1, empty, p, false, {1, 2, 7}, nullptr, map);
        EXPECT_TRUE(p.empty());
        EXPECT_EQ(edges_of(d1, 0), (E{{1, 1}}));
        // Starts non-empty to show the hashed variant clears the codes.
        std::vector<int64_t> codes{5};
        sync_product_hashed(d1, empty, p, codes);
        EXPECT_TRUE(p.empty());
        EXPECT_TRUE(codes.empty());
    }
}

}  // namespace
