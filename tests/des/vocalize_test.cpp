// Vocalize: splitting of entrance states per output, copies that inherit
// the vocalization of their transitions, and the two faults of the original
// redirection (a second output for one transition, a missing transition).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "des/basic_ops.h"
#include "des/supcon.h"
#include "des/vocalize.h"
#include "des_fixtures.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

struct vocal_case {
    const char* name;
    int64_t n;
    std::vector<std::tuple<int64_t, int, int64_t>> edges;
    std::vector<int64_t> marked;
    std::vector<vocal_quad> quads;
    std::vector<E> expected;       // per result state
    std::vector<int> outputs;      // per result state
    std::vector<int> marks;        // per result state
};

TEST(Vocalize, Cases)
{
    const std::vector<vocal_case> cases = {
        {"one entrance with two outputs: one copy each, the old state goes",
         3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}}, {1},
         {{0, 1, 1, 10}, {2, 3, 1, 20}},
         {E{{1, 1}}, E{{2, 2}}, E{{3, 3}}, E{{2, 2}}}, {0, 10, 0, 20}, {0, 1, 0, 1}},
        {"a selfloop of the entrance is vocalized in every copy",
         2, {{0, 1, 1}, {1, 3, 1}}, {},
         {{0, 1, 1, 10}, {1, 3, 1, 20}},
         {E{{1, 1}}, E{{3, 2}}, E{{3, 2}}}, {0, 10, 20}, {0, 0, 0}},
        {"a copy's transition to a later entrance is redirected like the original",
         3, {{0, 1, 1}, {0, 5, 1}, {1, 3, 2}}, {},
         {{0, 1, 1, 10}, {1, 3, 2, 20}},
         {E{{1, 1}, {5, 2}}, E{{3, 3}}, E{{3, 3}}, E{}}, {0, 10, 0, 20}, {0, 0, 0, 0}},
        {"the old entrance stays while something else still enters it",
         2, {{0, 1, 1}, {0, 2, 1}}, {},
         {{0, 1, 1, 30}},
         {E{{1, 1}, {2, 2}}, E{}, E{}}, {0, 30, 0}, {0, 0, 0}},
        {"two outputs for one transition: the smallest wins, no nondeterminism",
         2, {{0, 1, 1}}, {},
         {{0, 1, 1, 20}, {0, 1, 1, 10}},
         {E{{1, 1}}, E{}}, {0, 10}, {0, 0}},
        {"an output for a missing transition creates nothing",
         2, {{0, 1, 1}}, {},
         {{0, 3, 1, 10}},
         {E{{1, 1}}, E{}}, {0, 0}, {0, 0}},
        {"records naming no state are ignored",
         2, {{0, 1, 1}}, {},
         {{0, 1, 7, 10}, {9, 1, 1, 10}},
         {E{{1, 1}}, E{}}, {0, 0}, {0, 0}},
        {"no records: reachable part renumbered breadth-first",
         3, {{0, 2, 1}, {0, 1, 2}}, {},
         {},
         {E{{1, 1}, {2, 2}}, E{}, E{}}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const vocal_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = make_des(c.n, c.edges, c.marked);
        vocalize_des(d, c.quads);
        ASSERT_TRUE(verify_des(d));
        ASSERT_EQ(d.size(), c.expected.size());
        for (size_t s = 0; s < d.size(); ++s) {
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), c.expected[s]) << "state " << s;
            EXPECT_EQ(vocal_of(d[s]), c.outputs[s]) << "state " << s;
            EXPECT_EQ(d[s].flags & STATE_MARKED, c.marks[s]) << "state " << s;
        }
    }
}

