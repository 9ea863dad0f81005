// Sorted sets and the work lists.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "des/sets.h"

namespace {

TEST(SortedInsert, ReportsNewAndKeepsOrder)
{
    event_set s{2, 5, 9};
    // Inserting an event that is already present returns false and leaves the set as it was.
    EXPECT_FALSE(insert_event_sorted(s, 5));
    EXPECT_EQ(s, (event_set{2, 5, 9}));
    EXPECT_TRUE(insert_event_sorted(s, 7));
    EXPECT_EQ(s, (event_set{2, 5, 7, 9}));
    EXPECT_TRUE(insert_event_sorted(s, 0));
    // 0 and 65535 are the lowest and highest 16-bit events and must land at the two ends.
    EXPECT_TRUE(insert_event_sorted(s, 65535));
    EXPECT_EQ(s, (event_set{0, 2, 5, 7, 9, 65535}));

    std::vector<des_transition> l{{4, 3}, {12, 3}};
    // Both entries have event 3 and are ordered by target, 4 then 12, so the new target 10 goes in
    // at index 1.
    EXPECT_TRUE(insert_transition_sorted(l, 3, 10));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1].target, 10);
    EXPECT_FALSE(insert_transition_sorted(l, 3, 10));

    std::vector<vocal_quad> q;
    EXPECT_TRUE(insert_quad_sorted(q, 1, 2, 3, 5));
    // Equal exit, event and entrance leave the output to decide the order; it is compared as
    // signed, so -5 comes before 5 and ends up first.
    EXPECT_TRUE(insert_quad_sorted(q, 1, 2, 3, -5));  // output compared as signed
    EXPECT_FALSE(insert_quad_sorted(q, 1, 2, 3, 5));
    EXPECT_EQ(q[0].output, -5);

    std::vector<transition_triple> t;
    EXPECT_TRUE(insert_triple_sorted(t, 2, 1, 0));
    EXPECT_TRUE(insert_triple_sorted(t, 1, 9, 9));
    // Triples are ordered by source and then event, so (2, 0, 5) goes in before (2, 1, 0) and (1,
    // 9, 9) goes to the front.
    EXPECT_TRUE(insert_triple_sorted(t, 2, 0, 5));
    EXPECT_EQ(t[0].source, 1);
    EXPECT_EQ(t[1].event, 0);

    std::vector<state_pair> p;
    EXPECT_TRUE(insert_pair_sorted(p, 3, 1));
    EXPECT_TRUE(insert_pair_sorted(p, 1, 3));
    EXPECT_FALSE(insert_pair_sorted(p, 3, 1));
    // find_pair matches the exact pair only: (1, 3) is found and (1, 1) is not.
    EXPECT_TRUE(find_pair(p, 1, 3));
    EXPECT_FALSE(find_pair(p, 1, 1));
}

