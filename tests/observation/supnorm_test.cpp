// Supnorm and Supscop: worked cases, and random acyclic plants and legal
// generators whose finite languages are enumerated, so that the result is
// checked against the defining formula (Supnorm) and the defining properties
// (Supscop: inside K, normal, controllable).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "des/basic_ops.h"
#include "des/des_fixtures.h"
#include "des/minimize.h"
#include "des/supcon.h"
#include "observation/supnorm.h"

namespace {

using word = std::vector<uint16_t>;
using language = std::set<word>;

// Marked and closed languages of an acyclic generator.
void languages_of(const des& d, language* marked, language* closed)
{
    if (d.empty()) return;
    word w;
    std::function<void(int64_t)> walk = [&](int64_t s) {
        if (closed) closed->insert(w);
        if (marked && (d[s].flags & STATE_MARKED)) marked->insert(w);
        for (const des_transition& t : d[s].transitions) {
            w.push_back(t.event);
            walk(t.target);
            w.pop_back();
        }
    };
    walk(0);
}
language marked_language(const des& d)
{
    language l;
    languages_of(d, &l, nullptr);
    return l;
}
language closed_language(const des& d)
{
    language l;
    languages_of(d, nullptr, &l);
    return l;
}

word project_word(const word& w, const event_set& null_events)
{
    word p;
    for (uint16_t e : w)
        if (!find_event(null_events, e)) p.push_back(e);
    return p;
}

// Deterministic and acyclic: every transition goes to a higher state.
des random_acyclic(std::mt19937& rng, int64_t n, const std::vector<uint16_t>& events, int density_percent,
                   int mark_percent)
{
    des d(n);
    for (int64_t s = 0; s < n; s++) {
        if (s + 1 < n)
            for (uint16_t e : events)
                if (static_cast<int>(rng() % 100) < density_percent)
                    add_transition_grow(d, s, e, s + 1 + static_cast<int64_t>(rng() % (n - s - 1)));
        if (static_cast<int>(rng() % 100) < mark_percent) d[s].flags = STATE_MARKED;
    }
    return d;
}

// A legal generator: usually the plant with some transitions and markings
// dropped (so K is a large part of Lm(G)), sometimes an unrelated one.
des random_legal(std::mt19937& rng, const des& g, const std::vector<uint16_t>& events)
{
    if (rng() % 4 == 0) return random_acyclic(rng, 2 + rng() % 7, events, 60, 50);
    des e = g;
    for (des_state& s : e) {
        std::erase_if(s.transitions, [&](const des_transition&) { return rng() % 5 == 0; });
        if (rng() % 4 == 0) s.flags &= static_cast<uint8_t>(~STATE_MARKED);
    }
    return e;
}

bool same_up_to_numbering(des a, des b)
{
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    for (des_state& s : a) s.flags &= STATE_MARKED;
    for (des_state& s : b) s.flags &= STATE_MARKED;
    std::vector<int64_t> map;
    return isomorph_test(a, b, map);
}

TEST(Supnorm, WorkedCases)
{
    const des g = make_des(5, {{0, 2, 1}, {1, 1, 3}, {0, 1, 2}, {0, 3, 4}}, {2, 3, 4});
    const des e = make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1});
    struct supnorm_case {
        const char* name;
        des legal;
        des plant;
        event_set null_events;
        des want;
    } cases[] = {
        {"string 1 looks like the unwanted 2 1", e, g, {2}, make_des(2, {{0, 3, 1}}, {1})},
        {"nothing erased: K itself", e, g, {}, make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1})},
        {"empty legal DES", des(), g, {2}, des()},
        {"empty plant", e, des(), {2}, des()},
    };
    for (const supnorm_case& c : cases) {
        SCOPED_TRACE(c.name);
        des r = make_des(3, {{0, 5, 1}});  // replaced
        supnorm_compute(c.legal, c.plant, r, c.null_events);
        EXPECT_TRUE(same_up_to_numbering(r, c.want));
        EXPECT_TRUE(verify_des(r));
        des u;
        supnorm_unminimized(c.legal, c.plant, u, c.null_events);
        EXPECT_EQ(marked_language(u), marked_language(c.want));
        minimize_des(u);
        EXPECT_TRUE(same_up_to_numbering(u, c.want));
    }
}

