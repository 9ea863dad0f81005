// Shared pieces of the benchmark programs: timing with peak resident memory,
// one printed row per operation, and the scalable model families generated in
// code (a transfer line with rework, N users of a shared resource, the line
// and factory families of supervisory control). Not a test.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/products.h"
#include "des/sets.h"
#include "des/supcon.h"

namespace bench {

// The program's child runs with glibc's malloc backing large blocks by
// transparent huge pages (see run_child_command); a benchmark starts itself
// again with the same setting so that its figures are the child's. Called
// first in main.
inline void run_as_the_child_does(char** argv)
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::string(tunables).find("glibc.malloc.hugetlb") != std::string::npos)
        return;
    std::string value = tunables && *tunables ? std::string(tunables) + ":" : std::string();
    value += "glibc.malloc.hugetlb=1";
    setenv("GLIBC_TUNABLES", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    // Not restarted: measure with the default allocator.
}

// Peak resident set since the last reset, in MiB (VmHWM; reset through
// /proc/self/clear_refs where the kernel allows it).
inline void reset_peak()
{
    malloc_trim(0);  // hand freed heap back so the peak is this operation's
    std::ofstream f("/proc/self/clear_refs");
    if (f)
        f << "5";
}
inline double peak_mib()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

inline double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct measure {
    double seconds;  // wall clock
    double cpu;      // user + system
    double peak;
};
inline measure timed(const std::function<void()>& op)
{
    reset_peak();
    const double c0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    op();
    auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), cpu_seconds() - c0, peak_mib()};
}

inline void row(const char* family, int n, const char* op, const des& d, const measure& m,
         const std::string& note = "")
{
    std::printf("%-13s %3d  %-7s %11lld %12lld %9.2f %9.2f %9.0f  %s\n", family, n, op,
                static_cast<long long>(d.size()), static_cast<long long>(count_transitions(d)),
                m.seconds, m.cpu, m.peak, note.c_str());
    std::fflush(stdout);
}

// Synchronous product of a list of components, left to right.
inline des compose(std::vector<des> parts)
{
    des acc = std::move(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        des p;
        std::vector<int64_t> codes;
        sync_product_hashed(acc, parts[i], p, codes);
        acc.swap(p);
    }
    return acc;
}

// Transfer line of N machines with buffers of capacity k between them.
// Machine i: idle (marked) -start_i-> working -finish_i-> idle, with
// start_i = 10i+1 (controllable) and finish_i = 10i+2 (uncontrollable). The
// last machine tests its part: besides accepting it (finish) it may reject
// it (reject = 10(N-1)+4, uncontrollable) back into the first buffer.
// Buffer i between machine i and i+1 gains a part on finish_i (and buffer 0
// on reject), loses one on start_{i+1}; overflow and underflow are illegal.
// The machines and the buffers are also given one by one, as the components
// of the k-way procedures take them.
inline std::vector<des> transfer_line_machines(int n)
{
    const uint16_t reject = static_cast<uint16_t>(10 * (n - 1) + 4);
    std::vector<des> machines;
    for (int i = 0; i < n; ++i) {
        des m(2);
        add_transition_grow(m, 0, static_cast<uint16_t>(10 * i + 1), 1);
        add_transition_grow(m, 1, static_cast<uint16_t>(10 * i + 2), 0);
        if (i == n - 1)
            add_transition_grow(m, 1, reject, 0);
        m[0].flags = STATE_MARKED;
        machines.push_back(std::move(m));
    }
    return machines;
}
inline std::vector<des> transfer_line_buffers(int n, int k)
{
    const uint16_t reject = static_cast<uint16_t>(10 * (n - 1) + 4);
    std::vector<des> buffers;
    for (int i = 0; i + 1 < n; ++i) {
        des b(static_cast<size_t>(k + 1));
        for (int c = 0; c < k; ++c) {
            add_transition_grow(b, c, static_cast<uint16_t>(10 * i + 2), c + 1);
            if (i == 0)
                add_transition_grow(b, c, reject, c + 1);
            add_transition_grow(b, c + 1, static_cast<uint16_t>(10 * (i + 1) + 1), c);
        }
        b[0].flags = STATE_MARKED;
        buffers.push_back(std::move(b));
    }
    return buffers;
}
inline void transfer_line(int n, int k, des& plant, des& legal)
{
    plant = compose(transfer_line_machines(n));
    legal = compose(transfer_line_buffers(n, k));
    // The first machine's start and the last one's accept are unconstrained.
    selfloop_all_states(legal, {1, static_cast<uint16_t>(10 * (n - 1) + 2)});
}

