// Localize and ExLocalize on files: the two-machine buffer case, the
// ControlEqu verdicts, the clean-up rule, copies of one-state supervisors,
// the ExLocalize forms and their work files, and random two-component cases
// in which every form's controllers must pass the ControlEqu check.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <random>

#include "des/basic_ops.h"
#include "des/minimize.h"
#include "des/project.h"
#include "des/des_fixtures.h"
#include "des/sets.h"
#include "reduction/localize.h"
#include "reduction/localize_engine.h"
#include "reduction_fixtures.h"

namespace {

// Reports whether stat succeeds on the path. The tests use it both ways: to see that a controller
// file was written, and to see that a data or work file was removed.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns the synchronous product of a and b. The state codes from sync_product_hashed are dropped
// because only the product is needed.
des sync_of(des a, des b)
{
    des p;
    std::vector<int64_t> codes;
    sync_product_hashed(a, b, p, codes);
    return p;
}

// The two arrays pair by index: LOC1 is the controller over M1's events, and LOC2 is the
// controller over M2's.
const std::array<std::string, 2> components = {"M1", "M2"};
const std::array<std::string, 2> controllers = {"LOC1", "LOC2"};

// Two machines feeding through a one-slot buffer: saves M1, M2, PLANT,
// SUPER and SUPER.DAT.
des save_buffer_case(const reduction_dir& rd)
{
    // M1 starts with 11 and finishes with 12; M2 starts with 21 and finishes with 22. In spec
    // state 0 the slot is empty: 12 fills it (to state 1), and 21 has no transition, so M2 cannot
    // take from an empty slot. In state 1, 21 empties it (back to 0), and 12 has no transition, so
    // M1 cannot overfill. Events 11 and 22 self-loop in both states.
    des m1 = make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
    des m2 = make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
    rd.save("M1", m1);
    rd.save("M2", m2);
    des plant = sync_of(m1, m2);
    des spec = make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}}, {0});
    // Returns the supervisor computed by save_supervisor. Later tests use it to compare sizes and
    // alphabets.
    return save_supervisor(rd, plant, spec);
}

int verdict_of(int64_t k, const std::string& super = "SUPER")
{
    // The verdict starts at 7 so that a check which fails outright is reported as -1 and is never
    // taken for a verdict. The tests read 1 as passing and 0 as failing.
    uint8_t verdict = 7;
    if (!localize_control_equ_check(k, super, components, controllers, verdict))
        return -1;
    return verdict;
}

event_set alphabet(const reduction_dir& rd, const std::string& name)
{
    event_set events;
    collect_event_set(rd.load(name), events);
    return events;
}

TEST(Localize, BufferCaseAndControlEquivalence)
{
    reduction_dir rd;
    save_buffer_case(rd);
    // Both controllers are built from PLANT and SUPER with clean-up asked (skip 0). The checks
    // below expect two states each and no data file left behind.
    ASSERT_EQ(localize_run(2, 2, "PLANT", "SUPER", components, controllers, 0, 1), 0);
    for (const std::string& loc : controllers) {
        SCOPED_TRACE(loc);
        des d = rd.load(loc);
        EXPECT_EQ(d.size(), 2u);
        EXPECT_TRUE(verify_des(d));
        EXPECT_FALSE(exists(rd.dat_path(loc)));  // the clean-up deletes the data
    }
    EXPECT_EQ(verdict_of(2), 1);

    // No control at all in place of LOC1: the closed loop is too large.
    event_set events;
    collect_event_set(rd.load("SUPER"), events);
    // A one-state, marked controller with a self-loop on every SUPER event disables nothing. Put
    // in place of LOC1, it lets M1 run unchecked, so the closed loop outgrows SUPER and the
    // verdict drops to 0.
    des all(1);
    all[0].flags = STATE_MARKED;
    for (uint16_t e : events)
        all[0].transitions.push_back({0, e});
    rd.save("LOC1", all);
    EXPECT_EQ(verdict_of(2), 0);

    // A controller that cannot be read: no verdict.
    std::remove(rd.des_path("LOC2").c_str());
    EXPECT_EQ(verdict_of(2), -1);
}

