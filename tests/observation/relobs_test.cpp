// Relative observability: the editing helpers, the removal loop's worked
// cases and edge cases, a string-level reference check of relative
// observability on random acyclic plants and specifications, RelObs, the
// development Suprobs with their work and table files, failed writes, and
// Supconrobs with its nested Supcon running as a real child.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "des/basic_ops.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/des_fixtures.h"
#include "des/event_labels.h"
#include "des/minimize.h"
#include "des/project.h"
#include "des/supcon.h"
#include "observation/relobs.h"
#include "observation/suprcoobs.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "observation_fixtures.h"
#include "test_support.h"

namespace {

using word = std::vector<uint16_t>;
using E = std::vector<std::pair<int, int64_t>>;

// Every string of `d` up to `max_length` events, and the marked ones.
struct language {
    std::set<word> closed, marked;
    bool operator==(const language&) const = default;
};
std::string word_text(const word& w)
{
    std::string t = "<";
    for (size_t i = 0; i < w.size(); i++) t += (i ? " " : "") + std::to_string(w[i]);
    return t + ">";
}
void PrintTo(const language& l, std::ostream* os)
{
    *os << "closed {";
    for (const word& w : l.closed) *os << word_text(w);
    *os << "} marked {";
    for (const word& w : l.marked) *os << word_text(w);
    *os << "}";
}
language strings_of(const des& d, size_t max_length = 32)
{
    language l;
    if (d.empty()) return l;
    std::vector<std::pair<int64_t, word>> stack = {{0, {}}};
    while (!stack.empty()) {
        auto [s, w] = stack.back();
        stack.pop_back();
        l.closed.insert(w);
        if (d[static_cast<size_t>(s)].flags & STATE_MARKED) l.marked.insert(w);
        if (w.size() == max_length) continue;
        for (const des_transition& t : d[static_cast<size_t>(s)].transitions) {
            word next = w;
            next.push_back(t.event);
            stack.push_back({t.target, next});
        }
    }
    return l;
}

// The language of `d` as a trim generator has it: marked strings and their prefixes.
language nonblocking_part(const language& l)
{
    language r;
    r.marked = l.marked;
    for (const word& w : l.marked)
        for (size_t n = 0; n <= w.size(); n++) r.closed.insert(word(w.begin(), w.begin() + static_cast<long>(n)));
    return r;
}

std::vector<E> lists_of(const des& d)
{
    std::vector<E> lists;
    for (size_t s = 0; s < d.size(); s++) lists.push_back(edges_of(d, static_cast<int64_t>(s)));
    return lists;
}
std::vector<int64_t> marked_of(const des& d)
{
    std::vector<int64_t> m;
    for (size_t s = 0; s < d.size(); s++)
        if (d[s].flags & STATE_MARKED) m.push_back(static_cast<int64_t>(s));
    return m;
}

event_set image_of(const des& d, const event_set& null_events)
{
    event_set image;
    add_events_not_in_list(image, d, null_events);
    return image;
}

// Relative observability of the result R checked on strings: for lookalikes
// s, s' (same projection) of L(G) and the ambient's L(A),
//   (i)  s.e in L(R) and L(G), s'.e in L(G)           =>  s'.e in L(R);
//   (ii) s in Lm(R) and Lm(G), s' in Lm(G)            =>  s' in Lm(R).
// Empty when it holds, else a description of the first violation.
std::string relative_observability_violation(const des& g, const des& ambient, const des& r,
                                             const event_set& null_events)
{
    const language lg = strings_of(g), la = strings_of(ambient), lr = strings_of(r);
    event_set sigma;
    collect_event_set(g, sigma);
    std::map<word, std::vector<word>> by_observation;
    for (const word& s : lg.closed) {
        if (!la.closed.count(s)) continue;
        word p;
        for (uint16_t e : s)
            if (!find_event(null_events, e)) p.push_back(e);
        by_observation[p].push_back(s);
    }
    auto text = word_text;
    for (const auto& [p, group] : by_observation)
        for (const word& s : group)
            for (const word& s2 : group) {
                for (uint16_t e : sigma) {
                    word se = s, s2e = s2;
                    se.push_back(e);
                    s2e.push_back(e);
                    if (lr.closed.count(se) && lg.closed.count(se) && lg.closed.count(s2e) && !lr.closed.count(s2e))
                        return "event " + std::to_string(e) + " after " + text(s) + " but not after " + text(s2);
                }
                if (lr.marked.count(s) && lg.marked.count(s) && lg.marked.count(s2) && !lr.marked.count(s2))
                    return "marking at " + text(s) + " but not at " + text(s2);
            }
    return "";
}

class RelobsFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
        minimize_switch = 1;
        debug_flag = 0;
    }
    void TearDown() override
    {
        set_core_directory_prefix("");
        event_label_table.clear();
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0) << name; }
    des get(const std::string& name)
    {
        des d;
        int64_t init = 0;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
    bool exists(const std::string& file) const { return std::filesystem::exists(dir.file(file)); }
};

