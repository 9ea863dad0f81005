// The natural observer through its files: worked seeds, the kept and the
// dropped candidate, the ending without progress, the helpers, and the
// report's events (tests/dialogs/natobs_report_test.cpp draws them).
#include <gtest/gtest.h>

#include "base/files.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/project.h"
#include "observation/natobs.h"
#include "observation/quasi_congruence.h"
#include "observation_fixtures.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

// Each test gets a fresh scratch directory as user directory and core prefix, so DES files written
// by put land there; SetUp and TearDown both clear the event label table, and TearDown resets the
// prefix and installs a default-constructed core_hooks so no later test inherits this one's
// settings.
class NatobsFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        set_core_directory_prefix(user_directory_prefix);
        event_label_table.clear();
    }
    void TearDown() override
    {
        event_label_table.clear();
        set_core_directory_prefix("");
        install_core_hooks(core_hooks());
    }
    // ASSERT inside a void helper only returns from the helper, so a failed write still lets the
    // calling test run on.
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    // A read that does not return 1 is reported with the file name, and the initial-state value
    // the read gives is discarded.
    des get(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    // Natobs of <name> seeded with `seed`, the null list formed as the callers do.
    int run(const std::string& name, const event_set& seed, event_set& out, std::vector<int64_t>& map,
            const natobs_report& report = {})
    {
        // The null list is every event of the stored DES outside the seed; image starts as a copy
        // of the seed because natobs_compute may grow it, and the observer goes to the quotient
        // member.
        des d = get(name);
        event_set null_events;
        add_events_not_in_list(null_events, d, seed);
        event_set image(seed);
        return natobs_compute(quotient, name, null_events, image, out, map, 1, report);
    }
    des quotient;  // the observer of the last run
};

// 0-1->2, 0-2->3, 1-1->2, 1-3->2, 3-3->2; 2 marked.
des worked_example() { return make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2}); }

// Each case gives the seed, the image expected after extension, the observer's (event, target)
// rows per state and the state-to-class map. In the worked example with seed {1, 3}, event 2 is
// null, so 0 -2-> 3 is an empty move between the classes of 0 and 3; event 2 joins the image and
// the four states stay apart, map {0, 1, 2, 3}.
TEST_F(NatobsFiles, SeedsAndTheirObservers)
{
    struct seed_case {
        const char* name;
        des input;
        event_set seed;
        event_set image;        // expected
        std::vector<E> rows;    // of the observer
        std::vector<int64_t> map;
    };
    // In the second case the null selfloop 2 -5-> 2 stays inside class {2}, so 5 is not added and
    // the observer drops it; in the third the seed already gives a deterministic quotient and
    // comes back unchanged.
    const std::vector<seed_case> cases = {
        {"the empty move between classes adds exactly its event", worked_example(), {1, 3}, {1, 2, 3},
         {E{{1, 2}, {2, 3}}, E{{1, 2}, {3, 2}}, E{}, E{{3, 2}}}, {0, 1, 2, 3}},
        {"a null selfloop elsewhere is not added",
         make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}, {2, 5, 2}}, {2}), {1, 3}, {1, 2, 3},
         {E{{1, 2}, {2, 3}}, E{{1, 2}, {3, 2}}, E{}, E{{3, 2}}}, {0, 1, 2, 3}},
        {"an already deterministic quotient: one iteration, seed unchanged", worked_example(), {1, 2, 3},
         {1, 2, 3}, {E{{1, 2}, {2, 3}}, E{{1, 2}, {3, 2}}, E{}, E{{3, 2}}}, {0, 1, 2, 3}},
        // 0 and 1 merge under {1}; of the silent moves inside their class,
        // 0 -2-> 1 and 1 -4-> 0 keep the two 1-targets apart and are kept,
        // while the selfloop 0 -6-> 0 is dropped again.
        {"candidates inside an ambiguous class: kept and dropped",
         make_des(4, {{0, 1, 2}, {0, 2, 1}, {0, 6, 0}, {1, 1, 3}, {1, 4, 0}}, {2}), {1}, {1, 2, 4},
         {E{{1, 2}, {2, 1}}, E{{1, 3}, {4, 0}}, E{}, E{}}, {0, 1, 2, 3}},
    };
    // put overwrites G for each case, so every run reads only that case's generator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("G", c.input);
        event_set out;
        std::vector<int64_t> map;
        ASSERT_EQ(run("G", c.seed, out, map), NATOBS_OK);
        EXPECT_EQ(out, c.image);
        EXPECT_EQ(map, c.map);
        const des& q = quotient;
        // Every returned observer must be deterministic, whatever the seed.
        EXPECT_TRUE(is_deterministic(q));
        EXPECT_EQ(rows_of(q), c.rows);
    }
}

