// Reach, coreach, trim, the Supcon fixpoint, Condat and the nonconflict test.
//
// Searches that go backwards use the shared compressed reverse graph
// (des/reverse_graph.h) in its flagged form: 64-bit offsets per state and one
// 32-bit entry per transition, the source with the uncontrollable bit beside
// it, so a state may have any number of predecessors. Everything is linear in
// states plus transitions.
#include "des/supcon.h"

#include <algorithm>
#include <new>

#include "des/core_hooks.h"
#include "des/des_file_view.h"
#include "des/implicit_supcon.h"
#include "des/products.h"
#include "des/reverse_graph.h"
#include "des/sets.h"

namespace {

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
            if (reached % 10000 == 0 && core_tracing())
                core_trace("B_REACH: %ld", reached);
            ++reached;
            q.flags |= STATE_REACHED;
            bfs_queue_push(queue, t.target);
        }
    }
}

void coreach_all(des& d)
{
    const reverse_sources_32 g = build_reverse_flagged_sources_32(d);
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
        if (++steps % 1000 == 0 && core_tracing())
            core_trace("COREACH1: %ld", steps);
        for (const uint32_t *e = g.begin(q), *end = g.end(q); e != end; ++e) {
            const int64_t p = reverse_entry_source(*e);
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

namespace {

// The Supcon fixpoint works on the product as it stands, marking states dead
// instead of compacting, and compacts once at the end. A state is
//   LIVE    still a candidate,
//   DOOMED  known to lie outside every controllable trim set, its
//           predecessors not yet told,
//   DEAD    removed, its uncontrollable predecessors told.
// Invariant between steps: have[p] counts the uncontrollable transitions of
// p into states not DEAD; a LIVE state has have[p] >= need[p], the
// uncontrollable transitions of its plant state.
enum : uint8_t { SHAVE_DEAD = 0, SHAVE_LIVE = 1, SHAVE_DOOMED = 2, SHAVE_KEPT = 3 };

struct shave_state {
    const des& product;
    reverse_sources_32 back;  // flagged sources: (source << 1) | uncontrollable bit
    std::vector<uint32_t> need, have;
    std::vector<uint8_t> status;
    std::vector<uint32_t> pending;  // DOOMED states whose predecessors are not yet told
    int64_t live = 0;               // states not DEAD
};

// have of every product state, against its need (the uncontrollable
// transitions of its plant state); the states short of an uncontrollable
// event from the start are doomed at once.
void shave_count_uncontrollable(shave_state& st)
{
    const size_t n = st.product.size();
    st.have.assign(n, 0);
    st.status.assign(n, SHAVE_LIVE);
    st.live = static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) {
        for (const des_transition& t : st.product[i].transitions)
            st.have[i] += event_uncontrollable(t.event) ? 1 : 0;
        if (st.have[i] < st.need[i]) {
            st.status[i] = SHAVE_DOOMED;
            st.pending.push_back(static_cast<uint32_t>(i));
        }
    }
}

// State j goes; each LIVE uncontrollable predecessor loses one good
// transition and is doomed when it falls short.
void shave_kill(shave_state& st, size_t j)
{
    st.status[j] = SHAVE_DEAD;
    --st.live;
    for (const uint32_t *e = st.back.begin(j), *end = st.back.end(j); e != end; ++e) {
        const size_t p = static_cast<size_t>(reverse_entry_source(*e));
        if (reverse_entry_uncontrollable(*e) && st.status[p] == SHAVE_LIVE && --st.have[p] < st.need[p]) {
            st.status[p] = SHAVE_DOOMED;
            st.pending.push_back(static_cast<uint32_t>(p));
        }
    }
}

// Kill every doomed state, and whatever that dooms in turn; afterwards no
// state is DOOMED and every LIVE one is controllable.
void shave_kill_doomed(shave_state& st)
{
    while (!st.pending.empty()) {
        const size_t j = st.pending.back();
        st.pending.pop_back();
        if (st.status[j] == SHAVE_DOOMED)
            shave_kill(st, j);
    }
}

// Kill the LIVE states that cannot reach a marked LIVE state through LIVE
// states. True when that doomed a state that could (another round is due);
// states that cannot reach marking never help another state reach it.
bool shave_kill_blocking(shave_state& st)
{
    const size_t n = st.product.size();
    std::vector<uint8_t> coreached(n, 0);
    std::vector<uint32_t> queue;
    for (size_t i = 0; i < n; ++i)
        if (st.status[i] == SHAVE_LIVE && (st.product[i].flags & STATE_MARKED)) {
            coreached[i] = 1;
            queue.push_back(static_cast<uint32_t>(i));
        }
    for (size_t head = 0; head < queue.size(); ++head) {
        const size_t q = queue[head];
        for (const uint32_t *e = st.back.begin(q), *end = st.back.end(q); e != end; ++e) {
            const size_t p = static_cast<size_t>(reverse_entry_source(*e));
            if (st.status[p] == SHAVE_LIVE && !coreached[p]) {
                coreached[p] = 1;
                queue.push_back(static_cast<uint32_t>(p));
            }
        }
    }
    std::vector<uint32_t>().swap(queue);
    for (size_t i = 0; i < n; ++i)
        if (st.status[i] != SHAVE_DEAD && !coreached[i])
            shave_kill(st, i);
    for (uint32_t p : st.pending)
        if (st.status[p] == SHAVE_DOOMED)
            return true;
    return false;
}

// SHAVE_KEPT on the LIVE states reachable from state 0 through LIVE states.
void shave_mark_reachable(shave_state& st)
{
    std::vector<uint32_t> queue{0};
    st.status[0] = SHAVE_KEPT;
    for (size_t head = 0; head < queue.size(); ++head)
        for (const des_transition& t : st.product[queue[head]].transitions) {
            uint8_t& status = st.status[static_cast<size_t>(t.target)];
            if (status == SHAVE_LIVE) {
                status = SHAVE_KEPT;
                queue.push_back(static_cast<uint32_t>(t.target));
            }
        }
}

}  // namespace

namespace {

// The fixpoint of supcon_shave, with need[i] the uncontrollable transitions
// of the plant state of product state i.
void shave_with_need(des& product, product_state_map& map, std::vector<uint32_t> need, int* rounds)
{
    if (rounds)
        *rounds = 0;
    if (product.empty()) {
        free_des(product);
        map.clear();
        return;
    }
    auto give_empty = [&]() {
        free_des(product);
        map.clear();
    };
    const size_t n = product.size();
    shave_state st{product, {}, std::move(need), {}, {}, {}, 0};
    st.back = build_reverse_flagged_sources_32(product);
    shave_count_uncontrollable(st);
    long previous = static_cast<long>(n);
    for (bool again = true; again;) {
        if (rounds)
            ++*rounds;
        core_trace("SHAVE1 %ld %ld", previous, static_cast<long>(st.live));
        previous = static_cast<long>(st.live);
        shave_kill_doomed(st);
        if (st.status[0] == SHAVE_DEAD)
            return give_empty();
        again = shave_kill_blocking(st);
        if (st.status[0] == SHAVE_DEAD)
            return give_empty();
    }
    st.back = reverse_sources_32();
    std::vector<uint32_t>().swap(st.need);
    std::vector<uint32_t>().swap(st.have);
    shave_mark_reachable(st);

    std::vector<keep_map_entry> keep;
    const int64_t kept = build_keep_map(n, keep, [&](size_t i) { return st.status[i] == SHAVE_KEPT; });
    std::vector<uint8_t>().swap(st.status);
    if (kept != static_cast<int64_t>(n)) {
        compact_des_by_map_with_pair_map(product, keep, map);
        map.resize(static_cast<size_t>(kept));
        map.shrink_to_fit();
        finish_compaction(product, kept);
    }
    for (des_state& s : product)
        s.flags |= STATE_REACHED | STATE_COREACHED;
}

uint32_t uncontrollable_count(const std::vector<des_transition>& list)
{
    uint32_t u = 0;
    for (const des_transition& t : list)
        u += event_uncontrollable(t.event) ? 1 : 0;
    return u;
}

// Pair code to product state over the reachable pairs: open addressing,
// grown at three quarters.
class pair_index {
public:
    // The state of `code`; when absent it becomes `fresh`.
    int64_t find_or_add(int64_t code, int64_t fresh)
    {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        slot& s = slots_[place(code)];
        if (s.code == code)
            return s.state;
        s = {code, fresh};
        ++used_;
        return fresh;
    }

private:
    struct slot {
        int64_t code;  // -1: empty
        int64_t state;
    };
    std::vector<slot> slots_ = std::vector<slot>(1024, slot{-1, 0});
    size_t used_ = 0;

    size_t place(int64_t code) const
    {
        const size_t mask = slots_.size() - 1;
        size_t h = mix_code(static_cast<uint64_t>(code)) & mask;
        while (slots_[h].code >= 0 && slots_[h].code != code)
            h = (h + 1) & mask;
        return h;
    }
    void grow()
    {
        std::vector<slot> old(slots_.size() * 2, slot{-1, 0});
        old.swap(slots_);
        for (const slot& s : old)
            if (s.code >= 0)
                slots_[place(s.code)] = s;
    }
};

// The meet of two operands read list by list, numbered and marked exactly
// as meet_product numbers and marks it (breadth first from (0, 0), targets
// in event order, lists sharing an event paired position by position), with
// need[i] the uncontrollable transitions of the plant state of state i.
// Only the lists of reached states are read. False, with the outputs
// partial, once the product holds more than `budget` transitions.
bool meet_of_rows(const des_rows& plant, const des_rows& legal, uint64_t budget, des& product,
                  product_state_map& map, std::vector<uint32_t>& need)
{
    const int64_t n1 = static_cast<int64_t>(plant.size());
    int64_t pairs = 0;
    if (__builtin_mul_overflow(n1, static_cast<int64_t>(legal.size()), &pairs))
        throw std::bad_alloc();  // as the stored product: pair codes cannot hold it
    pair_index index;
    product_state_map codes{0};
    index.find_or_add(0, 0);
    std::vector<des_transition> scratch1, scratch2, list;
    uint64_t transitions = 0;
    des out;
    for (size_t i = 0; i < codes.size(); ++i) {
        const int64_t code = codes[i];
        const size_t x1 = static_cast<size_t>(code % n1), x2 = static_cast<size_t>(code / n1);
        const std::vector<des_transition>& l1 = plant.row(x1, scratch1);
        const std::vector<des_transition>& l2 = legal.row(x2, scratch2);
        list.clear();
        for_each_common_event(l1, l2, [&](const des_transition& t1, const des_transition& t2) {
            const int64_t fresh = static_cast<int64_t>(codes.size());
            const int64_t tcode = t1.target + n1 * t2.target;
            const int64_t target = index.find_or_add(tcode, fresh);
            if (target == fresh)
                codes.push_back(tcode);
            list.push_back({target, t1.event});
        });
        normalize_list(list);
        transitions += list.size();
        if (transitions > budget)
            return false;
        out.emplace_back();
        out.back().transitions.assign(list.begin(), list.end());
        out.back().flags = plant.marked(x1) && legal.marked(x2) ? STATE_MARKED : 0;
        need.push_back(uncontrollable_count(l1));
    }
    out[0].flags |= STATE_REACHED;
    codes.shrink_to_fit();
    product.swap(out);
    map.swap(codes);
    return true;
}

// The sparse product is built only while it stays this small beside its
// operands: then it costs less than the implicit product's rows of the
// operands' states and transitions. Past the budget it is dropped and the
// implicit (or stored) product is built after all.
constexpr uint64_t SPARSE_MIN_BUDGET = uint64_t(1) << 16;

}  // namespace

// Every state removed lies outside every controllable trim subset, and the
// survivors form one, so this is the same unique supremal result that
// repeated shave-and-trim passes reach. Unreachable states influence neither
// the controllability nor the coreachability of reachable ones, so one reach
// at the end suffices, and the input need not be trimmed first.
void supcon_shave(const des& plant, des& product, product_state_map& map, int* rounds)
{
    // Counted once a plant state: many product states share each one.
    std::vector<uint32_t> plant_u(plant.size());
    for (size_t x = 0; x < plant.size(); ++x)
        plant_u[x] = uncontrollable_count(plant[x].transitions);
    std::vector<uint32_t> need(product.size());
    const int64_t n1 = static_cast<int64_t>(plant.size());
    if (n1 > 0)
        for (size_t i = 0; i < product.size(); ++i)
            need[i] = plant_u[static_cast<size_t>(map[i] % n1)];
    shave_with_need(product, map, std::move(need), rounds);
}

bool supcon_reads_sparse(int64_t plant_states, int64_t legal_states)
{
    return plant_states > 0 && legal_states > 0 &&
           !implicit_supcon_dense_pairs(static_cast<uint64_t>(plant_states), static_cast<uint64_t>(legal_states));
}

bool supcon_sparse(const des_rows& plant, const des_rows& legal, uint64_t budget, des& supervisor, int* rounds)
{
    if (plant.size() == 0 || legal.size() == 0) {
        free_des(supervisor);
        if (rounds)
            *rounds = 0;
        return true;
    }
    des product;
    product_state_map map;
    std::vector<uint32_t> need;
    if (!meet_of_rows(plant, legal, budget, product, map, need))
        return false;
    shave_with_need(product, map, std::move(need), rounds);
    supervisor.swap(product);
    return true;
}

void supcon_rows(des_rows& plant, des_rows& legal, des& supervisor, int* rounds)
{
    if (supcon_reads_sparse(static_cast<int64_t>(plant.size()), static_cast<int64_t>(legal.size())) &&
        supcon_sparse(plant, legal, std::max(plant.transitions() + legal.transitions(), SPARSE_MIN_BUDGET),
                      supervisor, rounds))
        return;
    const des& p = plant.whole();
    const des& l = legal.whole();
    if (!supcon_implicit(p, l, supervisor, rounds))
        supcon_des_explicit(p, l, supervisor, rounds);
}

void supcon_des(const des& plant, const des& legal, des& supervisor, int* rounds)
{
    des_memory_rows p(plant), l(legal);
    supcon_rows(p, l, supervisor, rounds);
}

// The shave removes blocking and unreachable states itself, so the meet goes
// to it untrimmed: one reverse graph instead of two, the same result.
void supcon_des_explicit(const des& plant, const des& legal, des& supervisor, int* rounds)
{
    product_state_map map;
    meet_product(plant, legal, supervisor, nullptr, map);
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
