// Partitions, eligibility, eta closures, signatures and the LCC adjustment:
// worked cases, and random generators held against the plain reference.
#include <gtest/gtest.h>

#include <string>

#include "des/core_hooks.h"
#include "observation/partition.h"
#include "observation_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// Checks the partition helpers on small hand-built inputs. In the arrange case, {{4, 2}, {}, {3,
// 0}, {1}} over 5 states becomes {{0, 3}, {1}, {2, 4}}: each cell is sorted, the empty cell is
// dropped, and the cells are ordered by their smallest members 0, 1 and 2.
TEST(PartitionOps, ArrangeIntersectMeetComplement)
{
    // Arrange: cells sorted and ordered by smallest member, empty cells gone.
    EXPECT_EQ(cells_of(partition_arrange(partition_of({{4, 2}, {}, {3, 0}, {1}}), 5)),
              (cells_t{{0, 3}, {1}, {2, 4}}));

    // Each case gives two sorted sets and their sorted common elements. The cases cover either
    // operand being the smaller one, disjoint sets, an empty operand and equal sizes.
    struct intersection_case {
        const char* name;
        state_set a, b, expected;
    };
    const std::vector<intersection_case> sets = {
        {"smaller first", {2, 5}, {1, 2, 3, 5, 8}, {2, 5}},
        {"smaller second", {1, 2, 3, 5, 8}, {8}, {8}},
        {"one element missing", {4}, {1, 2, 3}, {}},
        {"empty", {}, {1, 2}, {}},
        {"equal sizes", {1, 3, 5}, {3, 4, 5}, {3, 5}},
    };
    // The case name is streamed into the failure message, so a failing line shows which input
    // broke.
    for (const auto& c : sets)
        EXPECT_EQ(state_set_intersection(c.a, c.b), c.expected) << c.name;

    struct meet_case {
        const char* name;
        cells_t p1, p2, expected;
    };
    // Worked first case: cell {0, 1, 2, 3} of the first partition is cut by the second's cells in
    // the second's order, giving {1}, {0, 2}, {3}. Cell {4, 5} then gives {4} and {5}. So {1}
    // comes before {0, 2} even though 0 is smaller.
    const std::vector<meet_case> meets = {
        {"first-major, then second", {{0, 1, 2, 3}, {4, 5}}, {{1, 4}, {0, 2, 5}, {3}},
         {{1}, {0, 2}, {3}, {4}, {5}}},
        {"the second's order decides inside a cell, not the smallest member",
         {{0, 3, 4, 5}}, {{0, 5}, {3, 4}}, {{0, 5}, {3, 4}}},
        {"empty cells never appear", {{0, 1}, {}, {2}}, {{}, {0, 1, 2}}, {{0, 1}, {2}}},
        {"a cell meeting nothing disappears", {{0}, {1, 2}}, {{0}}, {{0}}},
    };
    for (const auto& c : meets)
        EXPECT_EQ(cells_of(partition_meet(partition_of(c.p1), partition_of(c.p2))), c.expected) << c.name;

    // The state 9 lies outside the 5 states that complement_cell is given.
    state_partition two = partition_of({{1, 3}, {9}});
    complement_cell(5, two);
    // The second cell ends up holding the states below 5 that are not in {1, 3}. The out-of-range
    // 9 is no longer there.
    EXPECT_EQ(cells_of(two), (cells_t{{1, 3}, {0, 2, 4}}));
}

