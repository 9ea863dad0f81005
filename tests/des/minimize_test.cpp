// Minimisation: a worked example, the edge cases of the class numbering, both
// minimisers against an independent Moore refinement on random deterministic
// generators and on chains, cycles and combs (the written files byte for
// byte), and soundness on nondeterministic ones.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "des_fixtures.h"
#include "test_support.h"

namespace {

using edge_list = std::vector<std::tuple<int64_t, int, int64_t>>;

// Reference: iterate (class, sorted set of (event, class of target)) to a
// fixpoint from (marker, output, event set), numbering classes by first
// occurrence each round. On a deterministic generator this is Moore's
// refinement; on any generator its classes are bisimulation classes.
std::vector<int64_t> reference_classes(const des& d)
{
    const size_t n = d.size();
    std::vector<int64_t> cls(n, 0);
    auto renumber = [&](const auto& signature_of) {
        std::map<decltype(signature_of(0)), int64_t> number;
        std::vector<int64_t> next(n);
        for (size_t s = 0; s < n; s++) {
            auto it = number.try_emplace(signature_of(s), static_cast<int64_t>(number.size())).first;
            next[s] = it->second;
        }
        return next;
    };
    // Classes numbered by first occurrence: map from signature to its number
    // is filled in state order, so numbers are first-occurrence numbers.
    cls = renumber([&](size_t s) {
        std::set<int> events;
        for (const auto& t : d[s].transitions) events.insert(t.event);
        return std::make_tuple(d[s].flags & STATE_MARKED, vocal_of(d[s]), events);
    });
    for (;;) {
        auto refined = renumber([&](size_t s) {
            std::set<std::pair<int, int64_t>> out;
            for (const auto& t : d[s].transitions) out.insert({t.event, cls[t.target]});
            return std::make_pair(cls[s], out);
        });
        if (std::set<int64_t>(refined.begin(), refined.end()).size() ==
            std::set<int64_t>(cls.begin(), cls.end()).size()) {
            return refined;
        }
        cls = refined;
    }
}

// The quotient that a class map must give: per class, the marker bit and
// output of its members and the union of their mapped transitions.
void expect_quotient(const des& original, const std::vector<int64_t>& cls, const des& q)
{
    int64_t k = 0;
    for (int64_t c : cls) k = std::max(k, c + 1);
    ASSERT_EQ(static_cast<int64_t>(q.size()), k);
    std::vector<std::set<std::pair<int, int64_t>>> want(k);
    for (size_t s = 0; s < original.size(); s++) {
        for (const auto& t : original[s].transitions) want[cls[s]].insert({t.event, cls[t.target]});
        EXPECT_EQ(q[cls[s]].flags, original[s].flags & STATE_MARKED) << "state " << s;
        EXPECT_EQ(vocal_of(q[cls[s]]), vocal_of(original[s])) << "state " << s;
    }
    for (int64_t c = 0; c < k; c++) {
        auto got = edges_of(q, c);
        std::vector<std::pair<int, int64_t>> expected(want[c].begin(), want[c].end());
        EXPECT_EQ(expected, got) << "class " << c;
    }
}

// Every class holds states of one marker bit and output whose transitions
// reach the same classes event by event: the quotient keeps the language.
void expect_bisimulation(const des& d, const std::vector<int64_t>& cls)
{
    std::map<int64_t, size_t> first;
    for (size_t s = 0; s < d.size(); s++) {
        auto [it, fresh] = first.try_emplace(cls[s], s);
        if (fresh) continue;
        size_t r = it->second;
        auto image = [&](size_t x) {
            std::set<std::pair<int, int64_t>> out;
            for (const auto& t : d[x].transitions) out.insert({t.event, cls[t.target]});
            return out;
        };
        EXPECT_EQ(d[s].flags & STATE_MARKED, d[r].flags & STATE_MARKED);
        EXPECT_EQ(vocal_of(d[s]), vocal_of(d[r]));
        EXPECT_EQ(image(s), image(r)) << "states " << r << " and " << s << " merged";
    }
}

struct minimiser {
    const char* name;
    void (*run)(des&);
};
const minimiser minimisers[] = {
    {"partition refinement", minimize_partition_refinement},
    {"pairwise", minimize_pairwise},
};

std::vector<int64_t> pairwise_classes(const des& d)
{
    std::vector<int64_t> cls;
    int64_t count = -1;
    pairwise_state_classes(d, cls, count);
    EXPECT_EQ(count, static_cast<int64_t>(std::set<int64_t>(cls.begin(), cls.end()).size()));
    return cls;
}

TEST(Minimize, WorkedExampleBothMinimisers)
{
    const des d = make_des(6, {{0, 1, 1}, {0, 3, 2}, {1, 2, 3}, {2, 2, 4}, {3, 1, 0}, {4, 1, 0},
                               {5, 1, 1}, {5, 3, 2}},
                           {3, 4});
    EXPECT_EQ(pairwise_classes(d), (std::vector<int64_t>{0, 1, 1, 2, 2, 0}));
    std::vector<int64_t> cls;
    EXPECT_EQ(refinement_state_classes(d, cls), 3);
    EXPECT_EQ(cls, (std::vector<int64_t>{0, 1, 1, 2, 2, 0}));
    for (const minimiser& m : minimisers) {
        SCOPED_TRACE(m.name);
        des q = d;
        m.run(q);
        ASSERT_EQ(q.size(), 3u);
        EXPECT_EQ(edges_of(q, 0), (std::vector<std::pair<int, int64_t>>{{1, 1}, {3, 1}}));
        EXPECT_EQ(edges_of(q, 1), (std::vector<std::pair<int, int64_t>>{{2, 2}}));
        EXPECT_EQ(edges_of(q, 2), (std::vector<std::pair<int, int64_t>>{{1, 0}}));
        EXPECT_EQ(q[0].flags, 0);
        EXPECT_EQ(q[1].flags, 0);
        EXPECT_EQ(q[2].flags, STATE_MARKED);
    }
}

TEST(Minimize, EdgeCases)
{
    auto with_output = [](des d, std::vector<int> outputs) {
        for (size_t i = 0; i < outputs.size(); i++) d[i].vocal_output = vocal_word(outputs[i]);
        return d;
    };
    struct edge_case {
        const char* name;
        des input;
        std::vector<int64_t> classes;
    } cases[] = {
        {"empty", des{}, {}},
        {"one state", make_des(1, {{0, 1, 0}}, {0}), {0}},
        {"all alike: one state with selfloops", make_des(3, {{0, 1, 1}, {0, 2, 2}, {1, 1, 2}, {1, 2, 0},
                                                             {2, 1, 0}, {2, 2, 1}}),
         {0, 0, 0}},
        {"no transitions: by marker and output", with_output(make_des(5, {}, {1, 3}), {0, 0, 12, 0, 12}),
         {0, 1, 2, 1, 2}},
        {"same key, other events", make_des(3, {{0, 1, 0}, {1, 2, 1}, {2, 1, 2}}), {0, 1, 0}},
        {"none equivalent: unchanged", make_des(3, {{0, 1, 1}, {1, 1, 2}}, {2}), {0, 1, 2}},
        {"targets differ only in output", with_output(make_des(4, {{0, 1, 2}, {1, 1, 3}}), {0, 0, 10, 11}),
         {0, 1, 2, 3}},
        {"unreachable state merged", make_des(3, {{0, 1, 1}, {1, 1, 0}, {2, 1, 1}}, {}), {0, 0, 0}},
        {"state 0 keeps class 0", make_des(4, {{0, 1, 3}, {1, 1, 2}, {2, 1, 1}, {3, 1, 0}}, {1, 2}),
         {0, 1, 1, 0}},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairwise_classes(c.input), c.classes);
        std::vector<int64_t> cls;
        refinement_state_classes(c.input, cls);
        EXPECT_EQ(cls, c.classes);
        for (const minimiser& m : minimisers) {
            SCOPED_TRACE(m.name);
            des q = c.input;
            m.run(q);
            if (std::set<int64_t>(c.classes.begin(), c.classes.end()).size() == c.input.size()) {
                EXPECT_EQ(q.size(), c.input.size());
                for (size_t s = 0; s < q.size(); s++) EXPECT_EQ(edges_of(q, s), edges_of(c.input, s));
            } else {
                expect_quotient(c.input, c.classes, q);
            }
        }
    }
}

