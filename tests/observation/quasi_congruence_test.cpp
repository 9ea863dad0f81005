// Sup(s)qc and SupQC&LCC through their files: worked cases, the edge cases
// of the procedure, failures, and random generators against the reference.
#include <gtest/gtest.h>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "observation/quasi_congruence.h"
#include "observation_fixtures.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
// A short alias so the empty event fits in the expected rows.
const uint16_t e = EMPTY_EVENT;

// Runs each file-based test in a fresh scratch directory, with the event label table emptied
// before and after.
class QuasiCongruenceFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    // Both the user directory and the core prefix point at the scratch directory, so bare names
    // such as "G" are read and written there.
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
    }
    // Writing must return 0 and reading must return 1. A read failure is reported with the file
    // name.
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    des get(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    static std::vector<bool> marks(const des& d)
    {
        std::vector<bool> m;
        for (const des_state& s : d)
            m.push_back(s.flags & STATE_MARKED);
        return m;
    }
};

// 0-1->2, 0-2->3, 1-1->2, 1-3->2, 3-3->2; 2 marked; null {2}.
des worked_example() { return make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2}); }

// Worked: in QC mode, states 0 and 1 share a class. The map holds 0, 0, 2, 3 while the quotient
// numbers its three classes 0, 1, 2. The null event 2 on 0 -2-> 3 shows up as an empty move to
// class 2, and only the class of marked state 2 is marked.
TEST_F(QuasiCongruenceFiles, WorkedExampleQcAndSqc)
{
    put("G", worked_example());
    std::vector<int64_t> map;
    ASSERT_EQ(supqc_compute("G", "QC", {2}, {1, 3}, map, QC_MODE_QC), QC_OK);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 0, 2, 3}));
    des q = get("QC");
    EXPECT_EQ(rows_of(q), (std::vector<E>{E{{1, 1}, {3, 1}, {e, 2}}, E{}, E{{3, 1}}}));
    EXPECT_EQ(marks(q), (std::vector<bool>{false, true, false}));

    // In SQC mode no states merge. The map is the identity and the quotient keeps all four states.
    ASSERT_EQ(supqc_compute("G", "SQC", {2}, {1, 3}, map, QC_MODE_SQC), QC_OK);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 1, 2, 3}));
    q = get("SQC");
    EXPECT_EQ(rows_of(q), (std::vector<E>{E{{1, 2}, {e, 3}}, E{{1, 2}, {3, 2}}, E{}, E{{3, 2}}}));
    EXPECT_EQ(marks(q), (std::vector<bool>{false, false, true, false}));

    // The natural observer's step hands back the cells as well.
    state_partition cells = partition_of({{7}});
    ASSERT_EQ(natobs_qc_step("STEP", "G", {2}, {1, 3}, map, cells, QC_MODE_QC), QC_OK);
    EXPECT_EQ(cells_of(cells), (cells_t{{0, 1}, {2}, {3}}));
}

