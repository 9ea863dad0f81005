// The allocation-failure rule shared by every layer. Allocation failure
// surfaces as std::bad_alloc and is caught at the boundary of an operation,
// which calls handle_out_of_memory: out_of_memory_flag is set and the
// reaction that the program installed runs. The -cmdline child installs one
// that writes RESULT_OUT_OF_MEMORY into mola.rst and ends the process with
// status 0; the interactive program installs none, so the operation returns
// early with the flag set and the dialog shows the message.
#pragma once

#include <new>
#include <utility>

// Set on an allocation failure; cleared by whoever reports it.
extern int out_of_memory_flag;

// Apply the rule for a failure that has just been seen: the flag, then the
// installed reaction (which may end the process).
void handle_out_of_memory();

// Install the reaction to an allocation failure (null: none, the default).
void set_out_of_memory_reaction(void (*reaction)());

// Run `op`; on std::bad_alloc apply the rule and return false.
template <class F>
bool run_guarded(F&& op)
{
    try {
        std::forward<F>(op)();
        return true;
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
        return false;
    }
}

// In a child: lower the address-space limit to the machine's physical memory
// so that exhaustion fails an allocation instead of waking the kernel's OOM
// killer. Does nothing in a sanitizer build, which cannot run under a limit.
void apply_child_memory_limit();
