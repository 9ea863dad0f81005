// State partitions, eta closures, signatures and the LCC adjustment (see
// observation/partition.h).
#include "observation/partition.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "des/core_hooks.h"

void visit_marks::begin(size_t n)
{
    if (stamp.size() < n)
        stamp.resize(n, current);
    if (current == std::numeric_limits<uint32_t>::max()) {
        std::fill(stamp.begin(), stamp.end(), 0u);
        current = 0;
    }
    ++current;
}

event_flags event_flags_of(const event_set& events)
{
    event_flags flags(65536, 0);
    for (uint16_t e : events)
        flags[e] = 1;
    return flags;
}

namespace {

bool has_event(const std::vector<des_transition>& list, uint16_t event)
{
    auto r = event_range(list, event);
    return r.first != r.second;
}

// Forward EMPTY_EVENT transitions as compressed rows.
struct empty_graph {
    std::vector<int64_t> offset;
    std::vector<int64_t> target;
};

empty_graph build_empty_forward(const des& w)
{
    empty_graph g;
    g.offset.assign(w.size() + 1, 0);
    for (size_t x = 0; x < w.size(); ++x) {
        auto r = event_range(w[x].transitions, EMPTY_EVENT);
        g.offset[x + 1] = g.offset[x] + (r.second - r.first);
    }
    g.target.resize(static_cast<size_t>(g.offset.back()));
    for (size_t x = 0; x < w.size(); ++x) {
        auto r = event_range(w[x].transitions, EMPTY_EVENT);
        int64_t k = g.offset[x];
        for (auto t = r.first; t != r.second; ++t)
            g.target[static_cast<size_t>(k++)] = t->target;
    }
    return g;
}

// Groups of equal signature, numbered in order of first appearance. Every
// group keeps the signature of its first member in one arena, so a lookup
// hashes the list once and compares it only against groups of equal hash.
struct signature_groups {
    std::vector<uint64_t> arena;
    std::vector<int64_t> arena_start{0};
    std::vector<uint64_t> hashes;
    std::vector<int64_t> table;  // slot -> group, -1 empty
    uint64_t mask = 0;

    int64_t count() const { return static_cast<int64_t>(hashes.size()); }

    static uint64_t hash_of(const std::vector<uint64_t>& sig)
    {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ sig.size();
        for (uint64_t v : sig) {
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h;
    }

    void grow()
    {
        const size_t cap = table.empty() ? 1024 : table.size() * 2;
        table.assign(cap, -1);
        mask = cap - 1;
        for (int64_t g = 0; g < count(); ++g) {
            uint64_t slot = hashes[static_cast<size_t>(g)] & mask;
            while (table[slot] != -1)
                slot = (slot + 1) & mask;
            table[slot] = g;
        }
    }

    int64_t find_or_add(const std::vector<uint64_t>& sig)
    {
        if (static_cast<size_t>(count() + 1) * 2 > table.size())
            grow();
        const uint64_t h = hash_of(sig);
        uint64_t slot = h & mask;
        while (table[slot] != -1) {
            const int64_t g = table[slot];
            if (hashes[static_cast<size_t>(g)] == h) {
                const int64_t b = arena_start[static_cast<size_t>(g)];
                const int64_t len = arena_start[static_cast<size_t>(g) + 1] - b;
                if (static_cast<size_t>(len) == sig.size() &&
                    std::equal(sig.begin(), sig.end(), arena.begin() + b))
                    return g;
            }
            slot = (slot + 1) & mask;
        }
        const int64_t g = count();
        table[slot] = g;
        hashes.push_back(h);
        arena.insert(arena.end(), sig.begin(), sig.end());
        arena_start.push_back(static_cast<int64_t>(arena.size()));
        return g;
    }
};

// (event, cell) in one word that sorts by event, then cell.
inline uint64_t pack_signature(uint16_t event, int64_t cell)
{
    return (static_cast<uint64_t>(event) << 48) | static_cast<uint64_t>(cell);
}

// The packed signature of x's eta row under the cells `cell_of`.
void signature_of(const std::vector<des_transition>& row, const std::vector<int64_t>& cell_of,
                  std::vector<uint64_t>& sig)
{
    sig.clear();
    for (const des_transition& t : row)
        sig.push_back(pack_signature(t.event, cell_of[static_cast<size_t>(t.target)]));
    std::sort(sig.begin(), sig.end());
    sig.erase(std::unique(sig.begin(), sig.end()), sig.end());
}

}  // namespace

// Partitions

flat_partition flat_from_partition(const state_partition& p, int64_t n)
{
    flat_partition f;
    f.cell_of.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), -1);
    for (size_t k = 0; k < p.cells.size(); ++k) {
        for (int64_t s : p.cells[k].members) {
            f.members.push_back(s);
            if (s >= 0 && s < n)
                f.cell_of[static_cast<size_t>(s)] = static_cast<int64_t>(k);
        }
        f.start.push_back(static_cast<int64_t>(f.members.size()));
    }
    return f;
}

state_partition partition_from_flat(const flat_partition& p)
{
    state_partition out;
    out.cells.resize(static_cast<size_t>(p.cell_count()));
    for (int64_t k = 0; k < p.cell_count(); ++k)
        out.cells[static_cast<size_t>(k)].members.assign(
            p.members.begin() + p.start[static_cast<size_t>(k)],
            p.members.begin() + p.start[static_cast<size_t>(k) + 1]);
    return out;
}