TEST(Supnorm, AlphabetDes)
{
    des a = alphabet_des({2, 5, 9});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].flags, STATE_MARKED);
    EXPECT_EQ(edges_of(a, 0), (std::vector<std::pair<int, int64_t>>{{2, 0}, {5, 0}, {9, 0}}));
}

TEST(Supnorm, RandomAcyclicAgainstTheFormula)
{
    std::mt19937 rng(1229);
    const std::vector<uint16_t> events{1, 2, 3, 4};
    int strict = 0;  // rounds where normality removes part of K but not all
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        des g = random_acyclic(rng, 2 + rng() % 7, events, 45, 45);
        des e = random_legal(rng, g, events);
        event_set null_events;
        for (uint16_t ev : events)
            if (rng() % 3 == 0) null_events.push_back(ev);

        const language lg = marked_language(g), le = marked_language(e);
        language k, observed_outside;
        for (const word& w : lg) {
            if (le.count(w)) k.insert(w);
            else observed_outside.insert(project_word(w, null_events));
        }
        language want;
        for (const word& w : k)
            if (!observed_outside.count(project_word(w, null_events))) want.insert(w);

        if (!want.empty() && want != k) strict++;
        des r;
        supnorm_compute(e, g, r, null_events);
        EXPECT_EQ(marked_language(r), want);
        EXPECT_EQ(closed_language(r).size() == 0, want.empty());  // trim: no empty shell
        des u;
        supnorm_unminimized(e, g, u, null_events);
        EXPECT_EQ(marked_language(u), want);
    }
    EXPECT_GT(strict, 10);
}

TEST(Supscop, NormalAndControllableInputStopsAfterOneIteration)
{
    // 1 then the unobservable, uncontrollable 2 (marked); 3 is refused, which
    // is controllable, and 1 alone is never marked, so the input is normal.
    const des g = make_des(4, {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}}, {2, 3});
    const des e = make_des(3, {{0, 1, 1}, {1, 2, 2}}, {2});
    des r;
    int iterations = 0;
    supscop_compute(e, g, r, {2}, &iterations);
    EXPECT_EQ(iterations, 1);
    EXPECT_TRUE(same_up_to_numbering(r, e));

    // The same language given with a redundant state: one more round to see
    // the minimised input come back.
    const des e2 = make_des(4, {{0, 1, 1}, {1, 2, 2}, {0, 5, 3}}, {2});
    supscop_compute(e2, g, r, {2}, &iterations);
    EXPECT_EQ(iterations, 2);
    EXPECT_TRUE(same_up_to_numbering(r, e));

    des empty;
    supscop_compute(des(), g, empty, {2}, &iterations);
    EXPECT_TRUE(empty.empty());
    supscop_compute(e, des(), empty, {2}, &iterations);
    EXPECT_TRUE(empty.empty());
}

TEST(Supscop, RandomAcyclicResultsAreNormalControllableAndInsideK)
{
    std::mt19937 rng(4711);
    const std::vector<uint16_t> events{1, 2, 3, 4};
    int nonempty = 0;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        des g = random_acyclic(rng, 2 + rng() % 7, events, 50, 50);
        des e = random_legal(rng, g, events);
        event_set null_events;
        for (uint16_t ev : events)
            if (rng() % 3 == 0) null_events.push_back(ev);

        des r;
        supscop_compute(e, g, r, null_events);
        const language lr = marked_language(r), cr = closed_language(r);
        const language lg = marked_language(g), cg = closed_language(g), le = marked_language(e);
        if (!lr.empty()) nonempty++;
        language observed;
        for (const word& w : lr) {
            EXPECT_TRUE(lg.count(w) && le.count(w));
            observed.insert(project_word(w, null_events));
        }
        for (const word& w : lg)  // normal: every marked plant string that looks like a result string is one
            if (observed.count(project_word(w, null_events))) {
                EXPECT_TRUE(lr.count(w));
            }
        for (const word& w : cr)  // controllable: no uncontrollable plant step leaves the closure
            for (uint16_t ev : events) {
                word next = w;
                next.push_back(ev);
                if (event_uncontrollable(ev) && cg.count(next)) {
                    EXPECT_TRUE(cr.count(next));
                }
            }
        for (const word& w : cr)  // trim
            EXPECT_TRUE(std::any_of(lr.begin(), lr.end(), [&](const word& m) {
                return m.size() >= w.size() && std::equal(w.begin(), w.end(), m.begin());
            }));
    }
    EXPECT_GT(nonempty, 20);  // the property checks must not run on empty results only
}

}  // namespace