// Each case lists the expected quotient rows, its marking and the map. The sentinel {-1} means the
// map must come back untouched.
TEST_F(QuasiCongruenceFiles, EdgeCases)
{
    struct edge_case {
        const char* name;
        des input;
        event_set null_events, image;
        std::vector<E> rows;
        std::vector<bool> marked;
        std::vector<int64_t> map;  // {-1}: no map produced
    };
    // With an empty image the quotient is one state with no moves, and it is marked exactly when
    // state 0 is. In the null-transition case, 0 -2-> 1 joins 0 and 1 into one class with no empty
    // selfloop left behind.
    const std::vector<edge_case> cases = {
        {"empty image list: one state, marked as state 0 is",
         make_des(3, {{0, 2, 1}, {1, 4, 2}}, {0}), {2, 4}, {}, {E{}}, {true}, {-1}},
        {"empty image list, state 0 unmarked", make_des(2, {{0, 2, 1}}, {1}), {2}, {}, {E{}}, {false}, {-1}},
        {"0 states", des(), {}, {1}, {}, {}, {-1}},
        {"no marker state: nothing marked", make_des(3, {{0, 1, 1}, {1, 1, 2}}), {}, {1},
         {E{{1, 1}}, E{{1, 2}}, E{}}, {false, false, false}, {0, 1, 2}},
        {"a null transition inside a class vanishes",
         make_des(3, {{0, 2, 1}, {0, 1, 2}, {1, 1, 2}}, {2}), {2}, {1},
         {E{{1, 1}}, E{}}, {false, true}, {0, 0, 2}},
        {"an observable selfloop stays", make_des(2, {{0, 1, 0}, {0, 3, 1}}, {1}), {}, {1, 3},
         {E{{1, 0}, {3, 1}}, E{}}, {false, true}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("IN", c.input);
        std::vector<int64_t> map{-1};
        ASSERT_EQ(supqc_compute("IN", "OUT", c.null_events, c.image, map, QC_MODE_QC), QC_OK);
        des q = get("OUT");
        EXPECT_EQ(rows_of(q), c.rows);
        EXPECT_EQ(marks(q), c.marked);
        EXPECT_EQ(map, c.map);
    }
}

// The same input and events give two results. QC merges 0 and 1, while QC with LCC keeps every
// state apart.
TEST_F(QuasiCongruenceFiles, LccSeparatesWhatQcMerges)
{
    // 0 -3-> 1 with 3 silent but controllable; 1 has the even image event 4
    // itself, 0 only after the controllable move: LCC widens 1's row alone.
    put("G", make_des(4, {{0, 3, 1}, {1, 4, 2}, {1, 11, 3}}, {2}));
    std::vector<int64_t> map;
    ASSERT_EQ(supqc_compute("G", "Q1", {3}, {4, 11}, map, QC_MODE_QC), QC_OK);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 0, 2, 3}));
    ASSERT_EQ(supqc_lcc_compute("G", "Q2", {3}, {4, 11}, map, QC_MODE_QC), QC_OK);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(get("Q2").size(), 4u);
}

// Each failure returns QC_FAILED and leaves the map at its sentinel 42. This covers a missing
// input and an output path in a directory that does not exist.
TEST_F(QuasiCongruenceFiles, FailuresProduceNothing)
{
    std::vector<int64_t> map{42};
    EXPECT_EQ(supqc_compute("MISSING", "OUT", {}, {1}, map, QC_MODE_QC), QC_FAILED);
    EXPECT_EQ(map, (std::vector<int64_t>{42}));

    // A quotient that cannot be written is a failure, and no map comes back.
    put("G", worked_example());
    EXPECT_EQ(supqc_compute("G", "NO_SUCH_DIR/OUT", {2}, {1, 3}, map, QC_MODE_QC), QC_FAILED);
    EXPECT_EQ(map, (std::vector<int64_t>{42}));
    EXPECT_EQ(supqc_lcc_compute("G", "NO_SUCH_DIR/OUT", {2}, {}, map, QC_MODE_QC), QC_FAILED);
    state_partition cells = partition_of({{0}});
    EXPECT_EQ(natobs_qc_step("NO_SUCH_DIR/OUT", "G", {2}, {1, 3}, map, cells, QC_MODE_QC), QC_FAILED);
    // On failure the natural observer's step also empties the cells it was handed.
    EXPECT_TRUE(cells.cells.empty());
    EXPECT_EQ(map, (std::vector<int64_t>{42}));
}

// Tests 70,000 states, so class numbers go past 65535, while each state stays its own class.
TEST_F(QuasiCongruenceFiles, MoreThan65535ClassesKeepTargetsExact)
{
    // A chain whose states all differ by their distance to the marker state.
    const int64_t n = 70000;
    des d(n);
    // Each state x gets the move x -1-> x+1. Only the last state is marked, so every state has a
    // different distance to the marker.
    for (int64_t x = 0; x + 1 < n; ++x)
        d[x].transitions.push_back({x + 1, 1});
    d[n - 1].flags = STATE_MARKED;
    put("CHAIN", d);
    std::vector<int64_t> map;
    ASSERT_EQ(supqc_compute("CHAIN", "Q", {}, {1}, map, QC_MODE_QC), QC_OK);
    des q = get("Q");
    ASSERT_EQ(q.size(), static_cast<size_t>(n));
    // Checks targets on both sides of 65535 and 65536, and at the chain's end.
    for (int64_t x : {int64_t{0}, int64_t{65534}, int64_t{65535}, int64_t{65536}, n - 2})
        EXPECT_EQ(edges_of(q, x), (E{{1, x + 1}})) << x;
    EXPECT_TRUE(q[n - 1].flags & STATE_MARKED);
    EXPECT_EQ(map[69999], 69999);
}