flat_partition flat_arrange(const flat_partition& p)
{
    // Walking the states upwards meets every cell first at its smallest
    // member, which is the cell order wanted.
    const int64_t n = static_cast<int64_t>(p.cell_of.size());
    flat_partition out;
    out.cell_of.assign(static_cast<size_t>(n), -1);
    std::vector<uint8_t> placed(static_cast<size_t>(p.cell_count()), 0);
    for (int64_t s = 0; s < n; ++s) {
        const int64_t k = p.cell_of[static_cast<size_t>(s)];
        if (k < 0 || placed[static_cast<size_t>(k)])
            continue;
        placed[static_cast<size_t>(k)] = 1;
        const int64_t first = static_cast<int64_t>(out.members.size());
        for (int64_t i = p.start[static_cast<size_t>(k)]; i < p.start[static_cast<size_t>(k) + 1]; ++i) {
            const int64_t m = p.members[static_cast<size_t>(i)];
            if (m >= 0 && m < n)
                out.members.push_back(m);
        }
        std::sort(out.members.begin() + first, out.members.end());
        const int64_t cell = out.cell_count();
        for (size_t i = static_cast<size_t>(first); i < out.members.size(); ++i)
            out.cell_of[static_cast<size_t>(out.members[i])] = cell;
        out.start.push_back(static_cast<int64_t>(out.members.size()));
    }
    return out;
}

state_partition partition_arrange(const state_partition& p, int64_t n)
{
    return partition_from_flat(flat_arrange(flat_from_partition(p, n)));
}

state_set state_set_intersection(const state_set& a, const state_set& b)
{
    // Walk the smaller set and look each element up in the larger one.
    const state_set& walk = a.size() < b.size() ? a : b;
    const state_set& look = a.size() < b.size() ? b : a;
    state_set out;
    for (int64_t s : walk) {
        const bool found = look.size() == 1 ? look[0] == s
                                            : std::binary_search(look.begin(), look.end(), s);
        if (found)
            out.push_back(s);
    }
    return out;
}

flat_partition meet_by_cells(const std::vector<int64_t>& cell1, int64_t k1,
                             const std::vector<int64_t>& cell2, int64_t k2)
{
    // Two stable counting sorts: by the cell of p2 (states taken upwards),
    // then by the cell of p1; runs of one pair of cells are the result cells.
    const size_t n = cell1.size();
    std::vector<int64_t> count(static_cast<size_t>(k2) + 1, 0);
    for (size_t s = 0; s < n; ++s)
        if (cell1[s] >= 0 && s < cell2.size() && cell2[s] >= 0)
            ++count[static_cast<size_t>(cell2[s]) + 1];
    for (size_t c = 1; c < count.size(); ++c)
        count[c] += count[c - 1];
    std::vector<int64_t> by_second(static_cast<size_t>(count.back()));
    for (size_t s = 0; s < n; ++s)
        if (cell1[s] >= 0 && s < cell2.size() && cell2[s] >= 0)
            by_second[static_cast<size_t>(count[static_cast<size_t>(cell2[s])]++)] =
                static_cast<int64_t>(s);
    count.assign(static_cast<size_t>(k1) + 1, 0);
    for (int64_t s : by_second)
        ++count[static_cast<size_t>(cell1[static_cast<size_t>(s)]) + 1];
    for (size_t c = 1; c < count.size(); ++c)
        count[c] += count[c - 1];

    flat_partition out;
    out.members.resize(by_second.size());
    for (int64_t s : by_second)
        out.members[static_cast<size_t>(count[static_cast<size_t>(cell1[static_cast<size_t>(s)])]++)] = s;
    by_second = std::vector<int64_t>();
    out.cell_of.assign(n, -1);
    for (size_t i = 0; i < out.members.size(); ++i) {
        const size_t s = static_cast<size_t>(out.members[i]);
        if (i > 0) {
            const size_t prev = static_cast<size_t>(out.members[i - 1]);
            if (cell1[prev] != cell1[s] || cell2[prev] != cell2[s])
                out.start.push_back(static_cast<int64_t>(i));
        }
        out.cell_of[s] = static_cast<int64_t>(out.start.size()) - 1;
    }
    if (!out.members.empty())
        out.start.push_back(static_cast<int64_t>(out.members.size()));
    return out;
}

static int64_t partition_extent(const state_partition& p)
{
    int64_t n = 0;
    for (const partition_cell& c : p.cells)
        for (int64_t s : c.members)
            n = std::max(n, s + 1);
    return n;
}

state_partition partition_meet(const state_partition& p1, const state_partition& p2)
{
    const int64_t n = std::max(partition_extent(p1), partition_extent(p2));
    flat_partition f1 = flat_from_partition(p1, n);
    flat_partition f2 = flat_from_partition(p2, n);
    return partition_from_flat(meet_by_cells(f1.cell_of, f1.cell_count(), f2.cell_of, f2.cell_count()));
}

void complement_cell(int64_t n, state_partition& two_cell)
{
    two_cell.cells.resize(2);
    const std::vector<int64_t>& in = two_cell.cells[0].members;
    std::vector<int64_t>& out = two_cell.cells[1].members;
    out.clear();
    size_t i = 0;
    for (int64_t s = 0; s < n; ++s) {
        while (i < in.size() && in[i] < s)
            ++i;
        if (i < in.size() && in[i] == s)
            continue;
        out.push_back(s);
    }
}

empty_reverse_graph build_empty_reverse(const des& w)
{
    return build_reverse_sources(w, keep_event_transitions{EMPTY_EVENT});
}

std::vector<int64_t> eligibility_cells(uint16_t event, const des& w,
                                       const empty_reverse_graph& reverse)
{
    std::vector<int64_t> cell(w.size(), 1);
    bfs_queue queue;
    for (size_t x = 0; x < w.size(); ++x)
        if (has_event(w[x].transitions, event)) {
            cell[x] = 0;
            bfs_queue_push(queue, static_cast<int64_t>(x));
        }
    while (!bfs_queue_empty(queue)) {
        const int64_t y = bfs_queue_pop(queue);
        for (const int64_t* in = reverse.begin(static_cast<size_t>(y));
             in != reverse.end(static_cast<size_t>(y)); ++in) {
            const int64_t x = *in;
            if (cell[static_cast<size_t>(x)] != 0) {
                cell[static_cast<size_t>(x)] = 0;
                bfs_queue_push(queue, x);
            }
        }
    }
    return cell;
}