// With no seed every event is null, so all four states fall into one class with no transitions;
// out is cleared from {99}, while map keeps its caller value {42}, so an empty seed fills no map.
TEST_F(NatobsFiles, EmptySeedGivesOneStateAndNoMap)
{
    put("G", worked_example());
    event_set out{99};
    std::vector<int64_t> map{42};
    ASSERT_EQ(run("G", {}, out, map), NATOBS_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(map, (std::vector<int64_t>{42}));
    const des& q = quotient;
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].transitions.empty());
}

// Under image {1}, state 0 has two 1-moves to different states and no null event exists to add, so
// the run returns NATOBS_FAILED, leaves out and map at the caller's values, leaves quotient empty
// and writes no OBS.DES file.
TEST_F(NatobsFiles, NoProgressEndsWithFailureAndHandsNoQuotient)
{
    // Nondeterministic under the image itself: nothing to add.
    put("G", make_des(3, {{0, 1, 1}, {0, 1, 2}}, {1}));
    event_set out{99};
    std::vector<int64_t> map{42};
    EXPECT_EQ(run("G", {1}, out, map), NATOBS_FAILED);
    EXPECT_EQ(out, (event_set{99}));
    EXPECT_EQ(map, (std::vector<int64_t>{42}));
    EXPECT_TRUE(quotient.empty());
    EXPECT_FALSE(file_exists(dir.file("OBS.DES")));

    // A name with no file behind it is reported as NATOBS_INPUT_UNREADABLE.
    event_set null_events, image{1};
    EXPECT_EQ(natobs_compute(quotient, "MISSING", null_events, image, out, map, 1),
              NATOBS_INPUT_UNREADABLE);
}

