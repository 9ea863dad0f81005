// Outconsis: output digits and splits worked from the rules, the end of the
// passes on input where they do not settle, and agreement with a plain
// implementation that scans every transition for the incoming ones.
#include <gtest/gtest.h>

#include <random>

#include "des/minimize.h"
#include "des/outconsis.h"
#include "des/sets.h"
#include "des/supcon.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// One hand-made input for outconsis_run with its whole expected result; edges are (source, event,
// target), and the expected vectors have one entry per result state, which can outnumber the
// input's states after a split.
struct outconsis_case {
    const char* name;
    int64_t n;
    std::vector<std::tuple<int64_t, int, int64_t>> edges;
    std::vector<int64_t> marked;
    std::vector<std::pair<int64_t, int>> outputs;  // (state, output) of the input
    std::vector<E> expected;                        // per result state
    // Output of each result state after the run.
    std::vector<int> expected_outputs;
    // Marker bit of each result state, masked to STATE_MARKED.
    std::vector<int> expected_marks;
};

// Builds a case's input: make_des with the marked states, then each listed output written through
// vocal_word.
des build(const outconsis_case& c)
{
    des d = make_des(c.n, c.edges, c.marked);
    for (auto [s, v] : c.outputs)
        d[static_cast<size_t>(s)].vocal_output = vocal_word(v);
    return d;
}

TEST(Outconsis, Cases)
{
    // In the split case, state 1 is entered by event 1 from 0, worth 1, and by event 2 from the
    // silent 0, whose status is 0, so its status becomes 2. The twin, state 2, takes the event 1
    // edge and output 201, while state 1 keeps 200, as the reference below does it.
    const std::vector<outconsis_case> cases = {
        {"reached only by controllable events: digit 1 everywhere",
         3, {{0, 1, 1}, {1, 3, 2}}, {}, {{1, 20}, {2, 30}},
         {E{{1, 1}}, E{{3, 2}}, E{}}, {0, 201, 301}, {0, 0, 0}},
        {"reached both ways: split, the uncontrollable twin ends in 0",
         2, {{0, 1, 1}, {0, 2, 1}}, {}, {{1, 20}},
         {E{{1, 2}, {2, 1}}, E{}, E{}}, {0, 200, 201}, {0, 0, 0}},
        {"an output of 100 or more already carries a digit (status 1)",
         2, {{0, 1, 1}}, {}, {{1, 105}},
         {E{{1, 1}}, E{}}, {0, 101}, {0, 0}},
        {"an output of 100 or more already carries a digit (status 0)",
         2, {{0, 2, 1}}, {}, {{1, 105}},
         {E{{2, 1}}, E{}}, {0, 100}, {0, 0}},
        {"a one-digit output is multiplied at the start only while its status stays 0",
         2, {{0, 2, 1}}, {}, {{1, 7}},
         {E{{2, 1}}, E{}}, {0, 70}, {0, 0}},
        {"a one-digit output gets a digit when its status becomes 1",
         2, {{0, 1, 1}}, {}, {{1, 7}},
         {E{{1, 1}}, E{}}, {0, 701}, {0, 0}},
        {"a one-digit output split: 700 and 701",
         2, {{0, 1, 1}, {0, 2, 1}}, {}, {{1, 7}},
         {E{{1, 2}, {2, 1}}, E{}, E{}}, {0, 700, 701}, {0, 0, 0}},
        {"after a vocal state the path starts uncontrollable again",
         3, {{0, 1, 1}, {1, 2, 2}}, {}, {{1, 20}, {2, 30}},
         {E{{1, 1}}, E{{2, 2}}, E{}}, {0, 201, 300}, {0, 0, 0}},
        {"a silent state passes its status on",
         3, {{0, 1, 1}, {1, 2, 2}}, {}, {{2, 30}},
         {E{{1, 1}}, E{{2, 2}}, E{}}, {0, 0, 301}, {0, 0, 0}},
        {"selfloop on the initial state: its copy is merged back",
         2, {{0, 1, 0}, {0, 2, 1}}, {0}, {{1, 20}},
         {E{{1, 0}, {2, 1}}, E{}}, {0, 201}, {1, 0}},
        {"equivalent silent twins are merged again",
         3, {{0, 1, 1}, {0, 2, 1}, {1, 4, 2}}, {}, {},
         {E{{1, 1}, {2, 1}}, E{{4, 2}}, E{}}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const outconsis_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = build(c);
        outconsis_run(d);
        ASSERT_EQ(d.size(), c.expected.size());
        for (size_t s = 0; s < d.size(); ++s) {
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), c.expected[s]) << "state " << s;
            EXPECT_EQ(vocal_of(d[s]), c.expected_outputs[s]) << "state " << s;
            EXPECT_EQ(d[s].flags & STATE_MARKED, c.expected_marks[s]) << "state " << s;
        }
    }
}

