// Mutex pruning of a synchronous product (see des/mutex.h).
//
// The bad set is closed backwards under uncontrollable transitions in one
// multi-source search over a compressed reverse graph that holds only the
// even-event transitions. A per-bad-state walk would find the same set (the
// closure does not depend on the order in which bad states are taken), at a
// cost of one full walk per bad state.
#include "des/mutex.h"

#include "des/reverse_graph.h"
#include "des/supcon.h"

void mutex_prune(des& product, int64_t n1, int64_t n2, const pair_state_table& table,
                 const std::vector<state_pair>& forbidden)
{
    const size_t n = product.size();
    std::vector<uint8_t> bad(n, 0);
    std::vector<int64_t> work;  // bad states whose predecessors are still to be looked at
    for (const state_pair& p : forbidden) {
        if (p.first < 0 || p.first >= n1 || p.second < 0 || p.second >= n2)
            continue;
        int64_t s = pair_table_lookup(table, p.first, p.second);
        if (s < 0 || static_cast<size_t>(s) >= n || bad[static_cast<size_t>(s)])
            continue;
        bad[static_cast<size_t>(s)] = 1;
        work.push_back(s);
    }
    if (work.empty())
        return;

    for (des_state& st : product)
        st.flags &= static_cast<uint8_t>(~STATE_REACHED);
    if (bad[0]) {
        free_des(product);
        return;
    }
    // A forbidden state is left: its own transitions cannot matter any more.
    for (int64_t s : work)
        std::vector<des_transition>().swap(product[static_cast<size_t>(s)].transitions);

    {
        // Reverse graph of the uncontrollable transitions only.
        const reverse_sources g = build_reverse_sources(product, keep_uncontrollable_transitions{});
        while (!work.empty()) {
            size_t q = static_cast<size_t>(work.back());
            work.pop_back();
            for (const int64_t* k = g.begin(q); k != g.end(q); ++k) {
                size_t p = static_cast<size_t>(*k);
                if (!bad[p]) {
                    bad[p] = 1;
                    work.push_back(static_cast<int64_t>(p));
                }
            }
        }
    }
    if (bad[0]) {
        free_des(product);
        return;
    }

    std::vector<keep_map_entry> keep(n);
    int64_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (!bad[i]) {
            keep[i].keep = 1;
            keep[i].new_index = kept++;
        }
    compact_des_by_map(product, keep);
    product.resize(static_cast<size_t>(kept));
    product.shrink_to_fit();
}

void mutex_compute(des& des1, des& des2, const std::vector<state_pair>& forbidden, des& result)
{
    free_des(result);
    if (des1.empty() || des2.empty())
        return;
    selfloop_private_events(des1, des2);

    pair_state_table table;
    product_state_map map;
    meet_product(des1, des2, result, &table, map);
    if (!result.empty())
        mutex_prune(result, static_cast<int64_t>(des1.size()), static_cast<int64_t>(des2.size()),
                    table, forbidden);
    reach_compact(result);
}
