// Selfloop, Complement, BFS-recode, Isomorph and the generator checks,
// including the end of a child on a corrupted transition target.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "des/basic_ops.h"
#include "des_fixtures.h"

namespace {

using edge_vec = std::vector<std::pair<int, int64_t>>;

// The event list {2, 1, 2} repeats 2, yet each state gains at most one self-loop per event. State
// 0 keeps its 1 and gains 2 to itself, state 1 keeps its 2 and gains 1 to itself, and state 2
// gains both. Marking stays unchanged.
TEST(Selfloop, AddsOnlyWhereUndefined)
{
    des d = make_des(3, {{0, 1, 1}, {1, 2, 2}}, {2});
    selfloop_where_undefined({2, 1, 2}, d);
    EXPECT_EQ(edges_of(d, 0), (edge_vec{{1, 1}, {2, 0}}));
    EXPECT_EQ(edges_of(d, 1), (edge_vec{{1, 1}, {2, 2}}));
    EXPECT_EQ(edges_of(d, 2), (edge_vec{{1, 2}, {2, 2}}));
    EXPECT_EQ(d[2].flags, STATE_MARKED);
}

TEST(Complement, Cases)
{
    // For the dump case, the alphabet is the machine's events {1, 3} plus the given {2}. Every
    // undefined event at states 0 and 1 goes to a new state 2, which loops on all three events.
    // Markers are flipped: state 0 loses its mark, while states 1 and 2 end up marked. An empty
    // input grows to one marked state with a self-loop for each given event.
    struct complement_case {
        const char* name;
        des input;
        std::vector<uint16_t> events;
        std::vector<edge_vec> edges;
        std::vector<uint8_t> flags;
    } cases[] = {
        {"every event everywhere: markers toggled only", make_des(2, {{0, 1, 1}, {1, 1, 0}}, {1}), {},
         {{{1, 1}}, {{1, 0}}}, {STATE_MARKED, 0}},
        {"empty generator", des{}, {2, 1}, {{{1, 0}, {2, 0}}}, {STATE_MARKED}},
        {"empty generator, no events", des{}, {}, {{}}, {STATE_MARKED}},
        {"missing events go to the dump state", make_des(2, {{0, 1, 1}, {1, 3, 0}}, {0}), {2},
         {{{1, 1}, {2, 2}, {3, 2}}, {{1, 2}, {2, 2}, {3, 0}}, {{1, 2}, {2, 2}, {3, 2}}},
         {0, STATE_MARKED, STATE_MARKED}},
    };
    for (const complement_case& c : cases) {
        SCOPED_TRACE(c.name);
        // complement_des works in place, so each case works on a copy of its input.
        des d = c.input;
        complement_des(d, c.events);
        ASSERT_EQ(d.size(), c.edges.size());
        for (size_t s = 0; s < d.size(); s++) {
            EXPECT_EQ(edges_of(d, s), c.edges[s]) << "state " << s;
            EXPECT_EQ(d[s].flags, c.flags[s]) << "state " << s;
        }
    }
}

TEST(Sets, StateEventsAndDifference)
{
    des d = make_des(3, {{0, 4, 1}, {0, 4, 2}, {0, 7, 0}});
    // Two transitions on event 4 still give event 4 only once in the set.
    EXPECT_EQ(collect_state_events(0, d), (event_set{4, 7}));
    EXPECT_EQ(event_set_difference({1, 2, 4, 9}, {2, 3, 9}), (event_set{1, 4}));
}

TEST(BfsRecode, BreadthFirstNumbering)
{
    // 0 -a-> 2, 0 -b-> 1, 2 -a-> 3, 1 -a-> 0; 4 unreachable.
    des d = make_des(5, {{0, 10, 2}, {0, 11, 1}, {2, 10, 3}, {1, 10, 0}, {4, 10, 0}}, {3});
    d[2].vocal_output = vocal_word(15);
    std::vector<int64_t> map;
    // The search goes from 0 in event order. Old 2, reached by event 10, becomes 1; old 1, reached
    // by event 11, becomes 2; old 3 becomes 3; and old 4 is never reached, so it maps to -1 and is
    // dropped. The output 15 moves with old 2 to new 1.
    bfs_recode(d, map);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 2, 1, 3, -1}));
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(edges_of(d, 0), (edge_vec{{10, 1}, {11, 2}}));
    EXPECT_EQ(edges_of(d, 1), (edge_vec{{10, 3}}));
    EXPECT_EQ(edges_of(d, 2), (edge_vec{{10, 0}}));
    EXPECT_EQ(vocal_of(d[1]), 15);
    EXPECT_EQ(d[3].flags, STATE_MARKED);

    // A repeated event whose targets swap order is sorted again.
    des n = make_des(3, {{0, 5, 1}, {0, 5, 2}, {0, 4, 2}});
    // Event 4 to old 2 makes old 2 new 1, and old 1 becomes 2. The list (5,2), (5,1) then has to
    // be sorted again into (5,1), (5,2).
    bfs_recode(n, map);
    EXPECT_EQ(edges_of(n, 0), (edge_vec{{4, 1}, {5, 1}, {5, 2}}));
    EXPECT_TRUE(verify_des(n));
}

