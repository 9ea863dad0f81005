// Record operations of the in-memory generator.
#include <gtest/gtest.h>

#include "base/oom.h"
#include "des/des.h"
#include "des/sets.h"

namespace {

using list_t = std::vector<des_transition>;

// Takes (event, target) pairs in that order, while des_transition is initialised as {target,
// event}.
list_t L(std::initializer_list<std::pair<int, int>> event_target)
{
    list_t l;
    for (auto [e, t] : event_target)
        l.push_back({t, static_cast<uint16_t>(e)});
    return l;
}

// Compares element by element with transition_equal, so order matters.
bool same_list(const list_t& a, const list_t& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!transition_equal(a[i], b[i]))
            return false;
    return true;
}

TEST(Vocal, ThirteenBitSignedValueIgnoresTopBits)
{
    des_state s;
    s.vocal_output = static_cast<int16_t>(0xE000 | 0x1FFF);  // top bits set, low 13 = -1
    EXPECT_EQ(vocal_of(s), -1);
    // Bits above the low 13 are ignored, so only the 42 is read.
    s.vocal_output = static_cast<int16_t>(0xA000 | 42);
    EXPECT_EQ(vocal_of(s), 42);
    // -4096 is the lowest 13-bit signed value and must round-trip through vocal_word.
    s.vocal_output = vocal_word(-4096);
    EXPECT_EQ(vocal_of(s), -4096);
}

TEST(CopyDes, KeepsFlagsAndOutputAndNormalisesLists)
{
    des src(2);
    // 0xF8 sets bits outside the three named flags, and the copy is expected to drop them.
    src[0].flags = STATE_MARKED | STATE_REACHED | STATE_COREACHED | 0xF8;
    src[0].vocal_output = static_cast<int16_t>(0xE000 | 0x1FFF);
    // Unsorted with a repeated pair: the copy is sorted and holds it once.
    src[0].transitions = L({{3, 1}, {1, 0}, {3, 1}, {1, 1}});
    src[1].vocal_output = 20;

    des copy;
    copy_des(copy, src);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].flags, STATE_MARKED | STATE_REACHED | STATE_COREACHED);
    EXPECT_EQ(vocal_of(copy[0]), -1);
    // The copy clears the top three bits of the stored word, not just their reading.
    EXPECT_EQ(copy[0].vocal_output & 0xE000, 0);
    EXPECT_TRUE(same_list(copy[0].transitions, L({{1, 0}, {1, 1}, {3, 1}})));
    EXPECT_EQ(vocal_of(copy[1]), 20);
    EXPECT_TRUE(verify_des(copy));

    des empty;
    copy_des(copy, empty);
    EXPECT_TRUE(copy.empty());
}

TEST(AddTransitionGrow, GrowsWithZeroedStatesAndReportsNewPairs)
{
    des d(5);
    d[4].flags = STATE_MARKED;
    // State 7 lies past the end, so the array grows to 8. The return value is true only for a pair
    // not already present.
    EXPECT_TRUE(add_transition_grow(d, 7, 2, 1));
    ASSERT_EQ(d.size(), 8u);
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(d[i].flags, 0);
        EXPECT_EQ(d[i].vocal_output, 0);
    }
    EXPECT_TRUE(d[5].transitions.empty());
    EXPECT_TRUE(same_list(d[7].transitions, L({{2, 1}})));
    EXPECT_FALSE(add_transition_grow(d, 7, 2, 1));
    EXPECT_TRUE(add_transition_grow(d, 7, 1, 3));
    // A new edge is placed in event order, before the existing event 2 edge.
    EXPECT_TRUE(same_list(d[7].transitions, L({{1, 3}, {2, 1}})));
    EXPECT_EQ(d[4].flags, STATE_MARKED);
}

TEST(BuildReverse, ListsSortedAndMoreThan65535Predecessors)
{
    const int64_t n = 70000;
    des d(n + 1);
    // 70000 predecessors of state n, more than a 16-bit count holds, with events cycling 0, 1, 2.
    for (int64_t i = 0; i < n; ++i)
        d[i].transitions = {{n, static_cast<uint16_t>(i % 3)}};
    d[n].transitions = L({{5, 0}, {2, 0}});
    // L keeps the order it is given, so d[n] is sorted with transition_less.
    std::sort(d[n].transitions.begin(), d[n].transitions.end(), transition_less);

    des rev;
    build_reverse_des(rev, d);
    ASSERT_EQ(rev.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(rev[n].transitions.size(), static_cast<size_t>(n));
    EXPECT_TRUE(verify_des(rev));
    // Sorted by event, then source: the first record is (event 0, source 0).
    EXPECT_EQ(rev[n].transitions.front().event, 0);
    EXPECT_EQ(rev[n].transitions.front().target, 0);
    // Reversal swaps source and target, so state 0 lists state n as its predecessor via events 2
    // and 5.
    EXPECT_TRUE(same_list(rev[0].transitions, L({{2, n}, {5, n}})));
    EXPECT_EQ(count_transitions(rev), count_transitions(d));
}

TEST(CopyStatesWithMap, MergesStatesIntoQuotient)
{
    des src(3);
    src[0].transitions = L({{1, 1}});
    src[1].transitions = L({{2, 2}});
    src[1].flags = STATE_MARKED;
    src[1].vocal_output = 11;
    src[2].transitions = L({{2, 2}, {3, 0}});
    src[2].vocal_output = 12;  // maps onto the same target as state 1: overwrites
    des q(2);
    // States 1 and 2 both map to q[1], and targets are mapped too. The two event-2 edges therefore
    // collapse into one {2,1}.
    copy_states_with_map(src, q, {0, 1, 1});
    EXPECT_TRUE(same_list(q[0].transitions, L({{1, 1}})));
    EXPECT_TRUE(same_list(q[1].transitions, L({{2, 1}, {3, 0}})));
    // State 2 is unmarked and copied later, so its flags replace state 1's marking.
    EXPECT_EQ(q[1].flags & STATE_MARKED, 0);
    EXPECT_EQ(vocal_of(q[1]), 12);
}

TEST(ResizeAndFree, ZeroedGrowthAndEmptyAfterFree)
{
    des d = alloc_state_array(2);
    d[1].transitions = L({{1, 0}});
    resize_state_array(d, 4);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[1].transitions.size(), 1u);
    EXPECT_TRUE(d[3].transitions.empty());
    free_des(d);
    EXPECT_TRUE(d.empty());
    // Freeing an already freed generator is expected to leave it empty.
    free_des(d);
    EXPECT_TRUE(d.empty());
}

// In the interactive process a failed allocation ends the operation with the
// flag set, and a failed growth leaves the generator as it was.
TEST(OutOfMemory, FailedGrowthSetsFlagAndKeepsGenerator)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#else
    set_out_of_memory_reaction(nullptr);  // the interactive program installs none
    out_of_memory_flag = 0;
    des d = alloc_state_array(3);
    d[2].transitions = L({{1, 0}});
    const int64_t huge = int64_t(1) << 52;
    // 2^52 states cannot be allocated, and run_guarded reports the failed call by returning false.
    EXPECT_FALSE(run_guarded([&] { resize_state_array(d, huge); }));
    EXPECT_EQ(out_of_memory_flag, 1);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].transitions.size(), 1u);
    // Reset so later tests start with a clear flag.
    out_of_memory_flag = 0;
#endif
}

}  // namespace
