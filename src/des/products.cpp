// Products: meet, synchronous product, reversed and hashed meet. One engine
// builds every variant so that they share the numbering exactly: a FIFO over
// the product states (the pair-code map doubles as the work list) and a
// lookup from pair code to product state.
#include "des/products.h"

#include <unistd.h>

#include <algorithm>
#include <new>

namespace {

// A dense table (4 bytes per pair, no hashing, no growth) is taken whenever
// it fits this share of the physical memory; it is zeroed lazily, so a
// sparse product commits only the pages its pairs fall on.
constexpr int64_t DENSE_TABLE_MEMORY_SHARE = 16;

int64_t dense_table_limit()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    const int64_t memory = pages > 0 && page > 0 ? static_cast<int64_t>(pages) * page : int64_t(1) << 32;
    return std::max<int64_t>(int64_t(1) << 20, memory / DENSE_TABLE_MEMORY_SHARE / 4);
}

void table_init(pair_state_table& t, int64_t n1, int64_t n2)
{
    t.n1 = n1;
    t.n2 = n2;
    t.used = 0;
    t.dense.reset(0);
    std::vector<pair_state_table::slot>().swap(t.slots);
    int64_t pairs = 0;
    // A product too large to number by x1 + N1*x2 cannot be represented.
    if (__builtin_mul_overflow(n1, n2, &pairs))
        throw std::bad_alloc();
    // Entries hold state + 1 in 32 bits, so the dense form needs fewer pairs than 2^32 - 1.
    if (pairs <= dense_table_limit() && pairs < (int64_t(1) << 32) - 1) {
        t.dense.reset(static_cast<size_t>(pairs));
        return;
    }
    // The product has at least as many states as its larger operand's
    // reachable part in typical use; start there to skip the small rehashes.
    size_t size = 1024;
    while (size < static_cast<size_t>(std::max(n1, n2)) * 2)
        size *= 2;
    t.slots.assign(size, pair_state_table::slot{-1, -1});
}

// Start loading the slot where `code` would be found; the lookups of one
// state's successors are then resolved with their cache misses overlapped.
void table_prefetch(const pair_state_table& t, int64_t code)
{
    if (!t.dense.empty())
        __builtin_prefetch(t.dense.data.get() + code);
    else
        __builtin_prefetch(&t.slots[mix_code(static_cast<uint64_t>(code)) & (t.slots.size() - 1)]);
}

void table_grow(pair_state_table& t)
{
    std::vector<pair_state_table::slot> old;
    old.swap(t.slots);
    t.slots.assign(old.size() * 2, pair_state_table::slot{-1, -1});
    const uint64_t mask = t.slots.size() - 1;
    for (const pair_state_table::slot& s : old) {
        if (s.code < 0)
            continue;
        uint64_t h = mix_code(static_cast<uint64_t>(s.code)) & mask;
        while (t.slots[h].code >= 0)
            h = (h + 1) & mask;
        t.slots[h] = s;
    }
}

// The product state of `code`; when absent it becomes `fresh`.
int64_t table_find_or_add(pair_state_table& t, int64_t code, int64_t fresh)
{
    if (!t.dense.empty()) {
        uint32_t& e = t.dense[static_cast<size_t>(code)];
        if (e == 0)
            e = static_cast<uint32_t>(fresh + 1);
        return static_cast<int64_t>(e) - 1;
    }
    // Keep the load at most 3/4 so linear probing stays short.
    if ((t.used + 1) * 4 > static_cast<int64_t>(t.slots.size()) * 3)
        table_grow(t);
    const uint64_t mask = t.slots.size() - 1;
    uint64_t h = mix_code(static_cast<uint64_t>(code)) & mask;
    for (;;) {
        pair_state_table::slot& s = t.slots[h];
        if (s.code == code)
            return s.state;
        if (s.code < 0) {
            s.code = code;
            s.state = fresh;
            ++t.used;
            return fresh;
        }
        h = (h + 1) & mask;
    }
}

