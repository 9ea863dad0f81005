// The development cores on worked cases: shortest paths, the extension of an
// output-control-consistency event set, Attach, Statemap, InvRelabel and the
// blocked events; the file forms with their failures; the quiet coreach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/dev_cores.h"
#include "des/event_labels.h"
#include "des_fixtures.h"
#include "base/files.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;
using edge_list = std::vector<std::tuple<int64_t, int, int64_t>>;

std::vector<E> all_edges(const des& d)
{
    std::vector<E> rows;
    for (size_t s = 0; s < d.size(); ++s)
        rows.push_back(edges_of(d, static_cast<int64_t>(s)));
    return rows;
}

// One case for the shortest-path core; `expected` holds one row per state of the result, which
// keeps all `n` states even when no path exists.
struct path_case {
    const char* name;
    int64_t n;
    edge_list edges;
    int64_t p, q;
    std::vector<E> expected;  // per state of the result
};

TEST(ShortestPath, Cases)
{
    // In the equal-length case both 0 -1-> 1 -5-> 3 and 0 -3-> 2 -7-> 3 take two steps, and only
    // the route through event 1 is expected; in the next case the single step 0 -7-> 3 beats the
    // three-step chain.
    const std::vector<path_case> cases = {
        {"p = q gives no transitions, even on a cycle through p",
         3, {{0, 1, 1}, {1, 3, 2}, {2, 5, 0}}, 0, 0, {E{}, E{}, E{}}},
        {"two routes of equal length: the smaller event at p wins",
         4, {{0, 3, 2}, {0, 1, 1}, {1, 5, 3}, {2, 7, 3}}, 0, 3, {E{{1, 1}}, E{{5, 3}}, E{}, E{}}},
        {"the shorter of two routes, not the first found by event",
         4, {{0, 1, 1}, {1, 3, 2}, {2, 5, 3}, {0, 7, 3}}, 0, 3, {E{{7, 3}}, E{}, E{}, E{}}},
        {"q unreachable from p: no transitions",
         3, {{0, 1, 1}, {2, 3, 0}}, 0, 2, {E{}, E{}, E{}}},
        {"a path that does not start at state 0",
         4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}, {3, 6, 1}}, 2, 1, {E{}, E{}, E{{4, 3}}, E{{6, 1}}}},
        {"a state out of range: no transitions",
         2, {{0, 1, 1}}, 0, 5, {E{}, E{}}},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        // States 0 and 1 are marked and state 0 gets an output only so that the loop below can
        // show the result keeps neither flags nor outputs.
        des d = make_des(c.n, c.edges, {0, 1});
        d[0].vocal_output = vocal_word(12);
        des path;
        // `d` is moved in and not used again; only `path` is checked.
        shortest_path_des(std::move(d), path, c.p, c.q);
        ASSERT_TRUE(verify_des(path));
        EXPECT_EQ(all_edges(path), c.expected);
        for (const des_state& s : path) {
            EXPECT_EQ(s.flags, 0);
            EXPECT_EQ(s.vocal_output, 0);
        }
    }
}

// One case for the OCC extension: `image` is the event set handed in, `expected` the whole set
// that should come out.
struct occ_case {
    const char* name;
    int64_t n;
    edge_list edges;
    event_set image;
    event_set expected;
};

