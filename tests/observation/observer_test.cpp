// The observer with uncertainty sets, the (strong) observability test and the
// table file: worked cases (event 1023 null and kept, a case where only the
// strong test finds the offence), the builder's edge cases, a plain
// linear-search subset construction as reference on random generators, and
// the table file as text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/project.h"
#include "des/des_fixtures.h"
#include "observation/observer.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// The events of `d` that are not null: the image list the test is given.
event_set image_of(const des& d, const event_set& null_events)
{
    // Events come in collect_event_set's order; only those absent from the null list are kept.
    event_set all, image;
    collect_event_set(d, all);
    for (uint16_t e : all)
        if (!find_event(null_events, e)) image.push_back(e);
    return image;
}

// fail lists the expected edges of each failure state, one per spec state. A strong_verdict of -1
// means the strong mode expects verdict and fail too; otherwise strong_verdict and strong_fail are
// what mode 2 must produce.
struct observability_case {
    const char* name;
    des plant;
    des spec;
    event_set null_events;
    uint8_t verdict;       // both modes unless strong_verdict says otherwise
    std::vector<E> fail;   // per spec state
    int strong_verdict = -1;
    std::vector<E> strong_fail = {};
};

// Every case runs in OBSERVABILITY_MODE and in mode 2, which the trace labels strong. In the first
// case, with 2 null, K's states 0 and 1 look alike; G allows 1 at its state 1 while K forbids it
// there and allows it at 0, so the verdict is 0 and failure state 1 holds the edge (1, 0).
TEST(Observability, WorkedCases)
{
    // G 0-1->2, 0-2->1, 1-1->3 (2, 3 marked); K 0-1->2, 0-2->1 (2 marked).
    auto plant = [](int a, int b) { return make_des(4, {{0, a, 2}, {0, b, 1}, {1, a, 3}}, {2, 3}); };
    auto spec = [](int a, int b) { return make_des(3, {{0, a, 2}, {0, b, 1}}, {2}); };
    // Observable only when 1023 is observed: states 0 and 1 of K differ by 1023.
    des g_kept = make_des(5, {{0, 1023, 1}, {1, 1, 2}, {0, 1, 3}, {2, 2, 4}});
    des k_kept = make_des(4, {{0, 1023, 1}, {1, 1, 2}, {2, 2, 3}});
    // Spec observer states {1,2} and {3} are equivalent; at K state 2 the
    // plant offers 7 which K forbids while K allows it at 3.
    des g_strong = make_des(7, {{0, 1, 1}, {0, 3, 3}, {1, 2, 2}, {2, 7, 6}, {3, 7, 5}});
    des k_strong = make_des(6, {{0, 1, 1}, {0, 3, 3}, {1, 2, 2}, {1, 7, 4}, {3, 7, 5}});
    observability_case cases[] = {
        {"event 2 null", plant(1, 2), spec(1, 2), {2}, 0, {{}, {{1, 0}}, {}}},
        {"1023 the null event", plant(1, 1023), spec(1, 1023), {1023}, 0, {{}, {{1, 0}}, {}}},
        {"1023 a kept event offending", plant(1023, 2), spec(1023, 2), {2}, 0, {{}, {{1023, 0}}, {}}},
        {"1023 kept stays observable", g_kept, k_kept, {2}, 1, {{}, {}, {}, {}}},
        {"1023 erased there is not", g_kept, k_kept, {2, 1023}, 0, {{{1, 0}}, {}, {}, {}}},
        {"only the strong test offends", g_strong, k_strong, {2}, 1, {{}, {}, {}, {}, {}, {}}, 0,
         {{}, {}, {{7, 0}}, {}, {}, {}}},
        {"marker offence", make_des(2, {{0, 2, 1}}, {0, 1}), make_des(2, {{0, 2, 1}}, {0}), {2}, 0,
         {{}, {{MARKER_EVENT, 0}}}},
        {"no null transition", plant(1, 2), spec(1, 2), {5}, 1, {{}, {}, {}}},
        {"empty product", plant(1, 2), des(), {2}, 1, {}},
    };
    for (const observability_case& c : cases) {
        for (int mode : {OBSERVABILITY_MODE, 2}) {
            SCOPED_TRACE(std::string(c.name) + (mode == OBSERVABILITY_MODE ? " (observable)" : " (strong)"));
            const bool strong_differs = mode != OBSERVABILITY_MODE && c.strong_verdict >= 0;
            const std::vector<E>& want = strong_differs ? c.strong_fail : c.fail;
            uint8_t verdict = 1;
            // fail starts with nine states and a selfloop, so a result of another size shows it
            // was replaced, not appended to.
            des fail = make_des(9, {{0, 1, 0}});  // replaced
            observability_test_des(c.plant, c.spec, c.null_events, image_of(c.plant, c.null_events), mode, fail,
                                   verdict);
            EXPECT_EQ(verdict, strong_differs ? c.strong_verdict : c.verdict);
            ASSERT_EQ(fail.size(), want.size());
            for (size_t s = 0; s < fail.size(); s++) {
                EXPECT_EQ(edges_of(fail, s), want[s]) << "fail state " << s;
                // Failure states carry no flags, marked or otherwise.
                EXPECT_EQ(fail[s].flags, 0) << "fail state " << s;
            }
        }
    }
}