// The splitting read record by record over one growing sorted record list:
// copies take the records of their transitions into that list, and each
// output's records redirect at their exit states.
void plain_vocalize(des& d, const std::vector<vocal_quad>& quads)
{
    std::vector<vocal_quad> list;
    for (const vocal_quad& q : quads)
        insert_quad_sorted(list, q.exit, q.event, q.entrance, q.output);
    const int64_t n = static_cast<int64_t>(d.size());
    std::set<std::pair<int64_t, int>> copies_needed;
    for (const vocal_quad& q : list)
        copies_needed.insert({q.entrance, q.output});
    d.resize(static_cast<size_t>(n) + copies_needed.size());
    int64_t next = n;
    for (int64_t i = 0; i < n; ++i) {
        std::set<int> outputs;
        for (const vocal_quad& q : list)
            if (q.entrance == i)
                outputs.insert(q.output);
        std::vector<int64_t> copy;
        for (int o : outputs) {
            const int64_t c = next++;
            copy.push_back(c);
            d[static_cast<size_t>(c)].flags = d[static_cast<size_t>(i)].flags & STATE_MARKED;
            d[static_cast<size_t>(c)].vocal_output = vocal_word(o);
            for (const des_transition t : d[static_cast<size_t>(i)].transitions) {
                insert_transition_sorted(d[static_cast<size_t>(c)].transitions, t.event, t.target);
                for (const vocal_quad q : list)
                    if (q.exit == i && q.event == t.event && q.entrance == t.target) {
                        insert_quad_sorted(list, c, t.event, t.target, q.output);
                        break;
                    }
            }
        }
        size_t m = 0;
        for (int o : outputs) {
            for (const vocal_quad q : list)
                if (q.entrance == i && q.output == o) {
                    auto& exit_list = d[static_cast<size_t>(q.exit)].transitions;
                    delete_transition(exit_list, q.event, i);
                    insert_transition_sorted(exit_list, q.event, copy[m]);
                }
            ++m;
        }
    }
    reach_compact(d);
    std::vector<int64_t> map;
    bfs_recode(d, map);
}

// Deterministic generators with one record on about half of their
// transitions (selfloops and entrances both before and after their exits
// included), where the grouped splitting must give the same generator.
TEST(Vocalize, AgreesWithARecordByRecordReadingOnRandomGenerators)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 5000; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 6);
        des d = random_des(rng, n, 4, 0.5, 0.3);
        std::vector<vocal_quad> quads;
        for (int64_t s = 0; s < n; ++s)
            for (const des_transition& t : d[static_cast<size_t>(s)].transitions)
                if (rng() % 2)
                    quads.push_back({s, t.event, t.target, static_cast<int16_t>(10 + rng() % 3)});
        des fast = d, plain = d;
        vocalize_des(fast, quads);
        plain_vocalize(plain, quads);
        ASSERT_EQ(fast.size(), plain.size()) << "round " << round;
        for (size_t s = 0; s < fast.size(); ++s) {
            ASSERT_EQ(edges_of(fast, static_cast<int64_t>(s)), edges_of(plain, static_cast<int64_t>(s)))
                << "round " << round << " state " << s;
            ASSERT_EQ(vocal_of(fast[s]), vocal_of(plain[s])) << "round " << round << " state " << s;
            ASSERT_EQ(fast[s].flags & STATE_MARKED, plain[s].flags & STATE_MARKED)
                << "round " << round << " state " << s;
        }
    }
}

TEST(Vocalize, EveryTransitionStaysDeterministicUnderConflictingRecords)
{
    // Each transition of a small cycle gets two or three outputs; the
    // result must keep one transition per state and event.
    des d = make_des(3, {{0, 1, 1}, {1, 3, 2}, {2, 5, 0}, {1, 7, 1}});
    std::vector<vocal_quad> quads;
    for (int16_t out : {30, 10, 20}) {
        quads.push_back({0, 1, 1, out});
        quads.push_back({1, 3, 2, out});
        quads.push_back({1, 7, 1, out});
    }
    vocalize_des(d, quads);
    ASSERT_TRUE(verify_des(d));
    for (const des_state& s : d)
        for (size_t k = 1; k < s.transitions.size(); ++k)
            EXPECT_NE(s.transitions[k].event, s.transitions[k - 1].event);
    // The smallest output is the one every redirected transition leads to.
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (t.event != 5) {
                EXPECT_EQ(vocal_of(d[static_cast<size_t>(t.target)]), 10);
            }
}

}  // namespace