// G 0-1->2, 0-2->1, 1-1->3 (2, 3 marked), 2 null: the string 2 looks like
// the empty string, and after it the plant offers 1 again.
des worked_plant() { return make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3}); }

// Helpers

TEST(RelobsHelpers, DeleteEventTransitions)
{
    std::vector<des_transition> list = {{0, 1}, {0, 2}, {3, 2}, {1, 5}};
    delete_event_transitions(4, list);
    EXPECT_EQ(list.size(), 4u);
    delete_event_transitions(2, list);  // both transitions of a repeated event
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].event, 1);
    EXPECT_EQ(list[1].event, 5);
    delete_event_transitions(1, list);
    delete_event_transitions(5, list);
    EXPECT_TRUE(list.empty());
}

TEST(RelobsHelpers, PruneDeletesNeighbouringTransitionsIntoPrunedStates)
{
    // State 0 reaches 1 and 2 (dead ends, side by side in its list) and 3.
    des d = make_des(5, {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {1, 1, 2}, {3, 1, 4}, {4, 1, 3}}, {3});
    const uint8_t both = STATE_REACHED | STATE_COREACHED;
    d[0].flags |= both;
    d[1].flags |= STATE_REACHED;
    d[2].flags |= STATE_REACHED;
    d[3].flags |= both;
    d[4].flags |= STATE_COREACHED;  // not reached: its list goes
    prune_to_trim_marks(d);
    EXPECT_EQ(lists_of(d), (std::vector<E>{{{3, 3}}, {}, {}, {}, {}}));
    EXPECT_TRUE(verify_des(d));
}

TEST(RelobsHelpers, CompleteWithDumpState)
{
    des d = make_des(2, {{0, 3, 1}, {0, 5, 0}}, {1});
    complete_with_dump_state(d, {1, 3, MARKER_EVENT});
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(lists_of(d), (std::vector<E>{{{1, 2}, {3, 1}, {5, 0}, {MARKER_EVENT, 2}},
                                           {{1, 2}, {3, 2}, {MARKER_EVENT, 2}},
                                           {{1, 2}, {3, 2}, {MARKER_EVENT, 2}}}));
    EXPECT_EQ(d[2].flags & STATE_MARKED, 0);
    EXPECT_TRUE(verify_des(d));
    des empty;
    complete_with_dump_state(empty, {1});
    EXPECT_EQ(lists_of(empty), (std::vector<E>{{{1, 0}}}));
}

