// The algorithm libraries' message hook wired to the console: text at the
// cursor or on a cleared row, so that an operation computed in the
// interactive process (the natural observer's image lists) lays its report
// out on the console.
#pragma once

#include "des/core_hooks.h"

// The installed hooks with the message hook set to the console's.
core_hooks console_core_hooks();

// Installs the console's message hook for its lifetime and puts back the
// hooks it found when it ends.
class console_hooks_scope {
public:
    console_hooks_scope();
    ~console_hooks_scope();
    console_hooks_scope(const console_hooks_scope&) = delete;
    console_hooks_scope& operator=(const console_hooks_scope&) = delete;

private:
    core_hooks saved_;
};