// N users of a resource with `units` identical units.
// User i: idle (marked) -request_i-> waiting -grant_i-> using -release_i-> idle,
// request_i = 10i+2 (uncontrollable), grant_i = 10i+3 (controllable),
// release_i = 10i+4 (uncontrollable); user 0 takes a unit without asking the
// supervisor (grant 10*0+... = 6, uncontrollable). The specification counts
// the units in use and forbids taking one more than there are (mutual
// exclusion for one unit).
inline void shared_resource(int n, int units, des& plant, des& legal)
{
    std::vector<des> users;
    std::vector<uint16_t> requests;
    legal = des(static_cast<size_t>(units + 1));
    legal[0].flags = STATE_MARKED;
    for (int i = 0; i < n; ++i) {
        const uint16_t request = static_cast<uint16_t>(10 * i + 2);
        const uint16_t grant = static_cast<uint16_t>(i == 0 ? 6 : 10 * i + 3);
        const uint16_t release = static_cast<uint16_t>(10 * i + 4);
        des u(3);
        add_transition_grow(u, 0, request, 1);
        add_transition_grow(u, 1, grant, 2);
        add_transition_grow(u, 2, release, 0);
        u[0].flags = STATE_MARKED;
        users.push_back(std::move(u));
        for (int c = 0; c < units; ++c) {
            add_transition_grow(legal, c, grant, c + 1);
            add_transition_grow(legal, c + 1, release, c);
        }
        requests.push_back(request);
    }
    plant = compose(std::move(users));
    selfloop_all_states(legal, requests);
}


// The classic production-line families. Machine i uses start 10i+1
// (controllable), finish 10i (uncontrollable), breakdown 10i+2
// (uncontrollable) and repair 10i+3 (controllable); every component has state
// 0 initial and only marked state. One-slot buffer i sits between machine i
// and i+1: filled by finish_i, emptied by start_{i+1}; overflow is illegal,
// underflow is prevented by having no start there. The specification is the
// synchronous product of the buffers, selflooped on every plant event no
// buffer mentions, so the supervisor restricts only what the buffers say.
//
// line N: two-state machines (idle -start-> working -finish-> idle).
// factory N: three-state machines, working -breakdown-> down -repair-> idle
// besides; a breakdown loses the workpiece.
// Closed forms (all product pairs are reachable):
//   line:    plant 2^N, spec 2^(N-1), product S = 2^(2N-1) states and
//            S(N+1)/2 transitions, supervisor 2*3^(N-1) states and
//            8(N+1)3^(N-3) transitions;
//   factory: plant 3^N, spec 2^(N-1), product S = 3^N 2^(N-1) states and
//            S(3N+1)/3 transitions, supervisor 3*4^(N-1) states and
//            (39N+22)4^(N-3) transitions.
inline void production_family(int n, bool breakdowns, des& plant, des& spec)
{
    std::vector<des> machines;
    std::vector<uint16_t> unbuffered;
    for (int i = 0; i < n; ++i) {
        const uint16_t start = static_cast<uint16_t>(10 * i + 1);
        const uint16_t finish = static_cast<uint16_t>(10 * i);
        des m(breakdowns ? 3 : 2);
        add_transition_grow(m, 0, start, 1);
        add_transition_grow(m, 1, finish, 0);
        if (breakdowns) {
            const uint16_t breakdown = static_cast<uint16_t>(10 * i + 2);
            const uint16_t repair = static_cast<uint16_t>(10 * i + 3);
            add_transition_grow(m, 1, breakdown, 2);
            add_transition_grow(m, 2, repair, 0);
            unbuffered.push_back(breakdown);
            unbuffered.push_back(repair);
        }
        m[0].flags = STATE_MARKED;
        machines.push_back(std::move(m));
    }
    plant = compose(std::move(machines));
    unbuffered.push_back(1);                                      // start of the first machine
    unbuffered.push_back(static_cast<uint16_t>(10 * (n - 1)));    // finish of the last
    if (n == 1) {
        spec = des(1);
        spec[0].flags = STATE_MARKED;
    } else {
        std::vector<des> buffers;
        for (int i = 0; i + 1 < n; ++i) {
            des b(2);
            add_transition_grow(b, 0, static_cast<uint16_t>(10 * i), 1);
            add_transition_grow(b, 1, static_cast<uint16_t>(10 * (i + 1) + 1), 0);
            b[0].flags = STATE_MARKED;
            buffers.push_back(std::move(b));
        }
        spec = compose(std::move(buffers));
    }
    std::sort(unbuffered.begin(), unbuffered.end());
    selfloop_all_states(spec, unbuffered);
}
inline void line_family(int n, des& plant, des& spec) { production_family(n, false, plant, spec); }
inline void factory_family(int n, des& plant, des& spec) { production_family(n, true, plant, spec); }