// The eligibility partition always has two cells: first the states that can execute the event
// after zero or more empty moves, then the rest. The first cell is kept even when it is empty, as
// the "nobody executes" case shows.
TEST(Eligibility, Cases)
{
    const uint16_t e = EMPTY_EVENT;
    struct eligibility_case {
        const char* name;
        des w;
        uint16_t event;
        cells_t expected;
    };
    // In the chain case, state 2 executes 7 directly, and 3 and 4 reach 2 by empty moves from
    // higher to lower numbers. State 1 only reaches 0, which has no move, so 0 and 1 form the
    // second cell.
    const std::vector<eligibility_case> cases = {
        {"through a chain of empty moves, against the numbering",
         make_des(5, {{4, e, 3}, {3, e, 2}, {2, 7, 0}, {1, e, 0}}), 7, {{2, 3, 4}, {0, 1}}},
        {"an event nobody executes", make_des(3, {{0, 1, 1}}), 5, {{}, {0, 1, 2}}},
        {"marking through empty moves", make_des(3, {{0, e, 1}, {1, MARKER_EVENT, 1}}), MARKER_EVENT,
         {{0, 1}, {2}}},
        {"an empty cycle", make_des(3, {{0, e, 1}, {1, e, 0}, {1, 3, 2}}), 3, {{0, 1}, {2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is held against the hand-written cells.
        EXPECT_EQ(cells_of(eligibility_partition(c.event, static_cast<int64_t>(c.w.size()), c.w)), c.expected);
        // The hand-written cells are also held against the reference, so a wrong expectation
        // cannot pass unnoticed.
        EXPECT_EQ(c.expected, ref::eligibility(c.w, c.event));
    }
}

// Each expected row lists, for one state, the sorted (event, target) pairs of eta(x, event),
// meaning targets reached by empty* event empty*. For the empty event, the pairs list the empty
// closure, which includes x itself. In the first case, eta(0, 5) is {1, 2}: 0 -5-> 1 gives 1, and
// 0 -e-> 1 -5-> 2 gives 2. State 2 has no moves, so its row is empty.
TEST(Eta, Cases)
{
    const uint16_t e = EMPTY_EVENT;
    struct eta_case {
        const char* name;
        des w;
        event_set events;
        std::vector<E> expected;
    };
    const std::vector<eta_case> cases = {
        {"x -e-> t, x -a-> t, t -a-> u gives t and u, a below 10000",
         make_des(3, {{0, e, 1}, {0, 5, 1}, {1, 5, 2}}), {5},
         {E{{5, 1}, {5, 2}}, E{{5, 2}}, E{}}},
        {"the same for a label event above 10000",
         make_des(3, {{0, e, 1}, {0, 12001, 1}, {1, 12001, 2}}), {12001},
         {E{{12001, 1}, {12001, 2}}, E{{12001, 2}}, E{}}},
        {"empty closure holds the state itself; a state without moves has only that",
         make_des(3, {{0, e, 1}, {0, 3, 2}}), {3, e},
         {E{{3, 2}, {e, 0}, {e, 1}}, E{{e, 1}}, E{{e, 2}}}},
        {"x in eta(x, a) only through empty* a empty*",
         make_des(2, {{0, 3, 1}, {1, e, 0}}), {3},
         {E{{3, 0}, {3, 1}}, E{{3, 0}, {3, 1}}}},
        {"an empty cycle shares one row, closed after the event",
         make_des(4, {{0, e, 1}, {1, e, 2}, {2, e, 0}, {1, 7, 3}, {3, e, 0}}), {7},
         {E{{7, 0}, {7, 1}, {7, 2}, {7, 3}}, E{{7, 0}, {7, 1}, {7, 2}, {7, 3}},
          E{{7, 0}, {7, 1}, {7, 2}, {7, 3}}, E{{7, 0}, {7, 1}, {7, 2}, {7, 3}}}},
        {"marking", make_des(2, {{0, e, 1}, {1, MARKER_EVENT, 1}}), {MARKER_EVENT},
         {E{{MARKER_EVENT, 1}}, E{{MARKER_EVENT, 1}}}},
    };
    // Each case is checked twice: once by the whole-table builder and once by filling the same
    // table state by state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = static_cast<int64_t>(c.w.size());
        EXPECT_EQ(rows_of(eta_build(n, c.w, c.events)), c.expected);
        // The single-state closures agree.
        des eta(c.w.size());
        visit_marks marks;
        for (uint16_t ev : c.events) {
            // Each closure searches only the generator restricted to the current event.
            des r = restrict_to_event(c.w, ev);
            for (int64_t x = 0; x < n; ++x) {
                // The empty event has no event step to take, so it uses its own closure.
                if (ev == EMPTY_EVENT)
                    eta_closure_empty(eta, x, n, r, marks);
                else
                    eta_closure_event(eta, x, ev, n, r, marks);
            }
        }
        EXPECT_EQ(rows_of(eta), c.expected);
    }
}

// Runs 300 random generators of 1 to 9 states, alternating two transition densities. ASSERT stops
// at the first round that disagrees and reports that round.
TEST(Eta, RandomGeneratorsMatchTheDefinition)
{
    std::mt19937 rng(7);
    const std::vector<uint16_t> events = {1, 2, 3, EMPTY_EVENT, MARKER_EVENT};
    for (int round = 0; round < 300; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 9);
        des w = random_observation_des(rng, n, events, round % 2 ? 0.35 : 0.2);
        // Event 2 occurs in the generators but is not in this list.
        const event_set list = {1, 3, EMPTY_EVENT, MARKER_EVENT};
        const auto expected = ref::eta_rows(w, list);
        ASSERT_EQ(rows_of(eta_build(n, w, list)), expected) << "round " << round;
        des eta(w.size());
        visit_marks marks;
        for (uint16_t ev : list) {
            des r = restrict_to_event(w, ev);
            for (int64_t x = 0; x < n; ++x) {
                if (ev == EMPTY_EVENT)
                    eta_closure_empty(eta, x, n, r, marks);
                else
                    eta_closure_event(eta, x, ev, n, r, marks);
            }
        }
        ASSERT_EQ(rows_of(eta), expected) << "round " << round;
    }
}

// Progress lines captured from the hooks.
std::vector<std::string> captured;
// Always reports tracing as enabled, so every trace line the builder emits is passed on.
bool tracing_on() { return true; }
void capture_trace(const std::string& line) { captured.push_back("trace " + line); }
void capture_message(int row, const std::string& text)
{
    captured.push_back("row " + std::to_string(row) + " " + text);
}

// Builds eta for two events over 6000 states without transitions, first with capturing hooks
// installed and then with default hooks.
TEST(Eta, ProgressLinesCountAcrossEvents)
{
    core_hooks hooks;
    hooks.tracing = tracing_on;
    hooks.trace = capture_trace;
    hooks.message = capture_message;
    install_core_hooks(hooks);
    captured.clear();
    des w(6000);
    eta_build(6000, w, {1, 3});
    // Default hooks are restored before the checks, so a failed expectation does not leave the
    // capture hooks installed for later tests.
    install_core_hooks(core_hooks());
    // Every line goes to the trace sink; the algorithm names no screen row.
    EXPECT_EQ(captured, (std::vector<std::string>{"trace ETA: 2 6000", "trace ETA: 0 0",
                                                  "trace ETA: 2 6000", "trace ETA: 1 4000"}));
    captured.clear();
    // Under default-constructed hooks the same build adds no lines.
    eta_build(6000, w, {1, 3});  // no hooks: nothing
    EXPECT_TRUE(captured.empty());
}

// Checks signature grouping on a hand-made table, then holds one refinement step against the
// reference over random generators.
TEST(Refinement, SignaturesGroupAndStepMatchTheDefinition)
{
    // Group order is by each group's smallest member over all states, so
    // inside cell {3, 4, 5} the part holding 5 (grouped with 0) comes first.
    des sig(6);
    // States 0 and 5 get the same one-entry signature, and states 3 and 4 get another. States 1
    // and 2 keep empty signatures and so group together.
    for (int64_t x : {0, 5})
        sig[x].transitions.push_back({0, 1});
    for (int64_t x : {3, 4})
        sig[x].transitions.push_back({1, 1});
    EXPECT_EQ(cells_of(group_by_signature(6, sig)), (cells_t{{0, 5}, {1, 2}, {3, 4}}));

    // Runs 300 random rounds, each with its own starting partition.
    std::mt19937 rng(11);
    const std::vector<uint16_t> events = {1, 2, 4, EMPTY_EVENT, MARKER_EVENT};
    for (int round = 0; round < 300; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 10);
        des w = random_observation_des(rng, n, events, 0.25);
        const event_set list = {1, 4, MARKER_EVENT};
        des eta = eta_build(n, w, list);
        // A random starting partition with cell 0 holding state 0.
        cells_t start(3);
        // State 0 is always put in cell 0, so after empty cells are removed the first cell still
        // exists and holds state 0.
        for (int64_t x = 0; x < n; ++x)
            start[x == 0 ? 0 : rng() % 3].push_back(x);
        start.erase(std::remove_if(start.begin(), start.end(), [](auto& c) { return c.empty(); }),
                    start.end());
        const state_partition p = partition_of(start);
        const auto rows = ref::eta_rows(w, list);
        // One step equals the meet of the starting partition with the grouping by signature.
        const cells_t expected = ref::meet(start, ref::group(ref::signatures(rows, start)));
        // The combined step and the explicit build, group and meet path must both give this
        // result.
        ASSERT_EQ(cells_of(partition_refine_step(n, eta, p)), expected) << "round " << round;
        ASSERT_EQ(cells_of(partition_meet(p, group_by_signature(n, signature_build(n, eta, p)))),
                  expected)
            << "round " << round;
    }
}