state_partition eligibility_partition(uint16_t event, int64_t n, const des& w)
{
    const std::vector<int64_t> cell = eligibility_cells(event, w, build_empty_reverse(w));
    state_partition p;
    p.cells.resize(2);
    for (int64_t s = 0; s < n && s < static_cast<int64_t>(cell.size()); ++s)
        if (cell[static_cast<size_t>(s)] == 0)
            p.cells[0].members.push_back(s);
    complement_cell(n, p);
    return p;
}

// Eta

namespace {

// Strongly connected components of the empty-transition graph (iterative
// Tarjan). Components come out successors first, so processing them in
// order finds every successor's row already built.
struct empty_components {
    std::vector<int64_t> comp;           // per state
    std::vector<int64_t> member_start{0};
    std::vector<int64_t> members;
    std::vector<int64_t> succ_start{0};  // distinct successor components
    std::vector<int64_t> succ;
    int64_t count() const { return static_cast<int64_t>(member_start.size()) - 1; }
};

empty_components find_empty_components(const empty_graph& g, size_t n)
{
    empty_components c;
    c.comp.assign(n, -1);
    std::vector<int64_t> index(n, -1);
    std::vector<int64_t> low(n, 0);
    std::vector<uint8_t> on_stack(n, 0);
    std::vector<int64_t> stack;
    dfs_stack calls;
    int64_t counter = 0;
    for (size_t root = 0; root < n; ++root) {
        if (index[root] != -1)
            continue;
        index[root] = low[root] = counter++;
        stack.push_back(static_cast<int64_t>(root));
        on_stack[root] = 1;
        dfs_stack_push(calls, static_cast<int64_t>(root), 0);
        while (!dfs_stack_empty(calls)) {
            dfs_frame& f = calls.frames.back();
            const size_t v = static_cast<size_t>(f.state);
            const int64_t edge = g.offset[v] + f.index;
            if (edge < g.offset[v + 1]) {
                ++f.index;
                const size_t u = static_cast<size_t>(g.target[static_cast<size_t>(edge)]);
                if (index[u] == -1) {
                    index[u] = low[u] = counter++;
                    stack.push_back(static_cast<int64_t>(u));
                    on_stack[u] = 1;
                    dfs_stack_push(calls, static_cast<int64_t>(u), 0);
                } else if (on_stack[u]) {
                    low[v] = std::min(low[v], index[u]);
                }
                continue;
            }
            dfs_stack_pop(calls);
            if (!dfs_stack_empty(calls)) {
                const size_t parent = static_cast<size_t>(calls.frames.back().state);
                low[parent] = std::min(low[parent], low[v]);
            }
            if (low[v] == index[v]) {
                const int64_t id = c.count();
                int64_t u;
                do {
                    u = stack.back();
                    stack.pop_back();
                    on_stack[static_cast<size_t>(u)] = 0;
                    c.comp[static_cast<size_t>(u)] = id;
                    c.members.push_back(u);
                } while (u != static_cast<int64_t>(v));
                c.member_start.push_back(static_cast<int64_t>(c.members.size()));
            }
        }
    }
    std::vector<int64_t> seen_by(static_cast<size_t>(c.count()), -1);
    for (int64_t k = 0; k < c.count(); ++k) {
        for (int64_t i = c.member_start[static_cast<size_t>(k)]; i < c.member_start[static_cast<size_t>(k) + 1]; ++i) {
            const size_t x = static_cast<size_t>(c.members[static_cast<size_t>(i)]);
            for (int64_t e = g.offset[x]; e < g.offset[x + 1]; ++e) {
                const int64_t d = c.comp[static_cast<size_t>(g.target[static_cast<size_t>(e)])];
                if (d != k && seen_by[static_cast<size_t>(d)] != k) {
                    seen_by[static_cast<size_t>(d)] = k;
                    c.succ.push_back(d);
                }
            }
        }
        c.succ_start.push_back(static_cast<int64_t>(c.succ.size()));
    }
    return c;
}

// Add to `found` every state reached from `from` over empty transitions that
// is not marked yet (marking it); marked states are already closed.
void empty_closure_from(int64_t from, const empty_graph& g, visit_marks& marks,
                        std::vector<int64_t>& found, dfs_stack& stack)
{
    if (marks.seen(from))
        return;
    marks.mark(from);
    found.push_back(from);
    dfs_stack_push(stack, from, 0);
    while (!dfs_stack_empty(stack)) {
        dfs_frame& f = stack.frames.back();
        const size_t v = static_cast<size_t>(f.state);
        const int64_t edge = g.offset[v] + f.index;
        if (edge >= g.offset[v + 1]) {
            dfs_stack_pop(stack);
            continue;
        }
        ++f.index;
        const int64_t u = g.target[static_cast<size_t>(edge)];
        if (!marks.seen(u)) {
            marks.mark(u);
            found.push_back(u);
            dfs_stack_push(stack, u, 0);
        }
    }
}

}  // namespace