struct family_sizes {
    int64_t plant, spec, product_states, product_transitions, supervisor_states,
        supervisor_transitions;
};
inline family_sizes line_sizes(int n)
{
    int64_t p = int64_t(1) << n, s = int64_t(1) << (n - 1), pow3 = 1;
    for (int i = 0; i < n; ++i)
        pow3 *= 3;
    return {p, s, p * s, p * s * (n + 1) / 2, 2 * pow3 / 3, 8 * (n + 1) * pow3 / 27};
}
inline family_sizes factory_sizes(int n)
{
    int64_t p = 1, s = int64_t(1) << (n - 1), pow4 = int64_t(1) << (2 * n);
    for (int i = 0; i < n; ++i)
        p *= 3;
    return {p, s, p * s, p * s / 3 * (3 * n + 1), 3 * pow4 / 4, (39 * n + 22) * pow4 / 64};
}

// The dining philosophers. Philosopher i: 0 -l_i-> 1 -r_i-> 2 -e_i-> 0, with
// l_i = 10i+1 (take the left fork) and r_i = 10i+3 (take the right one)
// controllable, e_i = 10i (finish eating) uncontrollable. Fork j, whose left
// neighbour is k = j-1 (cyclically): Free -l_j-> held by j -e_j-> Free and
// Free -r_k-> held by k -e_k-> Free, with selfloops on e_k where j holds it
// and on e_j where k does. State 0 of every component is initial and the only
// marked one. The plant is the synchronous product of the philosophers, the
// specification that of the forks (3^N states each).
// Closed form: the reachable pairs are the cyclic words over {0, 1, 2} in
// which every 2 is followed by a 0, trace(M^N) for M = [[1,1,1],[1,1,1],[1,0,0]];
// the supervisor loses only the deadlock where every philosopher holds his
// left fork.
inline void philosophers_family(int n, des& plant, des& spec)
{
    std::vector<des> philosophers, forks;
    for (int i = 0; i < n; ++i) {
        const uint16_t l = static_cast<uint16_t>(10 * i + 1), r = static_cast<uint16_t>(10 * i + 3),
                       e = static_cast<uint16_t>(10 * i);
        des p(3);
        add_transition_grow(p, 0, l, 1);
        add_transition_grow(p, 1, r, 2);
        add_transition_grow(p, 2, e, 0);
        p[0].flags = STATE_MARKED;
        philosophers.push_back(std::move(p));
    }
    for (int j = 0; j < n; ++j) {
        const int k = (j + n - 1) % n;
        const uint16_t lj = static_cast<uint16_t>(10 * j + 1), ej = static_cast<uint16_t>(10 * j),
                       rk = static_cast<uint16_t>(10 * k + 3), ek = static_cast<uint16_t>(10 * k);
        des f(3);
        add_transition_grow(f, 0, lj, 1);
        add_transition_grow(f, 1, ej, 0);
        add_transition_grow(f, 0, rk, 2);
        add_transition_grow(f, 2, ek, 0);
        if (ek != ej) {
            add_transition_grow(f, 1, ek, 1);
            add_transition_grow(f, 2, ej, 2);
        }
        f[0].flags = STATE_MARKED;
        forks.push_back(std::move(f));
    }
    plant = compose(std::move(philosophers));
    spec = compose(std::move(forks));
}
inline int64_t philosophers_reachable_pairs(int n)
{
    int64_t m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int64_t step[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 0, 0}};
    for (int k = 0; k < n; ++k) {
        int64_t next[3][3] = {};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 3; ++c)
                    next[a][b] += m[a][c] * step[c][b];
        std::copy(&next[0][0], &next[0][0] + 9, &m[0][0]);
    }
    return m[0][0] + m[1][1] + m[2][2];
}
inline family_sizes philosophers_sizes(int n)
{
    int64_t pow3 = 1;
    for (int i = 0; i < n; ++i)
        pow3 *= 3;
    const int64_t pairs = philosophers_reachable_pairs(n);
    return {pow3, pow3, pairs, -1, pairs - 1, -1};
}

}  // namespace bench