// The extension written literally: one search per member and other group.
event_set reference_extend(const des& d, const des& q, const event_set& image, const cells_t& cells)
{
    // First adds every non-image event of a member whose move lands in the target class of an
    // empty quotient edge leaving that member's class. If some class repeats a visible event,
    // every non-image, non-empty event moving inside such a class joins the result; each of these
    // not already added is then tried for removal in ascending order, and a removal stays only if
    // every ambiguous class still passes test. cell maps each state to its class index.
    std::vector<int64_t> cell(d.size());
    for (size_t c = 0; c < cells.size(); ++c)
        for (int64_t x : cells[c])
            cell[x] = static_cast<int64_t>(c);
    event_set all;
    collect_event_set(d, all);
    event_set s1(image);
    for (size_t c = 0; c < q.size(); ++c)
        for (const des_transition& qt : q[c].transitions)
            if (qt.event == EMPTY_EVENT)
                for (int64_t x : cells[c])
                    for (const des_transition& t : d[x].transitions)
                        if (!find_event(image, t.event) && cell[t.target] == qt.target)
                            insert_event_sorted(s1, t.event);
    std::vector<int64_t> ambiguous;
    for (size_t c = 0; c < q.size(); ++c) {
        std::vector<uint16_t> seen;
        for (const des_transition& t : q[c].transitions)
            if (t.event != EMPTY_EVENT)
                seen.push_back(t.event);
        // Repeats are found by adjacent_find, so equal events must lie next to each other in the
        // class's transition list.
        if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
            ambiguous.push_back(static_cast<int64_t>(c));
    }
    if (ambiguous.empty())
        return s1;
    event_set inside;
    for (int64_t c : ambiguous)
        for (int64_t x : cells[c])
            for (const des_transition& t : d[x].transitions)
                if (cell[t.target] == c && !find_event(image, t.event) && t.event != EMPTY_EVENT)
                    insert_event_sorted(inside, t.event);
    event_set result(s1);
    merge_event_set(result, inside);
    // Breadth-first search over null_events from x; false as soon as a move enters xs, so x itself
    // counts only when reached again through a cycle.
    auto reaches_none = [&](int64_t x, const event_set& null_events, const std::set<int64_t>& xs) {
        std::set<int64_t> visited{x};
        std::vector<int64_t> queue{x};
        for (size_t i = 0; i < queue.size(); ++i)
            for (const des_transition& t : d[queue[i]].transitions)
                if (find_event(null_events, t.event)) {
                    if (xs.count(t.target))
                        return false;
                    if (visited.insert(t.target).second)
                        queue.push_back(t.target);
                }
        return true;
    };
    // A trial passes a class when, for each image event with two or more target classes, no member
    // with a move into one target class reaches, by events outside the trial, a member moving into
    // another.
    auto test = [&](int64_t c, const event_set& trial) {
        event_set null_events;
        for (uint16_t e : all)
            if (!find_event(trial, e))
                null_events.push_back(e);
        for (uint16_t ev : image) {
            std::vector<int64_t> targets;
            for (const des_transition& t : q[c].transitions)
                if (t.event == ev)
                    targets.push_back(t.target);
            if (targets.size() < 2)
                continue;
            // groups[j] holds the members of class c with an ev-move into the j-th target class; a
            // member may sit in several groups.
            std::vector<std::set<int64_t>> groups(targets.size());
            for (size_t j = 0; j < targets.size(); ++j)
                for (int64_t x : cells[c])
                    for (const des_transition& t : d[x].transitions)
                        if (t.event == ev && cell[t.target] == targets[j])
                            groups[j].insert(x);
            for (size_t j = 0; j < groups.size(); ++j)
                for (int64_t x : groups[j])
                    for (size_t l = 0; l < groups.size(); ++l)
                        if (l != j && !reaches_none(x, null_events, groups[l]))
                            return false;
        }
        return true;
    };
    // Each trial copies the current result, so a kept removal carries into every later trial and
    // the outcome follows the ascending order of inside.
    for (uint16_t k : inside) {
        if (find_event(s1, k))
            continue;
        event_set trial(result);
        // k is in inside and result is the merge of s1 and inside, so the find always lands on k.
        trial.erase(std::find(trial.begin(), trial.end(), k));
        bool all_hold = true;
        for (int64_t c : ambiguous)
            all_hold = all_hold && test(c, trial);
        if (all_hold)
            result = trial;
    }
    return result;
}

// Holds natobs_extend_image against reference_extend on 300 random generators of 2 to 10 states
// over events 1 to 6. Rounds with an empty image or an already deterministic quotient are skipped;
// more than 50 rounds must reach the extension, so the comparison cannot pass by skipping.
TEST_F(NatobsFiles, RandomExtensionsMatchTheLiteralOne)
{
    std::mt19937 rng(23);
    const std::vector<uint16_t> events = {1, 2, 3, 4, 5, 6};
    int ambiguous_seen = 0;
    for (int round = 0; round < 300; ++round) {
        const int64_t n = 2 + static_cast<int64_t>(rng() % 9);
        des d = random_observation_des(rng, n, events, 0.2);
        event_set null_events, image;
        random_split(rng, events, null_events, image);
        if (image.empty())
            continue;
        put("D", d);
        // The generator is read back so both sides see the stored form, and the null list is
        // rebuilt from its events as the callers form it, dropping split events that never occur.
        d = get("D");
        null_events.clear();
        add_events_not_in_list(null_events, d, image);
        std::vector<int64_t> map;
        state_partition cells;
        ASSERT_EQ(natobs_qc_step("Q", "D", null_events, image, map, cells, 1), QC_OK);
        des q = get("Q");
        if (is_deterministic(q))
            continue;
        ambiguous_seen += 1;
        event_set out;
        ASSERT_EQ(natobs_extend_image(d, q, image, cells, out), NATOBS_OK);
        // cells_of turns the partition from natobs_qc_step into plain member lists for the
        // reference.
        ASSERT_EQ(out, reference_extend(d, q, image, cells_of(cells))) << "round " << round;
    }
    EXPECT_GT(ambiguous_seen, 50);
}