TEST(RelobsHelpers, MarkingToEvent)
{
    struct marking_case {
        const char* name;
        des d;
        uint16_t event;
        std::set<word> closed, marked;
    };
    marking_case cases[] = {
        {"fresh event", make_des(2, {{0, 1, 1}}, {0, 1}), 5, {{}, {1}, {5}, {1, 5}}, {{5}, {1, 5}}},
        // 0 already has 1: the fix's fresh event is erased again.
        {"event already at a marker state", make_des(2, {{0, 1, 1}}, {0, 1}), 1, {{}, {1}, {1, 1}}, {{1}, {1, 1}}},
        {"nothing marked", make_des(2, {{0, 1, 1}}), 3, {{}, {1}}, {}},
    };
    for (marking_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(marking_to_event(c.d, c.event), relabel_status::ok);
        EXPECT_TRUE(verify_des(c.d));
        EXPECT_TRUE(is_deterministic(c.d));
        const language l = strings_of(c.d);
        EXPECT_EQ(l.closed, c.closed);
        EXPECT_EQ(l.marked, c.marked);
    }
}

TEST(RelobsHelpers, CutMarkedToUnmarked)
{
    // 0 (marked) -1-> 1 (unmarked) -1-> 2 (marked), 0 -2-> 2, 2 -3-> 3 (unmarked) -4-> 2.
    des d = make_des(4, {{0, 1, 1}, {1, 1, 2}, {0, 2, 2}, {2, 3, 3}, {3, 4, 2}}, {0, 2});
    cut_marked_to_unmarked(d);
    EXPECT_EQ(lists_of(d), (std::vector<E>{{{2, 1}}, {}}));
    EXPECT_EQ(marked_of(d), (std::vector<int64_t>{0, 1}));
}

TEST(RelobsHelpers, AmbientHasTheLanguageOfItsInput)
{
    des e = make_des(4, {{0, 2, 1}, {1, 1, 2}, {0, 1, 3}, {3, 2, 3}}, {2, 3});
    for (const event_set& null_events : {event_set{}, event_set{2}, event_set{1, 2}}) {
        des a;
        ambient_des(e, null_events, a);
        EXPECT_EQ(strings_of(a, 6), strings_of(e, 6));
    }
}

// The removal loop in memory

struct loop_case {
    const char* name;
    des plant, ambient, candidate;
    event_set null_events;
    std::vector<E> lists;  // of the result
    std::vector<int64_t> marked;
    int passes;
};

TEST(RemovalLoop, WorkedAndEdgeCases)
{
    const des worked_legal = make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2});
    // The ambient of a legal generator with a dead branch (0 -3-> 3) and
    // nothing that offends.
    const des dead_branch = make_des(4, {{0, 2, 1}, {1, 1, 2}, {0, 3, 3}}, {2});
    // The string 2 looks like the empty string; both are marked in the
    // plant, only the empty string in the candidate.
    const des marker_plant = make_des(3, {{0, 2, 1}, {0, 1, 2}}, {0, 1, 2});
    const des marker_candidate = make_des(3, {{0, 2, 1}, {0, 1, 2}}, {0, 2});
    const des blocking_plant = make_des(5, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {2, 3, 4}}, {1, 4});
    const des blocking_legal = make_des(5, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {2, 3, 4}}, {1, 4});
    loop_case cases[] = {
        {"the empty string's lookalike offers 1", worked_plant(), worked_legal, worked_legal, {2}, {}, {}, 2},
        {"trimmed legal: no lookalike", worked_plant(), make_des(2, {{0, 1, 1}}, {1}),
         make_des(2, {{0, 1, 1}}, {1}), {2}, {{{1, 1}}, {}}, {1}, 1},
        {"no offence: the trimmed ambient", make_des(4, {{0, 2, 1}, {1, 1, 2}, {0, 3, 3}}, {2}), dead_branch,
         dead_branch, {2}, {{{2, 1}}, {{1, 2}}, {}}, {2}, 1},
        // The marking goes at both members' candidate states, the one that
        // is marked in both included; the 2 branch then blocks and goes.
        {"marker offence", marker_plant, marker_candidate, marker_candidate, {2}, {{{1, 1}}, {}}, {1}, 2},
        // The lookalike 2 of the empty string continues with 1 only into a
        // dead end of the candidate: that is no continuation, so 1 goes.
        {"blocking branch of the candidate", blocking_plant, blocking_legal, blocking_legal, {2},
         {{{2, 1}}, {{3, 2}}, {}}, {2}, 2},
        {"one unmarked test state", make_des(1, {{0, 1, 0}}), make_des(1, {{0, 1, 0}}, {0}),
         make_des(1, {{0, 1, 0}}, {0}), {2}, {}, {}, 1},
        {"empty candidate and ambient", worked_plant(), des(), des(), {2}, {}, {}, 1},
        {"no null event: nothing uncertain", worked_plant(), worked_legal, worked_legal, {},
         {{{1, 1}}, {}}, {1}, 1},
    };
    for (loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        event_set image = image_of(c.plant, c.null_events);
        des result = make_des(1, {});  // replaced
        relobs_stats stats;
        transition_removal_loop(c.plant, c.ambient, c.candidate, c.null_events,
                                make_checked_event_list(c.null_events, image), false, result, &stats);
        EXPECT_EQ(lists_of(result), c.lists);
        EXPECT_EQ(marked_of(result), c.marked);
        EXPECT_EQ(stats.passes, c.passes);
        EXPECT_TRUE(c.candidate.empty());
    }
}