// The random table: deterministic generators of 2..82 states over up to four
// events, every other one doubled so that equivalent states exist, every
// third with vocal outputs.
std::vector<des> random_table()
{
    std::vector<des> table;
    std::mt19937 rng(20260415);
    for (int round = 0; round < 300; round++) {
        int64_t n = 2 + rng() % 40;
        int events = 1 + rng() % 4;
        des d = random_des(rng, n, events, 0.3 + 0.6 * (rng() % 100) / 100.0, 0.4);
        if (round % 2) {
            int64_t half = n;
            for (int64_t s = 0; s < half; s++) {
                des_state copy = d[s];
                for (auto& t : copy.transitions)
                    if (rng() % 2) t.target += half;
                d.push_back(copy);
            }
        }
        if (round % 3 == 0)
            for (auto& s : d) s.vocal_output = vocal_word(rng() % 3 == 0 ? 10 + rng() % 2 : 0);
        table.push_back(std::move(d));
    }
    return table;
}

TEST(Minimize, RandomDeterministicAgainstMooreRefinement)
{
    const std::vector<des> table = random_table();
    for (size_t round = 0; round < table.size(); round++) {
        const des& d = table[round];
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<int64_t> want = reference_classes(d);
        std::vector<int64_t> cls;
        refinement_state_classes(d, cls);
        ASSERT_EQ(cls, want);
        ASSERT_EQ(pairwise_classes(d), want);
        des a = d, b = d;
        minimize_partition_refinement(a);
        minimize_pairwise(b);
        if (std::set<int64_t>(want.begin(), want.end()).size() < d.size()) expect_quotient(d, want, a);
        ASSERT_EQ(a.size(), b.size());
        for (size_t s = 0; s < a.size(); s++) {
            ASSERT_EQ(edges_of(a, s), edges_of(b, s));
            ASSERT_EQ(a[s].flags, b[s].flags);
        }
    }
}

