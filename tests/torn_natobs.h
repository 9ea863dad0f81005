// The fixture that the tests of a torn filing share: the generators of "a
// torn Natobs" (MID, and the earlier QH and IMH that the Natobs replaces),
// G and the entry of the Trim that follows as the next procedure, and a
// process id that no process has (the writer of a planted record).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

// The user directory of `prog` as the torn Natobs starts: emptied, then
// MID, the earlier QH and IMH, G and MAKEIT.TXT holding OLD_LOG.
inline void prepare(e2e::program& prog)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(prog.user_dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
    event_label_table.clear();
    ASSERT_TRUE(prog.write_des("MID", mid_des()));
    ASSERT_TRUE(prog.write_des("QH", old_qh_des()));
    ASSERT_TRUE(prog.write_des("IMH", old_imh_des()));
    ASSERT_TRUE(prog.write_des("G", trim_des()));
    write_text_file(prog.user_file("MAKEIT.TXT"), OLD_LOG);
}

}  // namespace torn_natobs