TEST(Localize, EmptySupervisorAndEmptyProduct)
{
    reduction_dir rd;
    // Every file here is empty except M2, so the plant product is empty. An empty SUPER matches
    // that empty loop and gives 1. A one-state SUPER no longer matches and gives 0.
    rd.save("M1", des());
    rd.save("M2", make_des(1, {{0, 21, 0}}, {0}));
    rd.save("SUPER", des());
    rd.save("LOC1", des());
    rd.save("LOC2", des());
    EXPECT_EQ(verdict_of(2), 1);
    rd.save("SUPER", make_des(1, {{0, 21, 0}}, {0}));
    EXPECT_EQ(verdict_of(2), 0);
}

TEST(Localize, CleanUpRule)
{
    struct cleanup_case {
        const char* name;
        int64_t k;
        int skip;
        bool dat_stays;
    };
    // The table shows the clean-up rule: the data file is deleted only when clean-up is asked
    // (skip 0) and k is 2. With the second argument at 1, only LOC1 is written, as the LOC2 check
    // shows.
    const cleanup_case cases[] = {
        {"k = 1, clean-up asked", 1, 0, true},
        {"k = 2, clean-up declined", 2, 1, true},
        {"k = 2, clean-up asked", 2, 0, false},
    };
    for (const cleanup_case& c : cases) {
        SCOPED_TRACE(c.name);
        reduction_dir rd;
        save_buffer_case(rd);
        ASSERT_EQ(localize_run(c.k, 1, "PLANT", "SUPER", components, controllers, c.skip, 0), 0);
        EXPECT_EQ(exists(rd.dat_path("LOC1")), c.dat_stays);
        EXPECT_TRUE(exists(rd.des_path("LOC1")));
        EXPECT_FALSE(exists(rd.des_path("LOC2")));
    }
}

TEST(Localize, OneStateSupervisorIsCopied)
{
    reduction_dir rd;
    // Both components and the supervisor have a single state. The test expects each controller
    // file to be a byte-for-byte copy of SUPER.
    rd.save("M1", make_des(1, {{0, 11, 0}}, {0}));
    rd.save("M2", make_des(1, {{0, 21, 0}}, {0}));
    rd.save("PLANT", sync_of(rd.load("M1"), rd.load("M2")));
    rd.save("SUPER", make_des(1, {{0, 11, 0}}, {0}));
    ASSERT_EQ(localize_run(2, 2, "PLANT", "SUPER", components, controllers, 1, 0), 0);
    for (const std::string& loc : controllers)
        EXPECT_EQ(read_text_file(rd.des_path(loc)), read_text_file(rd.des_path("SUPER"))) << loc;
}

TEST(Localize, UnreadableInputsGenerateNothing)
{
    // For each missing input in turn, localize_run must return -1 and leave neither LOC1's .des
    // nor its data file behind.
    for (const char* missing : {"PLANT", "M2", "SUPER"}) {
        SCOPED_TRACE(missing);
        reduction_dir rd;
        save_buffer_case(rd);
        std::remove(rd.des_path(missing).c_str());
        EXPECT_EQ(localize_run(2, 2, "PLANT", "SUPER", components, controllers, 0, 0), -1);
        EXPECT_FALSE(exists(rd.des_path("LOC1")));
        EXPECT_FALSE(exists(rd.dat_path("LOC1")));
    }
}

// The ExLocalize forms over one component's events, and their work files.
using exlocalize_form = int (*)(const std::string&, const std::string&, const std::string&, const event_set&,
                                const localize_report*);
