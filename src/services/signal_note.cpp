// The end signal noted by the handlers.
#include "services/signal_note.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t noted_signal = 0;

}  // namespace

void note_end_signal(int sig)
{
    if (noted_signal == 0)
        noted_signal = sig;
}

int hangup_signal()
{
    return noted_signal;
}
