// The shared compressed reverse graph: the entries of every state against a
// naive list of lists on random generators, with each ready-made form and
// with a filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "des/reverse_graph.h"
#include "des_fixtures.h"

namespace {

// (source, event, transition number) of every transition into each state, in
// source order and list order: what every form must agree with.
using naive_entry = std::tuple<int64_t, uint16_t, int64_t>;
// Transition numbers come from one running counter over all states, in state order and then list
// order, so they continue across sources: if state 0 has two transitions and state 1 one, state
// 1's transition is number 2.
std::vector<std::vector<naive_entry>> naive_reverse(const des& d)
{
    std::vector<std::vector<naive_entry>> in(d.size());
    int64_t k = 0;
    for (size_t p = 0; p < d.size(); ++p)
        for (const des_transition& t : d[p].transitions)
            in[static_cast<size_t>(t.target)].push_back({static_cast<int64_t>(p), t.event, k++});
    return in;
}

// Each state gets between 0 and per_state calls to add_transition_grow, with events drawn from 0
// to 6 and targets from the states below n, so the generators have repeated events, selfloops and
// states that nothing enters.
des random_des(std::mt19937& rng, int64_t n, int per_state)
{
    des d(static_cast<size_t>(n));
    for (int64_t s = 0; s < n; ++s)
        for (int j = static_cast<int>(rng() % (per_state + 1)); j > 0; --j)
            add_transition_grow(d, s, static_cast<uint16_t>(rng() % 7),
                                static_cast<int64_t>(rng() % n));
    return d;
}

TEST(ReverseGraph, EveryFormListsThePredecessorsInSourceOrder)
{
    std::mt19937 rng(11);
    // Thirty generators of 1 to 40 states; each form is built once per generator and then checked
    // state by state against the naive lists.
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        const des d = random_des(rng, 1 + static_cast<int64_t>(rng() % 40), 5);
        const auto naive = naive_reverse(d);
        const reverse_sources sources = build_reverse_sources(d);
        const reverse_sources_32 flagged = build_reverse_flagged_sources_32(d);
        const reverse_sources numbers = build_reverse_transition_numbers(d);
        const auto edges = build_reverse_edges(d);
        const reverse_sources uncontrollable =
            build_reverse_sources(d, keep_uncontrollable_transitions{});
        const reverse_sources distinct = build_distinct_reverse_sources(d);
        const reverse_sources_32 narrow = build_reverse_sources_32(d);
        const auto by_event = build_reverse_edges_32(d, true);
        const auto by_event_uncontrollable = build_reverse_edges_32(d, true, keep_uncontrollable_transitions{});
        const auto event_three = build_reverse_sources(d, keep_event_transitions{3});
        ASSERT_EQ(sources.state_count(), d.size());
        ASSERT_EQ(sources.offsets.front(), 0);
        // The unfiltered form holds one entry per transition, so its size must equal the
        // transition count of the generator.
        ASSERT_EQ(static_cast<int64_t>(sources.entries.size()), count_transitions(d));
        for (size_t q = 0; q < d.size(); ++q) {
            std::vector<int64_t> want_sources, want_numbers, want_flagged, got_sources, got_numbers,
                got_flagged, want_uncontrollable, got_uncontrollable;
            std::vector<std::pair<int64_t, uint16_t>> want_edges, got_edges;
            for (auto [p, e, k] : naive[q]) {
                want_sources.push_back(p);
                want_numbers.push_back(k);
                // The flagged form packs the source shifted left by one bit, with the low bit set
                // for an uncontrollable event: source 3 through an uncontrollable event gives 7,
                // through a controllable one 6.
                want_flagged.push_back((p << 1) | (event_uncontrollable(e) ? 1 : 0));
                want_edges.push_back({p, e});
                if (event_uncontrollable(e))
                    want_uncontrollable.push_back(p);
            }
            got_sources.assign(sources.begin(q), sources.end(q));
            got_numbers.assign(numbers.begin(q), numbers.end(q));
            got_flagged.assign(flagged.begin(q), flagged.end(q));
            got_uncontrollable.assign(uncontrollable.begin(q), uncontrollable.end(q));
            for (const reverse_edge* r = edges.begin(q); r != edges.end(q); ++r)
                got_edges.push_back({r->source, r->event});
            EXPECT_EQ(got_sources, want_sources) << "state " << q;
            EXPECT_EQ(got_numbers, want_numbers) << "state " << q;
            EXPECT_EQ(got_flagged, want_flagged) << "state " << q;
            EXPECT_EQ(got_edges, want_edges) << "state " << q;
            EXPECT_EQ(got_uncontrollable, want_uncontrollable) << "state " << q;
            EXPECT_EQ(sources.in_degree(q), static_cast<int64_t>(naive[q].size()));

            // The other widths and orders of the same predecessors.
            std::vector<int64_t> want_distinct(want_sources), want_three;
            // std::unique drops only adjacent repeats; the naive lists are in source order, so
            // equal sources sit together and each predecessor is left once.
            want_distinct.erase(std::unique(want_distinct.begin(), want_distinct.end()),
                                want_distinct.end());
            std::vector<std::pair<uint16_t, int64_t>> want_by_event, got_by_event, want_by_event_u,
                got_by_event_u;
            for (auto [p, e, k] : naive[q]) {
                want_by_event.push_back({e, p});
                if (event_uncontrollable(e))
                    want_by_event_u.push_back({e, p});
                if (e == 3)
                    want_three.push_back(p);
            }
            // The by-event forms are compared after sorting by (event, source), so those builders
            // are expected to give that order within each state.
            std::sort(want_by_event.begin(), want_by_event.end());
            std::sort(want_by_event_u.begin(), want_by_event_u.end());
            for (const reverse_edge_32* r = by_event.begin(q); r != by_event.end(q); ++r)
                got_by_event.push_back({r->event, r->source});
            for (const reverse_edge_32* r = by_event_uncontrollable.begin(q);
                 r != by_event_uncontrollable.end(q); ++r)
                got_by_event_u.push_back({r->event, r->source});
            EXPECT_EQ(std::vector<int64_t>(distinct.begin(q), distinct.end(q)), want_distinct)
                << "state " << q;
            EXPECT_EQ(std::vector<int64_t>(narrow.begin(q), narrow.end(q)), want_sources) << "state " << q;
            EXPECT_EQ(got_by_event, want_by_event) << "state " << q;
            EXPECT_EQ(got_by_event_u, want_by_event_u) << "state " << q;
            EXPECT_EQ(std::vector<int64_t>(event_three.begin(q), event_three.end(q)), want_three)
                << "state " << q;
            // reverse_entry_source must take a packed entry back to a source inside the generator,
            // whatever the flag bit.
            for (int64_t entry : got_flagged) {
                EXPECT_GE(reverse_entry_source(entry), 0);
                EXPECT_LT(reverse_entry_source(entry), static_cast<int64_t>(d.size()));
            }
        }
    }
}