TEST(ExtendOcc, Cases)
{
    // In these cases odd events act as controllable and even ones as uncontrollable. In the first
    // case, the walk back from the retained 4 crosses the uncontrollable 2 and stops at the
    // controllable 1, which is added, giving {1, 4}.
    const std::vector<occ_case> cases = {
        {"the controllable event behind a walk to a retained uncontrollable exit",
         4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}}, {4}, {1, 4}},
        {"no uncontrollable event retained: the image itself",
         4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}}, {1, 3}, {1, 3}},
        {"a controllable event behind a retained event is not added",
         4, {{0, 1, 1}, {1, 3, 2}, {2, 4, 3}}, {3, 4}, {3, 4}},
        {"a retained uncontrollable event seeds a walk of its own",
         4, {{0, 1, 1}, {1, 2, 2}, {2, 4, 3}}, {2, 4}, {1, 2, 4}},
        {"a controllable event stops the walk once added",
         5, {{0, 3, 1}, {1, 1, 2}, {2, 6, 3}, {3, 4, 4}}, {4}, {1, 4}},
        {"walks from several seeds over a shared state add each event once",
         5, {{0, 5, 1}, {1, 2, 2}, {1, 2, 3}, {2, 4, 4}, {3, 8, 4}}, {4, 8}, {4, 5, 8}},
        {"an uncontrollable cycle is walked without end",
         3, {{0, 1, 1}, {1, 2, 2}, {2, 6, 1}, {2, 4, 0}}, {4}, {1, 4}},
    };
    for (const occ_case& c : cases) {
        SCOPED_TRACE(c.name);
        des d = make_des(c.n, c.edges);
        // If the output were merged into rather than overwritten, 999 would appear in every
        // result; the second case expects exactly the image.
        event_set extended = {999};  // replaced
        extend_occ_event_set(d, c.image, extended);
        EXPECT_EQ(extended, c.expected);
    }
}

TEST(Attach, Cases)
{
    // DES1: 0 -1-> 1 -3-> 2 -5-> 3, state 3 marked and vocal.
    des des1 = make_des(4, {{0, 1, 1}, {1, 3, 2}, {2, 5, 3}}, {3});
    // The output at state 3 lets the first block check that the attach point keeps DES1's own
    // output.
    des1[3].vocal_output = vocal_word(20);

    {
        SCOPED_TRACE("a one-state DES2 with a selfloop on 7 attached at 3");
        des des2 = make_des(1, {{0, 7, 0}});
        // DES2's state 0 is laid on DES1's state 3, so its selfloop becomes 3 -7-> 3 and no state
        // is added.
        des out = attach_transform(des1, des2, 3);
        EXPECT_EQ(all_edges(out), (std::vector<E>{E{{1, 1}}, E{{3, 2}}, E{{5, 3}}, E{{7, 3}}}));
        EXPECT_EQ(out[3].flags & STATE_MARKED, STATE_MARKED);
        EXPECT_EQ(vocal_of(out[3]), 20);
    }
    {
        SCOPED_TRACE("DES2's state 1 is appended with its marker bit and output");
        des des2 = make_des(2, {{0, 9, 1}, {0, 1, 0}}, {0, 1});
        des2[1].vocal_output = vocal_word(33);
        des2[0].vocal_output = vocal_word(44);
        // DES2's state 0 lands on state 1, so its selfloop becomes 1 -1-> 1. Its state 1 is
        // appended as state 4 (DES1 has 4 states), so 0 -9-> 1 becomes 1 -9-> 4. DES2's state 0
        // marker and output 44 are dropped.
        des out = attach_transform(des1, des2, 1);
        ASSERT_EQ(out.size(), 5u);
        // State 1 already had (3, 2); (1, 1) and (9, 4) join it, nothing doubled.
        EXPECT_EQ(edges_of(out, 1), (E{{1, 1}, {3, 2}, {9, 4}}));
        EXPECT_EQ(out[1].flags & STATE_MARKED, 0) << "state a keeps its own marker bit";
        EXPECT_EQ(vocal_of(out[1]), 0) << "and its own output";
        EXPECT_EQ(out[4].flags, STATE_MARKED);
        EXPECT_EQ(vocal_of(out[4]), 33);
        EXPECT_EQ(edges_of(out, 4), E{});
    }
    {
        SCOPED_TRACE("a transition a already has is not doubled");
        des des2 = make_des(2, {{0, 3, 0}, {1, 3, 0}});
        des one = make_des(1, {{0, 3, 0}});
        // DES2's 0 -3-> 0 coincides with `one`'s own selfloop and is merged; DES2's state 1
        // becomes state 1 with 1 -3-> 0.
        des out = attach_transform(one, des2, 0);
        EXPECT_EQ(all_edges(out), (std::vector<E>{E{{3, 0}}, E{{3, 0}}}));
    }
    {
        SCOPED_TRACE("an empty DES2 leaves DES1 unchanged");
        des out = attach_transform(des1, des(), 2);
        EXPECT_EQ(all_edges(out), all_edges(des1));
    }
}

