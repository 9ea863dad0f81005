// SIGHUP and SIGTERM noted, and acted on between procedures.
#include "services/hangup.h"

#include <signal.h>
#include <unistd.h>

#include "services/child_results.h"
#include "services/console.h"
#include "services/input.h"

namespace {

volatile sig_atomic_t noted_signal = 0;
int procedures_running = 0;
// Keys answered with Esc in a procedure since the signal.
int keys_after_signal = 0;
constexpr int MAX_KEYS_AFTER_SIGNAL = 1000;

void on_hangup(int sig)
{
    if (noted_signal == 0)
        noted_signal = sig;
}

[[noreturn]] void end_program()
{
    const int sig = noted_signal;
    console_done();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void install_hangup_handlers()
{
    for (int sig : {SIGHUP, SIGTERM}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 ||
            (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
            continue;
        struct sigaction sa = {};
        sa.sa_handler = on_hangup;
        sigemptyset(&sa.sa_mask);
        // Not restarted: a read of the -autotest script's pipe that waits for
        // a key is cut short, so that the signal is seen at once. Everything
        // else that may be cut short (a wait, a poll, a terminal read) is
        // tried again by its caller, or fails as a failure that is said.
        sa.sa_flags = 0;
        ::sigaction(sig, &sa, nullptr);
    }
}

int hangup_signal()
{
    return noted_signal;
}

procedure_running::procedure_running()
{
    ++procedures_running;
}

procedure_running::~procedure_running()
{
    --procedures_running;
}

int key_after_hangup()
{
    if (procedures_running == 0)
        end_program();
    if (++keys_after_signal > MAX_KEYS_AFTER_SIGNAL) {
        drop_child_results();
        end_program();
    }
    return KEY_ESC;
}

void end_if_hung_up()
{
    if (noted_signal != 0)
        end_program();
}