// Adapts exlocalize_partial_observation to the common form signature by passing an empty set of
// null events.
int partial_without_nulls(const std::string& p, const std::string& s, const std::string& c, const event_set& e,
                          const localize_report* report)
{
    return exlocalize_partial_observation(p, s, c, e, {}, report);
}
struct form_case {
    const char* name;
    exlocalize_form run;
};
const form_case forms[] = {
    {"option 1", exlocalize_original},
    {"option 2 without null events", partial_without_nulls},
    {"option 3", exlocalize_quadratic},
};

// The ExLocalize forms use the files named here as work files. Every path, whether it succeeds or
// fails, must leave none of them behind.
void expect_no_work_files(const reduction_dir& rd)
{
    EXPECT_FALSE(exists(rd.des_path("$$$$$$$")));
    EXPECT_FALSE(exists(rd.dat_path("$$$$$$$")));
    EXPECT_FALSE(exists(rd.des_path("#######")));
}

TEST(ExLocalize, EveryFormPassesControlEquivalence)
{
    for (const form_case& f : forms) {
        SCOPED_TRACE(f.name);
        reduction_dir rd;
        save_buffer_case(rd);
        // The user's own SUPER control data must still be there byte for byte after each form
        // runs, so a form must not overwrite it.
        const std::string user_dat = "a user's control data";
        write_text_file(rd.dat_path("SUPER"), user_dat);
        std::vector<std::string> told;
        localize_report report;
        // The callbacks record each report in order. The expected list holds one
        // generating/generated pair per controller, both with the value 0.
        report.generating = [&](int64_t v, const std::string& name) {
            told.push_back("generating " + std::to_string(v) + " " + name);
        };
        report.generated = [&](const std::string& name) { told.push_back("generated " + name); };
        report.not_generated = [&](const std::string& name) { told.push_back("not generated " + name); };
        for (size_t i = 0; i < 2; ++i)
            ASSERT_EQ(f.run("PLANT", "SUPER", controllers[i], alphabet(rd, components[i]), &report), 0);
        EXPECT_EQ(told, (std::vector<std::string>{"generating 0 LOC1", "generated LOC1", "generating 0 LOC2",
                                                  "generated LOC2"}));
        EXPECT_EQ(verdict_of(2), 1);
        EXPECT_EQ(rd.load("LOC1").size(), 2u);
        EXPECT_EQ(read_text_file(rd.dat_path("SUPER")), user_dat);
        expect_no_work_files(rd);
    }
}

TEST(ExLocalize, FailuresLeaveNoControllerBehind)
{
    for (const form_case& f : forms) {
        SCOPED_TRACE(f.name);
        reduction_dir rd;
        save_buffer_case(rd);
        // A LOC1 already on disk stands for an earlier run's output. A PLANT that cannot be parsed
        // must make every form return -1 without leaving work files behind.
        rd.save("LOC1", make_des(1, {}, {0}));  // an old controller
        write_text_file(rd.des_path("PLANT"), "not a DES");
        EXPECT_EQ(f.run("PLANT", "SUPER", "LOC1", alphabet(rd, "M1"), 0), -1);
        expect_no_work_files(rd);
    }
    // A reduction that fails (the supervisor's path is not in the plant)
    // removes the old controller rather than passing it off as new.
    reduction_dir rd;
    save_buffer_case(rd);
    // A one-state plant with no transitions cannot follow any of SUPER's moves, so the reduction
    // fails.
    rd.save("PLANT", make_des(1, {}, {0}));
    rd.save("LOC1", make_des(1, {}, {0}));
    EXPECT_EQ(exlocalize_original("PLANT", "SUPER", "LOC1", alphabet(rd, "M1"), 0), -1);
    EXPECT_FALSE(exists(rd.des_path("LOC1")));
    expect_no_work_files(rd);
}