// Random acyclic plants and legal generators (often sharing much of the
// plant's structure): every member of the removal family gives a
// sublanguage of the legal language that is relatively observable.
des random_acyclic(std::mt19937& rng, int64_t n, double density, double mark)
{
    des d(static_cast<size_t>(n));
    std::uniform_real_distribution<double> u(0, 1);
    for (int64_t s = 0; s + 1 < n; s++) {
        for (uint16_t e = 1; e <= 4; e++)
            if (u(rng) < density)
                d[s].transitions.push_back({s + 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(n - 1 - s)), e});
        if (u(rng) < mark) d[s].flags |= STATE_MARKED;
    }
    if (u(rng) < 0.8) d[static_cast<size_t>(n - 1)].flags |= STATE_MARKED;
    return d;
}
des random_sub_generator(std::mt19937& rng, const des& g)
{
    des e = g;
    std::uniform_real_distribution<double> u(0, 1);
    for (des_state& s : e) {
        std::erase_if(s.transitions, [&](const des_transition&) { return u(rng) < 0.25; });
        if (u(rng) < 0.3) s.flags ^= STATE_MARKED;
    }
    return e;
}

TEST_F(RelobsFiles, RandomResultsAreRelativelyObservableSublanguages)
{
    std::mt19937 rng(20231);
    const event_set null_choices[] = {{2}, {2, 4}, {1, 2}, {4}, {}};
    int nonempty = 0, reduced = 0;
    for (int round = 0; round < 150; round++) {
        const des g = random_acyclic(rng, 3 + static_cast<int64_t>(rng() % 5), 0.55, 0.4);
        const des e = rng() % 4 == 0 ? random_acyclic(rng, 2 + static_cast<int64_t>(rng() % 5), 0.55, 0.5)
                                     : random_sub_generator(rng, g);
        const event_set& null_events = null_choices[rng() % 5];
        event_set sigma;
        collect_event_set(g, sigma);
        put("G", g);
        put("E", e);
        const language le = strings_of(e);
        struct member {
            const char* name;
            relobs_status status;
        };
        relobs_stats stats;
        member members[] = {
            {"Suprobs", suprobs_transition_removal("G", "E", "R1", null_events, image_of(g, null_events))},
            {"SupRelCoObs step", suprcoobs_step("G", "E", "E", "R2", null_events, image_of(g, null_events))},
            {"Suprobs option 1", suprobs_tr_ambient("G", "E", "E", "R3", sigma, null_events,
                                                    SUPROBS_CONSIDER_MARKING, &stats)},
        };
        language results[3];
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(std::string(members[i].name) + " round " + std::to_string(round));
            ASSERT_EQ(members[i].status, relobs_status::done);
            const des r = get("R" + std::to_string(i + 1));
            const language lr = strings_of(r);
            results[i] = lr;
            for (const word& w : lr.marked) EXPECT_TRUE(le.marked.count(w));
            EXPECT_EQ(lr, nonblocking_part(lr)) << "result not trim";
            EXPECT_EQ(relative_observability_violation(g, e, r, null_events), "");
            if (i == 0 && !lr.marked.empty()) nonempty++;
            if (i == 0 && lr != nonblocking_part(le)) reduced++;
        }
        // The same candidate states (the two syncs differ only in numbering).
        EXPECT_EQ(results[0], results[2]);
    }
    // The sample is not trivial.
    EXPECT_GT(nonempty, 30);
    EXPECT_GT(reduced, 30);
}