// Is `map` an isomorphism from a onto b?
bool is_isomorphism(const des& a, const des& b, const std::vector<int64_t>& map)
{
    // The map must send 0 to 0 and be a permutation, which is checked by sorting a copy against
    // 0..n-1. Each state must then agree with its image in marking, output and edges; the mapped
    // edges are sorted before they are compared.
    if (a.size() != b.size() || map.size() != a.size() || (!a.empty() && map[0] != 0)) return false;
    std::vector<int64_t> sorted = map;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++)
        if (sorted[i] != static_cast<int64_t>(i)) return false;
    for (size_t x = 0; x < a.size(); x++) {
        if ((a[x].flags & STATE_MARKED) != (b[map[x]].flags & STATE_MARKED)) return false;
        if (vocal_of(a[x]) != vocal_of(b[map[x]])) return false;
        edge_vec mapped;
        for (const auto& t : a[x].transitions) mapped.emplace_back(t.event, map[t.target]);
        std::sort(mapped.begin(), mapped.end());
        if (mapped != edges_of(b, map[x])) return false;
    }
    return true;
}

// b = a with states renumbered by perm (perm[0] = 0).
des renumbered(const des& a, const std::vector<int64_t>& perm)
{
    // State x of `a` becomes perm[x] of `b`, with its flags, output and transitions, and each
    // transition target is renumbered through perm as well.
    des b(a.size());
    for (size_t x = 0; x < a.size(); x++) {
        b[perm[x]].flags = a[x].flags;
        b[perm[x]].vocal_output = a[x].vocal_output;
        for (const auto& t : a[x].transitions) add_transition_grow(b, perm[x], t.event, perm[t.target]);
    }
    return b;
}

TEST(Isomorph, Pairs)
{
    struct iso_case {
        const char* name;
        des a, b;
        bool isomorphic;
        std::vector<int64_t> map;  // checked when not empty
    } cases[] = {
        {"identical", make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 1, 0}}, {2}),
         make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 1, 0}}, {2}), true, {0, 1, 2}},
        {"states 1 and 3 swap",
         make_des(4, {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {3, 0, 1}, {3, 1, 3}}, {0}),
         make_des(4, {{0, 0, 0}, {1, 0, 3}, {1, 1, 1}, {3, 0, 3}, {3, 1, 0}}, {0}), true, {0, 3, 2, 1}},
        {"same counts, other targets", make_des(2, {{0, 0, 1}, {1, 0, 0}}), make_des(2, {{0, 0, 1}, {1, 0, 1}}),
         false, {}},
        {"other event at state 0", make_des(2, {{0, 1, 1}}), make_des(2, {{0, 3, 1}}), false, {}},
        {"other marking", make_des(2, {{0, 1, 1}}, {1}), make_des(2, {{0, 1, 1}}, {0}), false, {}},
        {"empty", des{}, des{}, true, {}},
        // Unreached parts: the first fitting partner of state 1 is the wrong one
        // (state 5 then finds no partner), so the first choice must be undone.
        {"choice taken back",
         make_des(6, {{1, 1, 3}, {2, 1, 4}, {5, 2, 4}}), make_des(6, {{1, 1, 3}, {2, 1, 4}, {5, 2, 3}}), true,
         {0, 2, 1, 4, 3, 5}},
        {"nondeterministic, renumbered", make_des(4, {{0, 1, 1}, {0, 1, 2}, {1, 2, 3}}, {3}),
         make_des(4, {{0, 1, 1}, {0, 1, 2}, {2, 2, 3}}, {3}), true, {0, 2, 1, 3}},
    };
    for (const iso_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> map;
        // The map is compared only when a case gives one. The empty pair is isomorphic without a
        // map to check.
        bool result = isomorph_test(c.a, c.b, map);
        EXPECT_EQ(result, c.isomorphic);
        if (result) {
            EXPECT_TRUE(is_isomorphism(c.a, c.b, map));
        }
        if (!c.map.empty()) {
            EXPECT_EQ(map, c.map);
        }
    }
}

