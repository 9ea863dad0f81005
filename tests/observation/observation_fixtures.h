// A plain reference of the quasi-congruence computation written from its
// definition (full sweeps, pairwise intersections and comparisons, closures
// as std::set), and random small generators to hold the fast code against it.
#pragma once

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "des/des.h"
#include "des/des_fixtures.h"
#include "des/sets.h"
#include "observation/partition.h"

using cells_t = std::vector<std::vector<int64_t>>;

// Copies each cell's members in partition order, the form the reference works on.
inline cells_t cells_of(const state_partition& p)
{
    cells_t out;
    for (const partition_cell& c : p.cells)
        out.push_back(c.members);
    return out;
}
// A flat partition goes through partition_from_flat first, so its cells come out in that
// function's order.
inline cells_t cells_of(const flat_partition& p) { return cells_of(partition_from_flat(p)); }

// Only members are set; other cell fields keep their defaults, and cells keep the given order.
inline state_partition partition_of(const cells_t& cells)
{
    state_partition p;
    for (const auto& c : cells)
        p.cells.push_back({c});
    return p;
}

namespace ref {

// Renames every null event to EMPTY_EVENT, keeps only the marked flag, and gives each marked state
// a MARKER_EVENT selfloop, so marking is split and compared like any event.
inline des working(const des& d, const event_set& null_events)
{
    des w(d.size());
    for (size_t x = 0; x < d.size(); ++x) {
        w[x].flags = d[x].flags & STATE_MARKED;
        for (const des_transition& t : d[x].transitions)
            insert_transition_sorted(w[x].transitions,
                                     find_event(null_events, t.event) ? EMPTY_EVENT : t.event, t.target);
        if (d[x].flags & STATE_MARKED)
            insert_transition_sorted(w[x].transitions, MARKER_EVENT, static_cast<int64_t>(x));
    }
    return w;
}

// Repeats full sweeps until one adds nothing; each sweep iterates over a copy because s grows
// inside it.
inline std::set<int64_t> empty_closure(const des& w, std::set<int64_t> s)
{
    for (bool grown = true; grown;) {
        grown = false;
        for (int64_t x : std::set<int64_t>(s))
            for (const des_transition& t : w[x].transitions)
                if (t.event == EMPTY_EVENT && s.insert(t.target).second)
                    grown = true;
    }
    return s;
}

// Closure, then one e-step, then closure again: with 0 -ε-> 1 -a-> 2 -ε-> 3, eta(0, a) is {2, 3};
// for EMPTY_EVENT it is the closure alone, {0, 1}.
inline std::set<int64_t> eta(const des& w, int64_t x, uint16_t e)
{
    std::set<int64_t> from = empty_closure(w, {x});
    if (e == EMPTY_EVENT)
        return from;
    std::set<int64_t> next;
    for (int64_t y : from)
        for (const des_transition& t : w[y].transitions)
            if (t.event == e)
                next.insert(t.target);
    return empty_closure(w, next);
}

// Rows of (event, target) in event order, then target order.
inline std::vector<std::vector<std::pair<int, int64_t>>> eta_rows(const des& w, const event_set& events)
{
    // Each state gets one pair per state in eta of each listed event, so a row can hold several
    // targets under one event.
    std::vector<std::vector<std::pair<int, int64_t>>> rows(w.size());
    for (size_t x = 0; x < w.size(); ++x)
        for (uint16_t e : events)
            for (int64_t y : eta(w, static_cast<int64_t>(x), e))
                rows[x].emplace_back(e, y);
    for (auto& r : rows)
        std::sort(r.begin(), r.end());
    return rows;
}

// The first cell holds the states with an e-move and every state reaching one by EMPTY_EVENT
// moves, grown by full sweeps to a fixed point; the second holds the rest, ascending. Either may
// be empty.
inline cells_t eligibility(const des& w, uint16_t e)
{
    std::vector<int64_t> in;
    for (size_t x = 0; x < w.size(); ++x)
        for (const des_transition& t : w[x].transitions)
            if (t.event == e) {
                insert_state_sorted(in, static_cast<int64_t>(x));
                break;
            }
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t j = 0; j < w.size(); ++j)
            for (const des_transition& t : w[j].transitions)
                if (t.event == EMPTY_EVENT && find_state(in, t.target) &&
                    insert_state_sorted(in, static_cast<int64_t>(j)))
                    grown = true;
    }
    std::vector<int64_t> out;
    for (size_t x = 0; x < w.size(); ++x)
        if (!find_state(in, static_cast<int64_t>(x)))
            out.push_back(static_cast<int64_t>(x));
    return {in, out};
}