TEST(Statemap, Cases)
{
    // 0 -1-> 1 -2-> 2 -3-> 0, 2 -4-> 1; states 0 and 2 marked.
    des d = make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {2, 4, 1}}, {0, 2});
    {
        SCOPED_TRACE("(2,0) and (2,1): the smaller new value applies");
        // State 2 folds into state 0: its exits 3 -> 0 and 4 -> 1 join state 0, and 1 -2-> 2 now
        // leads to 0. State 2 stays in the result with an empty list, so the size is still 3.
        des out = statemap_transform(d, {{2, 0}, {2, 1}});
        EXPECT_EQ(all_edges(out), (std::vector<E>{E{{1, 1}, {3, 0}, {4, 1}}, E{{2, 0}}, E{}}));
        for (const des_state& s : out)
            EXPECT_EQ(s.flags & STATE_MARKED, 0) << "marker bits are not carried over";
    }
    {
        SCOPED_TRACE("no pairs: every transition kept, markers dropped");
        des out = statemap_transform(d, {});
        EXPECT_EQ(all_edges(out), all_edges(d));
        EXPECT_EQ(out[0].flags, 0);
    }
}

// Turns (event, new events) pairs into keyed sets, one insertion per new event, so an entry with
// an empty list adds nothing.
std::vector<keyed_state_set> relabel_map(const std::vector<std::pair<int, std::vector<int64_t>>>& m)
{
    std::vector<keyed_state_set> map;
    for (const auto& [key, news] : m)
        for (int64_t n : news)
            insert_into_keyed_set(map, key, n);
    return map;
}

struct relabel_case {
    const char* name;
    int64_t n;
    edge_list edges;
    std::vector<std::pair<int, std::vector<int64_t>>> map;
    std::vector<E> expected;
};

TEST(InvRelabel, Cases)
{
    const std::vector<relabel_case> cases = {
        {"5 -> {7, 9} on 0 -5-> 1", 2, {{0, 5, 1}}, {{5, {7, 9}}}, {E{{7, 1}, {9, 1}}, E{}}},
        // Entries in key order, each on the result of the earlier ones.
        {"the chain 5 -> {6}, 6 -> {9} relabels what 5 became",
         3, {{0, 5, 1}, {1, 6, 2}}, {{5, {6}}, {6, {9}}}, {E{{9, 1}}, E{{9, 2}}, E{}}},
        // 5 -> {6} makes 0 -6-> {1, 2}, determinised before 6 -> {7}.
        {"5 -> {6} beside a 6 at one state: merged, then relabelled",
         3, {{0, 5, 1}, {0, 6, 2}}, {{5, {6}}, {6, {7}}}, {E{{7, 1}}, E{}}},
        // 3 -> {11} and then 7 -> {13} each join two exits of state 0; the
        // second determinisation merges the singleton subsets of the first.
        {"four entries merging in two steps: 3 states, 4 transitions",
         3, {{0, 1, 1}, {0, 3, 2}, {0, 5, 1}, {0, 7, 2}, {1, 9, 1}, {2, 9, 2}},
         {{1, {11}}, {3, {11}}, {5, {13}}, {7, {13}}},
         {E{{11, 1}, {13, 2}}, E{{9, 1}}, E{{9, 2}}}},
        {"no map: a copy", 2, {{0, 5, 1}}, {}, {E{{5, 1}}, E{}}},
        {"5 -> {e}: the empty event is an ordinary one here",
         2, {{0, 5, 1}}, {{5, {EMPTY_EVENT}}}, {E{{EMPTY_EVENT, 1}}, E{}}},
        // Two old events onto one new one from state 0: the subset {1, 2}
        // becomes state 1, its exits those of 1 and 2.
        {"two old events onto one new event: determinised",
         4, {{0, 1, 1}, {0, 3, 2}, {1, 5, 3}, {2, 7, 3}}, {{1, {9}}, {3, {9}}},
         {E{{9, 1}}, E{{5, 2}, {7, 2}}, E{}}},
    };
    for (const relabel_case& c : cases) {
        SCOPED_TRACE(c.name);
        // State 0 is marked so that the last check shows relabelling keeps the initial state's
        // marker.
        des d = make_des(c.n, c.edges, {0});
        des out = invrelabel_transform(d, relabel_map(c.map));
        ASSERT_TRUE(verify_des(out));
        EXPECT_EQ(all_edges(out), c.expected);
        EXPECT_EQ(out[0].flags & STATE_MARKED, STATE_MARKED);
    }
}