des eta_build(int64_t n, const des& w, const event_set& events_in)
{
    event_set events(events_in);
    std::sort(events.begin(), events.end());
    events.erase(std::unique(events.begin(), events.end()), events.end());

    const size_t count = static_cast<size_t>(n);
    des eta = alloc_state_array(n);
    const empty_graph forward = build_empty_forward(w);
    const empty_components comps = find_empty_components(forward, count);
    const size_t k = static_cast<size_t>(comps.count());
    std::vector<int64_t> seg_begin(k, 0);
    std::vector<int64_t> seg_len(k, 0);
    visit_marks marks;
    std::vector<int64_t> found;
    dfs_stack stack;
    const bool tracing = core_tracing();
    int64_t progress = 0;

    for (size_t pos = 0; pos < events.size(); ++pos) {
        const uint16_t e = events[pos];
        // Progress goes to the trace sink, as every algorithm's does: where
        // it is shown is the program's business.
        if (tracing)
            core_trace("ETA: %ld %d", static_cast<long>(events.size()), static_cast<int>(n));
        // Components successors first: eta(C, e) is the union of the rows of
        // C's successors (each already closed under empty moves) and the
        // closure of C's own e targets (for EMPTY_EVENT: C itself).
        for (size_t c = 0; c < k; ++c) {
            marks.begin(count);
            found.clear();
            for (int64_t i = comps.succ_start[c]; i < comps.succ_start[c + 1]; ++i) {
                const size_t d = static_cast<size_t>(comps.succ[static_cast<size_t>(i)]);
                const std::vector<des_transition>& row =
                    eta[static_cast<size_t>(comps.members[static_cast<size_t>(comps.member_start[d])])].transitions;
                for (int64_t j = seg_begin[d]; j < seg_begin[d] + seg_len[d]; ++j) {
                    const int64_t y = row[static_cast<size_t>(j)].target;
                    if (!marks.seen(y)) {
                        marks.mark(y);
                        found.push_back(y);
                    }
                }
            }
            for (int64_t i = comps.member_start[c]; i < comps.member_start[c + 1]; ++i) {
                const int64_t x = comps.members[static_cast<size_t>(i)];
                if (e == EMPTY_EVENT) {
                    if (!marks.seen(x)) {
                        marks.mark(x);
                        found.push_back(x);
                    }
                    continue;
                }
                auto r = event_range(w[static_cast<size_t>(x)].transitions, e);
                for (auto t = r.first; t != r.second; ++t)
                    empty_closure_from(t->target, forward, marks, found, stack);
            }
            std::sort(found.begin(), found.end());
            std::vector<des_transition>& rep =
                eta[static_cast<size_t>(comps.members[static_cast<size_t>(comps.member_start[c])])].transitions;
            seg_begin[c] = static_cast<int64_t>(rep.size());
            seg_len[c] = static_cast<int64_t>(found.size());
            for (int64_t y : found)
                rep.push_back({y, e});
        }
        // Every other member of a component gets its component's row.
        for (size_t x = 0; x < count; ++x, ++progress) {
            if (tracing && progress % 10000 == 0)
                core_trace("ETA: %ld %d", static_cast<long>(pos), static_cast<int>(x));
            const size_t c = static_cast<size_t>(comps.comp[x]);
            const size_t rep = static_cast<size_t>(comps.members[static_cast<size_t>(comps.member_start[c])]);
            if (rep == x || seg_len[c] == 0)
                continue;
            const std::vector<des_transition>& from = eta[rep].transitions;
            eta[x].transitions.insert(eta[x].transitions.end(), from.begin() + seg_begin[c],
                                      from.begin() + seg_begin[c] + seg_len[c]);
        }
    }
    return eta;
}

des restrict_to_event(const des& w, uint16_t event)
{
    des r = alloc_state_array(static_cast<int64_t>(w.size()));
    for (size_t x = 0; x < w.size(); ++x)
        for (const des_transition& t : w[x].transitions)
            if (t.event == event || t.event == EMPTY_EVENT)
                r[x].transitions.push_back(t);
    return r;
}

void eta_closure_empty(des& eta, int64_t x, int64_t n, const des& r, visit_marks& marks)
{
    // A breadth-first search over the empty transitions of r from x.
    marks.begin(static_cast<size_t>(n));
    std::vector<int64_t> found{x};
    marks.mark(x);
    bfs_queue queue;
    bfs_queue_push(queue, x);
    while (!bfs_queue_empty(queue)) {
        const int64_t v = bfs_queue_pop(queue);
        auto range = event_range(r[static_cast<size_t>(v)].transitions, EMPTY_EVENT);
        for (auto t = range.first; t != range.second; ++t)
            if (!marks.seen(t->target)) {
                marks.mark(t->target);
                found.push_back(t->target);
                bfs_queue_push(queue, t->target);
            }
    }
    std::sort(found.begin(), found.end());
    for (int64_t y : found)
        insert_transition_sorted(eta[static_cast<size_t>(x)].transitions, EMPTY_EVENT, y);
}

