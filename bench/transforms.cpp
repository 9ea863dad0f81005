// Benchmark of minimisation and natural projection on model families built
// in code: a transfer line of N machines with buffers, N users of a shared
// resource, and wide random generators over 100 events (N = thousands of
// states per half). Each plant is doubled by a parity component that changes nothing
// observable, so the minimisers have half the states to merge. The chain of
// N states (s -> s+1, events 1 and 2 alternating, the last state marked) has
// nothing to merge but splits one state off at a time, N - 2 times. Not a
// test: run it on a release build.
//
//   bench_transforms [family [N]]
// Columns: family, N, operation, states and transitions of the result,
// wall seconds, peak resident MiB during the operation.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"
#include "des/sets.h"
#include "des/supcon.h"
#include "bench_support.h"

namespace {

void reset_peak()
{
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    if (f) f << "5";
}
double peak_mib()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void timed_row(const char* family, int n, const char* op, des& d, const std::function<void(des&)>& f)
{
    reset_peak();
    auto t0 = std::chrono::steady_clock::now();
    f(d);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-14s %3d  %-22s %10lld %11lld %8.2f %8.0f\n", family, n, op, static_cast<long long>(d.size()),
                static_cast<long long>(count_transitions(d)), s, peak_mib());
    std::fflush(stdout);
}

des compose(std::vector<des> parts)
{
    des acc = std::move(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        des p;
        std::vector<int64_t> codes;
        sync_product_hashed(acc, parts[i], p, codes);
        acc.swap(p);
    }
    return acc;
}

// Two marked states exchanged by `event` and selflooped on nothing else: the
// product with it doubles the states without changing the language.
des parity(uint16_t event)
{
    des p(2);
    add_transition_grow(p, 0, event, 1);
    add_transition_grow(p, 1, event, 0);
    p[0].flags = p[1].flags = STATE_MARKED;
    return p;
}

// Machines i: idle (marked) -10i+1-> working -10i+2-> idle; buffers of
// capacity k between them: +1 on 10i+2, -1 on 10(i+1)+1.
des transfer_line(int n, int k)
{
    std::vector<des> parts;
    for (int i = 0; i < n; ++i) {
        des m(2);
        add_transition_grow(m, 0, static_cast<uint16_t>(10 * i + 1), 1);
        add_transition_grow(m, 1, static_cast<uint16_t>(10 * i + 2), 0);
        m[0].flags = STATE_MARKED;
        parts.push_back(std::move(m));
    }
    for (int i = 0; i + 1 < n; ++i) {
        des b(static_cast<size_t>(k + 1));
        for (int c = 0; c < k; ++c) {
            add_transition_grow(b, c, static_cast<uint16_t>(10 * i + 2), c + 1);
            add_transition_grow(b, c + 1, static_cast<uint16_t>(10 * (i + 1) + 1), c);
        }
        b[0].flags = STATE_MARKED;
        parts.push_back(std::move(b));
    }
    parts.push_back(parity(1));
    return compose(std::move(parts));
}

// Users i: idle (marked) -10i+2-> waiting -10i+3-> using -10i+4-> idle.
des shared_resource(int n)
{
    std::vector<des> parts;
    for (int i = 0; i < n; ++i) {
        des u(3);
        add_transition_grow(u, 0, static_cast<uint16_t>(10 * i + 2), 1);
        add_transition_grow(u, 1, static_cast<uint16_t>(10 * i + 3), 2);
        add_transition_grow(u, 2, static_cast<uint16_t>(10 * i + 4), 0);
        u[0].flags = STATE_MARKED;
        parts.push_back(std::move(u));
    }
    parts.push_back(parity(2));
    return compose(std::move(parts));
}

// `half` random states with three transitions each over 100 events, then a
// copy whose transitions lead into either copy at random: 2 * half states,
// every state equivalent to its copy.
des wide_random(int64_t half)
{
    std::mt19937_64 rng(12345);
    des d(2 * half);
    for (int64_t s = 0; s < half; s++) {
        uint16_t e = static_cast<uint16_t>(rng() % 98);  // three distinct events: deterministic
        for (int j = 0; j < 3; j++) add_transition_grow(d, s, static_cast<uint16_t>(e + j), rng() % half);
        if (rng() % 4 == 0) d[s].flags = STATE_MARKED;
    }
    for (int64_t s = 0; s < half; s++) {
        d[half + s].flags = d[s].flags;
        for (const des_transition& t : d[s].transitions)
            d[half + s].transitions.push_back({t.target + (rng() % 2 ? half : 0), t.event});
    }
    return d;
}

