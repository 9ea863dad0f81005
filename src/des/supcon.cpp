// Reach, coreach, trim, the Supcon fixpoint, Condat and the nonconflict test.
//
// Searches that go backwards use a compressed reverse graph (CSR): 64-bit
// offsets per state and one entry per transition, so a state may have any
// number of predecessors. Everything is linear in states plus transitions.
#include "des/supcon.h"

#include "des/core_hooks.h"
#include "des/sets.h"

namespace {

// Reverse graph: the predecessors of state q are entries[offsets[q] ..
// offsets[q+1]); each entry is (source << 1) | uncontrollable-bit.
struct reverse_graph {
    std::vector<int64_t> offsets;
    std::vector<int64_t> entries;
};

void build_reverse_graph(const des& d, reverse_graph& g)
{
    const size_t n = d.size();
    g.offsets.assign(n + 1, 0);
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            ++g.offsets[static_cast<size_t>(t.target) + 1];
    for (size_t q = 0; q < n; ++q)
        g.offsets[q + 1] += g.offsets[q];
    g.entries.assign(static_cast<size_t>(g.offsets[n]), 0);
    // Fill with offsets[q] as the cursor of q; afterwards offsets[q] is the
    // start of q+1, so shift everything back by one.
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions)
            g.entries[static_cast<size_t>(g.offsets[static_cast<size_t>(t.target)]++)] =
                (static_cast<int64_t>(p) << 1) | (event_uncontrollable(t.event) ? 1 : 0);
    for (size_t q = n; q > 0; --q)
        g.offsets[q] = g.offsets[q - 1];
    g.offsets[0] = 0;
}

// Keep map from a per-state predicate, kept states numbered in ascending order.
template <class Keep>
int64_t build_keep_map(size_t n, std::vector<keep_map_entry>& keep, Keep kept)
{
    keep.assign(n, keep_map_entry{});
    int64_t next = 0;
    for (size_t i = 0; i < n; ++i)
        if (kept(i)) {
            keep[i].keep = 1;
            keep[i].new_index = next++;
        }
    return next;
}

void finish_compaction(des& d, int64_t kept)
{
    if (kept == 0) {
        free_des(d);
        return;
    }
    d.resize(static_cast<size_t>(kept));
    d.shrink_to_fit();
}

// STATE_REACHED set exactly on the states reachable from state 0 (d not empty).
void reach_from_initial(des& d)
{
    for (des_state& s : d)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    d[0].flags |= STATE_REACHED;
    reach_bfs(0, d);
}

// Trim with or without a pair map carried along.
void trim_impl(des& d, product_state_map* map)
{
    if (d.empty())
        return;
    reach_from_initial(d);
    coreach_all(d);
    int64_t both = 0;
    for (size_t i = d.size(); i-- > 0;) {
        if ((d[i].flags & (STATE_REACHED | STATE_COREACHED)) == (STATE_REACHED | STATE_COREACHED))
            ++both;
        else
            d[i].flags &= static_cast<uint8_t>(~STATE_REACHED);
    }
    if (both == static_cast<int64_t>(d.size()))
        return;
    std::vector<keep_map_entry> keep;
    int64_t kept = build_keep_map(d.size(), keep,
                                  [&](size_t i) { return (d[i].flags & STATE_REACHED) != 0; });
    if (map) {
        compact_des_by_map_with_pair_map(d, keep, *map);
        map->resize(static_cast<size_t>(kept));
        map->shrink_to_fit();
    } else {
        compact_des_by_map(d, keep);
    }
    finish_compaction(d, kept);
}

}  // namespace

void reach_bfs(int64_t start, des& d)
{
    bfs_queue queue;
    bfs_queue_push(queue, start);
    long reached = 0;
    while (!bfs_queue_empty(queue)) {
        const int64_t s = bfs_queue_pop(queue);
        for (const des_transition& t : d[static_cast<size_t>(s)].transitions) {
            des_state& q = d[static_cast<size_t>(t.target)];
            if (q.flags & STATE_REACHED)
                continue;
            if (reached % 10000 == 0)
                core_trace("B_REACH: %ld", reached);
            ++reached;
            q.flags |= STATE_REACHED;
            bfs_queue_push(queue, t.target);
        }
    }
}

