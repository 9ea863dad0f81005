// Benchmark of the development procedures' heavy parts on the transfer-line
// family: the k-way Ehsync and Ehmeet compositions of N machines with their
// correspondence tables (files rewritten after every step, as the
// procedures do), the Supcon over N plant components, and the ExtOCC
// extension on a plant of 2^17 states, beside the search that starts over
// from every seed on small plants, and SupRelCoObs with two supervisors that
// each miss half the machines' finishes (its work files written as the
// procedure writes them). Not a test: run it on a release build.
//
//   bench_dev [operation [N]]   (default: everything)
// Columns: family, N, operation, states and transitions of the result,
// seconds, cpu seconds, peak resident MiB of the process during the operation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "des/compositions.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/dev_cores.h"
#include "observation/suprcoobs.h"

using namespace bench;

namespace {

std::vector<std::string> write_components(const std::string& stem, const std::vector<des>& parts)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < parts.size(); ++i) {
        names.push_back(stem + std::to_string(i + 1));
        if (write_des_file(names.back(), parts[i], 0) != 0) {
            std::fprintf(stderr, "cannot write %s\n", names.back().c_str());
            std::exit(1);
        }
    }
    return names;
}

event_set all_events(const std::vector<des>& parts)
{
    event_set events;
    for (const des& d : parts)
        collect_event_set(d, events);
    return events;
}

void compose_rows(int n)
{
    std::vector<des> machines = transfer_line_machines(n);
    const event_set events = all_events(machines);
    {
        std::vector<std::string> names = write_components("M", machines);
        des result;
        correspondence_table table;
        measure m = timed([&] {
            compose_components(composition_kind::sync, names, events, result, table);
        });
        row("transfer_line", n, "ehsync", result, m,
            "cells " + std::to_string(table.rows * table.width));
    }
    {
        // Each machine selflooped with the others' events: the meet of these
        // is the same product, built over common events only.
        std::vector<des> lifted = machines;
        for (des& d : lifted) {
            event_set own, missing;
            collect_event_set(d, own);
            event_list_difference_append(missing, events, own);
            selfloop_all_states(d, missing);
        }
        std::vector<std::string> names = write_components("L", lifted);
        des result;
        correspondence_table table;
        measure m = timed([&] {
            compose_components(composition_kind::meet, names, event_set(), result, table);
        });
        row("transfer_line", n, "ehmeet", result, m,
            "cells " + std::to_string(table.rows * table.width));
    }
}

// The legal language over the N machines: every buffer up to 12 machines;
// beyond that (where the full product of plant and buffers has 2^(2N-1)
// states) only the first buffer, selflooped with every other event.
des line_spec(int n, const event_set& events)
{
    des legal;
    if (n <= 12) {
        des plant;
        transfer_line(n, 1, plant, legal);
        return legal;
    }
    legal = transfer_line_buffers(n, 1)[0];
    event_set own, missing;
    collect_event_set(legal, own);
    event_list_difference_append(missing, events, own);
    selfloop_all_states(legal, missing);
    return legal;
}

void supcon_rows(int n)
{
    std::vector<des> machines = transfer_line_machines(n);
    const event_set events = all_events(machines);
    std::vector<std::string> names = write_components("M", machines);
    if (write_des_file("SPEC", line_spec(n, events), 0) != 0)
        std::exit(1);
    supcon_components_result r;
    measure m = timed([&] { supcon_components_compute(names, events, "PLANT", "SPEC", "SUPER", r); });
    row("transfer_line", n, "supcon_c", r.supervisor, m,
        "plant " + std::to_string(r.plant.size()) + (n <= 12 ? ", all buffers" : ", buffer 0"));
}

// The extension as it was specified first: the reverse graph cleared and
// searched again from every seed, passes repeated until nothing is added.
void extend_occ_per_seed(const des& d, const event_set& image, event_set& extended)
{
    des reverse;
    build_reverse_des(reverse, d);
    std::vector<int64_t> seeds;
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& t : d[s].transitions)
            if (event_uncontrollable(t.event) && find_event(image, t.event)) {
                seeds.push_back(static_cast<int64_t>(s));
                break;
            }
    extended = image;
    std::vector<uint8_t> reached(d.size());
    for (bool changed = true; changed;) {
        changed = false;
        for (int64_t s : seeds) {
            std::fill(reached.begin(), reached.end(), 0);
            bfs_queue queue;
            bfs_queue_push(queue, s);
            while (!bfs_queue_empty(queue)) {
                const int64_t x = bfs_queue_pop(queue);
                reached[static_cast<size_t>(x)] = 1;
                for (const des_transition& r : reverse[static_cast<size_t>(x)].transitions) {
                    if (find_event(extended, r.event))
                        continue;
                    if (event_controllable(r.event))
                        changed |= insert_event_sorted(extended, r.event);
                    else if (!reached[static_cast<size_t>(r.target)])
                        bfs_queue_push(queue, r.target);
                }
            }
        }
    }
}