// States 0 .. n-1, s -e-> s+1 with e = 1 from even s and 2 from odd s; the
// last state marked.
des chain(int64_t n)
{
    des d(n);
    for (int64_t s = 0; s + 1 < n; s++) d[s].transitions.push_back({s + 1, static_cast<uint16_t>(s % 2 ? 2 : 1)});
    d[n - 1].flags = STATE_MARKED;
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const std::string only = argc > 1 ? argv[1] : "";
    const int only_n = argc > 2 ? std::atoi(argv[2]) : 0;
    auto wanted = [&](const char* family, int n) {
        return (only.empty() || only == family) && (only_n == 0 || only_n == n);
    };
    std::printf("%-14s %3s  %-22s %10s %11s %8s %8s\n", "family", "N", "operation", "states", "transitions",
                "seconds", "peak_MiB");
    auto minimise_rows = [&](const char* family, int n, const des& input) {
        des a = input;
        set_core_minimizer(minimizer::refinement);
        timed_row(family, n, "minimize_refinement", a, [](des& d) { minimize_partition_refinement(d); });
        if (input.size() <= 200000) {
            des b = input;
            timed_row(family, n, "minimize_pairwise", b, [](des& d) { minimize_pairwise(d); });
        }
    };

    for (int n : {6, 7, 8}) {
        if (!wanted("transfer_line", n)) continue;
        des plant = transfer_line(n, 2);
        timed_row("transfer_line", n, "input", plant, [](des&) {});
        minimise_rows("transfer_line", n, plant);
        // Observe the first start and the last finish only.
        event_set erased;
        for (int i = 0; i < n; i++) {
            if (i > 0) erased.push_back(static_cast<uint16_t>(10 * i + 1));
            if (i + 1 < n) erased.push_back(static_cast<uint16_t>(10 * i + 2));
        }
        des p = plant;
        timed_row("transfer_line", n, "project_stepwise_min", p, [&](des& d) { project_stepwise_minimize(d, erased); });
        des q = plant;
        timed_row("transfer_line", n, "project_des", q, [&](des& d) { project_des(d, erased); });
    }
    for (int n : {8, 10, 12}) {
        if (!wanted("shared_resource", n)) continue;
        des plant = shared_resource(n);
        timed_row("shared_resource", n, "input", plant, [](des&) {});
        minimise_rows("shared_resource", n, plant);
        event_set erased;  // hide the grants and releases of every user but 0
        for (int i = 1; i < n; i++) {
            erased.push_back(static_cast<uint16_t>(10 * i + 3));
            erased.push_back(static_cast<uint16_t>(10 * i + 4));
        }
        des p = plant;
        timed_row("shared_resource", n, "project_stepwise_min", p, [&](des& d) { project_stepwise_minimize(d, erased); });
    }
    for (int k : {50, 500}) {  // thousands of states in each half
        if (!wanted("wide_random", k)) continue;
        des d = wide_random(1000 * k);
        timed_row("wide_random", k, "input", d, [](des&) {});
        minimise_rows("wide_random", k, d);
    }
    for (int n : {12500, 25000, 50000, 100000, 1000000}) {
        if (!wanted("chain", n)) continue;
        des d = chain(n);
        timed_row("chain", n, "input", d, [](des&) {});
        minimise_rows("chain", n, d);
    }
    if (wanted("erased_chain", 0)) {
        des chain(100001);
        for (int64_t s = 0; s < 100000; s++) chain[s].transitions.push_back({s + 1, 2});
        chain[100000].transitions.push_back({0, 7});
        chain[100000].flags = STATE_MARKED;
        timed_row("erased_chain", 0, "project_des", chain, [](des& d) { project_des(d, {2}); });
    }
    return 0;
}
