// Benchmark of the binary DES writer and reader: random generators of growing
// size written with write_des_file and read back with read_des_file in a
// temporary user directory. Prints states, transitions, file size and the
// seconds of each direction, then the seconds and peak resident memory of the
// look for label conflicts that an input's name prompt makes
// (settle_des_labels). Not a test: run it on a release build.
//
//   bench_des_file [max_states]   (default 4000000)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "bench_support.h"

int main(int argc, char** argv)
{
    bench::run_as_the_child_does(argv);
    int64_t max_states = argc > 1 ? std::atoll(argv[1]) : 4000000;
    char templ[] = "/tmp/kav_bench_des_file_XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    set_core_directory_prefix(std::string(templ) + "/");
    std::mt19937_64 rng(1);
    std::printf("%12s %12s %12s %9s %9s %9s %10s\n", "states", "transitions", "bytes", "write s",
                "read s", "settle s", "settle MiB");
    for (int64_t n = 1000; n <= max_states; n *= 4) {
        des d(static_cast<size_t>(n));
        for (int64_t s = 0; s < n; ++s) {
            for (int e = 0; e < 8; e += 1 + static_cast<int>(rng() % 3))
                d[s].transitions.push_back({static_cast<int64_t>(rng() % n), static_cast<uint16_t>(e)});
            if (rng() % 5 == 0)
                d[s].flags = STATE_MARKED;
        }
        auto t0 = std::chrono::steady_clock::now();
        if (write_des_file("BENCH", d, 0) != 0)
            return 1;
        auto t1 = std::chrono::steady_clock::now();
        des back;
        int64_t init = 0;
        if (read_des_file("BENCH", back, init) != 1)
            return 1;
        auto t2 = std::chrono::steady_clock::now();
        free_des(back);
        const long long transitions = static_cast<long long>(count_transitions(d));
        free_des(d);
        const bench::measure settle = bench::timed([] { settle_des_labels("BENCH"); });
        struct stat st;
        stat((core_directory_prefix() + "BENCH.DES").c_str(), &st);
        std::printf("%12lld %12lld %12lld %9.3f %9.3f %9.3f %10.0f\n", static_cast<long long>(n),
                    transitions, static_cast<long long>(st.st_size),
                    std::chrono::duration<double>(t1 - t0).count(),
                    std::chrono::duration<double>(t2 - t1).count(), settle.seconds, settle.peak);
    }
    unlink((core_directory_prefix() + "BENCH.DES").c_str());
    unlink((core_directory_prefix() + "EVENTLIST.TXT").c_str());
    rmdir(templ);
    return 0;
}