// With an empty spec the product is empty: verdict stays at the caller's 0 and fail stays empty,
// while the worked table's empty-product case shows a caller's 1 kept as well.
TEST(Observability, EmptyProductLeavesVerdictAsTheCallerSetIt)
{
    uint8_t verdict = 0;
    des fail;
    observability_test_des(make_des(1, {}), des(), {2}, {}, 1, fail, verdict);
    EXPECT_EQ(verdict, 0);
    EXPECT_TRUE(fail.empty());
}

// Points the user directory and the core prefix at a fresh scratch directory and clears the event
// labels; TearDown resets both so later tests start as before.
class ObservabilityFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
    }
    void TearDown() override
    {
        set_core_directory_prefix("");
        event_label_table.clear();
    }
};

// G and K are the first worked case written to files, so the result matches it: verdict 0, three
// failure states, the offence at state 1. A missing plant or spec gets its own status, and neither
// failure touches verdict or fail.
TEST_F(ObservabilityFiles, ReadsBothByNameAndReportsWhichIsMissing)
{
    ASSERT_EQ(write_des_file("G", make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3}), 0), 0);
    ASSERT_EQ(write_des_file("K", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}), 0), 0);
    uint8_t verdict = 1;
    des fail;
    ASSERT_EQ(observability_test("G", "K", {2}, {1}, 1, fail, verdict), observability_status::done);
    EXPECT_EQ(verdict, 0);
    ASSERT_EQ(fail.size(), 3u);
    EXPECT_EQ(edges_of(fail, 1), (E{{1, 0}}));

    verdict = 1;
    fail.clear();
    EXPECT_EQ(observability_test("NONE", "K", {2}, {1}, 1, fail, verdict), observability_status::plant_unreadable);
    EXPECT_EQ(observability_test("G", "NONE", {2}, {1}, 1, fail, verdict), observability_status::spec_unreadable);
    EXPECT_EQ(verdict, 1);
    EXPECT_TRUE(fail.empty());
}

