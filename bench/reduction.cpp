// Benchmark of Supreduce on supervisors computed by Supcon on the shared
// model families (a transfer line with buffers, users of a shared resource),
// from about 10^3 to 10^5 states. Files go to a scratch user directory. Not
// a test: run it on a release build, under a memory limit for the big rows.
//
//   bench_reduction                      the standard rows
//   bench_reduction line|share N K [V]   one row; V = 2 or 3 starts at that
//                                        variant, "slb" adds the estimate
// Columns: family, N, K, supervisor states n and triples m, reduced states
// R, the variant that made the result, slb (0 when not asked), wall and CPU
// seconds, peak resident MiB during the reduction.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "reduction/supreduce.h"
#include "services/settings.h"

namespace {

void run_row(const std::string& family, int n, int k, int first_variant, bool with_slb)
{
    des plant, legal, super;
    if (family == "line")
        bench::transfer_line(n, k, plant, legal);
    else
        bench::shared_resource(n, k, plant, legal);
    supcon_des(plant, legal, super);
    des product, table;
    product_state_map map;
    meet_product(plant, super, product, nullptr, map);
    condat_table(plant, static_cast<int64_t>(super.size()), product, map, table);
    free_des(product);
    free_des(legal);

    char dir_template[] = "/tmp/bench_reductionXXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("mkdtemp");
        return;
    }
    user_directory_prefix = std::string(dir) + "/";
    set_core_directory_prefix(user_directory_prefix);
    write_des_file("PLANT", plant, 0);
    write_des_file("SUPER", super, 0);
    write_des_file("SUPER", table, -1);
    free_des(plant);
    free_des(super);
    free_des(table);

    supreduce_test_hooks hooks;
    hooks.first_variant = first_variant;
    set_supreduce_test_hooks(hooks);
    int code = 0;
    int64_t slb = 0;
    float ratio = 0;
    supreduce_details details;
    const std::string p = user_directory_prefix;
    bench::measure m = bench::timed([&] {
        code = supreduce_run(p + "PLANT.DES", p + "SUPER.DES", p + "SUPER.DAT", p + "RED.DES", slb, ratio,
                             with_slb ? 1 : 0, &details);
    });
    std::printf("%-6s %3d %2d %9lld %10lld %7lld  v%d %6lld %9.2f %9.2f %8.0f  code %d\n", family.c_str(), n, k,
                static_cast<long long>(details.states), static_cast<long long>(details.triples),
                static_cast<long long>(details.reduced_states), details.variant, static_cast<long long>(slb),
                m.seconds, m.cpu, m.peak, code);
    std::fflush(stdout);
    for (const char* f : {"PLANT.DES", "SUPER.DES", "SUPER.DAT", "RED.DES", "EVENTLIST.TXT"})
        unlink((p + f).c_str());
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    std::printf("family   N  K         n          m       R  var    slb   seconds       cpu peak_MiB\n");
    if (argc >= 4) {
        int variant = 0;
        bool with_slb = false;
        for (int i = 4; i < argc; ++i) {
            if (std::string(argv[i]) == "slb")
                with_slb = true;
            else
                variant = std::atoi(argv[i]);
        }
        run_row(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), variant, with_slb);
        return 0;
    }
    struct row_spec {
        const char* family;
        int n, k;
        bool slb;
        int variant;
    };
    const row_spec rows[] = {
        {"line", 4, 4, false, 0},  {"share", 7, 3, false, 0}, {"line", 4, 4, true, 0},
        {"share", 7, 3, true, 0},  {"line", 4, 4, false, 2},  {"line", 4, 4, false, 3},
        {"line", 5, 3, false, 0},  {"share", 8, 3, false, 0}, {"line", 5, 3, true, 0},
        {"line", 5, 4, false, 0},  {"share", 9, 3, false, 0}, {"line", 5, 4, true, 0},
        {"line", 6, 3, false, 0},  {"share", 10, 3, false, 0}, {"share", 11, 3, false, 0},
        {"line", 6, 4, false, 0},
    };
    for (const row_spec& r : rows)
        run_row(r.family, r.n, r.k, r.variant, r.slb);
    return 0;
}