// Long thin shapes, where the refinement splits a state or a few off at a
// time: a chain s -> s+1 whose events follow `pattern`, the last state
// marked; a cycle marked at every k-th state (gcd(n, k) classes); a comb,
// a spine 0 -1-> 1 -1-> ... whose every spine state has a tooth -2-> -3->
// -3-> ... of `tooth` states ending marked, with the states left over as a
// marked tail of the spine (or the spine closed into a cycle).
des chain(int64_t n, const std::vector<int>& pattern)
{
    des d(n);
    for (int64_t s = 0; s + 1 < n; s++)
        add_transition_grow(d, s, static_cast<uint16_t>(pattern[s % pattern.size()]), s + 1);
    d[n - 1].flags = STATE_MARKED;
    return d;
}
des cycle(int64_t n, int64_t every, const std::vector<int>& pattern)
{
    des d(n);
    for (int64_t s = 0; s < n; s++) {
        add_transition_grow(d, s, static_cast<uint16_t>(pattern[s % pattern.size()]), (s + 1) % n);
        if (s % every == 0) d[s].flags = STATE_MARKED;
    }
    return d;
}
des comb(int64_t n, int64_t tooth, bool cyclic_spine)
{
    const int64_t spine = std::max<int64_t>(1, n / (tooth + 1));
    des d(n);
    int64_t next = spine;  // states 0 .. spine-1 are the spine
    for (int64_t i = 0; i < spine; i++) {
        if (i + 1 < spine) add_transition_grow(d, i, 1, i + 1);
        int64_t at = i;
        for (int64_t j = 0; j < tooth && next < n; j++, next++) {
            add_transition_grow(d, at, static_cast<uint16_t>(j == 0 ? 2 : 3), next);
            at = next;
        }
        if (at != i) d[at].flags = STATE_MARKED;
    }
    int64_t at = spine - 1;
    for (; next < n; next++) {
        add_transition_grow(d, at, 1, next);
        at = next;
    }
    if (cyclic_spine && at == spine - 1 && spine > 1) add_transition_grow(d, spine - 1, 1, 0);
    else d[at].flags |= STATE_MARKED;
    return d;
}

// What the minimiser must write: the input itself when no two states are
// equivalent, else the quotient by the reference classes.
des reference_result(const des& d)
{
    const std::vector<int64_t> cls = reference_classes(d);
    const int64_t k = cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
    if (k == static_cast<int64_t>(d.size())) return d;
    des q = alloc_state_array(k);
    copy_states_with_map(d, q, cls);
    return q;
}

// The written result against the reference: the random table in one test,
// the thin shapes of each size in one test each, so that they run side by side.
struct written_result_block {
    std::string name;
    int64_t shape_size;  // 0: the random table
};
using test_support::PrintTo;

std::vector<written_result_block> written_result_blocks()
{
    std::vector<written_result_block> blocks{{"random table", 0}};
    for (int64_t n : {2, 3, 4, 5, 7, 8, 12, 31, 64, 99, 128, 200})
        blocks.push_back({"thin shapes of " + std::to_string(n), n});
    return blocks;
}

class MinimizeWrittenResult : public ::testing::TestWithParam<written_result_block> {};