void eta_closure_event(des& eta, int64_t x, uint16_t event, int64_t n, const des& r,
                       visit_marks& marks)
{
    if (r[static_cast<size_t>(x)].transitions.empty())
        return;
    // First pass: the event's targets from every state of the empty closure
    // of x (the targets themselves are not marked); second pass: the empty
    // closure of those targets.
    marks.begin(static_cast<size_t>(n));
    state_set targets;
    auto take_targets = [&](int64_t v) {
        for (auto range = event_range(r[static_cast<size_t>(v)].transitions, event);
             range.first != range.second; ++range.first)
            insert_state_sorted(targets, range.first->target);
    };
    dfs_stack stack;
    marks.mark(x);
    take_targets(x);
    dfs_stack_push(stack, x, 0);
    while (!dfs_stack_empty(stack)) {
        dfs_frame& f = stack.frames.back();
        auto range = event_range(r[static_cast<size_t>(f.state)].transitions, EMPTY_EVENT);
        if (f.index >= static_cast<uint32_t>(range.second - range.first)) {
            dfs_stack_pop(stack);
            continue;
        }
        const int64_t u = range.first[f.index++].target;
        if (!marks.seen(u)) {
            marks.mark(u);
            take_targets(u);
            dfs_stack_push(stack, u, 0);
        }
    }
    marks.begin(static_cast<size_t>(n));
    std::vector<int64_t> found;
    for (int64_t y : targets)
        if (!marks.seen(y)) {
            marks.mark(y);
            found.push_back(y);
            dfs_stack_push(stack, y, 0);
            while (!dfs_stack_empty(stack)) {
                const int64_t v = dfs_stack_pop(stack).state;
                auto range = event_range(r[static_cast<size_t>(v)].transitions, EMPTY_EVENT);
                for (auto t = range.first; t != range.second; ++t)
                    if (!marks.seen(t->target)) {
                        marks.mark(t->target);
                        found.push_back(t->target);
                        dfs_stack_push(stack, t->target, 0);
                    }
            }
        }
    std::sort(found.begin(), found.end());
    for (int64_t y : found)
        insert_transition_sorted(eta[static_cast<size_t>(x)].transitions, event, y);
}

// Signatures and refinement

des signature_build(int64_t n, const des& eta, const state_partition& p)
{
    const flat_partition f = flat_from_partition(p, n);
    des sig = alloc_state_array(n);
    std::vector<uint64_t> packed;
    for (int64_t x = 0; x < n; ++x) {
        signature_of(eta[static_cast<size_t>(x)].transitions, f.cell_of, packed);
        std::vector<des_transition>& row = sig[static_cast<size_t>(x)].transitions;
        row.reserve(packed.size());
        for (uint64_t v : packed)
            row.push_back({static_cast<int64_t>(v & 0xFFFFFFFFFFFFull), static_cast<uint16_t>(v >> 48)});
    }
    return sig;
}

state_partition group_by_signature(int64_t n, const des& signatures)
{
    signature_groups groups;
    std::vector<int64_t> group(static_cast<size_t>(n));
    std::vector<uint64_t> packed;
    for (int64_t x = 0; x < n; ++x) {
        packed.clear();
        for (const des_transition& t : signatures[static_cast<size_t>(x)].transitions)
            packed.push_back(pack_signature(t.event, t.target));
        group[static_cast<size_t>(x)] = groups.find_or_add(packed);
    }
    // Groups are numbered by first member, so one cell per group in number order.
    const std::vector<int64_t> all(static_cast<size_t>(n), 0);
    return partition_from_flat(meet_by_cells(all, 1, group, groups.count()));
}

flat_partition flat_refine_step(const des& eta, const flat_partition& p)
{
    const size_t n = p.cell_of.size();
    signature_groups groups;
    std::vector<int64_t> group(n);
    std::vector<uint64_t> sig;
    for (size_t x = 0; x < n; ++x) {
        signature_of(eta[x].transitions, p.cell_of, sig);
        group[x] = groups.find_or_add(sig);
    }
    const int64_t group_count = groups.count();
    groups = signature_groups();  // the stored signatures go before the meet allocates
    return meet_by_cells(p.cell_of, p.cell_count(), group, group_count);
}

state_partition partition_refine_step(int64_t n, const des& eta, const state_partition& p)
{
    return partition_from_flat(flat_refine_step(eta, flat_from_partition(p, n)));
}

// Local control consistency

des silent_uncontrollable_des(const des& d, const event_set& image)
{
    const event_flags in_image = event_flags_of(image);
    des u = alloc_state_array(static_cast<int64_t>(d.size()));
    for (size_t x = 0; x < d.size(); ++x) {
        std::vector<des_transition>& row = u[x].transitions;
        for (const des_transition& t : d[x].transitions)
            if (event_uncontrollable(t.event) && !in_image[t.event])
                row.push_back({t.target, EMPTY_EVENT});
        std::sort(row.begin(), row.end(), transition_less);
        row.erase(std::unique(row.begin(), row.end(), transition_equal), row.end());
    }
    return u;
}

bool uncontrollable_silent_reach(int64_t x, uint16_t event, const des& d, int64_t n,
                                 const des& u, visit_marks& marks)
{
    marks.begin(static_cast<size_t>(n));
    marks.mark(x);
    bfs_queue queue;
    bfs_queue_push(queue, x);
    while (!bfs_queue_empty(queue)) {
        const int64_t v = bfs_queue_pop(queue);
        if (has_event(d[static_cast<size_t>(v)].transitions, event))
            return true;
        for (const des_transition& t : u[static_cast<size_t>(v)].transitions)
            if (!marks.seen(t.target)) {
                marks.mark(t.target);
                bfs_queue_push(queue, t.target);
            }
    }
    return false;
}