TEST(ReverseGraph, FilterSeesSourceAndTransition)
{
    // Keep only transitions that leave an even state towards a higher one.
    const des d = make_des(4, {{0, 1, 1}, {0, 2, 0}, {1, 3, 2}, {2, 4, 3}, {2, 5, 0}, {3, 6, 0}});
    // The filter gets the source state as well as the transition; only transitions it accepts
    // become entries.
    const reverse_sources g = build_reverse_sources(d, [](int64_t p, const des_transition& t) {
        return p % 2 == 0 && t.target > p;
    });
    // Only (0, 1, 1) and (2, 4, 3) pass, entering states 1 and 3, so the entries are {0, 2}; the
    // offsets have one more element than there are states, and begin(q) to end(q) spans offsets[q]
    // to offsets[q+1].
    EXPECT_EQ(g.entries, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(g.offsets, (std::vector<int64_t>{0, 0, 1, 1, 2}));
}

TEST(ReverseGraph, EmptyGeneratorAndStatesWithoutPredecessors)
{
    // A generator with no states must still give a valid empty graph.
    const reverse_sources none = build_reverse_sources(des{});
    EXPECT_EQ(none.state_count(), 0u);
    EXPECT_TRUE(none.entries.empty());
    const reverse_sources bare = build_reverse_sources(des(3));
    ASSERT_EQ(bare.state_count(), 3u);
    // States that nothing enters have an empty range, so begin equals end for each of the three.
    for (size_t q = 0; q < 3; ++q)
        EXPECT_EQ(bare.begin(q), bare.end(q));
}

}  // namespace