TEST(Outconsis, PassesThatDoNotSettleStillEnd)
{
    // The statuses of three silent states alternate between 0 and 2 from one
    // pass to the next once the splits are done; the loop stops at the
    // repeated configuration, and as no state is vocal the twins merge back
    // into the input.
    const std::vector<std::tuple<int64_t, int, int64_t>> edges = {
        {0, 0, 2}, {0, 3, 1}, {1, 0, 0}, {1, 4, 0}, {2, 2, 1}, {2, 3, 0}, {2, 5, 0}};
    des d = make_des(3, edges);
    outconsis_run(d);
    des input = make_des(3, edges);
    ASSERT_EQ(d.size(), input.size());
    for (int64_t s = 0; s < 3; ++s)
        EXPECT_EQ(edges_of(d, s), edges_of(input, s));

    // Inputs with vocal states on which the passes do not settle either.
    struct unsettled_case {
        int64_t n;
        std::vector<std::tuple<int64_t, int, int64_t>> edges;
        std::vector<std::pair<int64_t, int>> outputs;
    };
    const std::vector<unsettled_case> more = {
        {5, {{0, 0, 4}, {0, 4, 2}, {0, 5, 4}, {1, 2, 0}, {1, 3, 0}, {2, 1, 1}, {2, 4, 1},
             {2, 5, 4}, {3, 0, 2}, {3, 4, 3}, {4, 0, 4}, {4, 3, 3}},
         {{3, 97}}},
        {6, {{0, 0, 4}, {0, 5, 3}, {1, 2, 3}, {1, 3, 5}, {1, 4, 3}, {1, 5, 5}, {2, 1, 0},
             {2, 4, 1}, {3, 2, 0}, {3, 3, 5}, {3, 4, 2}, {4, 2, 4}, {5, 0, 0}, {5, 2, 2},
             {5, 4, 2}, {5, 5, 0}},
         {{4, 11}, {5, 28}}},
    };
    for (const unsettled_case& c : more) {
        des v = make_des(c.n, c.edges);
        for (auto [st, out] : c.outputs)
            v[static_cast<size_t>(st)].vocal_output = vocal_word(out);
        outconsis_run(v);
        // The exact result is not checked here; the run must end with a generator that passes
        // verify_des.
        EXPECT_TRUE(verify_des(v));
        for (const des_state& st : v) {
            if (vocal_of(st) > 0) {
                EXPECT_GE(vocal_of(st), 100);  // every output has its digit place
            }
        }
    }
}

TEST(Outconsis, ComputeRejectsAVocalInitialState)
{
    des d = make_des(2, {{0, 1, 1}});
    d[0].vocal_output = vocal_word(20);
    // Rejection leaves the generator as it was: state 0 keeps output 20 and no state is added.
    EXPECT_EQ(outconsis_compute(d), vocal_status::initial_state_vocal);
    EXPECT_EQ(vocal_of(d[0]), 20);
    EXPECT_EQ(d.size(), 2u);

    d[0].vocal_output = vocal_word(-3);  // any non-zero output counts
    EXPECT_EQ(outconsis_compute(d), vocal_status::initial_state_vocal);

    d[0].vocal_output = 0;
    d[1].vocal_output = vocal_word(20);
    // With state 0 silent the run goes on: state 1 is entered only by event 1, worth 1 in the
    // reference below, so 20 becomes 200 plus the digit 1.
    EXPECT_EQ(outconsis_compute(d), vocal_status::ok);
    EXPECT_EQ(vocal_of(d[1]), 201);

    // An empty generator has no initial state to reject and stays empty.
    des empty;
    EXPECT_EQ(outconsis_compute(empty), vocal_status::ok);
    EXPECT_TRUE(empty.empty());
}