void lcc_adjust_eta(int64_t n, const des& d, des& eta, const event_set& image)
{
    const size_t count = static_cast<size_t>(n);
    // The even events of the map, and for each the states of d that have it.
    event_flags wanted(65536, 0);
    for (size_t x = 0; x < count; ++x)
        for (const des_transition& t : eta[x].transitions)
            if (event_uncontrollable(t.event))
                wanted[t.event] = 1;
    std::vector<int64_t> start(65537, 0);
    for (size_t z = 0; z < count; ++z)
        for (size_t i = 0; i < d[z].transitions.size(); ++i) {
            const uint16_t e = d[z].transitions[i].event;
            if (wanted[e] && (i == 0 || d[z].transitions[i - 1].event != e))
                ++start[static_cast<size_t>(e) + 1];
        }
    for (size_t e = 1; e < start.size(); ++e)
        start[e] += start[e - 1];
    std::vector<int64_t> having(static_cast<size_t>(start.back()));
    {
        std::vector<int64_t> next(start.begin(), start.end() - 1);
        for (size_t z = 0; z < count; ++z)
            for (size_t i = 0; i < d[z].transitions.size(); ++i) {
                const uint16_t e = d[z].transitions[i].event;
                if (wanted[e] && (i == 0 || d[z].transitions[i - 1].event != e))
                    having[static_cast<size_t>(next[e]++)] = static_cast<int64_t>(z);
            }
    }

    // Silent uncontrollable moves backwards: x reaches an e state through
    // them exactly when the backward search from the e states finds x.
    des u = silent_uncontrollable_des(d, image);
    const empty_reverse_graph back = build_empty_reverse(u);
    u = des();

    visit_marks marks;
    std::vector<int64_t> found;
    bfs_queue queue;
    std::vector<int64_t> targets;
    for (size_t e = 0; e < 65536; ++e) {
        if (start[e] == start[e + 1])
            continue;
        const uint16_t event = static_cast<uint16_t>(e);
        marks.begin(count);
        found.clear();
        for (int64_t i = start[e]; i < start[e + 1]; ++i) {
            const int64_t z = having[static_cast<size_t>(i)];
            marks.mark(z);
            found.push_back(z);
            bfs_queue_push(queue, z);
        }
        while (!bfs_queue_empty(queue)) {
            const int64_t y = bfs_queue_pop(queue);
            for (const int64_t* in = back.begin(static_cast<size_t>(y)); in != back.end(static_cast<size_t>(y)); ++in) {
                const int64_t x = *in;
                if (!marks.seen(x)) {
                    marks.mark(x);
                    found.push_back(x);
                    bfs_queue_push(queue, x);
                }
            }
        }
        // Adjusting a row keeps its set of events and of targets, so the
        // rows may be changed in place in any order: every decision reads
        // only what the original row already had.
        for (int64_t x : found) {
            std::vector<des_transition>& row = eta[static_cast<size_t>(x)].transitions;
            auto range = event_range(row, event);
            if (range.first == range.second)
                continue;
            targets.clear();
            for (const des_transition& t : row)
                targets.push_back(t.target);
            std::sort(targets.begin(), targets.end());
            targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
            if (static_cast<size_t>(range.second - range.first) == targets.size())
                continue;
            const size_t lo = static_cast<size_t>(range.first - row.data());
            const size_t hi = static_cast<size_t>(range.second - row.data());
            std::vector<des_transition> rebuilt;
            rebuilt.reserve(row.size() - (hi - lo) + targets.size());
            rebuilt.insert(rebuilt.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(lo));
            for (int64_t t : targets)
                rebuilt.push_back({t, event});
            rebuilt.insert(rebuilt.end(), row.begin() + static_cast<std::ptrdiff_t>(hi), row.end());
            row.swap(rebuilt);
        }
    }
}

