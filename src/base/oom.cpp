// The allocation-failure rule and the child's address-space limit.
#include "base/oom.h"

#include <sys/resource.h>
#include <unistd.h>

int out_of_memory_flag = 0;

static void (*out_of_memory_reaction)() = nullptr;

void set_out_of_memory_reaction(void (*reaction)())
{
    out_of_memory_reaction = reaction;
}

void handle_out_of_memory()
{
    out_of_memory_flag = 1;
    if (out_of_memory_reaction)
        out_of_memory_reaction();
}

void apply_child_memory_limit()
{
#ifndef KAV_SANITIZED
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return;
    rlim_t physical = static_cast<rlim_t>(pages) * static_cast<rlim_t>(page_size);
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0)
        return;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > physical) {
        lim.rlim_cur = physical;
        setrlimit(RLIMIT_AS, &lim);
    }
#endif
}