TEST(ExLocalize, NoEventsReducesByMarkingAlone)
{
    reduction_dir rd;
    des super = save_buffer_case(rd);
    // With an empty event list nothing is controlled, and the reduction separates states by
    // marking alone. The result is smaller than SUPER and still marks its first state.
    ASSERT_EQ(exlocalize_original("PLANT", "SUPER", "LOC", {}, 0), 0);
    des loc = rd.load("LOC");
    EXPECT_LT(loc.size(), super.size());
    EXPECT_TRUE(loc[0].flags & STATE_MARKED);

    // The control data plays no part: with none at all the result is the same.
    int64_t bound = -1, reduced = 0;
    float ratio = 0;
    // Saved with -1 as control data: one entry per supervisor state, with no disabled events in
    // any of them.
    rd.save("NONE", des(super.size()), -1);
    ASSERT_EQ(localize_reduce_marking(rd.des_path("PLANT"), rd.des_path("SUPER"), rd.dat_path("NONE"),
                                      rd.des_path("RED"), bound, ratio, reduced),
              0);
    EXPECT_EQ(read_text_file(rd.des_path("RED")), read_text_file(rd.des_path("LOC")));
    EXPECT_EQ(reduced, static_cast<int64_t>(loc.size()));
    EXPECT_GE(bound, 2);  // a marked and an unmarked state are never compatible
    EXPECT_LE(bound, reduced);
    // The ratio is the supervisor's size divided by the reduced size; for example, 4 states
    // reduced to 2 gives 2.0.
    EXPECT_FLOAT_EQ(ratio, static_cast<float>(super.size()) / static_cast<float>(reduced));
}