// When no transition uses a null event, or the DES is empty, the builder returns false and leaves
// the DES and the sets as the caller had them; sets is sized 1 beforehand to show this. Otherwise
// the DES becomes the observer, and each set's key equals its index, its states are the members
// and its low flag bit follows the marking. In the first case the closure of 0 under 2 is {0, 1},
// and event 1 leads to {2, 3}, marked because 3 is.
TEST(ObserverBuilder, EdgeCases)
{
    struct builder_case {
        const char* name;
        des input;
        event_set null_events;
        bool changed;
        std::vector<E> edges;          // the observer (or the unchanged input)
        std::vector<uint8_t> marked;   // per observer state
        std::vector<state_set> sets;   // members per key
    } cases[] = {
        {"closure of 0 and a marked successor set", make_des(4, {{0, 2, 1}, {1, 1, 2}, {0, 1, 3}}, {3}), {2}, true,
         {{{1, 1}}, {}}, {0, 1}, {{0, 1}, {2, 3}}},
        {"no null transition: untouched", make_des(3, {{0, 1, 1}, {0, 1, 2}}, {2}), {4}, false,
         {{{1, 1}, {1, 2}}, {}, {}}, {0, 0, 1}, {}},
        {"empty DES: untouched", des(), {2}, false, {}, {}, {}},
        {"only null transitions: one state", make_des(3, {{0, 2, 1}, {1, 4, 2}, {2, 2, 0}}, {2}), {2, 4}, true,
         {{}}, {1}, {{0, 1, 2}}},
        {"1023 kept unless listed", make_des(3, {{0, 1023, 1}, {1, 6, 2}}, {2}), {6}, true,
         {{{1023, 1}}, {}}, {0, 1}, {{0}, {1, 2}}},
        {"null list in any order", make_des(4, {{0, 4, 1}, {1, 2, 2}, {2, 5, 3}}, {3}), {4, 2}, true,
         {{{5, 1}}, {}}, {0, 1}, {{0, 1, 2}, {3}}},
    };
    for (const builder_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = c.input;
        std::vector<keyed_state_set> sets;
        if (!c.changed) sets.resize(1);  // left as the caller set it
        EXPECT_EQ(build_observer_uncertainty_sets(d, c.null_events, sets), c.changed);
        ASSERT_EQ(d.size(), c.edges.size());
        for (size_t s = 0; s < d.size(); s++) {
            EXPECT_EQ(edges_of(d, s), c.edges[s]) << "state " << s;
            EXPECT_EQ((d[s].flags & STATE_MARKED) != 0, c.marked[s] != 0) << "state " << s;
        }
        if (!c.changed) {
            EXPECT_EQ(sets.size(), 1u);
            continue;
        }
        ASSERT_EQ(sets.size(), c.sets.size());
        for (size_t k = 0; k < sets.size(); k++) {
            EXPECT_EQ(sets[k].key, static_cast<int64_t>(k));
            EXPECT_EQ(sets[k].states, c.sets[k]) << "set " << k;
            EXPECT_EQ(sets[k].flags & 1, c.marked[k]) << "set " << k;
        }
    }
}

// The plain subset construction: closures by repeated search, subsets found
// by linear search in number order, events ascending.
struct reference_observer {
    // subsets[k] is the state set of observer state k.
    std::vector<std::set<int64_t>> subsets;
    // edges[k] maps each visible event to the index of its target subset.
    std::vector<std::map<int, int64_t>> edges;
};

// Numbers subsets in order of discovery: the list is walked while it grows, and events come
// ascending because next is a std::map, so a new set gets the next number in that order.
reference_observer observe_by_reference(const des& d, const std::set<int>& null_events)
{
    // Depth-first closure over null events; insert's result keeps a state from being pushed twice.
    auto close = [&](std::set<int64_t> states) {
        std::vector<int64_t> work(states.begin(), states.end());
        while (!work.empty()) {
            int64_t s = work.back();
            work.pop_back();
            for (const auto& t : d[s].transitions)
                if (null_events.count(t.event) && states.insert(t.target).second) work.push_back(t.target);
        }
        return states;
    };
    reference_observer r;
    r.subsets.push_back(close({0}));
    for (size_t k = 0; k < r.subsets.size(); k++) {
        std::map<int, std::set<int64_t>> next;
        for (int64_t s : r.subsets[k])
            for (const auto& t : d[s].transitions)
                if (!null_events.count(t.event)) next[t.event].insert(t.target);
        r.edges.emplace_back();
        for (auto& [e, targets] : next) {
            std::set<int64_t> set = close(targets);
            size_t j = 0;
            while (j < r.subsets.size() && r.subsets[j] != set) j++;
            if (j == r.subsets.size()) r.subsets.push_back(set);
            r.edges.back()[e] = static_cast<int64_t>(j);
        }
    }
    return r;
}

