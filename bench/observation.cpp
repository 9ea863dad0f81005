// Benchmark of the quasi-congruence operations on the supervised transfer
// line (4 machines, buffers of capacity k) with the machines' finish events
// null: the eta map, the refinement rounds (with one synchronous round for
// comparison: its time follows the size of the map), Sup(s)qc through files
// and the natural observer seeded with the start and reject events. Not a
// test: run it on a release build.
//
//   bench_observation [max_states]   (default 2000000)
// Columns: family, buffer capacity k, operation, states and transitions of
// the operation's DES (input, or result where one is written), seconds, cpu
// seconds, peak resident MiB during the operation, and a note.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "observation/natobs.h"
#include "observation/quasi_congruence.h"

using namespace bench;

namespace {

int64_t map_entries(const des& eta) { return count_transitions(eta); }

void run_size(int k, const std::string& dir)
{
    const int machines = 4;
    des plant, legal, sup;
    transfer_line(machines, k, plant, legal);
    supcon_des(plant, legal, sup);
    plant = des();
    legal = des();
    const char* family = "line4-null";
    row(family, k, "input", sup, {0, 0, 0});

    event_set null_events, image;
    for (int i = 0; i < machines; ++i)
        null_events.push_back(static_cast<uint16_t>(10 * i + 2));
    add_events_not_in_list(image, sup, null_events);

    const int64_t n = static_cast<int64_t>(sup.size());
    des w = build_working_des(sup, null_events);
    flat_partition p = initial_partition(w, refinement_events(image, false));
    for (bool strong : {false, true}) {
        des eta;
        measure m = timed([&] { eta = eta_build(n, w, refinement_events(image, strong)); });
        row(family, k, strong ? "eta-sqc" : "eta-qc", sup, m,
            "map " + std::to_string(map_entries(eta)));
        m = timed([&] { (void)flat_refine_step(eta, p); });
        row(family, k, strong ? "round-s" : "round", sup, m, "one synchronous round");
        int rounds = 0;
        flat_partition fin;
        m = timed([&] { fin = refine_to_fixpoint(eta, p, &rounds); });
        row(family, k, strong ? "refine-s" : "refine", sup, m,
            "rounds " + std::to_string(rounds) + ", cells " + std::to_string(fin.cell_count()));
    }
    w = des();

    if (write_des_file("LINE", sup, 0) != 0) {
        std::printf("cannot write the input into %s\n", dir.c_str());
        return;
    }
    for (int mode : {QC_MODE_QC, QC_MODE_SQC}) {
        std::vector<int64_t> map;
        int rc = 0;
        measure m = timed([&] { rc = supqc_compute("LINE", "LINEQ", null_events, image, map, mode); });
        des q;
        int64_t init = 0;
        read_des_file("LINEQ", q, init);
        row(family, k, mode == QC_MODE_SQC ? "supsqc" : "supqc", q, m,
            rc == QC_OK ? "written" : "failed");
    }
    {
        std::vector<int64_t> map;
        int rc = 0;
        measure m = timed([&] { rc = supqc_lcc_compute("LINE", "LINEQ", null_events, image, map, QC_MODE_QC); });
        des q;
        int64_t init = 0;
        read_des_file("LINEQ", q, init);
        row(family, k, "qc&lcc", q, m, rc == QC_OK ? "written" : "failed");
    }
    {
        event_set seed(image), out, nulls(null_events);
        std::vector<int64_t> map;
        int rc = 0;
        des q;
        measure m = timed([&] {
            rc = natobs_compute(q, "LINE", nulls, seed, out, map, 1);
        });
        std::string note = rc == NATOBS_OK ? "image" : "failed, image";
        for (uint16_t e : out)
            note += " " + std::to_string(e);
        row(family, k, "natobs", q, m, note);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const double limit = argc > 1 ? std::atof(argv[1]) : 2e6;
    char templ[] = "/tmp/kav_bench_obs.XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = made;
    set_core_directory_prefix(dir + "/");
    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s\n", "family", "k", "op", "states",
                "transitions", "seconds", "cpu_s", "peak_MiB");
    // Supervisors of about 10^4, 10^5 and 10^6 states.
    for (int k : {8, 20, 40}) {
        const double states = 16.0 * (k + 1) * (k + 1) * (k + 1);
        if (states > limit * 1.2)
            break;
        run_size(k, dir);
    }
    for (const char* f : {"LINE", "LINEQ", "LINEO"})
        std::remove((dir + "/" + f + ".DES").c_str());
    std::remove((dir + "/EVENTLIST.TXT").c_str());
    rmdir(dir.c_str());
    return 0;
}