// The first operand's events are {1, 2} and the second's {2, 3, 6}. The product uses only 1 and 3,
// so 2 and 6 are blocked; merged with the given {2, 9}, this gives {2, 6, 9}.
TEST(BlockedEvents, EventsOfTheOperandsMissingFromTheProduct)
{
    des first = make_des(2, {{0, 1, 1}, {1, 2, 0}});
    des second = make_des(2, {{0, 3, 1}, {1, 2, 0}, {0, 6, 0}});
    des product = make_des(2, {{0, 1, 1}, {0, 3, 0}});
    event_set blocked = {2, 9};  // merged into, each event once
    collect_blocked_events(first, second, product, blocked);
    EXPECT_EQ(blocked, (event_set{2, 6, 9}));

    event_set none;
    // Both given events occur in the product, so the empty set stays empty.
    collect_blocked_events(event_set{1, 3}, product, none);
    EXPECT_EQ(none, event_set{});
}

// A trace hook that records every line, with tracing switched on.
std::vector<std::string> traced;
// Plain functions rather than lambdas, so that the pointer comparison after the call can tell
// whether these hooks are still installed.
bool tracing_on() { return true; }
void record_trace(const std::string& line) { traced.push_back(line); }

TEST(CoreachQuiet, MarksTheCoreachableStatesWithoutTracing)
{
    // The saved hooks are reinstalled after the check, so later tests run without the recording
    // hook.
    const core_hooks saved = installed_core_hooks();
    core_hooks hooks = saved;
    hooks.tracing = tracing_on;
    hooks.trace = record_trace;
    install_core_hooks(hooks);
    traced.clear();

    // A chain long enough for the coreach trace, ending in a marker state,
    // and one state that cannot reach it.
    const int64_t n = 5000;
    des d(static_cast<size_t>(n + 1));
    for (int64_t s = 0; s + 1 < n; ++s)
        add_transition_grow(d, s, 1, s + 1);
    // State n only loops on itself and never reaches the marker state n-1, so it must stay
    // uncoreached.
    add_transition_grow(d, n, 1, n);
    d[static_cast<size_t>(n - 1)].flags = STATE_MARKED;
    // The test expects no trace lines even though tracing reports on, and it expects the recording
    // hooks to be back in place afterwards.
    coreach_all_quiet(d);
    EXPECT_EQ(traced, std::vector<std::string>{});
    EXPECT_TRUE(installed_core_hooks().tracing == tracing_on) << "the hooks are restored";
    install_core_hooks(saved);

    for (int64_t s = 0; s < n; ++s)
        ASSERT_TRUE(d[static_cast<size_t>(s)].flags & STATE_COREACHED) << s;
    EXPECT_FALSE(d[static_cast<size_t>(n)].flags & STATE_COREACHED);
}

class DevCoreFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
    }
    void TearDown() override { event_label_table.clear(); }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; on
    // failure it returns whatever the read left in `d`.
    des read(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
};

