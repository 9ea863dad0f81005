// Benchmark of the observer with uncertainty sets and the (strong)
// observability test on the transfer line with its finish events null, of
// Supnorm and Supscop on the shared-resource family, and of Suprobs and
// Supconrobs on the transfer line. Not a test: run it on a release build,
// under a memory limit for the largest sizes.
//
//   bench_observers [observer|supnorm|suprobs|supconrobs] [size...]
// observer and suprobs sizes are machine counts of the transfer line
// (buffers of 2); supnorm sizes are user counts of the shared resource (two
// units); "supconrobs" runs the Suprobs row and then Supconrobs on the same
// model. Supconrobs starts the kav beside this program as its nested
// children, in a scratch user directory; their memory is not in the peak.
// Columns: family, size, operation, states and transitions of the result,
// wall and CPU seconds, peak resident MiB during the operation, a note.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "observation/observer.h"
#include "observation/relobs.h"
#include "observation/supnorm.h"
#include "services/child_protocol.h"
#include "services/settings.h"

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

// A scratch user directory with a copy of the kav built beside this program
// and its mola.ini, for the file-based operations and the nested children.
struct scratch_user {
    std::string root;
    scratch_user()
    {
        char pattern[] = "/tmp/kavbench.XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        std::filesystem::create_directory(root + "/user");
        const std::string kav = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/kav";
        std::filesystem::copy_file(kav, root + "/kav");
        std::FILE* ini = std::fopen((root + "/mola.ini").c_str(), "w");
        if (ini) {
            std::fprintf(ini, "%s/user\nCLOCK 0\n", root.c_str());
            std::fclose(ini);
        }
        program_path = root + "/kav";
        user_directory = root + "/user";
        user_directory_prefix = user_directory + "/";
        set_core_directory_prefix(user_directory_prefix);
        minimize_switch = 1;
        install_supcon_child_hook();
    }
    ~scratch_user() { std::filesystem::remove_all(root); }
};

void suprobs_rows(int machines, bool with_supconrobs)
{
    scratch_user dir;
    des plant, legal;
    bench::transfer_line(machines, 2, plant, legal);
    event_set null_events, image;
    for (int i = 0; i < machines; ++i) null_events.push_back(static_cast<uint16_t>(10 * i + 2));
    add_events_not_in_list(image, plant, null_events);
    write_des_file("G", plant, 0);
    write_des_file("E", legal, 0);

    des ambient;
    ambient_des(legal, null_events, ambient);
    const std::string size_note = "plant " + std::to_string(plant.size()) + ", candidate " +
                                  std::to_string(ambient.size()) + " states";
    ambient = des();

    relobs_stats stats;
    relobs_status status = relobs_status::done;
    bench::measure m = bench::timed(
        [&] { status = suprobs_transition_removal("G", "E", "R", null_events, image, &stats); });
    des result;
    int64_t init = 0;
    read_des_file("R", result, init);
    bench::row("transferline", machines, "Suprobs", result, m,
               size_note + "; " + std::to_string(stats.passes) + " passes, test product " +
                   std::to_string(stats.largest_test_product) +
                   (status == relobs_status::done ? "" : "; FAILED"));

    if (!with_supconrobs) return;
    des supervisor;
    supcon_des(plant, legal, supervisor);
    ambient_des(supervisor, null_events, ambient);
    const std::string supcon_note = "candidate " + std::to_string(ambient.size()) + " states; ";
    ambient = des();
    stats = {};
    int nested = 0;
    m = bench::timed([&] { status = supconrobs_compute("G", "E", "R", null_events, image, nested, &stats); });
    free_des(result);
    init = 0;
    read_des_file("R", result, init);
    bench::row("transferline", machines, "Supconr", result, m,
               supcon_note + std::to_string(stats.passes) + " passes, test product " +
                   std::to_string(stats.largest_test_product) +
                   ", " + std::to_string(stats.iterations) + " iterations, " +
                   std::to_string(stats.nested_runs) + " nested runs" +
                   (status == relobs_status::done ? "" : "; FAILED code " + std::to_string(nested)));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const std::string what = argc > 1 ? argv[1] : "all";
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s  %s\n", "family", "N", "op", "states", "transitions",
                "wall s", "cpu s", "peak MiB", "note");
    if (what == "all" || what == "observer")
        for (int n : sizes.empty() ? std::vector<int>{6, 7, 8} : sizes) observer_rows(n);
    if (what == "all" || what == "supnorm")
        for (int n : sizes.empty() ? std::vector<int>{6, 8, 10} : sizes) supnorm_rows(n);
    if (what == "all" || what == "suprobs" || what == "supconrobs")
        for (int n : sizes.empty() ? std::vector<int>{5, 7} : sizes) suprobs_rows(n, what != "suprobs");
    return 0;
}