// The steps as first described, finding incoming transitions by scanning
// the whole generator. Returns false when the passes have not settled
// within `max_passes`.
bool reference_outconsis(des& d, int max_passes)
{
    // Only positive outputs count as vocal here.
    auto vocal = [&](int64_t s) { return vocal_of(d[static_cast<size_t>(s)]) > 0; };
    auto set_out = [&](int64_t s, int v) { d[static_cast<size_t>(s)].vocal_output = vocal_word(v); };
    // The output with its digit place cleared: 105 gives 100, 20 gives 200 and 7 gives 70.
    auto decade = [](int v) { return v >= 100 ? v - v % 10 : 10 * v; };
    // split marks states that have a twin, status holds 0, 1 or 2 per state, and partner links
    // each twin pair both ways.
    std::vector<uint8_t> split(d.size(), 0);
    std::vector<int> status(d.size(), 0);
    std::vector<int64_t> partner(d.size(), 0);
    // Adds a silent state with the given flags and grows the three side vectors with it, so every
    // index stays valid for all four; returns the new index.
    auto append = [&](uint8_t flags) {
        d.emplace_back();
        d.back().flags = flags;
        split.push_back(0);
        status.push_back(0);
        partner.push_back(0);
        return static_cast<int64_t>(d.size()) - 1;
    };
    // Scans every transition of the generator, so each call costs a full pass; a source appears
    // once per event that leads it to y.
    auto incoming = [&](int64_t y) {
        std::vector<std::pair<int64_t, uint16_t>> in;
        for (size_t x = 0; x < d.size(); ++x)
            for (const des_transition& t : d[x].transitions)
                if (t.target == y)
                    in.push_back({static_cast<int64_t>(x), t.event});
        return in;
    };
    // What a transition from x by e brings to its target: 1 for an odd event, else 0 from a vocal
    // x, else x's own status, so a silent state passes its status on.
    auto value = [&](uint16_t e, int64_t x) {
        if (e & 1)
            return 1;
        if (vocal(x))
            return 0;
        return status[static_cast<size_t>(x)];
    };
    // Redirects x's transition on e from one target to another, keeping the list sorted.
    auto move = [&](int64_t x, uint16_t e, int64_t from, int64_t to) {
        auto& list = d[static_cast<size_t>(x)].transitions;
        delete_transition(list, e, from);
        insert_transition_sorted(list, e, to);
    };

    // Every vocal output gets its digit place cleared before the first pass.
    for (size_t s = 0; s < d.size(); ++s)
        if (vocal(static_cast<int64_t>(s)))
            set_out(static_cast<int64_t>(s), decade(vocal_of(d[s])));
    // If anything enters state 0, a copy takes over those transitions, so state 0 has no incoming
    // ones and keeps status 0; the copy gets state 0's marker, output and outgoing transitions.
    auto into_zero = incoming(0);
    if (!into_zero.empty()) {
        int64_t n = append(d[0].flags & STATE_MARKED);
        d[static_cast<size_t>(n)].vocal_output = d[0].vocal_output;
        d[static_cast<size_t>(n)].transitions = d[0].transitions;
        for (auto [x, e] : into_zero)
            move(x, e, 0, n);
    }
    // Statuses are updated in place in state order, so a later state in the same pass already sees
    // the new status of an earlier source.
    for (int pass = 0; pass < max_passes; ++pass) {
        bool changed = false;
        for (size_t y = 0; y < d.size(); ++y) {
            auto in = incoming(static_cast<int64_t>(y));
            // The first incoming value sets st, and any disagreement or any 2 gives 2: values 1
            // and 1 give 1, values 1 and 0 give 2, and no incoming transition leaves 0.
            int st = 0;
            for (size_t k = 0; k < in.size(); ++k) {
                int v = value(in[k].second, in[k].first);
                if (k == 0)
                    st = v;
                else if (v != st)
                    st = 2;
                if (v == 2)
                    st = 2;
            }
            if (st != status[y]) {
                status[y] = st;
                int v = vocal_of(d[y]);
                // A vocal state gets its final digit only at status 0 or 1; at status 2 it waits
                // for the split below.
                if (v > 0 && st != 2)
                    set_out(static_cast<int64_t>(y), decade(v) + st);
                changed = true;
            }
        }
        // No status changed in the whole pass: the configuration has settled.
        if (!changed)
            return true;
        const size_t existing = d.size();
        // Only states that existed before this round are visited; twins made here are first looked
        // at in the next pass.
        for (size_t yi = 0; yi < existing; ++yi) {
            if (status[yi] != 2)
                continue;
            int64_t y = static_cast<int64_t>(yi);
            // An already split state that is back at 2 makes no new twin: its incoming transitions
            // worth 1 move over to the existing partner.
            if (split[yi]) {
                for (auto [x, e] : incoming(y))
                    if (value(e, x) == 1)
                        move(x, e, y, partner[yi]);
                continue;
            }
            // New twin: y keeps status 0 and the twin takes status 1, each pointing at the other.
            int64_t n = append(d[yi].flags & STATE_MARKED);
            partner[yi] = n;
            partner[static_cast<size_t>(n)] = y;
            status[yi] = 0;
            split[yi] = split[static_cast<size_t>(n)] = 1;
            status[static_cast<size_t>(n)] = 1;
            // y keeps the cleared output and the twin gets that output plus 1: an output of 20,
            // already made 200, gives 200 and 201.
            if (vocal(y)) {
                set_out(y, decade(vocal_of(d[yi])));
                set_out(n, vocal_of(d[yi]) + 1);
            }
            // y's transitions are copied before the incoming ones move, because a selfloop of y
            // worth 1 is itself an incoming transition and would otherwise be missing from the
            // twin's copy.
            auto before = d[yi].transitions;
            for (auto [x, e] : incoming(y))
                if (value(e, x) == 1)
                    move(x, e, y, n);
            // The twin gets all of y's outgoing transitions; a selfloop on y becomes a selfloop on
            // the twin when its event is odd or the twin is silent.
            for (const des_transition& t : before) {
                int64_t target = t.target;
                if (target == y && ((t.event & 1) || !vocal(n)))
                    target = n;
                insert_transition_sorted(d[static_cast<size_t>(n)].transitions, t.event, target);
            }
        }
    }
    // max_passes ran out without a settled configuration.
    return false;
}