// Over 400 random generators, each of the three modes is held against the reference: the cells, a
// round count of at least one, the quotient rows and the marking.
TEST(QuasiCongruence, RandomGeneratorsMatchTheDefinition)
{
    std::mt19937 rng(3);
    const std::vector<uint16_t> events = {1, 2, 3, 4, 6};
    struct mode_case {
        const char* name;
        bool strong, lcc;
    };
    const std::vector<mode_case> modes = {{"QC", false, false}, {"SQC", true, false}, {"QC+LCC", false, true}};
    for (int round = 0; round < 400; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 10);
        des d = random_observation_des(rng, n, events, round % 3 ? 0.2 : 0.35);
        event_set null_events, image;
        random_split(rng, events, null_events, image);
        // If the image comes out empty, the first null event is moved into it.
        if (image.empty()) {  // an empty image has no partition to compare
            image.push_back(null_events.front());
            null_events.erase(null_events.begin());
        }
        // The working generators do not depend on the mode.
        const des w = build_working_des(d, null_events);
        const des reference_working = ref::working(d, null_events);
        for (const mode_case& m : modes) {
            SCOPED_TRACE(std::string(m.name) + " round " + std::to_string(round));
            const cells_t expected = ref::quasi_congruence(d, null_events, image, m.strong, m.lcc);
            int rounds = 0;
            const flat_partition p = quasi_congruence_partition(d, null_events, image, m.strong, m.lcc, &rounds);
            ASSERT_EQ(cells_of(p), expected);
            EXPECT_GE(rounds, 1);
            const des got_quotient = quotient_des(w, p);
            const des want_quotient = ref::quotient(reference_working, expected);
            ASSERT_EQ(rows_of(got_quotient), rows_of(want_quotient));
            std::vector<bool> got, want;
            for (const des_state& s : got_quotient)
                got.push_back(s.flags & STATE_MARKED);
            for (const des_state& s : want_quotient)
                want.push_back(s.flags & STATE_MARKED);
            ASSERT_EQ(got, want);
        }
    }
}

// The synchronous loop below applies full refinement steps until the cell count stops changing,
// counting the final unchanged step as a round.
TEST(QuasiCongruence, IncrementalRoundsEqualSynchronousRounds)
{
    // Larger generators than the reference can take: the rounds that sign
    // again only what moved give the synchronous rounds' cells, order and count.
    std::mt19937 rng(19);
    const std::vector<uint16_t> events = {1, 2, 3, 4, 5, 6};
    for (int round = 0; round < 200; ++round) {
        const int64_t n = 5 + static_cast<int64_t>(rng() % 120);
        des d = random_observation_des(rng, n, events, round % 2 ? 0.08 : 0.15);
        event_set null_events, image;
        random_split(rng, events, null_events, image);
        // Event 7 is in the image but on no transition.
        image.push_back(7);  // an image event nobody uses
        // Every third round uses the strong event list for eta. The initial partition always uses
        // the weak list.
        const bool strong = round % 3 == 0;
        const des w = build_working_des(d, null_events);
        flat_partition p = initial_partition(w, refinement_events(image, false));
        const des eta = eta_build(n, w, refinement_events(image, strong));
        int expected_rounds = 0;
        flat_partition sync = p;
        for (;;) {
            flat_partition next = flat_refine_step(eta, sync);
            ++expected_rounds;
            // The loop takes an unchanged cell count as the fixpoint.
            const bool same = next.cell_count() == sync.cell_count();
            sync = next;
            if (same)
                break;
        }
        int rounds = 0;
        const flat_partition fast = refine_to_fixpoint(eta, p, &rounds);
        ASSERT_EQ(cells_of(fast), cells_of(sync)) << "round " << round;
        // The fast and synchronous results must match in cell numbering, not just in cell
        // contents.
        ASSERT_EQ(fast.cell_of, sync.cell_of);
        ASSERT_EQ(rounds, expected_rounds) << "round " << round;
    }
}

}  // namespace
