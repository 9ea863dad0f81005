// The out-of-memory rule and the child's address-space limit.
#include "services/oom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "services/settings.h"
#include "services/workfiles.h"

void handle_out_of_memory()
{
    if (child_flag) {
        rst_write_code(RESULT_OUT_OF_MEMORY);
        // exit rather than _exit: the console's exit hook must still give the
        // terminal back if the child had taken it for a question.
        std::exit(0);
    }
    out_of_memory_flag = 1;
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