// Suprobs from files

TEST_F(RelobsFiles, SuprobsWorkedCases)
{
    put("G", worked_plant());
    put("E", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    put("ET", make_des(2, {{0, 1, 1}}, {1}));
    ASSERT_EQ(suprobs_transition_removal("G", "E", "R", {2}, {1}), relobs_status::done);
    EXPECT_TRUE(get("R").empty());
    ASSERT_EQ(suprobs_transition_removal("G", "ET", "R", {2}, {1}), relobs_status::done);
    const des r = get("R");
    EXPECT_EQ(lists_of(r), (std::vector<E>{{{1, 1}}, {}}));
    EXPECT_EQ(marked_of(r), (std::vector<int64_t>{1}));
    // The named DES as ambient and initial candidate.
    ASSERT_EQ(suprobs_step_from_file("G", "E", "S", {2}, {1}), relobs_status::done);
    EXPECT_TRUE(get("S").empty());
    EXPECT_EQ(suprobs_transition_removal("G", "MISSING", "R", {2}, {1}), relobs_status::input_unreadable);
    EXPECT_EQ(suprobs_step_from_file("MISSING", "E", "R", {2}, {1}), relobs_status::input_unreadable);
}

// SupRelCoObs in memory against its steps run literally through the work
// files, as the procedure describes them: the same result file, byte for
// byte, and no work file left behind.
TEST_F(RelobsFiles, SupRelCoObsMatchesItsStepsThroughFiles)
{
    std::mt19937 rng(41);
    const std::vector<uint16_t> events = {1, 2, 3, 4};
    int nonempty = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t n = 2 + static_cast<int64_t>(rng() % 5);
        put("G", random_observation_des(rng, n, events, 0.3));
        put("E", random_observation_des(rng, n, events, 0.25));
        std::vector<supervisor_observation> observations(2);
        for (supervisor_observation& o : observations) {
            o.kind = (rng() % 2) ? SUPERVISOR_NULL_LIST : 2;
            for (uint16_t e : events)
                if (rng() % 2)
                    insert_event_sorted(o.kind == SUPERVISOR_NULL_LIST ? o.null_list : o.image_list, e);
        }
        std::vector<supervisor_observation> literal = observations;

        // The literal procedure: every step from the files, its result
        // written and read back as the next candidate.
        {
            des g = get("G"), k = get("E");
            for (supervisor_observation& o : literal) {
                if (o.kind == SUPERVISOR_NULL_LIST)
                    add_events_not_in_list(o.image_list, g, o.null_list);
                else
                    add_events_not_in_list(o.null_list, g, o.image_list);
            }
            for (const supervisor_observation& o : literal) {
                des second = k;
                if (!o.null_list.empty())
                    project_stepwise(second, o.null_list);
                des refined;
                std::vector<int64_t> codes;
                sync_product_hashed(k, second, refined, codes);
                k.swap(refined);
            }
            put("C", k);
            put("A", k);
            for (;;) {
                des before = get("C");
                for (const supervisor_observation& o : literal) {
                    ASSERT_EQ(suprcoobs_step("G", "C", "A", "WANT", o.null_list, o.image_list), relobs_status::done);
                    put("C", get("WANT"));
                }
                des after = get("WANT");
                if (after.empty())
                    break;
                minimize_des(before);
                minimize_des(after);
                std::vector<int64_t> map;
                if (isomorph_test(before, after, map))
                    break;
            }
        }
        const suprcoobs_outcome outcome = suprcoobs_compute("G", "E", "R", observations);
        ASSERT_EQ(outcome.status, suprcoobs_status::done);
        EXPECT_EQ(read_text_file(dir.file("R.DES")), read_text_file(dir.file("WANT.DES")));
        for (size_t i = 0; i < observations.size(); ++i) {
            EXPECT_EQ(observations[i].null_list, literal[i].null_list);
            EXPECT_EQ(observations[i].image_list, literal[i].image_list);
        }
        EXPECT_FALSE(exists("$$$$$$$$1.DES"));
        EXPECT_FALSE(exists("$$$$$$$$2.DES"));
        nonempty += get("R").empty() ? 0 : 1;
    }
    EXPECT_GT(nonempty, 5);
    std::vector<supervisor_observation> one(1);
    EXPECT_EQ(suprcoobs_compute("MISSING", "E", "R", one).status, suprcoobs_status::input_unreadable);
}