TEST(Outconsis, AgreesWithAScanningImplementationWhereThePassesSettle)
{
    // Two mixes: many vocal states of every output range, and denser
    // generators with few vocal states, where some inputs do not settle.
    struct mix {
        int rounds;
        double density;
        int vocal_in_ten;
    };
    std::mt19937 rng(122);
    int compared = 0;
    int unsettled = 0;
    for (const mix& m : {mix{300, 0.35, 6}, mix{1000, 0.45, 2}}) {
        for (int round = 0; round < m.rounds; ++round) {
            int64_t n = 2 + rng() % 6;
            des d = random_des(rng, n, 6, m.density, 0.3);
            // State 0 is left silent, as outconsis_compute rejects a vocal initial state.
            for (int64_t s = 1; s < n; ++s) {
                int r = static_cast<int>(rng() % 10);
                int v = 0;
                // With six in ten, draws 0 to 3 give two-digit outputs, 4 one-digit, 5 three-digit
                // and 6 to 9 none; with two in ten no two-digit output occurs, 0 gives one-digit
                // and 1 three-digit.
                if (r < m.vocal_in_ten - 2)
                    v = 10 + static_cast<int>(rng() % 90);
                else if (r == m.vocal_in_ten - 2)
                    v = 1 + static_cast<int>(rng() % 9);
                else if (r == m.vocal_in_ten - 1)
                    v = 100 + static_cast<int>(rng() % 400);
                d[static_cast<size_t>(s)].vocal_output = vocal_word(v);
            }
            des expected;
            copy_des(expected, d);
            // Sixty passes bound the reference; an unsettled input is only checked for ending with
            // a valid generator.
            if (!reference_outconsis(expected, 60)) {
                outconsis_run(d);  // must end all the same
                EXPECT_TRUE(verify_des(d));
                ++unsettled;
                continue;
            }
            // The reference result is compared after reach_compact and minimize_des, which drop
            // unreachable states and merge equivalent twins.
            reach_compact(expected);
            minimize_des(expected);
            outconsis_run(d);
            ++compared;
            ASSERT_EQ(d.size(), expected.size()) << "round " << round;
            for (size_t s = 0; s < d.size(); ++s) {
                ASSERT_EQ(edges_of(d, static_cast<int64_t>(s)),
                          edges_of(expected, static_cast<int64_t>(s)))
                    << "round " << round << " state " << s;
                ASSERT_EQ(vocal_of(d[s]), vocal_of(expected[s])) << "round " << round;
                ASSERT_EQ(d[s].flags & STATE_MARKED, expected[s].flags & STATE_MARKED);
            }
        }
    }
    // Most inputs settle and are compared state by state.
    EXPECT_GT(compared, 1000);
    EXPECT_GT(unsettled, 0);  // the stop on a repeated configuration was reached
}

}  // namespace
