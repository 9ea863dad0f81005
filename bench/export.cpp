// Benchmark of the writers of display, print and export: the DES text
// report, the ADS writer, the dot file, the PostScript report of control
// data (one entry per state disabling its controllable events), the
// child's DES dump and the Create log text of FILE ADS, on the transfer
// line composed with its buffers. Output goes to files in a temporary
// folder. Not a test: run it on a release build.
//
//   bench_export [max_machines]   (default 9: about 2.6 million states)
// Columns: family, N, operation, states and transitions of the input,
// wall seconds, CPU seconds, peak resident MiB during the operation.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "des/ads_file.h"
#include "output/des_report.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/postscript.h"
#include "services/child_protocol.h"
#include "services/names.h"
#include "services/settings.h"

namespace {

void to_file(const std::string& path, const std::function<void(FILE*)>& write)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        std::exit(1);
    write(f);
    std::fclose(f);
}

// Control data in the shape the supervisor writers give it: per state, the
// controllable events of the plant that the state does not enable.
des control_table_of(const des& d)
{
    event_set controllable;
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (event_controllable(t.event))
                insert_event_sorted(controllable, t.event);
    des table = alloc_state_array(static_cast<int64_t>(d.size()));
    for (size_t s = 0; s < d.size(); ++s)
        for (uint16_t e : controllable) {
            bool enabled = false;
            for (const des_transition& t : d[s].transitions)
                enabled = enabled || t.event == e;
            if (!enabled)
                table[s].transitions.push_back({0, e});
        }
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    int max_machines = argc > 1 ? std::atoi(argv[1]) : 9;
    char templ[] = "/tmp/kav_bench_export_XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    const std::string dir = templ;
    user_directory = dir;
    user_directory_prefix = dir + "/";
    des1_name = des2_name = "BENCH";
    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s\n", "family", "N", "op", "states",
                "transitions", "wall s", "cpu s", "peak MiB");
    for (int n = 3; n <= max_machines; ++n) {
        des plant, legal;
        bench::transfer_line(n, 2, plant, legal);
        des d = bench::compose({plant, legal});
        free_des(plant);
        free_des(legal);
        const std::string base = dir + "/BENCH";
        bench::row("transfer_line", n, "report",
                   d, bench::timed([&] {
                       to_file(base + ".PDS", [&](FILE* f) { des_text_report(f, "BENCH", d, 0, false); });
                   }));
        bench::row("transfer_line", n, "ads", d, bench::timed([&] {
                       to_file(base + ".ADS", [&](FILE* f) { write_ads_file(f, d, "BENCH"); });
                   }));
        bench::row("transfer_line", n, "dot", d,
                   bench::timed([&] { dot_write_des(d, base + ".txt", "BENCH", 1); }));
        bench::row("transfer_line", n, "dump", d, bench::timed([&] { rst_write_des_dump(d, false); }));
        bench::row("transfer_line", n, "logtext", d, bench::timed([&] {
                       to_file(base + ".LOG", [&](FILE* f) { file_ads_write_log_text(f, d); });
                   }));
        des table = control_table_of(d);
        bench::row("transfer_line", n, "ps", table, bench::timed([&] {
                       to_file(base + ".PST", [&](FILE* f) { ps_write_dat(f, table); });
                   }));
        bench::row("transfer_line", n, "datrep", table, bench::timed([&] {
                       to_file(base + ".PDT", [&](FILE* f) { dat_text_report(f, "BENCH", table); });
                   }));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
