// SIGHUP and SIGTERM noted, and acted on between procedures.
#include "services/hangup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "services/child_results.h"
#include "services/console.h"
#include "services/settings.h"

namespace {

// The descriptor of the -autotest script, or -1.
int script_fd = -1;
int procedures_running = 0;
// Keys answered with Esc in a procedure since the signal.
int keys_after_signal = 0;
constexpr int MAX_KEYS_AFTER_SIGNAL = 1000;

void on_hangup(int sig)
{
    note_end_signal(sig);
    // A read of the script's pipe that waits for a key is restarted after
    // a handler (this one, or the one of the started programs that runs
    // before it): made non-blocking, it returns at once, and the key read
    // sees the signal.
    if (script_fd >= 0) {
        const int saved_errno = errno;
        const int flags = ::fcntl(script_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(script_fd, F_SETFL, flags | O_NONBLOCK);
        errno = saved_errno;
    }
}

[[noreturn]] void end_program()
{
    const int sig = hangup_signal();
    console_done();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void install_hangup_handlers()
{
    if (autotest_flag && autotest_script)
        script_fd = fileno(autotest_script);
    for (int sig : {SIGHUP, SIGTERM}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 ||
            (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
            continue;
        struct sigaction sa = {};
        sa.sa_handler = on_hangup;
        sigemptyset(&sa.sa_mask);
        // No read, write or wait is cut short: every wait for a key looks at
        // the signal at least every tenth of a second (the script's read
        // returns at once, see above).
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

procedure_running::procedure_running()
{
    ++procedures_running;
}

procedure_running::~procedure_running()
{
    --procedures_running;
}

void key_wanted_after_hangup()
{
    if (procedures_running == 0)
        end_program();
    if (++keys_after_signal > MAX_KEYS_AFTER_SIGNAL) {
        drop_child_results();
        end_program();
    }
}

void end_if_hung_up()
{
    if (hangup_signal() != 0)
        end_program();
}