// The meet engine. Both operands non-empty. `reversed` stores p -e-> q as
// (e, p) in the list of q.
void build_meet(const des& d1, const des& d2, des& product, pair_state_table& table,
                product_state_map& map, bool reversed)
{
    const int64_t n1 = static_cast<int64_t>(d1.size());
    table_init(table, n1, static_cast<int64_t>(d2.size()));
    des out;
    product_state_map codes;
    codes.push_back(0);
    table_find_or_add(table, 0, 0);
    // Successor pair codes of a product state, as (code, event), with the
    // table slots they need already being fetched.
    auto walk = [&](size_t k, std::vector<des_transition>& succ) {
        succ.clear();
        const int64_t code = codes[k];
        const std::vector<des_transition>& l1 = d1[static_cast<size_t>(code % n1)].transitions;
        const std::vector<des_transition>& l2 = d2[static_cast<size_t>(code / n1)].transitions;
        for_each_common_event(l1, l2, [&](const des_transition& t1, const des_transition& t2) {
            const int64_t tcode = t1.target + n1 * t2.target;
            table_prefetch(table, tcode);
            succ.push_back({tcode, t1.event});
        });
    };
    std::vector<des_transition> buf, ahead;
    walk(0, buf);
    for (size_t i = 0; i < codes.size(); ++i) {
        // Walk the next state before resolving this one, so that its cache
        // misses overlap with this state's lookups.
        const bool walked_ahead = i + 1 < codes.size();
        if (walked_ahead)
            walk(i + 1, ahead);
        // Resolve in event order, so new pairs are numbered as they are met.
        for (des_transition& t : buf) {
            const int64_t fresh = static_cast<int64_t>(codes.size());
            const int64_t tcode = t.target;
            t.target = table_find_or_add(table, tcode, fresh);
            if (t.target == fresh)
                codes.push_back(tcode);
        }
        normalize_list(buf);
        if (!reversed) {
            out.emplace_back();
            out.back().transitions.assign(buf.begin(), buf.end());
        } else {
            if (out.size() < codes.size())
                out.resize(codes.size());
            for (const des_transition& t : buf)
                out[static_cast<size_t>(t.target)].transitions.push_back(
                    {static_cast<int64_t>(i), t.event});
        }
        if (!walked_ahead && i + 1 < codes.size())
            walk(i + 1, ahead);
        buf.swap(ahead);
    }
    if (reversed) {
        out.resize(codes.size());
        // Sources arrived in ascending order, so a stable sort by event
        // gives the (event, source) order.
        for (des_state& s : out)
            std::stable_sort(s.transitions.begin(), s.transitions.end(),
                             [](const des_transition& x, const des_transition& y) {
                                 return x.event < y.event;
                             });
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t code = codes[i];
        const bool marked = (d1[static_cast<size_t>(code % n1)].flags & STATE_MARKED) &&
                            (d2[static_cast<size_t>(code / n1)].flags & STATE_MARKED);
        out[i].flags = marked ? STATE_MARKED : 0;
        out[i].vocal_output = 0;
    }
    out[0].flags |= STATE_REACHED;
    codes.shrink_to_fit();
    product.swap(out);
    map.swap(codes);
}

void missing_events(des& d, const std::vector<uint16_t>& events, std::vector<uint16_t>& out)
{
    event_set alphabet;
    collect_event_set(d, alphabet);
    event_set missing;
    event_list_difference_append(missing, events, alphabet);
    out.assign(missing.begin(), missing.end());
}

}  // namespace

void zeroed_u32_array::reset(size_t n)
{
    data.reset();
    count = 0;
    if (n == 0)
        return;
    data.reset(static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t))));
    if (!data)
        throw std::bad_alloc();
    count = n;
}

int64_t pair_table_lookup_code(const pair_state_table& t, int64_t code)
{
    if (code < 0)
        return -1;
    if (!t.dense.empty())
        return code < static_cast<int64_t>(t.dense.size()) ? static_cast<int64_t>(t.dense[static_cast<size_t>(code)]) - 1
                                                           : -1;
    if (t.slots.empty())
        return -1;
    const uint64_t mask = t.slots.size() - 1;
    uint64_t h = mix_code(static_cast<uint64_t>(code)) & mask;
    for (;;) {
        const pair_state_table::slot& s = t.slots[h];
        if (s.code == code)
            return s.state;
        if (s.code < 0)
            return -1;
        h = (h + 1) & mask;
    }
}

int64_t pair_table_lookup(const pair_state_table& t, int64_t x1, int64_t x2)
{
    if (x1 < 0 || x2 < 0 || x1 >= t.n1 || x2 >= t.n2)
        return -1;
    return pair_table_lookup_code(t, x1 + t.n1 * x2);
}

void meet_product(const des& d1, const des& d2, des& product, pair_state_table* table,
                  product_state_map& map)
{
    free_des(product);
    if (d1.empty() || d2.empty()) {
        map.clear();
        if (table)
            *table = pair_state_table();
        return;
    }
    pair_state_table local;
    build_meet(d1, d2, product, table ? *table : local, map, false);
}

void meet_product_reversed(const des& d1, const des& d2, des& product)
{
    free_des(product);
    if (d1.empty() || d2.empty())
        return;
    pair_state_table table;
    product_state_map map;
    build_meet(d1, d2, product, table, map, true);
}

void meet_product_hashed(const des& d1, const des& d2, des& product, std::vector<int64_t>& codes)
{
    free_des(product);
    codes.clear();
    if (d1.empty() || d2.empty())
        return;
    pair_state_table table;
    product_state_map map;
    build_meet(d1, d2, product, table, map, false);
    table = pair_state_table();
    const int64_t n1 = static_cast<int64_t>(d1.size());
    for (int64_t& c : map)
        c = hashed_pair_code(c % n1, c / n1);
    codes.swap(map);
}

void sync_product_over_events(des& d1, des& d2, des& product, bool first_complete,
                              const std::vector<uint16_t>& events, pair_state_table* table,
                              product_state_map& map)
{
    if (d2.empty()) {
        free_des(product);
        map.clear();
        if (table)
            *table = pair_state_table();
        return;
    }
    std::vector<uint16_t> loops;
    if (!first_complete) {
        missing_events(d1, events, loops);
        selfloop_all_states(d1, loops);
    }
    missing_events(d2, events, loops);
    selfloop_all_states(d2, loops);
    meet_product(d1, d2, product, table, map);
}

void selfloop_private_events(des& d1, des& d2)
{
    event_set a1, a2, only1, only2;
    collect_event_set(d1, a1);
    collect_event_set(d2, a2);
    event_set_differences(a1, a2, only1, only2);
    selfloop_all_states(d1, only2);
    selfloop_all_states(d2, only1);
}

void sync_product_hashed(des& d1, des& d2, des& product, std::vector<int64_t>& codes)
{
    if (d1.empty() || d2.empty()) {
        free_des(product);
        codes.clear();
        return;
    }
    selfloop_private_events(d1, d2);
    meet_product_hashed(d1, d2, product, codes);
}