// 200 random generators of 1 to 12 states over events 1, 2, 4 and 1023, each event tried twice per
// state with chance 1/4, nulls drawn from 2 and 4. The builder must report a change exactly when
// some transition uses a null event, and then match the reference subset for subset in order, with
// marking from any marked member, and edge for edge.
TEST(ObserverBuilder, MatchesPlainSubsetConstructionOnRandomGenerators)
{
    std::mt19937 rng(2207);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t n = 1 + rng() % 12;
        des d(n);
        for (int64_t s = 0; s < n; s++) {
            for (int e : {1, 2, 4, 1023})
                for (int k = 0; k < 2; k++)
                    if (rng() % 4 == 0) add_transition_grow(d, s, static_cast<uint16_t>(e), rng() % n);
            if (rng() % 3 == 0) d[s].flags = STATE_MARKED;
        }
        std::set<int> null_events;
        for (int e : {2, 4})
            if (rng() % 2) null_events.insert(e);
        bool uses_null = false;
        for (const auto& s : d)
            for (const auto& t : s.transitions) uses_null |= null_events.count(t.event) > 0;
        des observer = d;
        std::vector<keyed_state_set> sets;
        ASSERT_EQ(build_observer_uncertainty_sets(observer, event_set(null_events.begin(), null_events.end()), sets),
                  uses_null);
        if (!uses_null) continue;
        reference_observer r = observe_by_reference(d, null_events);
        ASSERT_EQ(observer.size(), r.subsets.size());
        ASSERT_EQ(sets.size(), r.subsets.size());
        for (size_t k = 0; k < sets.size(); k++) {
            EXPECT_EQ(sets[k].states, state_set(r.subsets[k].begin(), r.subsets[k].end()));
            bool marked = false;
            for (int64_t s : r.subsets[k]) marked |= (d[s].flags & STATE_MARKED) != 0;
            EXPECT_EQ((observer[k].flags & STATE_MARKED) != 0, marked);
            EXPECT_EQ(sets[k].flags & 1, marked ? 1 : 0);
            E want(r.edges[k].begin(), r.edges[k].end());
            EXPECT_EQ(edges_of(observer, k), want);
        }
    }
}

// make_checked_event_list merges both lists ascending, keeps 2 once and ends with MARKER_EVENT;
// the table holds, per checked event in that order, the states enabling it, so the marker entry
// lists the marked states 0 and 3. Event 7 is left out and state 1's two 2-moves count once.
TEST(EnabledEventTable, RecordsCheckedEventsOnlyAndMarkerStates)
{
    const checked_event_list checked = make_checked_event_list({4, 2}, {9, 2});
    EXPECT_EQ(checked, (event_set{2, 4, 9, MARKER_EVENT}));
    // Event 7 is outside the list; state 1 carries event 2 twice.
    des d = make_des(4, {{0, 7, 1}, {1, 2, 2}, {1, 2, 3}, {2, 9, 0}, {3, 4, 3}}, {0, 3});
    enabled_event_table t = build_enabled_event_table(d, checked);
    ASSERT_EQ(t.states.size(), 4u);
    EXPECT_EQ(t.states[0], (state_set{1}));
    EXPECT_EQ(t.states[1], (state_set{3}));
    EXPECT_EQ(t.states[2], (state_set{2}));
    EXPECT_EQ(t.states[3], (state_set{0, 3}));
    EXPECT_FALSE(event_enabled_at(t, 3, 4));  // a dump state beyond the DES
}

