// A menu target run as the menu runs a choice: with a filing of its own
// (services/filing.h), handed to it and ended as soon as it returns. A
// test that judges a dialog alone, outside any menu choice, hands it a
// plain filing (filing_way::plain), which files directly.
#pragma once

#include <functional>

#include "services/filing.h"

inline void run_as_choice(void (*target)(procedure_filing& filing),
                          filing_way way = filing_way::journaled)
{
    procedure_filing filing(way);
    target(filing);
}

// The same, for a helper that takes what it runs (screen_when_keys_run_out).
inline std::function<void()> as_choice(void (*target)(procedure_filing& filing),
                                       filing_way way = filing_way::journaled)
{
    return [target, way] { run_as_choice(target, way); };
}