// Keeps each nonempty pairwise intersection, in order of p1's cells then p2's; set_intersection
// needs both cells sorted ascending.
inline cells_t meet(const cells_t& p1, const cells_t& p2)
{
    cells_t out;
    for (const auto& a : p1)
        for (const auto& b : p2) {
            std::vector<int64_t> c;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(c));
            if (!c.empty())
                out.push_back(c);
        }
    return out;
}

// Reorders cells by smallest member and sorts each; empty cells are dropped, and a state listed in
// no cell is skipped.
inline cells_t arrange(const cells_t& p, int64_t n)
{
    cells_t out;
    std::vector<bool> placed(static_cast<size_t>(n), false);
    for (int64_t s = 0; s < n; ++s) {
        if (placed[static_cast<size_t>(s)])
            continue;
        for (const auto& c : p)
            if (std::find(c.begin(), c.end(), s) != c.end()) {
                std::vector<int64_t> sorted(c);
                std::sort(sorted.begin(), sorted.end());
                for (int64_t m : sorted)
                    placed[static_cast<size_t>(m)] = true;
                out.push_back(sorted);
                break;
            }
    }
    return out;
}

using signature = std::vector<std::pair<int, int64_t>>;

// Each state's signature is its set of (event, index of the target's cell in p), so states whose
// moves lead to the same cells compare equal.
inline std::vector<signature> signatures(const std::vector<std::vector<std::pair<int, int64_t>>>& rows,
                                         const cells_t& p)
{
    std::map<int64_t, int64_t> cell;
    for (size_t k = 0; k < p.size(); ++k)
        for (int64_t s : p[k])
            cell[s] = static_cast<int64_t>(k);
    std::vector<signature> sig(rows.size());
    for (size_t x = 0; x < rows.size(); ++x) {
        std::set<std::pair<int, int64_t>> s;
        for (auto [e, y] : rows[x])
            s.insert({e, cell[y]});
        sig[x].assign(s.begin(), s.end());
    }
    return sig;
}

// Pairwise grouping in the order of smallest member.
inline cells_t group(const std::vector<signature>& sig)
{
    // Each ungrouped state collects every later state with an equal signature, giving cells with
    // ascending members ordered by smallest member.
    cells_t out;
    std::vector<bool> grouped(sig.size(), false);
    for (size_t b = 0; b < sig.size(); ++b) {
        if (grouped[b])
            continue;
        std::vector<int64_t> c{static_cast<int64_t>(b)};
        grouped[b] = true;
        for (size_t i = b + 1; i < sig.size(); ++i)
            if (!grouped[i] && sig[i] == sig[b]) {
                c.push_back(static_cast<int64_t>(i));
                grouped[i] = true;
            }
        out.push_back(c);
    }
    return out;
}

// The local-control-consistency adjustment with a snapshot and one
// breadth-first search per state and event.
inline void lcc(std::vector<std::vector<std::pair<int, int64_t>>>& rows, const des& d,
                const event_set& image)
{
    // For each uncontrollable event e in a state's row, reaches searches d from that state along
    // uncontrollable non-image events for a state with an e-move; if one is found, e is paired
    // with every target in the state's snapshot row, whatever its event. All reads come from the
    // snapshot taken before any row changed.
    auto reaches = [&](int64_t x, uint16_t e) {
        std::set<int64_t> seen{x};
        std::vector<int64_t> queue{x};
        for (size_t i = 0; i < queue.size(); ++i) {
            int64_t v = queue[i];
            for (const des_transition& t : d[v].transitions)
                if (t.event == e)
                    return true;
            for (const des_transition& t : d[v].transitions)
                if (event_uncontrollable(t.event) && !find_event(image, t.event) &&
                    seen.insert(t.target).second)
                    queue.push_back(t.target);
        }
        return false;
    };
    auto snapshot = rows;
    for (size_t x = 0; x < rows.size(); ++x) {
        std::set<std::pair<int, int64_t>> row(rows[x].begin(), rows[x].end());
        for (auto [e, y] : snapshot[x])
            if (event_uncontrollable(static_cast<uint16_t>(e)) &&
                reaches(static_cast<int64_t>(x), static_cast<uint16_t>(e)))
                for (auto [f, z] : snapshot[x])
                    row.insert({e, z});
        rows[x].assign(row.begin(), row.end());
    }
}