TEST_P(MinimizeWrittenResult, MatchesReference)
{
    struct shaped {
        std::string name;
        des input;
    };
    std::vector<shaped> cases;
    const int64_t n = GetParam().shape_size;
    if (n == 0) {
        const std::vector<des> table = random_table();
        for (size_t i = 0; i < table.size(); i++) cases.push_back({"random " + std::to_string(i), table[i]});
    } else {
        const std::string size = " of " + std::to_string(n);
        cases.push_back({"chain 1 2" + size, chain(n, {1, 2})});
        cases.push_back({"chain 1" + size, chain(n, {1})});
        cases.push_back({"chain 1 1 2" + size, chain(n, {1, 1, 2})});
        for (int64_t every : {1, 2, 3, 5})
            cases.push_back({"cycle marked every " + std::to_string(every) + size, cycle(n, every, {1})});
        cases.push_back({"cycle 1 2 marked every 4" + size, cycle(n, 4, {1, 2})});
        for (int64_t tooth : {1, 2, 5}) {
            cases.push_back({"comb tooth " + std::to_string(tooth) + size, comb(n, tooth, false)});
            cases.push_back({"comb cyclic tooth " + std::to_string(tooth) + size, comb(n, tooth, true)});
        }
    }
    scratch_dir dir;
    set_core_directory_prefix(dir.path + "/");
    for (const shaped& c : cases) {
        SCOPED_TRACE(c.name);
        des minimised = c.input;
        minimize_partition_refinement(minimised);
        ASSERT_EQ(write_des_file("MIN", minimised, 0), 0);
        ASSERT_EQ(write_des_file("REF", reference_result(c.input), 0), 0);
        const std::string got = read_text_file(dir.file("MIN.DES"));
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got, read_text_file(dir.file("REF.DES")));
    }
    set_core_directory_prefix("");
}

INSTANTIATE_TEST_SUITE_P(Inputs, MinimizeWrittenResult, ::testing::ValuesIn(written_result_blocks()),
                         test_support::case_name());

TEST(Minimize, NondeterministicInputKeepsLanguage)
{
    // 0 -a-> {1, 2} and 6 -a-> {1, 5}, where 1 and 5 lead to the marked 3 and
    // 2 to the unmarked 4: 0 and 6 differ, but the split of {1, 2, 5} that
    // separates them queues only {1, 5} on a when one half is queued.
    const des small = make_des(7, {{0, 1, 1}, {0, 1, 2}, {6, 1, 1}, {6, 1, 5}, {1, 2, 3}, {5, 2, 3}, {2, 2, 4}},
                               {3});
    std::mt19937 rng(7);
    std::vector<des> inputs{small};
    for (int round = 0; round < 300; round++) {
        int64_t n = 2 + rng() % 12;
        des d(n);
        for (int64_t s = 0; s < n; s++) {
            for (int e = 0; e < 3; e++)
                for (int k = 0; k < 2; k++)
                    if (rng() % 3 == 0) add_transition_grow(d, s, static_cast<uint16_t>(e), rng() % n);
            if (rng() % 3 == 0) d[s].flags = STATE_MARKED;
        }
        inputs.push_back(d);
    }
    for (size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE("input " + std::to_string(i));
        const des& d = inputs[i];
        std::vector<int64_t> cls;
        refinement_state_classes(d, cls);
        expect_bisimulation(d, cls);
        expect_bisimulation(d, pairwise_classes(d));
        if (i == 0) {
            EXPECT_NE(cls[0], cls[6]);
            EXPECT_EQ(cls[1], cls[5]);
        }
        des a = d;
        minimize_partition_refinement(a);
        if (a.size() < d.size()) expect_quotient(d, cls, a);
    }
}

// The last trace line (what the status row shows in debug mode).
std::string last_trace;
bool tracing_on() { return true; }
void keep_last_trace(const std::string& line) { last_trace = line; }

TEST(Minimize, SwitchAndTraces)
{
    const des d = make_des(6, {{0, 1, 1}, {0, 3, 2}, {1, 2, 3}, {2, 2, 4}, {3, 1, 0}, {4, 1, 0},
                               {5, 1, 1}, {5, 3, 2}},
                           {3, 4});
    const minimizer saved_method = core_minimizer();
    core_hooks hooks;
    hooks.tracing = tracing_on;
    hooks.trace = keep_last_trace;
    install_core_hooks(hooks);
    set_core_minimizer(minimizer::refinement);
    des a = d;
    minimize_des(a);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(last_trace, "MINIMIZE: 3 6");  // three key blocks, no split
    set_core_minimizer(minimizer::pairwise);
    des b = d;
    minimize_des(b);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(last_trace, "MINIMIZE: 5 3");  // last state, three classes
    // A chain that splits: blocks grow one at a time up to the state count.
    set_core_minimizer(minimizer::refinement);
    des chain = make_des(4, {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}}, {3});
    minimize_des(chain);
    EXPECT_EQ(last_trace, "MINIMIZE: 4 4");
    EXPECT_EQ(chain.size(), 4u);
    install_core_hooks(core_hooks{});
    set_core_minimizer(saved_method);
    // Without hooks nothing is traced.
    last_trace.clear();
    des c = d;
    minimize_des(c);
    EXPECT_EQ(last_trace, "");
}

}  // namespace