// Refinement to the fixpoint, touching per round only what can change.
//
// The rounds are the synchronous ones: round r splits every cell of P(r-1)
// by the signatures under P(r-1). Starting from the initial partition, two
// states of equal signature always share a cell (the events of a signature
// decide the initial cell, and equal signatures under a partition are equal
// under every coarser one), so each cell splits into the classes of its own
// members, ordered by smallest member, in the cell's place. Cells carry
// stable ids while the rounds run; a state's signature can change only when
// one of its eta targets moved to a new id in the previous round, so only
// those states are signed again. A splitting cell keeps its id for its
// largest part and the other parts move, so a state moves at most log2(n)
// times; the final order is kept in a list of ids where the parts of a cell
// are put in its place.
namespace {

struct refine_cell {
    std::vector<int64_t> members;  // ascending; states that left are skipped
    size_t front = 0;              // members before it have all left
    int64_t live = 0;
    int64_t prev = -1;
    int64_t next = -1;
};

// What the rounds keep: the cells by stable id, linked in their final order
// from `head`, and the id of every state.
struct refine_cells {
    std::vector<int64_t> cell_id;
    std::vector<refine_cell> cells;
    int64_t head = -1;
};

// The affected members of one cell, found side by side in `affected`.
struct cell_run {
    int64_t cell;
    size_t begin, end;   // its affected members in `affected`
    int64_t base_state;  // smallest unaffected member, -1 for none
    int64_t base_group;
};

// One part of a splitting cell.
struct split_part {
    int64_t group;
    int64_t min;
    int64_t size;
    bool base;  // holds the cell's unaffected members
};

// The round's work lists, kept between rounds so that a round allocates
// nothing once the lists have grown.
struct refine_round {
    std::vector<int64_t> affected;
    visit_marks in_affected;
    std::vector<int64_t> moved;
    std::vector<int64_t> bucket;
    std::vector<int64_t> sorted;
    std::vector<int64_t> group_of;  // per affected state: its signature group
    std::vector<cell_run> runs;
    std::vector<split_part> parts;
    std::vector<std::pair<int64_t, int64_t>> by_group;  // (group, state)
    std::vector<std::pair<int64_t, size_t>> lookup;     // (group, part)
    std::vector<uint64_t> sig;
    std::vector<uint64_t> key;
};

refine_cells refine_cells_of(const flat_partition& start)
{
    refine_cells rc;
    rc.cell_id = start.cell_of;
    rc.cells.resize(static_cast<size_t>(start.cell_count()));
    for (int64_t k = 0; k < start.cell_count(); ++k) {
        refine_cell& c = rc.cells[static_cast<size_t>(k)];
        c.members.assign(start.members.begin() + start.start[static_cast<size_t>(k)],
                         start.members.begin() + start.start[static_cast<size_t>(k) + 1]);
        c.live = static_cast<int64_t>(c.members.size());
        c.prev = k - 1;
        c.next = k + 1 < start.cell_count() ? k + 1 : -1;
    }
    rc.head = rc.cells.empty() ? -1 : 0;
    return rc;
}

// The affected states ordered by cell id, then state, each marked in
// `in_affected`.
void order_affected(const refine_cells& rc, size_t n, refine_round& r)
{
    std::vector<int64_t>& affected = r.affected;
    const std::vector<int64_t>& cell_id = rc.cell_id;
    r.in_affected.begin(n);
    for (int64_t x : affected)
        r.in_affected.mark(x);
    if (affected.size() * 16 > n) {
        // Many states: upwards through the marks, then a stable counting
        // sort by cell, linear instead of a comparison sort.
        size_t k = 0;
        for (size_t x = 0; x < n; ++x)
            if (r.in_affected.seen(static_cast<int64_t>(x)))
                affected[k++] = static_cast<int64_t>(x);
        r.bucket.assign(rc.cells.size() + 1, 0);
        for (int64_t x : affected)
            ++r.bucket[static_cast<size_t>(cell_id[static_cast<size_t>(x)]) + 1];
        for (size_t c = 1; c < r.bucket.size(); ++c)
            r.bucket[c] += r.bucket[c - 1];
        r.sorted.resize(affected.size());
        for (int64_t x : affected)
            r.sorted[static_cast<size_t>(r.bucket[static_cast<size_t>(cell_id[static_cast<size_t>(x)])]++)] = x;
        affected.swap(r.sorted);
    } else {
        std::sort(affected.begin(), affected.end(), [&](int64_t a, int64_t b) {
            const int64_t ca = cell_id[static_cast<size_t>(a)];
            const int64_t cb = cell_id[static_cast<size_t>(b)];
            return ca != cb ? ca < cb : a < b;
        });
    }
}

// Sign the affected states under the current ids, cell by cell: `group_of`
// gets each one's group of equal (cell, signature), `runs` one entry per
// cell. The unaffected members of a cell share one signature, that of its
// smallest unaffected member, signed too.
void sign_affected(const des& eta, refine_cells& rc, refine_round& r)
{
    const std::vector<int64_t>& affected = r.affected;
    const std::vector<int64_t>& cell_id = rc.cell_id;
    auto keyed_signature = [&](int64_t x, int64_t cell) {
        signature_of(eta[static_cast<size_t>(x)].transitions, cell_id, r.sig);
        r.key.clear();
        r.key.push_back(static_cast<uint64_t>(cell));
        r.key.insert(r.key.end(), r.sig.begin(), r.sig.end());
    };
    signature_groups groups;
    r.group_of.resize(affected.size());
    for (size_t i = 0; i < affected.size(); ++i) {
        keyed_signature(affected[i], cell_id[static_cast<size_t>(affected[i])]);
        r.group_of[i] = groups.find_or_add(r.key);
    }
    r.runs.clear();
    for (size_t i = 0; i < affected.size();) {
        const int64_t c = cell_id[static_cast<size_t>(affected[i])];
        size_t j = i;
        while (j < affected.size() && cell_id[static_cast<size_t>(affected[j])] == c)
            ++j;
        cell_run run{c, i, j, -1, -1};
        refine_cell& cell = rc.cells[static_cast<size_t>(c)];
        if (cell.live > static_cast<int64_t>(j - i)) {
            while (cell_id[static_cast<size_t>(cell.members[cell.front])] != c)
                ++cell.front;
            for (size_t m = cell.front; m < cell.members.size(); ++m) {
                const int64_t s = cell.members[m];
                if (cell_id[static_cast<size_t>(s)] == c && !r.in_affected.seen(s)) {
                    run.base_state = s;
                    break;
                }
            }
            keyed_signature(run.base_state, c);
            run.base_group = groups.find_or_add(r.key);
        }
        r.runs.push_back(run);
        i = j;
    }
}

// The parts of the cell of `run`, in order of smallest member; fewer than
// two when the cell does not split.
void parts_of_run(const refine_cells& rc, const cell_run& run, refine_round& r)
{
    r.by_group.clear();
    for (size_t i = run.begin; i < run.end; ++i)
        r.by_group.push_back({r.group_of[i], r.affected[i]});
    std::sort(r.by_group.begin(), r.by_group.end());
    r.parts.clear();
    if (run.base_state >= 0)
        r.parts.push_back({run.base_group, run.base_state,
                           rc.cells[static_cast<size_t>(run.cell)].live - static_cast<int64_t>(r.by_group.size()),
                           true});
    for (size_t i = 0; i < r.by_group.size();) {
        size_t j = i;
        while (j < r.by_group.size() && r.by_group[j].first == r.by_group[i].first)
            ++j;
        if (run.base_state >= 0 && r.by_group[i].first == run.base_group) {
            r.parts[0].size += static_cast<int64_t>(j - i);
            r.parts[0].min = std::min(r.parts[0].min, r.by_group[i].second);
        } else {
            r.parts.push_back({r.by_group[i].first, r.by_group[i].second, static_cast<int64_t>(j - i), false});
        }
        i = j;
    }
    std::sort(r.parts.begin(), r.parts.end(),
              [](const split_part& a, const split_part& b) { return a.min < b.min; });
}

// Split cell c into r.parts (two or more): the largest part keeps the id c,
// the others get new ids, all in min order in c's place of the list; the
// states of the new ids go to `moved`.
void split_cell(int64_t c, refine_cells& rc, refine_round& r)
{
    std::vector<split_part>& parts = r.parts;
    size_t keeper = 0;
    for (size_t k = 1; k < parts.size(); ++k)
        if (parts[k].size > parts[keeper].size)
            keeper = k;

    std::vector<int64_t> ids(parts.size(), c);
    for (size_t k = 0; k < parts.size(); ++k)
        if (k != keeper) {
            ids[k] = static_cast<int64_t>(rc.cells.size());
            rc.cells.emplace_back();
        }
    const int64_t old_prev = rc.cells[static_cast<size_t>(c)].prev;
    const int64_t old_next = rc.cells[static_cast<size_t>(c)].next;
    for (size_t k = 0; k < parts.size(); ++k) {
        rc.cells[static_cast<size_t>(ids[k])].prev = k == 0 ? old_prev : ids[k - 1];
        rc.cells[static_cast<size_t>(ids[k])].next = k + 1 < parts.size() ? ids[k + 1] : old_next;
    }
    if (old_prev >= 0)
        rc.cells[static_cast<size_t>(old_prev)].next = ids.front();
    else
        rc.head = ids.front();
    if (old_next >= 0)
        rc.cells[static_cast<size_t>(old_next)].prev = ids.back();

    // Members of the moving parts (each ascending).
    r.lookup.clear();
    size_t base_index = parts.size();
    for (size_t k = 0; k < parts.size(); ++k) {
        r.lookup.push_back({parts[k].group, k});
        if (parts[k].base)
            base_index = k;
    }
    std::sort(r.lookup.begin(), r.lookup.end());
    std::vector<std::vector<int64_t>> members(parts.size());
    for (const auto& [g, s] : r.by_group) {
        const size_t k =
            std::lower_bound(r.lookup.begin(), r.lookup.end(), std::make_pair(g, size_t{0}))->second;
        if (k != keeper)
            members[k].push_back(s);
    }
    std::vector<int64_t>& cell_id = rc.cell_id;
    refine_cell& old_cell = rc.cells[static_cast<size_t>(c)];
    if (base_index < parts.size() && base_index != keeper) {
        // The unaffected members move too; the base is no larger than the
        // keeper, itself made of affected members.
        std::vector<int64_t>& bm = members[base_index];
        for (size_t m = old_cell.front; m < old_cell.members.size(); ++m) {
            const int64_t s = old_cell.members[m];
            if (cell_id[static_cast<size_t>(s)] == c && !r.in_affected.seen(s))
                bm.push_back(s);
        }
        std::sort(bm.begin(), bm.end());
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k == keeper)
            continue;
        refine_cell& nc = rc.cells[static_cast<size_t>(ids[k])];
        nc.members = std::move(members[k]);
        nc.live = static_cast<int64_t>(nc.members.size());
        rc.cells[static_cast<size_t>(c)].live -= nc.live;
        for (int64_t s : nc.members) {
            cell_id[static_cast<size_t>(s)] = ids[k];
            r.moved.push_back(s);
        }
    }
    // Drop the members that left once they outnumber those that stay.
    refine_cell& kept_cell = rc.cells[static_cast<size_t>(c)];
    if (static_cast<int64_t>(kept_cell.members.size() - kept_cell.front) > 2 * kept_cell.live) {
        std::vector<int64_t> kept;
        kept.reserve(static_cast<size_t>(kept_cell.live));
        for (size_t m = kept_cell.front; m < kept_cell.members.size(); ++m)
            if (cell_id[static_cast<size_t>(kept_cell.members[m])] == c)
                kept.push_back(kept_cell.members[m]);
        kept_cell.members.swap(kept);
        kept_cell.front = 0;
    }
}