TEST_F(RelobsFiles, FailedResultWritesAreReported)
{
    put("G", worked_plant());
    put("E", make_des(2, {{0, 1, 1}}, {1}));
    const std::string bad = "NODIR/R";  // a directory that does not exist
    EXPECT_EQ(suprobs_transition_removal("G", "E", bad, {2}, {1}), relobs_status::output_unwritable);
    EXPECT_EQ(suprobs_step_from_file("G", "E", bad, {2}, {1}), relobs_status::output_unwritable);
    EXPECT_EQ(suprcoobs_step("G", "E", "E", bad, {2}, {1}), relobs_status::output_unwritable);
    EXPECT_EQ(suprobs_tr_ambient("G", "E", "E", bad, {1}, {2}, 2), relobs_status::output_unwritable);
    EXPECT_EQ(suprobs_language_based("G", "E", "E", bad, {1}, {2}, 2), relobs_status::output_unwritable);
    EXPECT_FALSE(exists("AMBIENT$$$$0.DES"));
    int nested = 0;
    EXPECT_EQ(supconrobs_compute("G", "E", bad, {2}, {1}, nested), relobs_status::nested_failed);
    EXPECT_EQ(nested, -2);  // no child can be run without the hook
}

// RelObs

TEST_F(RelobsFiles, RelobsCountsOnlyListedEvents)
{
    put("G", worked_plant());
    put("A", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    put("C", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    struct relobs_case {
        const char* name;
        event_set listed;
        uint8_t verdict;
    };
    const relobs_case cases[] = {
        {"the offending event listed", {1, MARKER_EVENT}, 0},
        {"only another checked event listed", {2, MARKER_EVENT}, 1},
        {"nothing listed", {}, 1},
    };
    for (const relobs_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("Table.txt"));
        uint8_t verdict = 1;
        ASSERT_EQ(relobs_test("G", "A", "C", c.listed, {2}, {1}, verdict), relobs_status::done);
        EXPECT_EQ(verdict, c.verdict);
        // The table shows the offence at 1 whatever is counted: the member
        // (plant 0, candidate 0) has 1 in both, (1, 1) in the plant only.
        const std::string table = read_text_file(dir.file("Table.txt"));
        EXPECT_NE(table.find("  Event       1       2     10001   \n"), std::string::npos) << table;
        EXPECT_NE(table.find("  0   0:    1   1,  1   1,  0   0,\n"), std::string::npos) << table;
        EXPECT_NE(table.find("  1   1:    1   0,  0   0,  0   0,\n"), std::string::npos) << table;
    }
    uint8_t verdict = 1;
    EXPECT_EQ(relobs_test("G", "A", "MISSING", {1}, {2}, {1}, verdict), relobs_status::input_unreadable);
    EXPECT_EQ(verdict, 1);
}

TEST_F(RelobsFiles, RelobsWithAnEmptyTestProductWritesNoTable)
{
    put("G", worked_plant());
    put("A", des());
    put("C", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    uint8_t verdict = 1;
    ASSERT_EQ(relobs_test("G", "A", "C", {1, 2, MARKER_EVENT}, {2}, {1}, verdict), relobs_status::done);
    EXPECT_EQ(verdict, 1);
    EXPECT_FALSE(exists("Table.txt"));
}

// The development Suprobs

TEST_F(RelobsFiles, OptionOneWritesOneTablePerPass)
{
    put("G", make_des(3, {{0, 2, 1}, {0, 1, 2}}, {0, 1, 2}));
    put("E", make_des(3, {{0, 2, 1}, {0, 1, 2}}, {0, 2}));
    relobs_stats stats;
    ASSERT_EQ(suprobs_tr_ambient("G", "E", "E", "R", {1, 2}, {2}, SUPROBS_CONSIDER_MARKING, &stats),
              relobs_status::done);
    EXPECT_EQ(stats.passes, 2);
    EXPECT_TRUE(exists("Table1.txt"));
    EXPECT_TRUE(exists("Table2.txt"));
    EXPECT_FALSE(exists("Table3.txt"));
    EXPECT_EQ(read_text_file(dir.file("Table1.txt")).substr(0, 37), "  Event       1       2     10001   \n");
    EXPECT_EQ(strings_of(get("R")), (language{{{}, {1}}, {{1}}}));

    // Marking not considered: the marker offence is never seen, the initial
    // state stays marked.
    stats = {};
    ASSERT_EQ(suprobs_tr_ambient("G", "E", "E", "R", {1, 2}, {2}, 2, &stats), relobs_status::done);
    EXPECT_EQ(stats.passes, 1);
    EXPECT_EQ(strings_of(get("R")), (language{{{}, {1}}, {{}, {1}}}));
}

TEST_F(RelobsFiles, NoListedEventsGiveTheLanguageOfTheLegalGenerator)
{
    put("G", worked_plant());
    // Not trim (0 -2-> 1 blocks) and not minimal (2 and 3 are equivalent).
    const des e = make_des(4, {{0, 1, 2}, {0, 2, 1}, {2, 2, 3}, {3, 2, 3}}, {2, 3});
    put("E", e);
    const language want = nonblocking_part(strings_of(e, 8));
    ASSERT_EQ(suprobs_tr_ambient("G", "E", "E", "R1", {}, {2}, 2), relobs_status::done);
    EXPECT_EQ(strings_of(get("R1"), 8), want);
    relobs_stats stats;
    ASSERT_EQ(suprobs_language_based("G", "E", "E", "R2", {}, {2}, 2, &stats), relobs_status::done);
    EXPECT_EQ(strings_of(get("R2"), 8), want);
    EXPECT_EQ(get("R2").size(), 2u);  // trimmed and minimised
    EXPECT_TRUE(exists("TEST4.DES"));
}

TEST_F(RelobsFiles, LanguageBasedWorkedCaseAndWorkFiles)
{
    put("G", worked_plant());
    put("E", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    put("ET", make_des(2, {{0, 1, 1}}, {1}));
    struct option_two_case {
        const char* name;
        const char* ambient;
        language result;
    };
    const option_two_case cases[] = {
        {"the lookalike 2 is in the ambient", "E", {}},
        {"trimmed ambient: no lookalike", "ET", {{{}, {1}}, {{1}}}},
    };
    for (const option_two_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("TEST4.DES"));
        ASSERT_EQ(suprobs_language_based("G", "E", c.ambient, "R", {1, 3}, {2}, 2), relobs_status::done);
        EXPECT_EQ(strings_of(get("R")), c.result);
        EXPECT_FALSE(exists("AMBIENT$$$$0.DES"));
        EXPECT_FALSE(exists("AMBIENT$$$$1.DES"));
        EXPECT_TRUE(exists("TEST4.DES"));
    }
    // An unreadable input still removes the ambient files of the listed events.
    put("AMBIENT$$$$0", make_des(1, {}));
    EXPECT_EQ(suprobs_language_based("G", "E", "MISSING", "R", {1}, {2}, 2), relobs_status::input_unreadable);
    EXPECT_FALSE(exists("AMBIENT$$$$0.DES"));
}

// Supconrobs with real nested children

class SupconrobsChild : public RelobsFiles {
protected:
    scratch_dir program;
    core_hooks saved;
    void SetUp() override
    {
        RelobsFiles::SetUp();
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), dir.path + "\nCLOCK 0\n");
        saved = installed_core_hooks();
        install_supcon_child_hook();
    }
    void TearDown() override
    {
        install_core_hooks(saved);
        RelobsFiles::TearDown();
    }
    std::vector<std::string> work_files_left() const
    {
        std::vector<std::string> left;
        for (const char* f : {"mola.prm", "mola.rst", "mola.out", "mola.err", "$$$$$$.DES"})
            if (exists(f)) left.push_back(f);
        return left;
    }
};

