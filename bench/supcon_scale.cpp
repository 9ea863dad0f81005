// Benchmark of Supcon, Meet, Trim and Minstate on the line, factory and
// dining-philosophers families (plant and specification each the synchronous
// product of their components). Not a test: run it on a release build, under
// a memory limit.
//
//   bench_supcon_scale family N [op ...]
// family: line | factory | phil; ops (default meet trim supcon): meet, trim
// (of the meet), supcon (the engine Supcon chooses), supcon:T (the implicit
// product built by T threads), explicit (Supcon on the stored product),
// minstate (of the supervisor), files (write PLANT.DES and SPEC.DES into the
// current directory, for timing the program's child on them: see
// bench/supcon_child.sh). Columns: family, N, operation, states and
// transitions of the result, wall and cpu seconds, peak MiB.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "des/des_file.h"
#include "des/implicit_supcon.h"
#include "des/minimize.h"

using namespace bench;

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s line|factory|phil N [op ...]\n", argv[0]);
        return 2;
    }
    const std::string family = argv[1];
    const int n = std::atoi(argv[2]);
    const bool phil = family == "phil";
    if ((family != "line" && family != "factory" && !phil) || n < (phil ? 2 : 1) || n > 14) {
        std::fprintf(stderr, "unknown family or size\n");
        return 2;
    }
    std::vector<std::string> ops;
    for (int i = 3; i < argc; ++i)
        ops.push_back(argv[i]);
    if (ops.empty())
        ops = {"meet", "trim", "supcon"};
    des plant, spec;
    if (family == "line")
        line_family(n, plant, spec);
    else if (family == "factory")
        factory_family(n, plant, spec);
    else
        philosophers_family(n, plant, spec);
    // The philosophers' transition counts have no closed form here: -1, not checked.
    const family_sizes want = family == "line"      ? line_sizes(n)
                              : family == "factory" ? factory_sizes(n)
                                                    : philosophers_sizes(n);
    std::printf("%-13s %3s  %-8s %11s %12s %9s %9s %9s\n", "family", "N", "op", "states",
                "transitions", "seconds", "cpu_s", "peak_MiB");
    row(family.c_str(), n, "plant", plant, {0, 0, 0});
    row(family.c_str(), n, "spec", spec, {0, 0, 0});
    des product, sup;
    product_state_map map;
    for (const std::string& op : ops) {
        if (op == "meet") {
            measure m = timed([&] { meet_product(plant, spec, product, nullptr, map); });
            row(family.c_str(), n, "meet", product, m,
                static_cast<int64_t>(product.size()) == want.product_states &&
                        (want.product_transitions < 0 || count_transitions(product) == want.product_transitions)
                    ? ""
                    : "SIZE MISMATCH");
        } else if (op == "trim") {
            if (product.empty())
                meet_product(plant, spec, product, nullptr, map);
            measure m = timed([&] { trim_des_with_pair_map(product, map); });
            row(family.c_str(), n, "trim", product, m);
        } else if (op == "supcon" || op == "explicit" || op.rfind("supcon:", 0) == 0) {
            free_des(product);
            map = product_state_map();
            int rounds = 0;
            measure m = timed([&] {
                if (op == "supcon") {
                    supcon_des(plant, spec, sup, &rounds);
                } else if (op == "explicit") {
                    supcon_des_explicit(plant, spec, sup, &rounds);
                } else {
                    implicit_supcon_options options;
                    options.threads = std::atoi(op.c_str() + 7);
                    supcon_implicit(plant, spec, sup, &rounds, options);
                }
            });
            row(family.c_str(), n, op.c_str(), sup, m,
                std::string(static_cast<int64_t>(sup.size()) == want.supervisor_states &&
                                        (want.supervisor_transitions < 0 ||
                                         count_transitions(sup) == want.supervisor_transitions)
                                    ? ""
                                    : "SIZE MISMATCH ") +
                    "rounds " + std::to_string(rounds));
        } else if (op == "files") {
            if (write_des_file("PLANT", plant, 0) != 0 || write_des_file("SPEC", spec, 0) != 0) {
                std::fprintf(stderr, "cannot write PLANT.DES or SPEC.DES\n");
                return 1;
            }
        } else if (op == "minstate") {
            if (sup.empty())
                supcon_des(plant, spec, sup);
            measure m = timed([&] { minimize_partition_refinement(sup); });
            row(family.c_str(), n, "minstate", sup, m);
        } else {
            std::fprintf(stderr, "unknown op %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