// The final partition of the definition.
inline cells_t quasi_congruence(const des& d, const event_set& null_events, const event_set& image,
                                bool strong, bool with_lcc)
{
    // Starts from the meet of the eligibility splits of all image events and the marker, then
    // refines by signatures until the cell count stops changing; meet only splits cells, so an
    // equal count means an equal partition. strong adds EMPTY_EVENT to the row events so closures
    // themselves are compared, and with_lcc applies lcc before refining.
    des w = working(d, null_events);
    const int64_t n = static_cast<int64_t>(w.size());
    event_set events(image);
    insert_event_sorted(events, MARKER_EVENT);
    // events is never empty here, since MARKER_EVENT was just inserted; a single eligibility split
    // may hold an empty cell, which arrange drops.
    cells_t p = eligibility(w, events[0]);
    for (size_t i = 1; i < events.size(); ++i)
        p = meet(p, eligibility(w, events[i]));
    p = arrange(p, n);
    if (strong)
        insert_event_sorted(events, EMPTY_EVENT);
    auto rows = eta_rows(w, events);
    if (with_lcc)
        lcc(rows, d, image);
    for (;;) {
        cells_t next = meet(p, group(signatures(rows, p)));
        bool same = next.size() == p.size();
        p = next;
        if (same)
            return p;
    }
}

// Moves between classes, empty ones included, become class transitions; EMPTY_EVENT moves inside a
// class vanish, and a marker selfloop marks its class instead of becoming an edge.
inline des quotient(const des& w, const cells_t& p)
{
    std::map<int64_t, int64_t> cell;
    for (size_t k = 0; k < p.size(); ++k)
        for (int64_t s : p[k])
            cell[s] = static_cast<int64_t>(k);
    des q(p.size());
    for (size_t x = 0; x < w.size(); ++x)
        for (const des_transition& t : w[x].transitions) {
            int64_t c = cell[static_cast<int64_t>(x)], e = cell[t.target];
            if (c == e && t.event == MARKER_EVENT)
                q[c].flags |= STATE_MARKED;
            else if (!(c == e && t.event == EMPTY_EVENT))
                insert_transition_sorted(q[c].transitions, t.event, e);
        }
    return q;
}

}  // namespace ref

// A random generator over `events`, nondeterministic as it comes, with a few
// marker states; small enough for the reference.
inline des random_observation_des(std::mt19937& rng, int64_t n, const std::vector<uint16_t>& events,
                                  double density)
{
    // Every event is tried twice per state at the given density, so 6 events at 0.2 average 2.4
    // moves per state; each state is marked with chance 0.3, and targets fall anywhere in 0 to n -
    // 1.
    des d(static_cast<size_t>(n));
    std::uniform_real_distribution<double> u(0, 1);
    for (int64_t s = 0; s < n; ++s) {
        for (uint16_t e : events)
            for (int k = 0; k < 2; ++k)
                if (u(rng) < density)
                    insert_transition_sorted(d[s].transitions, e, static_cast<int64_t>(rng() % n));
        if (u(rng) < 0.3)
            d[s].flags = STATE_MARKED;
    }
    return d;
}

// A random split of `events` into a null list and an image list.
inline void random_split(std::mt19937& rng, const std::vector<uint16_t>& events, event_set& null_events,
                         event_set& image)
{
    // One coin per event; either list may end empty, so callers skip rounds with no image.
    null_events.clear();
    image.clear();
    for (uint16_t e : events)
        insert_event_sorted((rng() % 2) ? null_events : image, e);
}

// One edges_of row per state, for comparing whole observers against expected tables.
inline std::vector<std::vector<std::pair<int, int64_t>>> rows_of(const des& d)
{
    std::vector<std::vector<std::pair<int, int64_t>>> rows;
    for (size_t s = 0; s < d.size(); ++s)
        rows.push_back(edges_of(d, static_cast<int64_t>(s)));
    return rows;
}