TEST(SortedInsert, RandomInsertsMatchSortedUnique)
{
    // 2000 draws from 0 to 499 give many repeats; each insert's result is checked against a linear
    // search of the values seen so far.
    std::mt19937 rng(7);
    state_set s;
    std::vector<int64_t> all;
    for (int i = 0; i < 2000; ++i) {
        int64_t v = rng() % 500;
        bool was_new = std::find(all.begin(), all.end(), v) == all.end();
        EXPECT_EQ(insert_state_sorted(s, v), was_new);
        if (was_new)
            all.push_back(v);
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(s, all);
}

TEST(DeleteTransition, PresentAbsentAndLast)
{
    std::vector<des_transition> l{{1, 2}, {0, 3}};
    // Arguments are (event, target): event 2 goes to target 1, not 0, so nothing is removed.
    EXPECT_FALSE(delete_transition(l, 2, 0));
    EXPECT_TRUE(delete_transition(l, 2, 1));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(delete_transition(l, 3, 0));
    EXPECT_TRUE(l.empty());
    // Deleting the last transition also releases the list's storage.
    EXPECT_EQ(l.capacity(), 0u);
}

TEST(KeyedSet, NewEntryThenNewMember)
{
    std::vector<keyed_state_set> k;
    size_t at = 99;
    // A new key returns true and reports through at the index where its entry went.
    EXPECT_TRUE(insert_into_keyed_set(k, 10, 4, &at));
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(k[0].states, (state_set{4}));
    // An existing key returns false, yet the state is still added to that key's sorted set.
    EXPECT_FALSE(insert_into_keyed_set(k, 10, 2));
    EXPECT_EQ(k[0].states, (state_set{2, 4}));
    EXPECT_TRUE(insert_into_keyed_set(k, 5, 1, &at));
    // Key 5 sorts before 10, so it is placed at index 0 and the entry for 10 moves to index 1.
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(k[1].key, 10);
}

TEST(EventSets, DifferencesMergesAndAlphabets)
{
    event_set ab{9}, ba{9};
    // Both outputs are overwritten, not appended to, so the initial 9 is gone: ab is first minus
    // second, ba is second minus first.
    event_set_differences({1, 2, 4}, {2, 3}, ab, ba);
    EXPECT_EQ(ab, (event_set{1, 4}));
    EXPECT_EQ(ba, (event_set{3}));
    event_set_differences({}, {5}, ab, ba);
    EXPECT_TRUE(ab.empty());
    EXPECT_EQ(ba, (event_set{5}));

    event_set s{3};
    // Unsorted input with repeats is merged into the target as a sorted set without duplicates.
    merge_event_set(s, {7, 1, 3, 7});
    EXPECT_EQ(s, (event_set{1, 3, 7}));

    des d(2);
    d[0].transitions = {{1, 4}, {0, 8}};
    d[1].transitions = {{0, 4}, {1, 12001}};
    event_set alpha;
    collect_event_set(d, alpha);
    EXPECT_EQ(alpha, (event_set{4, 8, 12001}));
    event_set extra;
    // Every event of the generator that is not in the given list is added to extra.
    add_events_not_in_list(extra, d, {4});
    EXPECT_EQ(extra, (event_set{8, 12001}));
    event_set diff;
    // The difference of an unsorted list and a second list is appended to diff in sorted order.
    event_list_difference_append(diff, {9, 4, 2}, {4});
    EXPECT_EQ(diff, (event_set{2, 9}));

    state_set st{1, 5};
    union_state_sets(st, {5, 0, 9});
    EXPECT_EQ(st, (state_set{0, 1, 5, 9}));
}

TEST(Selfloop, AddsMissingLoopsOnly)
{
    des d(2);
    d[0].transitions = {{1, 2}, {0, 5}};  // (2,1) (5,0): 5 already a selfloop at 0
    // Event 3 is missing at state 0 and goes in between 2 and 5 in event order; state 1 has no
    // loops yet and gets both.
    selfloop_all_states(d, {5, 3});
    ASSERT_EQ(d[0].transitions.size(), 3u);
    EXPECT_EQ(d[0].transitions[0].event, 2);
    EXPECT_EQ(d[0].transitions[1].event, 3);
    EXPECT_EQ(d[0].transitions[1].target, 0);
    EXPECT_EQ(d[0].transitions[2].event, 5);
    ASSERT_EQ(d[1].transitions.size(), 2u);
    EXPECT_EQ(d[1].transitions[0].target, 1);
    EXPECT_TRUE(verify_des(d));
}

TEST(WorkLists, QueueKeepsArrivalOrderAcrossWrapAndGrowth)
{
    bfs_queue q;
    std::deque<int64_t> ref;
    int64_t next = 0;
    // The deque mirrors every push and pop, so each pop must return the reference's front.
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            bfs_queue_push(q, next);
            ref.push_back(next++);
        }
    };
    auto pop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_FALSE(bfs_queue_empty(q));
            ASSERT_EQ(bfs_queue_pop(q), ref.front());
            ref.pop_front();
        }
    };
    // Popping all but one item leaves the head near the end of the ring, so the refill that
    // follows wraps around, and the 700 extra pushes force growth while the contents are wrapped.
    push(WORKLIST_GROWTH);  // exactly full
    pop(WORKLIST_GROWTH - 1);
    push(WORKLIST_GROWTH - 1);  // refill across the end of the ring
    push(700);                  // grow while wrapped
    pop(300);
    push(2000);
    pop(static_cast<int>(ref.size()));
    EXPECT_TRUE(bfs_queue_empty(q));

    dfs_stack s;
    for (int i = 0; i < 1000; ++i)
        dfs_stack_push(s, i, static_cast<uint32_t>(i * 2));
    // The stack returns frames in reverse order, each with the index that was pushed with its
    // state.
    for (int i = 999; i >= 0; --i) {
        dfs_frame f = dfs_stack_pop(s);
        ASSERT_EQ(f.state, i);
        ASSERT_EQ(f.index, static_cast<uint32_t>(i * 2));
    }
    EXPECT_TRUE(dfs_stack_empty(s));
}

}  // namespace
