// Benchmark of the DES core on scalable model families generated in code:
// a transfer line of N machines with buffers (buffer specification) and N
// users of one shared resource (mutual-exclusion specification). For each
// size it prints states, transitions, seconds and peak resident memory of
// meet, sync, trim and Supcon. Not a test: run it on a release build.
//
//   bench_des_core [max_product_states [family [N]]]   (default 12000000, all)
// Columns: family, N, operation, states and transitions of the result,
// seconds, peak resident MiB of the process during the operation.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

using namespace bench;

namespace {

void run_size(const char* family, int n, des plant, des legal)
{
    row(family, n, "plant", plant, {0, 0, 0});
    row(family, n, "legal", legal, {0, 0, 0});
    {
        des product;
        product_state_map map;
        measure m = timed([&] { meet_product(plant, legal, product, nullptr, map); });
        row(family, n, "meet", product, m);
        m = timed([&] { trim_des_with_pair_map(product, map); });
        row(family, n, "trim", product, m);
    }
    {
        // Sync of the plant with the legal generator stripped of nothing: the
        // operands are copies, since sync selfloops them in place.
        des p, a, b;
        copy_des(a, plant);
        copy_des(b, legal);
        std::vector<int64_t> codes;
        measure m = timed([&] { sync_product_hashed(a, b, p, codes); });
        row(family, n, "sync", p, m);
    }
    des sup;
    int rounds = 0;
    measure m = timed([&] { supcon_des(plant, legal, sup, &rounds); });
    row(family, n, "supcon", sup, m, "rounds " + std::to_string(rounds));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const double limit = argc > 1 ? std::atof(argv[1]) : 12e6;
    const std::string only_family = argc > 2 ? argv[2] : "";
    const int only_n = argc > 3 ? std::atoi(argv[3]) : 0;
    auto wanted = [&](const char* family, int n) {
        return (only_family.empty() || only_family == family) && (only_n == 0 || only_n == n);
    };
    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s\n", "family", "N", "op", "states",
                "transitions", "seconds", "cpu_s", "peak_MiB");
    // Reachable product of the line: at most 2^N * 2^(N-1) states (k = 1).
    for (int n = 4; std::pow(2.0, 2 * n - 1) <= limit * 1.01; ++n) {
        if (!wanted("transfer_line", n))
            continue;
        des plant, legal;
        transfer_line(n, 1, plant, legal);
        run_size("transfer_line", n, std::move(plant), std::move(legal));
    }
    // Users of a resource with N/3 units: the plant has 3^N states.
    for (int n = 4; std::pow(3.0, n) <= limit * 0.6; ++n) {
        if (!wanted("shared_res", n))
            continue;
        des plant, legal;
        shared_resource(n, n / 3, plant, legal);
        run_size("shared_res", n, std::move(plant), std::move(legal));
    }
    return 0;
}
