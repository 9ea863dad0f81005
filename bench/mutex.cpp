// Benchmark of Mutex on a scalable family: two counters of n states (up
// controllable, down uncontrollable) over disjoint alphabets, whose product
// is the n x n grid; the forbidden pairs are the anti-diagonal x + y = n - 1,
// so every state on or above it is bad (it can slide down onto the diagonal
// by uncontrollable events) and the lower triangle survives. For each size
// it prints the product, the result and the seconds of the whole Mutex
// computation and of the pruning alone; for the smaller sizes also those of
// a separate backward walk from every bad state, checking that both give the
// same generator. Not a test: run it on a release build.
//
//   bench_mutex [max_n]   (default 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "des/des.h"
#include "des/mutex.h"
#include "des/products.h"
#include "des/sets.h"
#include "des/supcon.h"
#include "bench_support.h"

namespace {

double seconds(const std::function<void()>& op)
{
    auto t0 = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

des counter(int64_t n, uint16_t up, uint16_t down)
{
    des d(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        if (i + 1 < n)
            insert_transition_sorted(d[static_cast<size_t>(i)].transitions, up, i + 1);
        if (i > 0)
            insert_transition_sorted(d[static_cast<size_t>(i)].transitions, down, i - 1);
    }
    d[0].flags = STATE_MARKED;
    return d;
}

// One backward walk over the reverse graph from each bad state in turn.
void walk_per_bad_state(des& product, int64_t n1, int64_t n2, const pair_state_table& table,
                        const std::vector<state_pair>& forbidden)
{
    const size_t n = product.size();
    std::vector<uint8_t> bad(n, 0);
    for (const state_pair& p : forbidden) {
        int64_t s = (p.first < n1 && p.second < n2) ? pair_table_lookup(table, p.first, p.second) : -1;
        if (s >= 0)
            bad[static_cast<size_t>(s)] = 1;
    }
    for (size_t s = 0; s < n; ++s)
        if (bad[s])
            product[s].transitions.clear();
    des reverse;
    build_reverse_des(reverse, product);
    std::vector<uint8_t> visited(n, 0);
    std::vector<int64_t> stack;
    for (size_t b = 0; b < n; ++b) {
        if (!bad[b])
            continue;
        std::fill(visited.begin(), visited.end(), 0);
        stack.assign(1, static_cast<int64_t>(b));
        while (!stack.empty()) {
            size_t q = static_cast<size_t>(stack.back());
            stack.pop_back();
            for (const des_transition& t : reverse[q].transitions)
                if (event_uncontrollable(t.event) && !visited[static_cast<size_t>(t.target)]) {
                    visited[static_cast<size_t>(t.target)] = 1;
                    bad[static_cast<size_t>(t.target)] = 1;
                    stack.push_back(t.target);
                }
        }
    }
    if (bad[0]) {
        free_des(product);
        return;
    }
    std::vector<keep_map_entry> keep(n);
    int64_t k = 0;
    for (size_t i = 0; i < n; ++i)
        if (!bad[i]) {
            keep[i].keep = 1;
            keep[i].new_index = k++;
        }
    compact_des_by_map(product, keep);
    product.resize(static_cast<size_t>(k));
}

bool same_des(const des& a, const des& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t s = 0; s < a.size(); ++s) {
        if ((a[s].flags & STATE_MARKED) != (b[s].flags & STATE_MARKED) ||
            a[s].transitions.size() != b[s].transitions.size())
            return false;
        for (size_t k = 0; k < a[s].transitions.size(); ++k)
            if (!transition_equal(a[s].transitions[k], b[s].transitions[k]))
                return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const int64_t max_n = argc > 1 ? std::atoll(argv[1]) : 1000;
    const int64_t walk_limit = 200;  // the per-bad-state walks grow like n^4
    std::printf("%6s %10s %10s %10s %9s %9s %9s %9s  %s\n", "n", "product", "bad", "result",
                "mutex_s", "meet_s", "prune_s", "walks_s", "same");
    for (int64_t n = 50; n <= max_n; n *= 2) {
        des m1 = counter(n, 1, 2);
        des m2 = counter(n, 3, 4);
        std::vector<state_pair> forbidden;
        for (int64_t x = 0; x < n; ++x)
            forbidden.push_back({x, n - 1 - x});

        des result;
        des a = m1, b = m2;
        double whole = seconds([&] { mutex_compute(a, b, forbidden, result); });

        // The synchronous product as Mutex forms it: selfloops on the other
        // operand's events, then the meet with its pair table.
        selfloop_all_states(m1, {3, 4});
        selfloop_all_states(m2, {1, 2});
        pair_state_table table;
        product_state_map map;
        des product;
        double meet = seconds([&] { meet_product(m1, m2, product, &table, map); });
        const size_t product_states = product.size();
        des for_walks = product;
        double prune = seconds([&] {
            mutex_prune(product, n, n, table, forbidden);
        });
        const size_t bad = product_states - product.size();

        double walks = -1;
        const char* same = "-";
        if (n <= walk_limit) {
            walks = seconds([&] { walk_per_bad_state(for_walks, n, n, table, forbidden); });
            same = same_des(product, for_walks) ? "yes" : "NO";
        }
        std::printf("%6lld %10zu %10zu %10zu %9.3f %9.3f %9.3f %9.3f  %s\n",
                    static_cast<long long>(n), product_states, bad, result.size(), whole, meet,
                    prune, walks, same);
    }
    return 0;
}