// The next round's affected states: every state with a moved state in its
// eta row, each once.
void affected_by_moves(const reverse_sources& preds, size_t n, refine_round& r)
{
    r.affected.clear();
    r.in_affected.begin(n);
    for (int64_t y : r.moved)
        for (const int64_t* in = preds.begin(static_cast<size_t>(y)); in != preds.end(static_cast<size_t>(y)); ++in)
            if (!r.in_affected.seen(*in)) {
                r.in_affected.mark(*in);
                r.affected.push_back(*in);
            }
}

// The cells in list order, members ascending.
flat_partition refine_output(const refine_cells& rc, size_t n)
{
    flat_partition out;
    out.cell_of.assign(n, -1);
    for (int64_t c = rc.head; c >= 0; c = rc.cells[static_cast<size_t>(c)].next) {
        const refine_cell& cell = rc.cells[static_cast<size_t>(c)];
        const int64_t index = out.cell_count();
        for (size_t m = cell.front; m < cell.members.size(); ++m) {
            const int64_t s = cell.members[m];
            if (rc.cell_id[static_cast<size_t>(s)] == c) {
                out.members.push_back(s);
                out.cell_of[static_cast<size_t>(s)] = index;
            }
        }
        out.start.push_back(static_cast<int64_t>(out.members.size()));
    }
    return out;
}

}  // namespace

flat_partition flat_refine_to_fixpoint(const des& eta, const flat_partition& start, int* rounds)
{
    const size_t n = start.cell_of.size();
    refine_cells rc = refine_cells_of(start);
    // Who has y in its eta row, each state once per y.
    const reverse_sources preds = build_distinct_reverse_sources(eta);

    refine_round r;
    r.affected.resize(n);
    for (size_t x = 0; x < n; ++x)
        r.affected[x] = static_cast<int64_t>(x);
    int count = 0;
    for (;;) {
        ++count;
        if (r.affected.empty())
            break;  // nothing moved that anybody sees: this round splits nothing
        order_affected(rc, n, r);
        sign_affected(eta, rc, r);
        // Split every cell whose members now differ.
        r.moved.clear();
        for (const cell_run& run : r.runs) {
            parts_of_run(rc, run, r);
            if (r.parts.size() >= 2)
                split_cell(run.cell, rc, r);
        }
        if (r.moved.empty())
            break;
        affected_by_moves(preds, n, r);
    }
    if (rounds)
        *rounds = count;
    return refine_output(rc, n);
}