// With null event 2, states 0 and 1 form a null cycle and 2 is reached only by events 1 and 4. The
// expectations show null_path_reaches returning true when no null path from the start enters the
// given states: {2} is never entered, {1} is, and {0} is entered again through the cycle.
TEST(NatobsHelpers, SearchesAndCollections)
{
    // 0 -2-> 1 -2-> 0 (null 2), 0 -1-> 2, 1 -4-> 2; classes {0, 1}, {2}.
    des d = make_des(3, {{0, 2, 1}, {1, 2, 0}, {0, 1, 2}, {1, 4, 2}});
    visit_marks marks;
    const event_flags null2 = event_flags_of({2});
    EXPECT_TRUE(null_path_reaches(d, 0, null2, {2}, marks));
    EXPECT_FALSE(null_path_reaches(d, 0, null2, {1}, marks));
    EXPECT_FALSE(null_path_reaches(d, 0, null2, {0}, marks)) << "back to the start through a cycle";
    EXPECT_TRUE(null_path_reaches(make_des(2, {{0, 1, 1}}), 0, null2, {0}, marks))
        << "the start itself is not looked up";

    const state_partition cells = partition_of({{0, 1}, {2}});
    const std::vector<int64_t> cell_of{0, 0, 1};
    using T = std::vector<std::tuple<int64_t, int, int64_t>>;
    auto triples = [](const std::vector<transition_triple>& list) {
        T out;
        for (const auto& t : list)
            out.emplace_back(t.source, t.event, t.target);
        return out;
    };
    // From class 0 into class 1 with EMPTY_EVENT only moves whose event is outside the last list
    // come back: excluding 1 leaves 1 -4-> 2, excluding 4 leaves 0 -1-> 2. The same call into
    // class 0 with an empty list yields nothing, while event 2 into class 0 gives both 2-moves in
    // source order.
    EXPECT_EQ(triples(collect_cell_transitions(0, EMPTY_EVENT, 1, d, cells, cell_of, {1})), (T{{1, 4, 2}}));
    EXPECT_EQ(triples(collect_cell_transitions(0, EMPTY_EVENT, 1, d, cells, cell_of, {4})), (T{{0, 1, 2}}));
    EXPECT_TRUE(collect_cell_transitions(0, EMPTY_EVENT, 0, d, cells, cell_of, {}).empty());
    EXPECT_EQ(triples(collect_cell_transitions(0, 2, 0, d, cells, cell_of, {})), (T{{0, 2, 1}, {1, 2, 0}}));

    event_set list{1, 3};
    // event_list_delete reports whether the event was there; a second delete of the same event
    // returns false.
    EXPECT_TRUE(event_list_delete(list, 1));
    EXPECT_FALSE(event_list_delete(list, 1));
    EXPECT_TRUE(event_list_delete(list, 3));
    EXPECT_TRUE(list.empty());
}

// The report's events: the seed before the first iteration, the observer's
// image only when a quotient is deterministic.
TEST_F(NatobsFiles, ReportTellsTheSeedAndTheObserversImage)
{
    put("G", worked_example());
    std::vector<std::pair<std::string, event_set>> told;
    natobs_report report;
    // Each callback appends its name and image, so told records both the order and the count of
    // calls: the seed once before the first iteration, then the final image {1, 2, 3} once.
    report.seed_image = [&](const event_set& image) { told.push_back({"seed", image}); };
    report.observer_image = [&](const event_set& image) { told.push_back({"observer", image}); };
    event_set out;
    std::vector<int64_t> map;
    ASSERT_EQ(run("G", {1, 3}, out, map, report), NATOBS_OK);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, event_set>>{{"seed", {1, 3}}, {"observer", {1, 2, 3}}}));

    // No progress: the seed alone.
    told.clear();
    // The same generator as the no-progress test: the failed run reports only the seed.
    put("N", make_des(3, {{0, 1, 1}, {0, 1, 2}}, {1}));
    EXPECT_EQ(run("N", {1}, out, map, report), NATOBS_FAILED);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, event_set>>{{"seed", {1}}}));
}

}  // namespace