void extocc_rows(int n, bool per_seed)
{
    des plant, legal;
    transfer_line(n, 1, plant, legal);
    // The tester's reject and accept retained: walks run back through every
    // other machine's finish.
    const event_set image = {static_cast<uint16_t>(10 * (n - 1) + 2),
                             static_cast<uint16_t>(10 * (n - 1) + 4)};
    event_set extended;
    measure m = timed([&] { extend_occ_event_set(plant, image, extended); });
    row("transfer_line", n, "extocc", plant, m, "extended " + std::to_string(extended.size()));
    if (per_seed) {
        event_set again;
        m = timed([&] { extend_occ_per_seed(plant, image, again); });
        row("transfer_line", n, "extocc_1", plant, m,
            again == extended ? "per seed, same list" : "per seed, DIFFERENT LIST");
    }
}

// Supervisor 1 misses the finishes of the first half of the machines,
// supervisor 2 those of the second half; the legal language has buffers of
// two slots.
void suprcoobs_rows(int n)
{
    des plant, legal;
    transfer_line(n, 2, plant, legal);
    if (write_des_file("G", plant, 0) != 0 || write_des_file("E", legal, 0) != 0)
        std::exit(1);
    std::vector<supervisor_observation> observations(2);
    for (int i = 0; i < n; ++i)
        insert_event_sorted(observations[i < n / 2 ? 0 : 1].null_list, static_cast<uint16_t>(10 * i + 2));
    for (supervisor_observation& o : observations)
        o.kind = SUPERVISOR_NULL_LIST;
    suprcoobs_outcome outcome;
    measure m = timed([&] { outcome = suprcoobs_compute("G", "E", "R", observations); });
    des result;
    int64_t init = 0;
    read_des_file("R", result, init);
    row("transfer_line", n, "suprcoo", result, m,
        "plant " + std::to_string(plant.size()) + ", legal " + std::to_string(legal.size()) + ", " +
            std::to_string(outcome.passes) + " passes" +
            (outcome.status == suprcoobs_status::done ? "" : "; FAILED"));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    const std::string only = argc > 1 ? argv[1] : "";
    const int only_n = argc > 2 ? std::atoi(argv[2]) : 0;
    auto wanted = [&](const char* op, int n) {
        return (only.empty() || only == op) && (only_n == 0 || only_n == n);
    };

    char dir_template[] = "/tmp/kav_bench_dev_XXXXXX";
    if (!mkdtemp(dir_template))
        return 1;
    const std::string dir = dir_template;
    set_core_directory_prefix(dir + "/");

    std::printf("%-13s %3s  %-7s %11s %12s %9s %9s %9s\n", "family", "N", "op", "states",
                "transitions", "seconds", "cpu_s", "peak_MiB");
    for (int n : {10, 20})
        if (wanted("compose", n))
            compose_rows(n);
    for (int n : {10, 20})
        if (wanted("supcon_c", n))
            supcon_rows(n);
    for (int n : {10, 12, 17})
        if (wanted("extocc", n))
            extocc_rows(n, n <= 10);

    for (int n : {5, 7})
        if (wanted("suprcoo", n))
            suprcoobs_rows(n);

    for (const char* f : {"R", "PLANT", "SPEC", "SUPER", "G", "E"})
        std::remove((dir + "/" + f + ".DES").c_str());
    std::remove((dir + "/SUPER.DAT").c_str());
    std::remove((dir + "/EVENTLIST.TXT").c_str());
    for (int i = 1; i <= 20; ++i)
        for (const char* stem : {"M", "L"})
            std::remove((dir + "/" + stem + std::to_string(i) + ".DES").c_str());
    rmdir(dir.c_str());
    return 0;
}