void coreach_all(des& d)
{
    reverse_graph g;
    build_reverse_graph(d, g);
    std::vector<int64_t> queue;
    for (size_t i = 0; i < d.size(); ++i) {
        if (d[i].flags & STATE_MARKED) {
            d[i].flags |= STATE_COREACHED;
            queue.push_back(static_cast<int64_t>(i));
        } else {
            d[i].flags &= static_cast<uint8_t>(~STATE_COREACHED);
        }
    }
    long steps = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t q = static_cast<size_t>(queue[head]);
        if (++steps % 1000 == 0)
            core_trace("COREACH1: %ld", steps);
        for (int64_t k = g.offsets[q]; k < g.offsets[q + 1]; ++k) {
            const int64_t p = g.entries[static_cast<size_t>(k)] >> 1;
            des_state& ps = d[static_cast<size_t>(p)];
            if (!(ps.flags & STATE_COREACHED)) {
                ps.flags |= STATE_COREACHED;
                queue.push_back(p);
            }
        }
    }
}

void compact_des_by_map(des& d, const std::vector<keep_map_entry>& keep)
{
    for (size_t i = 0; i < d.size(); ++i) {
        std::vector<des_transition>& list = d[i].transitions;
        if (!(keep[i].keep & 1)) {
            std::vector<des_transition>().swap(list);
            continue;
        }
        // New indexes rise with old ones, so the list stays sorted.
        size_t w = 0;
        for (size_t k = 0; k < list.size(); ++k) {
            const keep_map_entry& e = keep[static_cast<size_t>(list[k].target)];
            if (e.keep & 1)
                list[w++] = {e.new_index, list[k].event};
        }
        if (w == 0)
            std::vector<des_transition>().swap(list);
        else if (w < list.size()) {
            list.resize(w);
            list.shrink_to_fit();
        }
        const size_t to = static_cast<size_t>(keep[i].new_index);
        if (to != i)
            d[to] = std::move(d[i]);  // only ever downwards
    }
}

void compact_des_by_map_with_pair_map(des& d, const std::vector<keep_map_entry>& keep,
                                      product_state_map& map)
{
    compact_des_by_map(d, keep);
    for (size_t i = 0; i < keep.size() && i < map.size(); ++i)
        if (keep[i].keep & 1)
            map[static_cast<size_t>(keep[i].new_index)] = map[i];
}

void trim_des(des& d)
{
    trim_impl(d, nullptr);
}

void trim_des_with_pair_map(des& d, product_state_map& map)
{
    trim_impl(d, &map);
}

void reach_compact(des& d)
{
    if (d.empty())
        return;
    reach_from_initial(d);
    std::vector<keep_map_entry> keep;
    int64_t kept = build_keep_map(d.size(), keep,
                                  [&](size_t i) { return (d[i].flags & STATE_REACHED) != 0; });
    if (kept == static_cast<int64_t>(d.size()))
        return;
    compact_des_by_map(d, keep);
    finish_compaction(d, kept);
}

void purge_unflagged(des& d)
{
    for (des_state& s : d) {
        if (!(s.flags & STATE_REACHED)) {
            std::vector<des_transition>().swap(s.transitions);
            continue;
        }
        auto& list = s.transitions;
        size_t w = 0;
        for (size_t k = 0; k < list.size(); ++k)
            if (d[static_cast<size_t>(list[k].target)].flags & STATE_REACHED)
                list[w++] = list[k];
        if (w < list.size()) {
            list.resize(w);
            list.shrink_to_fit();
        }
    }
}