TEST_F(SupconrobsChild, StopsAfterOneComparisonWhenSupconIsRelativelyObservable)
{
    // A machine 0 -1-> 1 -2-> 0 (2 uncontrollable, null) feeding a buffer of
    // one slot that 3 empties; the legal generator forbids overflow.
    const des g = make_des(4, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}, {2, 1, 3}, {3, 3, 1}}, {0});
    const des e = make_des(2, {{0, 1, 0}, {0, 2, 1}, {1, 1, 1}, {1, 3, 0}}, {0});
    put("G", g);
    put("E", e);
    relobs_stats stats;
    int nested = 0;
    ASSERT_EQ(supconrobs_compute("G", "E", "R", {2}, {1, 3}, nested, &stats), relobs_status::done);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(stats.iterations, 1);
    EXPECT_EQ(stats.nested_runs, 2);
    des want;
    supcon_des(g, e, want);
    ASSERT_FALSE(want.empty());
    des r = get("R");
    minimize_des(r);
    minimize_des(want);
    std::vector<int64_t> map;
    EXPECT_TRUE(isomorph_test(r, want, map));
    EXPECT_EQ(work_files_left(), std::vector<std::string>{});
}

TEST_F(SupconrobsChild, RemovalThenSupconAgainUntilNothingChanges)
{
    // 1, 3 controllable; 2 uncontrollable and null; 4 uncontrollable. After
    // the unseen 2 the plant offers 1 as it does at the start; the legal
    // generator allows 1 only at the start, so removal takes it there too.
    const des g = make_des(7, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {3, 4, 4}, {2, 3, 5}, {1, 4, 6}}, {1, 4, 5, 6});
    const des e = make_des(5, {{0, 1, 1}, {0, 2, 2}, {2, 3, 3}, {1, 4, 4}}, {1, 3, 4});
    put("G", g);
    put("E", e);
    relobs_stats stats;
    int nested = 0;
    ASSERT_EQ(supconrobs_compute("G", "E", "R", {2}, {1, 3, 4}, nested, &stats), relobs_status::done);
    EXPECT_EQ(stats.iterations, 2);
    EXPECT_EQ(stats.nested_runs, 3);
    const des r = get("R");
    EXPECT_EQ(strings_of(r), (language{{{}, {2}, {2, 3}}, {{2, 3}}}));
    EXPECT_EQ(relative_observability_violation(g, e, r, {2}), "");
    // Controllable: Supcon leaves it as it is.
    des s;
    supcon_des(g, r, s);
    EXPECT_EQ(strings_of(s), strings_of(r));
    EXPECT_EQ(work_files_left(), std::vector<std::string>{});
}

TEST_F(SupconrobsChild, FailedNestedRunEndsWithItsCode)
{
    put("E", make_des(2, {{0, 1, 1}}, {1}));
    int nested = 0;
    // The child cannot read the plant: it answers 7.
    EXPECT_EQ(supconrobs_compute("MISSING", "E", "R", {2}, {1}, nested), relobs_status::nested_failed);
    EXPECT_EQ(nested, RESULT_INPUT_UNREADABLE);
    EXPECT_FALSE(exists("R.DES"));
}

}  // namespace