// The records of the first worked case, built as the test builds them.
std::vector<uncertainty_record> worked_records(checked_event_list& checked)
{
    // The meet product of G and K has pairs (0,0), (2,2) and (1,1); with 2 null, (0,0) and (1,1)
    // share one uncertainty set, and the checked list is 1, 2 and the marker.
    des g = make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3});
    des k = make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2});
    des m;
    std::vector<int64_t> codes;
    meet_product_hashed(g, k, m, codes);
    std::vector<state_pair> components;
    // Each product code is split into its plant and spec states.
    for (int64_t c : codes) components.push_back({hashed_code_first(c), hashed_code_second(c)});
    std::vector<keyed_state_set> sets;
    build_observer_uncertainty_sets(m, {2}, sets);
    checked = make_checked_event_list({2}, {1});
    return build_uncertainty_records(sets, components, build_enabled_event_table(g, checked),
                                     build_enabled_event_table(k, checked));
}

// The single record holds both pairs, with flags in checked order 1, 2, marker: (0,0) enables 1
// and 2 on both sides, (1,1) enables only 1 in G and nothing in K. Events 1 and 2 offend, though
// no member offends under 2; member (1,1) offends under 1, where G allows what K forbids.
TEST(UncertaintyRecords, MembersDecodeBothComponentsOfThePairCode)
{
    checked_event_list checked;
    std::vector<uncertainty_record> records = worked_records(checked);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].members.size(), 2u);
    const uncertainty_member& a = records[0].members[0];
    const uncertainty_member& b = records[0].members[1];
    EXPECT_EQ(std::make_pair(a.plant_state, a.second_state), std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(std::make_pair(b.plant_state, b.second_state), std::make_pair(int64_t{1}, int64_t{1}));
    EXPECT_EQ(a.enabled_in_plant, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(a.enabled_in_second, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(b.enabled_in_plant, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(b.enabled_in_second, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_TRUE(event_offending(records[0], 0));
    EXPECT_TRUE(event_offending(records[0], 1));  // offending, yet no member offends
    EXPECT_FALSE(event_offending(records[0], 2));
    EXPECT_TRUE(member_offending(b, 0));
    EXPECT_FALSE(member_offending(a, 1));
    EXPECT_FALSE(member_offending(b, 1));
}

// Table<n>.txt is written for n, and plain Table.txt for 0. A header lists the checked events;
// each member row gives its plant and spec state, then for each event the plant and spec flags.
// With no records only the header is written, without the two closing blank lines.
TEST_F(ObservabilityFiles, TableFileAsText)
{
    checked_event_list checked;
    std::vector<uncertainty_record> records = worked_records(checked);
    const std::string want =
        "  Event       1       2     10001   \n"
        "  0   0:    1   1,  1   1,  0   0,\n"
        "  1   1:    1   0,  0   0,  0   0,\n"
        "\n\n";
    ASSERT_TRUE(write_uncertainty_table(records, checked, 3));
    EXPECT_EQ(read_text_file(dir.file("Table3.txt")), want);
    ASSERT_TRUE(write_uncertainty_table(records, checked, 0));
    EXPECT_EQ(read_text_file(dir.file("Table.txt")), want);
    ASSERT_TRUE(write_uncertainty_table({}, checked, 1));
    EXPECT_EQ(read_text_file(dir.file("Table1.txt")), "  Event       1       2     10001   \n");
}

// Both a missing directory and a directory already standing at Table4.txt make the write report
// false.
TEST_F(ObservabilityFiles, TableFileThatCannotBeCreatedIsReported)
{
    checked_event_list checked;
    std::vector<uncertainty_record> records = worked_records(checked);
    set_core_directory_prefix(dir.path + "/missing/");
    EXPECT_FALSE(write_uncertainty_table(records, checked, 2));
    // A directory standing where the file should go.
    set_core_directory_prefix(dir.path + "/");
    ASSERT_EQ(mkdir(dir.file("Table4.txt").c_str(), 0755), 0);
    EXPECT_FALSE(write_uncertainty_table(records, checked, 4));
}

}  // namespace