TEST(ExLocalize, ControlThatDisablesNothingGivesOneState)
{
    reduction_dir rd;
    des super = save_buffer_case(rd);
    // The control data disables nothing, so every supervisor state is compatible with every other.
    // The expected result is a bound of 0 and a single state with one self-loop per SUPER event,
    // in event-set order.
    rd.save("NONE", des(super.size()), -1);
    int64_t bound = -1, reduced = 0;
    float ratio = 0;
    ASSERT_EQ(localize_reduce_control(rd.des_path("PLANT"), rd.des_path("SUPER"), rd.dat_path("NONE"),
                                      rd.des_path("RED"), bound, ratio, reduced),
              0);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(reduced, 1);
    des red = rd.load("RED");
    ASSERT_EQ(red.size(), 1u);
    event_set events;
    collect_event_set(super, events);
    ASSERT_EQ(red[0].transitions.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(red[0].transitions[i].event, events[i]);
    float qratio = 0;
    // The quadratic pass on the same input must write a file identical to RED.
    ASSERT_EQ(localize_reduce_quadratic(rd.des_path("PLANT"), rd.des_path("SUPER"), rd.dat_path("NONE"),
                                        rd.des_path("QRED"), qratio),
              0);
    EXPECT_EQ(read_text_file(rd.des_path("QRED")), read_text_file(rd.des_path("RED")));
}

// meet(plant, controller) generates what the supervisor generates (the
// quadratic pass tests control only, so marking may differ).
bool controls_as(const des& plant, const des& controller, const des& super)
{
    des loop;
    product_state_map map;
    // The plant and controller are joined with meet_product. Marking is then set on every state of
    // both machines and they are minimized, so only the generated language is compared. Equal
    // sizes are checked before the isomorphism test.
    meet_product(plant, controller, loop, nullptr, map);
    des expected = super;
    for (des* d : {&loop, &expected}) {
        for (des_state& st : *d)
            st.flags = STATE_MARKED;
        minimize_des(*d);
    }
    std::vector<int64_t> iso;
    return loop.size() == expected.size() && isomorph_test(loop, expected, iso);
}

// A group committed inside an outer test merges its cells at once, so the
// tests that follow in the same outer test see the merged cells: here the
// seven states end in three cells (merging only when the outer test ends
// would leave five). The controller stays deterministic and keeps the
// supervisor's closed loop.
TEST(ExLocalize, QuadraticPassMergesACommittedGroupAtOnce)
{
    reduction_dir rd;
    // State 7 of the plant is reached only by event 0 from state 1. SUPER lacks that move, and the
    // control data below disables 0 at state 1 to say so. State 1 is the only marked state.
    const des plant = make_des(8, {{0, 0, 5}, {0, 1, 1}, {1, 0, 7}, {1, 1, 2}, {2, 0, 3}, {2, 1, 5},
                                   {3, 0, 4}, {3, 1, 5}, {4, 1, 5}, {5, 1, 6}},
                               {1});
    const des super = make_des(7, {{0, 0, 5}, {0, 1, 1}, {1, 1, 2}, {2, 0, 3}, {2, 1, 5}, {3, 0, 4},
                                   {3, 1, 5}, {4, 1, 5}, {5, 1, 6}},
                               {1});
    des control(7);
    control[1].transitions.push_back({0, 0});  // 0 is disabled at supervisor state 1
    rd.save("PLANT", plant);
    rd.save("SUPER", super);
    rd.save("SUPER", control, -1);
    float ratio = 0;
    ASSERT_EQ(localize_reduce_quadratic(rd.des_path("PLANT"), rd.des_path("SUPER"), rd.dat_path("SUPER"),
                                        rd.des_path("LOC"), ratio),
              0);
    des loc = rd.load("LOC");
    EXPECT_EQ(loc.size(), 3u);
    EXPECT_TRUE(is_deterministic(loc));
    EXPECT_TRUE(controls_as(plant, loc, super));
}

// Random deterministic supervisors with control data of their own: the plant
// is the supervisor plus a sink that some extra events lead to, and those
// events are disabled where they leave. The quadratic pass must give a
// deterministic controller that keeps the supervisor's closed loop.
TEST(ExLocalize, QuadraticPassOnRandomSupervisors)
{
    std::mt19937 rng(2024);
    const int events = 3;
    // Used to add a transition only when the state has no other on that event. This keeps both the
    // supervisor and the plant deterministic.
    auto has_event = [](const des_state& st, uint16_t e) {
        for (const des_transition& t : st.transitions)
            if (t.event == e)
                return true;
        return false;
    };
    // Sorts each state's transitions by event number before the machine is saved.
    auto by_event = [](des& d) {
        for (des_state& st : d)
            std::sort(st.transitions.begin(), st.transitions.end(),
                      [](const des_transition& a, const des_transition& b) { return a.event < b.event; });
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reduction_dir rd;
        // Each round's supervisor has between 3 and 12 states (3 plus a value from 0 to 9).
        const int64_t n = 3 + static_cast<int64_t>(rng() % 10);
        des super(static_cast<size_t>(n));
        for (int64_t x = 0; x < n; ++x) {
            // The chain x to x+1 on a random event guarantees that every state is reachable from
            // state 0.
            if (x + 1 < n)  // every state reachable
                super[x].transitions.push_back({x + 1, static_cast<uint16_t>(rng() % events)});
            for (uint16_t e = 0; e < events; ++e)
                if (rng() % 100 < 35 && !has_event(super[x], e))
                    super[x].transitions.push_back({static_cast<int64_t>(rng() % n), e});
            if (rng() % 2)
                super[x].flags = STATE_MARKED;
        }
        by_event(super);
        des plant = super;
        // Appends the sink as state n. It has no transitions and is unmarked.
        plant.emplace_back();
        des control(static_cast<size_t>(n));
        for (int64_t x = 0; x < n; ++x)
            for (uint16_t e = 0; e < events; ++e)
                if (rng() % 100 < 30 && !has_event(plant[x], e)) {
                    plant[x].transitions.push_back({n, e});
                    control[x].transitions.push_back({0, e});
                }
        by_event(plant);
        rd.save("PLANT", plant);
        rd.save("SUPER", super);
        rd.save("SUPER", control, -1);
        float ratio = 0;
        ASSERT_EQ(localize_reduce_quadratic(rd.des_path("PLANT"), rd.des_path("SUPER"),
                                            rd.dat_path("SUPER"), rd.des_path("LOC"), ratio),
                  0);
        des loc = rd.load("LOC");
        EXPECT_TRUE(is_deterministic(loc));
        // The reduction must never give more states than the supervisor it started from.
        EXPECT_LE(loc.size(), super.size());
        EXPECT_TRUE(controls_as(plant, loc, super));
    }
}

TEST(ExLocalize, OneStateSupervisor)
{
    reduction_dir rd;
    rd.save("PLANT", make_des(1, {{0, 11, 0}}, {0}));
    rd.save("SUPER", make_des(1, {{0, 11, 0}}, {0}));
    const event_set events = {11};
    // On a one-state supervisor the original form returns -1 and writes no LOC. The quadratic form
    // succeeds and gives one state.
    EXPECT_EQ(exlocalize_original("PLANT", "SUPER", "LOC", events, 0), -1);
    EXPECT_FALSE(exists(rd.des_path("LOC")));
    ASSERT_EQ(exlocalize_quadratic("PLANT", "SUPER", "LOC", events, 0), 0);
    EXPECT_EQ(rd.load("LOC").size(), 1u);
}

TEST(ExLocalize, PartialObservationProjectsBeforeReducing)
{
    reduction_dir rd;
    save_buffer_case(rd);
    // M2's finish (22) unobservable to M1's controller.
    ASSERT_EQ(exlocalize_partial_observation("PLANT", "SUPER", "LOC1", alphabet(rd, "M1"), {22}), 0);
    des loc = rd.load("LOC1");
    EXPECT_TRUE(verify_des(loc));
    EXPECT_GE(loc.size(), 1u);
    expect_no_work_files(rd);
}

TEST(ComponentControlData, RestrictedToTheEventList)
{
    // Plant: one state with events 1, 3, 5; the supervisor allows 3 only.
    des plant = make_des(1, {{0, 1, 0}, {0, 3, 0}, {0, 5, 0}}, {0});
    des super = make_des(1, {{0, 3, 0}}, {0});
    des product;
    product_state_map map;
    meet_product(plant, super, product, nullptr, map);
    struct restriction {
        event_set events;
        std::vector<uint16_t> disabled;
    };
    // Only events that are both in the list and disabled by the supervisor appear in the table.
    // For example, {1,3,5,7} gives {1,5}: event 3 is allowed, and event 7 is not in the plant. An
    // empty list gives nothing.
    const restriction cases[] = {{{}, {}}, {{1}, {1}}, {{3}, {}}, {{1, 3, 5, 7}, {1, 5}}};
    for (const restriction& c : cases) {
        des table = build_component_control_data(plant, 1, product, map, c.events);
        ASSERT_EQ(table.size(), 1u);
        std::vector<uint16_t> got;
        for (const des_transition& t : table[0].transitions) {
            got.push_back(t.event);
            EXPECT_EQ(t.target, 0);
        }
        EXPECT_EQ(got, c.disabled);
    }
}

// meet(plant, LOC1 || ALL, LOC2 || ALL) generates what SUPER generates (the
// control part of ControlEqu; the ExLocalize reductions test control only,
// so marking may differ).
bool same_closed_loop(const reduction_dir& rd, const des& plant, const des& super)
{
    event_set events;
    collect_event_set(super, events);
    des loop = plant;
    for (const std::string& loc : controllers) {
        // ALL is a single state with a self-loop on every SUPER event. Syncing a controller with
        // it lifts the controller to the supervisor's alphabet, so events outside the controller's
        // own are never blocked.
        des all(1);
        for (uint16_t e : events)
            all[0].transitions.push_back({0, e});
        des local;
        std::vector<int64_t> codes;
        des controller = rd.load(loc);
        sync_product_hashed(controller, all, local, codes);
        des next;
        product_state_map map;
        meet_product(loop, local, next, nullptr, map);
        // The loop grows by one meet per controller. Swapping moves the new product into the
        // accumulator without a copy.
        loop.swap(next);
    }
    des expected = super;
    for (des* d : {&loop, &expected}) {
        for (des_state& st : *d)
            st.flags = STATE_MARKED;
        minimize_des(*d);
    }
    std::vector<int64_t> iso;
    return loop.size() == expected.size() && isomorph_test(loop, expected, iso);
}

// Random plants of two components (events 0..3 and 10..13, odd controllable)
// under random specifications: every form's controllers reproduce the
// supervisor's closed loop.
TEST(Localize, RandomCasesAreControlEquivalent)
{
    std::mt19937 rng(77);
    int cases = 0;
    for (int round = 0; round < 80; ++round) {
        reduction_dir rd;
        des a = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 4, 0.6, 0.5, true);
        des b = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 4, 0.6, 0.5, true);
        // M2's events are shifted up by 10, so the two components share no events.
        for (des_state& st : b)
            for (des_transition& t : st.transitions)
                t.event = static_cast<uint16_t>(t.event + 10);
        rd.save("M1", a);
        rd.save("M2", b);
        des plant = sync_of(a, b);
        des spec = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 8, 0.6, 0.5, false);
        for (des_state& st : spec)
            for (des_transition& t : st.transitions)
                t.event = static_cast<uint16_t>(t.event < 4 ? t.event : t.event + 6);
        // Self-loops on 0, 2, 10 and 12 are added wherever the spec lacks them. These even events
        // are uncontrollable, so the spec never forbids them directly.
        for (size_t x = 0; x < spec.size(); ++x)
            for (uint16_t e : {0, 2, 10, 12})
                if (!find_event(collect_state_events(static_cast<int64_t>(x), spec), e))
                    add_transition_grow(spec, static_cast<int64_t>(x), e, static_cast<int64_t>(x));
        des super = save_supervisor(rd, plant, spec);
        // Supervisors with fewer than two states are skipped. The count checked at the end makes
        // sure enough rounds still ran.
        if (super.size() < 2)
            continue;
        ++cases;
        SCOPED_TRACE("round " + std::to_string(round));
        // round % 2 alternates the skip argument, so rounds with clean-up asked and clean-up
        // declined are both covered.
        ASSERT_EQ(localize_run(2, 2, "PLANT", "SUPER", components, controllers, round % 2, 0), 0);
        EXPECT_EQ(verdict_of(2), 1) << "Localize";
        for (const form_case& f : forms) {
            for (size_t i = 0; i < 2; ++i)
                ASSERT_EQ(f.run("PLANT", "SUPER", controllers[i], alphabet(rd, components[i]), 0), 0) << f.name;
            EXPECT_TRUE(same_closed_loop(rd, plant, super)) << f.name;
            if (f.run == exlocalize_original) {
                // The fast pass and the wait-list pass make the same controllers.
                const std::string fast = read_text_file(rd.des_path("LOC2"));
                // The wait-list-only mode is a global setting. It is set to false again before the
                // next form runs, so later rounds use the fast pass.
                set_localize_wait_list_only(true);
                ASSERT_EQ(f.run("PLANT", "SUPER", "LOC2", alphabet(rd, "M2"), 0), 0);
                EXPECT_EQ(read_text_file(rd.des_path("LOC2")), fast);
                // An empty event list gives a marking-only reduction. That reduction is compared
                // between the two modes as well.
                ASSERT_EQ(f.run("PLANT", "SUPER", "MARK", {}, 0), 0);
                const std::string slow_marking = read_text_file(rd.des_path("MARK"));
                set_localize_wait_list_only(false);
                ASSERT_EQ(f.run("PLANT", "SUPER", "MARK", {}, 0), 0);
                EXPECT_EQ(read_text_file(rd.des_path("MARK")), slow_marking);
            }
            for (const std::string& loc : controllers)
                EXPECT_LE(rd.load(loc).size(), super.size()) << f.name;
        }
    }
    // Without this check, a run in which every round was skipped would pass while testing nothing.
    EXPECT_GT(cases, 10);
}

}  // namespace
