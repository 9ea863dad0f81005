// The fixture that the tests of a torn filing share: the generators of "a
// torn Natobs" (MID, and the earlier QH and IMH that the Natobs replaces),
// G and the entry of the Trim that follows as the next procedure, and a
// process id that no process has (the writer of a planted record).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"

namespace torn_natobs {

inline des mid_des()
{
    return e2e::make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2});
}
inline des old_qh_des()
{
    return e2e::make_des(5, {{0, 1, 1}, {1, 3, 2}, {2, 2, 3}, {3, 1, 4}, {4, 3, 0}}, {0});
}
inline des old_imh_des()
{
    return e2e::make_des(1, {{0, 2, 0}}, {0});
}
// G, the input of the Trim that follows as "the next procedure".
inline des trim_des()
{
    return e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0});
}
inline const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";
inline const std::string TRIM_ENTRY = "G = Trim(G)  (2,2)\n\n";

// A process id that no process has now: a child's, once reaped.
inline pid_t ended_pid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace torn_natobs