// Worked: in the second case, state 0 reaches the even event 4 only after the silent
// uncontrollable move to 1. Its entry for 4 grows from {2} to {1, 2}, taking in the target 1 of
// its entry for 11.
TEST(Lcc, Cases)
{
    // Image {4, 11}; 2 is a silent uncontrollable event, 3 a silent
    // controllable one. The eta rows are given directly.
    const event_set image = {4, 11};
    struct lcc_case {
        const char* name;
        des d;
        des eta;
        std::vector<E> expected;
    };
    // Builds an eta table of n states where only state 0 has entries, inserted in sorted order. So
    // each expected row for states 1 and 2 is empty.
    auto row = [](std::vector<std::pair<int, int64_t>> entries, int64_t n) {
        des eta(static_cast<size_t>(n));
        for (auto [e, y] : entries)
            insert_transition_sorted(eta[0].transitions, static_cast<uint16_t>(e), y);
        return eta;
    };
    const std::vector<lcc_case> cases = {
        {"even event defined at the state itself: its entry takes every target",
         make_des(3, {{0, 4, 1}}), row({{4, 1}, {11, 2}}, 3), {E{{4, 1}, {4, 2}, {11, 2}}, E{}, E{}}},
        {"reached through a silent uncontrollable move: adjusted",
         make_des(3, {{0, 2, 1}, {1, 4, 2}}), row({{4, 2}, {11, 1}}, 3), {E{{4, 1}, {4, 2}, {11, 1}}, E{}, E{}}},
        {"reached only through a silent controllable move: unchanged",
         make_des(3, {{0, 3, 1}, {1, 4, 2}}), row({{4, 2}, {11, 1}}, 3), {E{{4, 2}, {11, 1}}, E{}, E{}}},
        {"reached only through an observable move: unchanged",
         make_des(3, {{0, 11, 1}, {1, 4, 2}}), row({{4, 2}, {11, 1}}, 3), {E{{4, 2}, {11, 1}}, E{}, E{}}},
        {"odd events are never adjusted",
         make_des(3, {{0, 11, 1}, {0, 4, 2}}), row({{11, 1}, {MARKER_EVENT, 2}}, 3),
         {E{{11, 1}, {MARKER_EVENT, 2}}, E{}, E{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The adjustment works in place, so it runs on a copy and the const case data is left
        // unchanged.
        des eta;
        copy_des(eta, c.eta);
        lcc_adjust_eta(static_cast<int64_t>(c.d.size()), c.d, eta, image);
        EXPECT_EQ(rows_of(eta), c.expected);
    }
}

// Over 300 random rounds, this checks the reachability query against a direct search and the full
// adjustment against the reference.
TEST(Lcc, RandomGeneratorsMatchPerStateSearches)
{
    std::mt19937 rng(5);
    const std::vector<uint16_t> events = {1, 2, 3, 4, 6};
    for (int round = 0; round < 300; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 9);
        des d = random_observation_des(rng, n, events, 0.25);
        event_set null_events, image;
        random_split(rng, events, null_events, image);
        // The eta rows are built from the working generator. The LCC test itself searches the
        // original generator d.
        des w = ref::working(d, null_events);
        event_set list(image);
        insert_event_sorted(list, MARKER_EVENT);
        insert_event_sorted(list, EMPTY_EVENT);
        des eta = eta_build(n, w, list);
        // The expected rows start from the unadjusted table, and the reference then applies its
        // own adjustment.
        auto expected = rows_of(eta);
        ref::lcc(expected, d, image);
        // The per-state search of the silent uncontrollable generator agrees
        // with the reference's own.
        des u = silent_uncontrollable_des(d, image);
        visit_marks marks;
        // For each state and even event, a breadth-first search follows only uncontrollable events
        // outside the image. It records whether any state it reaches, x included, has a transition
        // on the event.
        for (int64_t x = 0; x < n; ++x)
            for (uint16_t e : {2, 4, 6}) {
                bool direct = false;
                std::set<int64_t> seen{x};
                std::vector<int64_t> queue{x};
                for (size_t i = 0; i < queue.size() && !direct; ++i)
                    for (const des_transition& t : d[queue[i]].transitions) {
                        // x is the first state expanded, so its own transition on the event
                        // counts. The search also stops as soon as one is found.
                        direct = direct || t.event == e;
                        if (event_uncontrollable(t.event) && !find_event(image, t.event) &&
                            seen.insert(t.target).second)
                            queue.push_back(t.target);
                    }
                ASSERT_EQ(uncontrollable_silent_reach(x, e, d, n, u, marks), direct);
            }
        // The table is adjusted only after the reachability checks, which use d and u and not eta.
        lcc_adjust_eta(n, d, eta, image);
        ASSERT_EQ(rows_of(eta), expected) << "round " << round;
    }
}

}  // namespace
