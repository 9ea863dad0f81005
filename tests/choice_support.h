// A menu target run as the menu runs a choice: with a filing of its own
// (services/filing.h), handed to it and ended as soon as it returns.
#pragma once

#include <functional>

#include "services/filing.h"

inline void run_as_choice(void (*target)(procedure_filing& filing))
{
    procedure_filing filing;
    target(filing);
}

// The same, for a helper that takes what it runs (screen_when_keys_run_out).
inline std::function<void()> as_choice(void (*target)(procedure_filing& filing))
{
    return [target] { run_as_choice(target); };
}