TEST(Isomorph, RandomRenumberingsAndPerturbations)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 200; round++) {
        // Between 1 and 12 states. Every fourth round adds extra transitions on event 1, so some
        // states get more than one target for the same event.
        int64_t n = 1 + rng() % 12;
        des a = random_des(rng, n, 3, 0.5, 0.3);
        if (round % 4 == 0)  // some nondeterminism
            for (int64_t s = 0; s < n; s++)
                if (rng() % 3 == 0) add_transition_grow(a, s, 1, rng() % n);
        std::vector<int64_t> perm(n);
        std::iota(perm.begin(), perm.end(), 0);
        // Position 0 is left out of the shuffle because an isomorphism must keep the initial state
        // at 0, as is_isomorphism requires.
        std::shuffle(perm.begin() + 1, perm.end(), rng);
        des b = renumbered(a, perm);
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<int64_t> map;
        ASSERT_TRUE(isomorph_test(a, b, map));
        EXPECT_TRUE(is_isomorphism(a, b, map));
        // Move one transition: whatever the verdict, a true answer must come
        // with a real isomorphism.
        des c = b;
        int64_t s = rng() % n;
        if (!c[s].transitions.empty()) {
            des_transition t = c[s].transitions[0];
            delete_transition(c[s].transitions, t.event, t.target);
            add_transition_grow(c, s, t.event, (t.target + 1) % n);
            // The verdict is not asserted, because moving one target may or may not keep the
            // machines isomorphic. A true answer must still come with a valid map.
            if (count_transitions(c) == count_transitions(a) && isomorph_test(a, c, map)) {
                EXPECT_TRUE(is_isomorphism(a, c, map));
            }
        }
    }
}

TEST(Checks, AllEventsControllable)
{
    // Event 12 makes the check fail, while events 1 and 13 pass. A machine with no transitions
    // passes.
    EXPECT_TRUE(all_events_controllable(make_des(2, {{0, 1, 0}, {1, 13, 0}})));
    EXPECT_FALSE(all_events_controllable(make_des(2, {{0, 1, 0}, {1, 12, 0}})));
    EXPECT_TRUE(all_events_controllable(des(3)));
}

// Every process gets the corrupted target back; a child then ends with its
// message (tests/runner/child_failures_test.cpp).
TEST(Checks, TransitionListsReportTheCorruptedTarget)
{
    // Two events to the same target are fine, and one event to two targets is nondeterministic.
    EXPECT_EQ(check_transition_lists(make_des(2, {{0, 1, 1}, {0, 2, 1}})), transition_check::ok);
    EXPECT_EQ(check_transition_lists(make_des(3, {{0, 1, 1}, {0, 1, 2}})), transition_check::nondeterministic);
    des bad = make_des(2, {{0, 1, 1}});
    // Appends straight to the list, bypassing insert_transition_sorted, so target 7 lies outside
    // the two states. The check reports that value through the pointer.
    bad[1].transitions.push_back({7, 3});
    int64_t target = 0;
    EXPECT_EQ(check_transition_lists(bad, &target), transition_check::corrupted);
    EXPECT_EQ(target, 7);
    EXPECT_EQ(corrupted_target_message(7), "Corrupted DES file: 7 out of range");
}

TEST(RestrictToMarked, Cases)
{
    struct restrict_case {
        const char* name;
        des input;
        bool changes;            // result written
        std::vector<edge_vec> edges;
        bool input_left_empty;
    } cases[] = {
        {"state 0 unmarked", make_des(2, {{0, 1, 1}}, {1}), false, {}, false},
        {"only state 0 marked", make_des(2, {{0, 1, 0}, {0, 2, 1}, {1, 1, 0}}, {0}), true, {{{1, 0}}}, false},
        {"all marked", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0, 1}), true, {{{1, 1}}, {{2, 0}}}, true},
        {"unmarked states cut, then trimmed", make_des(4, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {1, 3, 0}}, {0, 1, 3}),
         true, {{{1, 1}}, {{3, 0}}}, true},
    };
    for (const restrict_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = c.input;
        // A self-loop on event 99 that nothing else uses, so a call that writes no result leaves
        // it visible.
        des result = make_des(1, {{0, 99, 0}});  // sentinel
        restrict_to_marked_states(d, result);
        // When state 0 is unmarked, nothing is written and the input keeps its size.
        if (!c.changes) {
            EXPECT_EQ(edges_of(result, 0), (edge_vec{{99, 0}}));
            EXPECT_EQ(d.size(), c.input.size());
            continue;
        }
        ASSERT_EQ(result.size(), c.edges.size());
        for (size_t s = 0; s < result.size(); s++) EXPECT_EQ(edges_of(result, s), c.edges[s]);
        // Every result that is written keeps state 0 marked. Whether the input is emptied differs
        // from case to case, as input_left_empty records.
        EXPECT_EQ(result[0].flags & STATE_MARKED, STATE_MARKED);
        EXPECT_EQ(d.empty(), c.input_left_empty);
    }
}

}  // namespace