// The fixpoint runs in rounds over the product as it stands, marking states
// dead instead of compacting, and compacts once at the end:
//   1. back-propagate doom over reverse uncontrollable edges: a state dies
//      when fewer of its uncontrollable transitions lead into live states
//      than its plant state has uncontrollable transitions;
//   2. one coreach pass over the live states; states that can no longer
//      reach marking die (which may doom their predecessors);
//   repeat while step 2 doomed anything. Unreachable states influence
// neither the controllability nor the coreachability of reachable ones, so
// one reach pass at the end suffices. Every state removed lies outside every
// controllable trim subset, and the survivors form one, so this is the same
// unique supremal result that repeated shave-and-trim passes reach.
void supcon_shave(const des& plant, des& product, product_state_map& map, int* rounds)
{
    if (rounds)
        *rounds = 0;
    if (product.empty()) {
        free_des(product);
        map.clear();
        return;
    }
    const size_t n = product.size();
    const int64_t n1 = static_cast<int64_t>(plant.size());
    enum : uint8_t { DEAD = 0, LIVE = 1, DOOMED = 2 };

    std::vector<uint32_t> plant_u(plant.size(), 0);
    for (size_t x = 0; x < plant.size(); ++x)
        for (const des_transition& t : plant[x].transitions)
            plant_u[x] += event_uncontrollable(t.event) ? 1 : 0;

    reverse_graph g;
    build_reverse_graph(product, g);

    std::vector<uint32_t> need(n), have(n, 0);
    for (size_t i = 0; i < n; ++i) {
        need[i] = plant_u[static_cast<size_t>(map[i] % n1)];
        for (const des_transition& t : product[i].transitions)
            have[i] += event_uncontrollable(t.event) ? 1 : 0;
    }
    std::vector<uint32_t>().swap(plant_u);

    std::vector<uint8_t> status(n, LIVE);
    std::vector<int64_t> pending;
    for (size_t i = 0; i < n; ++i)
        if (have[i] < need[i]) {
            status[i] = DOOMED;
            pending.push_back(static_cast<int64_t>(i));
        }
    int64_t live = static_cast<int64_t>(n);

    auto kill = [&](size_t j) {
        status[j] = DEAD;
        --live;
        for (int64_t k = g.offsets[j]; k < g.offsets[j + 1]; ++k) {
            const int64_t e = g.entries[static_cast<size_t>(k)];
            const size_t p = static_cast<size_t>(e >> 1);
            if ((e & 1) && status[p] == LIVE && --have[p] < need[p]) {
                status[p] = DOOMED;
                pending.push_back(static_cast<int64_t>(p));
            }
        }
    };
    auto give_empty = [&]() {
        free_des(product);
        map.clear();
    };

    std::vector<uint8_t> coreached(n);
    std::vector<int64_t> queue;
    long previous = static_cast<long>(n);
    for (;;) {
        if (rounds)
            ++*rounds;
        core_trace("SHAVE1 %ld %ld", previous, static_cast<long>(live));
        previous = static_cast<long>(live);
        while (!pending.empty()) {
            const size_t j = static_cast<size_t>(pending.back());
            pending.pop_back();
            if (status[j] == DOOMED)
                kill(j);
        }
        if (status[0] == DEAD)
            return give_empty();

        std::fill(coreached.begin(), coreached.end(), 0);
        queue.clear();
        for (size_t i = 0; i < n; ++i)
            if (status[i] == LIVE && (product[i].flags & STATE_MARKED)) {
                coreached[i] = 1;
                queue.push_back(static_cast<int64_t>(i));
            }
        for (size_t head = 0; head < queue.size(); ++head) {
            const size_t q = static_cast<size_t>(queue[head]);
            for (int64_t k = g.offsets[q]; k < g.offsets[q + 1]; ++k) {
                const size_t p = static_cast<size_t>(g.entries[static_cast<size_t>(k)] >> 1);
                if (status[p] == LIVE && !coreached[p]) {
                    coreached[p] = 1;
                    queue.push_back(static_cast<int64_t>(p));
                }
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (status[i] != DEAD && !coreached[i])
                kill(i);
        if (status[0] == DEAD)
            return give_empty();
        bool doomed = false;
        for (int64_t p : pending)
            if (status[static_cast<size_t>(p)] == DOOMED) {
                doomed = true;
                break;
            }
        if (!doomed)
            break;
    }
    std::vector<int64_t>().swap(pending);
    std::vector<uint32_t>().swap(need);
    std::vector<uint32_t>().swap(have);
    std::vector<uint8_t>().swap(coreached);
    g = reverse_graph();

    // Reach over the live states; the rest go.
    queue.clear();
    std::vector<uint8_t>& reached = status;  // LIVE and reached becomes 3
    constexpr uint8_t REACHED_LIVE = 3;
    reached[0] = REACHED_LIVE;
    queue.push_back(0);
    for (size_t head = 0; head < queue.size(); ++head)
        for (const des_transition& t : product[static_cast<size_t>(queue[head])].transitions) {
            uint8_t& st = reached[static_cast<size_t>(t.target)];
            if (st == LIVE) {
                st = REACHED_LIVE;
                queue.push_back(t.target);
            }
        }
    std::vector<int64_t>().swap(queue);

    std::vector<keep_map_entry> keep;
    const int64_t kept =
        build_keep_map(n, keep, [&](size_t i) { return status[i] == REACHED_LIVE; });
    std::vector<uint8_t>().swap(status);
    if (kept != static_cast<int64_t>(n)) {
        compact_des_by_map_with_pair_map(product, keep, map);
        map.resize(static_cast<size_t>(kept));
        map.shrink_to_fit();
        finish_compaction(product, kept);
    }
    for (des_state& s : product)
        s.flags |= STATE_REACHED | STATE_COREACHED;
}

void supcon_des(const des& plant, const des& legal, des& supervisor, int* rounds)
{
    product_state_map map;
    meet_product(plant, legal, supervisor, nullptr, map);
    trim_des_with_pair_map(supervisor, map);
    supcon_shave(plant, supervisor, map, rounds);
}

void add_disabled_events(const std::vector<des_transition>& plant_list,
                         const std::vector<des_transition>& product_list, int64_t s, des& table)
{
    std::vector<des_transition>& entry = table[static_cast<size_t>(s)].transitions;
    size_t a = 0, b = 0;
    while (a < plant_list.size()) {
        const uint16_t ep = plant_list[a].event;
        if (b < product_list.size() && product_list[b].event == ep) {
            ++a;
            ++b;
        } else if (b < product_list.size() && product_list[b].event < ep) {
            ++b;
        } else {
            insert_transition_sorted(entry, ep, 0);
            ++a;
        }
    }
}

void condat_table(const des& plant, int64_t supervisor_count, const des& product,
                  const product_state_map& map, des& table)
{
    des result(static_cast<size_t>(supervisor_count < 0 ? 0 : supervisor_count));
    const int64_t n1 = static_cast<int64_t>(plant.size());
    for (size_t i = 0; i < product.size(); ++i) {
        const int64_t c = map[i];
        add_disabled_events(plant[static_cast<size_t>(c % n1)].transitions, product[i].transitions,
                            c / n1, result);
    }
    table.swap(result);
}

bool all_states_coreachable(des& reversed)
{
    if (reversed.empty())
        return true;
    for (des_state& s : reversed)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    // One forward search per marker state over the reversed lists, each with
    // its own B_REACH count.
    for (size_t m = 0; m < reversed.size(); ++m) {
        if (!(reversed[m].flags & STATE_MARKED) || (reversed[m].flags & STATE_REACHED))
            continue;
        reversed[m].flags |= STATE_REACHED;
        reach_bfs(static_cast<int64_t>(m), reversed);
    }
    for (const des_state& s : reversed)
        if (!(s.flags & STATE_REACHED))
            return false;
    return true;
}

bool nonconflict_test(const des& d1, const des& d2)
{
    des reversed;
    meet_product_reversed(d1, d2, reversed);
    return all_states_coreachable(reversed);
}
