// The allocation-failure rule and the address-space limits of the child and
// of the interactive program.
#include "base/oom.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// Only handle_out_of_memory sets this flag.
int out_of_memory_flag = 0;

// Null means an allocation failure only raises the flag.
static void (*out_of_memory_reaction)() = nullptr;

void set_out_of_memory_reaction(void (*reaction)())
{
    out_of_memory_reaction = reaction;
}

void handle_out_of_memory()
{
    // The flag is set before the reaction runs, so it is already set even when the reaction ends
    // the process.
    out_of_memory_flag = 1;
    if (out_of_memory_reaction)
        out_of_memory_reaction();
}

void apply_child_memory_limit()
{
#ifndef KAV_SANITIZED
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it cannot tell, and then the current limit is left alone.
    if (pages <= 0 || page_size <= 0)
        return;
    // For example, 4194304 pages of 4096 bytes give 16 GiB.
    rlim_t physical = static_cast<rlim_t>(pages) * static_cast<rlim_t>(page_size);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0)
        return;
    // The limit is only ever lowered, and the hard limit stays as it is. A failing setrlimit is
    // ignored.
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > physical) {
        lim.rlim_cur = physical;
        setrlimit(RLIMIT_AS, &lim);
    }
#endif
}

rlim_t interactive_memory_limit(uint64_t ram, uint64_t swap, rlim_t current)
{
    const uint64_t machine = ram + swap;
    // If machine is less than ram, the sum wrapped around.
    if (machine == 0 || machine < ram)
        return current;
    // Dividing before multiplying keeps this from overflowing. For example, 16 GiB of RAM plus 8
    // GiB of swap gives 24 / 4 * 3 = 18 GiB.
    const uint64_t limit = machine / 4 * 3;
    // A 10 GiB starting limit is at most 18 GiB, so it is returned unchanged.
    if (current != RLIM_INFINITY && current <= limit)
        return current;
    return static_cast<rlim_t>(limit);
}

// The limit this process was started with, kept by
// apply_interactive_memory_limit when it set a lower one, and that one.
static bool memory_limit_lowered = false;
// Both limits hold meaningful values only once memory_limit_lowered is true.
static struct rlimit inherited_memory_limit;
static struct rlimit own_memory_limit;

#ifndef KAV_SANITIZED
// MemTotal and SwapTotal of /proc/meminfo in bytes; false when either is
// missing.
static bool read_meminfo(uint64_t& ram, uint64_t& swap)
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return false;
    bool have_ram = false, have_swap = false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // Each kB figure is scaled to bytes. Lines longer than 255 characters are read in pieces.
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) {
            ram = static_cast<uint64_t>(kb) * 1024;
            have_ram = true;
        } else if (std::sscanf(line, "SwapTotal: %llu kB", &kb) == 1) {
            swap = static_cast<uint64_t>(kb) * 1024;
            have_swap = true;
        }
    }
    std::fclose(f);
    return have_ram && have_swap;
}
#endif

void apply_interactive_memory_limit()
{
#ifndef KAV_SANITIZED
    uint64_t ram = 0, swap = 0;
    if (!read_meminfo(ram, swap)) {
        struct sysinfo info;
        if (sysinfo(&info) != 0)
            return;
        // mem_unit scales sysinfo's counts to bytes.
        ram = static_cast<uint64_t>(info.totalram) * info.mem_unit;
        swap = static_cast<uint64_t>(info.totalswap) * info.mem_unit;
    }
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0)
        return;
    const rlim_t limit = interactive_memory_limit(ram, swap, lim.rlim_cur);
    // With no change there is nothing to put back, so memory_limit_lowered stays false.
    if (limit == lim.rlim_cur)
        return;
    struct rlimit lowered = lim;
    lowered.rlim_cur = limit;
    if (setrlimit(RLIMIT_AS, &lowered) != 0)
        return;
    // The limits are recorded only after setrlimit succeeds.
    inherited_memory_limit = lim;
    own_memory_limit = lowered;
    memory_limit_lowered = true;
#endif
}

void restore_inherited_memory_limit()
{
    if (memory_limit_lowered)
        setrlimit(RLIMIT_AS, &inherited_memory_limit);
}

inherited_memory_limit_scope::inherited_memory_limit_scope()
{
    restore_inherited_memory_limit();
}

inherited_memory_limit_scope::~inherited_memory_limit_scope()
{
    // The scope puts the lower limit back when it ends.
    if (memory_limit_lowered)
        setrlimit(RLIMIT_AS, &own_memory_limit);
}

void give_back_free_memory()
{
#ifdef __GLIBC__
    // malloc_trim is given 0 so that no padding is kept at the top of the heap.
    malloc_trim(0);
#endif
}
