// Small builders and an independent reference meet shared by the DES tests.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "des/des.h"

// A generator from (source, event, target) triples and a list of marked states.
inline des make_des(int64_t n, std::vector<std::tuple<int64_t, int, int64_t>> edges,
                    std::vector<int64_t> marked = {})
{
    des d(static_cast<size_t>(n));
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, static_cast<uint16_t>(e), t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

// Two n-state cycles, every state marked: `a` turns on event `ea` and
// selfloops `eb`, `b` the other way round, so every one of the n*n pairs of
// their meet is reachable. With n = 2000 the meet is far beyond the tests'
// address-space limits.
inline void crossed_cycles(int64_t n, int ea, int eb, des& a, des& b)
{
    a.assign(static_cast<size_t>(n), des_state{});
    b.assign(static_cast<size_t>(n), des_state{});
    for (int64_t i = 0; i < n; ++i) {
        add_transition_grow(a, i, static_cast<uint16_t>(ea), (i + 1) % n);
        add_transition_grow(a, i, static_cast<uint16_t>(eb), i);
        add_transition_grow(b, i, static_cast<uint16_t>(ea), i);
        add_transition_grow(b, i, static_cast<uint16_t>(eb), (i + 1) % n);
        a[static_cast<size_t>(i)].flags = STATE_MARKED;
        b[static_cast<size_t>(i)].flags = STATE_MARKED;
    }
}

// The list of state s as (event, target) pairs, for compact comparisons.
inline std::vector<std::pair<int, int64_t>> edges_of(const des& d, int64_t s)
{
    std::vector<std::pair<int, int64_t>> out;
    for (const des_transition& t : d[static_cast<size_t>(s)].transitions)
        out.emplace_back(t.event, t.target);
    return out;
}

// A random deterministic generator: n states, events drawn from 0..events-1;
// with `ring`, event 0 always leads from s to s+1 (mod n), so the product of
// two such generators reaches many pairs.
inline des random_des(std::mt19937& rng, int64_t n, int events, double density, double mark,
                      bool ring = false)
{
    des d(static_cast<size_t>(n));
    std::uniform_real_distribution<double> u(0, 1);
    for (int64_t s = 0; s < n; ++s) {
        if (ring)
            d[s].transitions.push_back({(s + 1) % n, 0});
        for (int e = ring ? 1 : 0; e < events; ++e)
            if (u(rng) < density)
                d[s].transitions.push_back({static_cast<int64_t>(rng() % n), static_cast<uint16_t>(e)});
        if (u(rng) < mark)
            d[s].flags = STATE_MARKED;
    }
    return d;
}

// Reference meet: pairs numbered in first-seen order of a FIFO search that
// visits states in number order and their transitions in event order.
struct reference_product {
    std::vector<std::pair<int64_t, int64_t>> pairs;             // per product state
    std::vector<std::vector<std::pair<int, int64_t>>> edges;    // (event, target)
    std::vector<bool> marked;
};

inline reference_product reference_meet(const des& a, const des& b)
{
    reference_product r;
    if (a.empty() || b.empty())
        return r;
    std::map<std::pair<int64_t, int64_t>, int64_t> index;
    index[{0, 0}] = 0;
    r.pairs.push_back({0, 0});
    for (size_t i = 0; i < r.pairs.size(); ++i) {
        auto [x, y] = r.pairs[i];
        std::vector<std::pair<int, int64_t>> out;
        for (const des_transition& ta : a[x].transitions)
            for (const des_transition& tb : b[y].transitions)
                if (ta.event == tb.event) {
                    auto key = std::make_pair(ta.target, tb.target);
                    auto it = index.find(key);
                    int64_t j;
                    if (it == index.end()) {
                        j = static_cast<int64_t>(r.pairs.size());
                        index[key] = j;
                        r.pairs.push_back(key);
                    } else {
                        j = it->second;
                    }
                    out.emplace_back(ta.event, j);
                }
        r.edges.push_back(out);
    }
    for (auto [x, y] : r.pairs)
        r.marked.push_back((a[x].flags & STATE_MARKED) && (b[y].flags & STATE_MARKED));
    return r;
}

// Independent reference: the largest set of product states that is
// controllable (every uncontrollable plant event at the plant state is
// matched into the set), reachable and coreachable within itself, found by
// removing offenders until nothing changes.
inline des reference_supcon(const des& plant, const des& legal)
{
    reference_product r = reference_meet(plant, legal);
    const size_t n = r.pairs.size();
    std::vector<bool> in(n, true);
    for (bool changed = n > 0; changed;) {
        changed = false;
        for (size_t i = 0; i < n; ++i) {
            if (!in[i])
                continue;
            for (const des_transition& t : plant[r.pairs[i].first].transitions) {
                if (t.event % 2)
                    continue;
                bool ok = false;
                for (auto [e, j] : r.edges[i])
                    ok = ok || (e == t.event && in[j]);
                if (!ok) {
                    in[i] = false;
                    changed = true;
                    break;
                }
            }
        }
        std::vector<bool> co(n, false);
        for (bool grew = true; grew;) {
            grew = false;
            for (size_t i = 0; i < n; ++i) {
                if (!in[i] || co[i])
                    continue;
                bool c = r.marked[i];
                for (auto [e, j] : r.edges[i])
                    c = c || co[j];
                if (c)
                    co[i] = grew = true;
            }
        }
        std::vector<bool> re(n, false);
        std::vector<size_t> stack;
        if (in[0] && co[0]) {
            re[0] = true;
            stack.push_back(0);
        }
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            for (auto [e, j] : r.edges[i])
                if (in[j] && co[j] && !re[j]) {
                    re[j] = true;
                    stack.push_back(static_cast<size_t>(j));
                }
        }
        for (size_t i = 0; i < n; ++i)
            if (in[i] && !re[i]) {
                in[i] = false;
                changed = true;
            }
    }
    std::vector<int64_t> index(n, -1);
    int64_t next = 0;
    for (size_t i = 0; i < n; ++i)
        if (in[i])
            index[i] = next++;
    des out(static_cast<size_t>(next));
    for (size_t i = 0; i < n; ++i) {
        if (!in[i])
            continue;
        for (auto [e, j] : r.edges[i])
            if (in[j])
                add_transition_grow(out, index[i], static_cast<uint16_t>(e), index[j]);
        if (r.marked[i])
            out[index[i]].flags |= STATE_MARKED;
    }
    return out;
}
