// Benchmark of the observer with uncertainty sets and the (strong)
// observability test on the transfer line with its finish events null, and of
// Supnorm and Supscop on the shared-resource family. Not a test: run it on a
// release build, under a memory limit for the largest sizes.
//
//   bench_observers [observer|supnorm] [size...]
// observer sizes are machine counts of the transfer line (buffers of 2);
// supnorm sizes are user counts of the shared resource (two units).
// Columns: family, size, operation, states and transitions of the result,
// wall and CPU seconds, peak resident MiB during the operation, a note.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "des/products.h"
#include "observation/observer.h"
#include "observation/supnorm.h"

namespace {

void observer_rows(int machines)
{
    des plant, legal;
    bench::transfer_line(machines, 2, plant, legal);
    event_set null_events;
    for (int i = 0; i < machines; ++i) null_events.push_back(static_cast<uint16_t>(10 * i + 2));
    event_set all, image;
    collect_event_set(plant, all);
    for (uint16_t e : all)
        if (!find_event(null_events, e)) image.push_back(e);

    des product;
    std::vector<int64_t> codes;
    meet_product_hashed(plant, legal, product, codes);
    codes = std::vector<int64_t>();
    const std::string size_note = "product " + std::to_string(product.size()) + " states, " +
                                  std::to_string(count_transitions(product)) + " transitions";

    std::vector<keyed_state_set> sets;
    des observer = product;
    bench::measure m = bench::timed([&] { build_observer_uncertainty_sets(observer, null_events, sets); });
    // The work the construction is linear in: members times their out-degree.
    long long work = 0, uncertain = 0;
    for (const keyed_state_set& s : sets) {
        for (int64_t x : s.states) work += static_cast<long long>(product[x].transitions.size()) + 1;
        if (s.states.size() > 1) uncertain++;
    }
    bench::row("transferline", machines, "observer", observer, m,
               size_note + "; members*degree " + std::to_string(work) + ", " + std::to_string(uncertain) +
                   " uncertain sets");
    sets = std::vector<keyed_state_set>();
    observer = des();
    product = des();

    for (int mode : {OBSERVABILITY_MODE, 2}) {
        des fail;
        uint8_t verdict = 1;
        m = bench::timed([&] { observability_test_des(plant, legal, null_events, image, mode, fail, verdict); });
        bench::row("transferline", machines, mode == OBSERVABILITY_MODE ? "Obs" : "SObs", fail, m,
                   "verdict " + std::to_string(verdict));
    }
}

void supnorm_rows(int users)
{
    des plant, legal;
    bench::shared_resource(users, 2, plant, legal);
    // The requests are not seen by the supervisor.
    event_set null_events;
    for (int i = 0; i < users; ++i) null_events.push_back(static_cast<uint16_t>(10 * i + 2));
    const std::string size_note = "plant " + std::to_string(plant.size()) + " states";

    des result;
    bench::measure m = bench::timed([&] { supnorm_compute(legal, plant, result, null_events); });
    bench::row("sharedres", users, "Supnorm", result, m, size_note);
    int iterations = 0;
    m = bench::timed([&] { supscop_compute(legal, plant, result, null_events, &iterations); });
    bench::row("sharedres", users, "Supscop", result, m, size_note + "; " + std::to_string(iterations) + " iterations");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s  %s\n", "family", "N", "op", "states", "transitions",
                "wall s", "cpu s", "peak MiB", "note");
    if (what == "all" || what == "observer")
        for (int n : sizes.empty() ? std::vector<int>{6, 7, 8} : sizes) observer_rows(n);
    if (what == "all" || what == "supnorm")
        for (int n : sizes.empty() ? std::vector<int>{6, 8, 10} : sizes) supnorm_rows(n);
    return 0;
}
