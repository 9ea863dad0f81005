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
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "reduction/localize.h"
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

// Localize and ExLocalize on the transfer line of k machines (buffers of
// capacity `cap`), the machines being the plant components. Columns: k,
// supervisor states, then per operation seconds, peak MiB and the sizes of
// the controllers made.
void run_localize_rows(int k, int cap)
{
    des plant, legal, super;
    bench::transfer_line(k, cap, plant, legal);
    supcon_des(plant, legal, super);
    std::vector<des> machines = bench::transfer_line_machines(k);
    char dir_template[] = "/tmp/bench_localizeXXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("mkdtemp");
        return;
    }
    user_directory_prefix = std::string(dir) + "/";
    set_core_directory_prefix(user_directory_prefix);
    std::vector<std::string> components, controllers;
    for (int i = 0; i < k; ++i) {
        components.push_back("M" + std::to_string(i + 1));
        controllers.push_back("LOC" + std::to_string(i + 1));
        write_des_file(components.back(), machines[static_cast<size_t>(i)], 0);
    }
    write_des_file("PLANT", plant, 0);
    write_des_file("SUPER", super, 0);
    const size_t n = super.size();
    free_des(plant);
    free_des(legal);
    free_des(super);
    auto sizes = [&](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& name : names) {
            des d;
            int64_t init = 0;
            out += (read_des_file(name, d, init) == 1 ? std::to_string(d.size()) : "-") + " ";
        }
        return out;
    };
    auto print = [&](const char* op, const bench::measure& m, int code, const std::string& made) {
        std::printf("line(%d,%d) %8zu  %-12s %9.2f %8.0f  code %2d  controllers %s\n", k, cap, n, op, m.seconds,
                    m.peak, code, made.c_str());
        std::fflush(stdout);
    };
    int code = 0;
    bench::measure m = bench::timed([&] {
        code = localize_run(k, k, "PLANT", "SUPER", components, controllers, 0, 0);
    });
    print("Localize", m, code, sizes(controllers));
    event_set first;
    collect_event_set(machines[0], first);
    const event_set nulls = {static_cast<uint16_t>(10 * (k - 1) + 2)};
    struct option {
        const char* name;
        std::function<int()> run;
    };
    const option options[] = {
        {"ExLocalize 1", [&] { return exlocalize_original("PLANT", "SUPER", "EX1", first, 0); }},
        {"ExLocalize 2", [&] { return exlocalize_partial_observation("PLANT", "SUPER", "EX2", first, nulls); }},
        {"ExLocalize 3", [&] { return exlocalize_quadratic("PLANT", "SUPER", "EX3", first, 0); }},
    };
    int o = 1;
    for (const option& op : options) {
        m = bench::timed([&] { code = op.run(); });
        print(op.name, m, code, sizes({"EX" + std::to_string(o++)}));
    }
    std::string cmd_files;
    for (const char* f : {"PLANT.DES", "SUPER.DES", "EVENTLIST.TXT", "EX1.DES", "EX2.DES", "EX3.DES"})
        unlink((user_directory_prefix + f).c_str());
    for (int i = 0; i < k; ++i) {
        unlink((user_directory_prefix + components[static_cast<size_t>(i)] + ".DES").c_str());
        unlink((user_directory_prefix + controllers[static_cast<size_t>(i)] + ".DES").c_str());
        unlink((user_directory_prefix + controllers[static_cast<size_t>(i)] + ".DAT").c_str());
    }
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    if (argc >= 2 && std::string(argv[1]) == "localize") {
        // bench_reduction localize [K [CAP]]: one row set, or k = 2 .. 10.
        const int cap = argc >= 4 ? std::atoi(argv[3]) : 1;
        if (argc >= 3) {
            run_localize_rows(std::atoi(argv[2]), cap);
        } else {
            for (int k = 2; k <= 10; ++k)
                run_localize_rows(k, cap);
        }
        return 0;
    }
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