TEST_F(DevCoreFiles, EachCoreReadsItsInputsAndWritesItsResult)
{
    // D1 is the chain 0 -1-> 1 -5-> 2 -3-> 3. With the map (2, 1), state 2 folds into 1: 1 -5-> 2
    // turns into 1 -5-> 1, and 2 -3-> 3 moves to state 1.
    ASSERT_EQ(write_des_file("D1", make_des(4, {{0, 1, 1}, {1, 5, 2}, {2, 3, 3}}, {0}), 0), 0);
    ASSERT_EQ(write_des_file("D2", make_des(1, {{0, 7, 0}}), 0), 0);
    ASSERT_EQ(write_des_file("NONE", des(), 0), 0);

    ASSERT_EQ(attach_des(3, "D1", "D2", "ATT"), dev_core_status::ok);
    EXPECT_EQ(edges_of(read("ATT"), 3), (E{{7, 3}}));
    ASSERT_EQ(attach_des(1, "D1", "NONE", "ATT0"), dev_core_status::ok);
    EXPECT_EQ(all_edges(read("ATT0")), all_edges(read("D1")));

    ASSERT_EQ(statemap_des({{2, 1}}, "D1", "MAP"), dev_core_status::ok);
    EXPECT_EQ(all_edges(read("MAP")), (std::vector<E>{E{{1, 1}}, E{{3, 3}, {5, 1}}, E{}, E{}}));

    // The single transition 1 -5-> 2 splits into 7 and 9, both to state 2.
    ASSERT_EQ(invrelabel_des(relabel_map({{5, {7, 9}}}), "D1", "INV"), dev_core_status::ok);
    EXPECT_EQ(edges_of(read("INV"), 1), (E{{7, 2}, {9, 2}}));
}

TEST_F(DevCoreFiles, FailuresWriteNothingAndNeverPassForSuccess)
{
    ASSERT_EQ(write_des_file("D1", make_des(2, {{0, 1, 1}}), 0), 0);
    EXPECT_EQ(attach_des(0, "D1", "MISSING", "OUT"), dev_core_status::input_unreadable);
    EXPECT_EQ(attach_des(0, "MISSING", "D1", "OUT"), dev_core_status::input_unreadable);
    // D1 has two states, so attaching at state 2 is out of range, as is the new value 2 in the map
    // at 683.
    EXPECT_EQ(attach_des(2, "D1", "D1", "OUT"), dev_core_status::bad_argument);
    EXPECT_EQ(statemap_des({}, "MISSING", "OUT"), dev_core_status::input_unreadable);
    EXPECT_EQ(statemap_des({{0, 2}}, "D1", "OUT"), dev_core_status::bad_argument);
    EXPECT_EQ(invrelabel_des({}, "MISSING", "OUT"), dev_core_status::input_unreadable);
    // None of the refused calls above may leave a result file behind.
    EXPECT_FALSE(file_exists(des_file_path("OUT", 0)));

    // Attached at state 0, the two lists make one of more than 65535
    // transitions, which no file can hold: the write fails, and the result
    // of an earlier run stays as it was.
    des big1(40001), big2(30001);
    // Events 2 and 4 differ, so no transition merges: state 0 would carry 40000 + 30000 = 70000
    // transitions.
    for (int64_t t = 1; t <= 40000; ++t)
        big1[0].transitions.push_back({t, 2});
    for (int64_t t = 1; t <= 30000; ++t)
        big2[0].transitions.push_back({t, 4});
    ASSERT_EQ(write_des_file("BIG1", big1, 0), 0);
    ASSERT_EQ(write_des_file("BIG2", big2, 0), 0);
    // OLD is written first so the test can show that a failed write leaves the earlier result
    // untouched.
    ASSERT_EQ(write_des_file("OLD", make_des(1, {}), 0), 0);
    const std::string before = read_text_file(des_file_path("OLD", 0));
    EXPECT_EQ(attach_des(0, "BIG1", "BIG2", "OLD"), dev_core_status::write_failed);
    EXPECT_EQ(read_text_file(des_file_path("OLD", 0)), before);

    // A directory where the result file would go.
    ASSERT_EQ(mkdir(des_file_path("DIR", 0).c_str(), 0755), 0);
    EXPECT_EQ(statemap_des({}, "D1", "DIR"), dev_core_status::write_failed);
    EXPECT_EQ(invrelabel_des({}, "D1", "DIR"), dev_core_status::write_failed);
}

}  // namespace
