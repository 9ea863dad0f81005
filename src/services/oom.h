// The out-of-memory rule. Allocation failure surfaces as std::bad_alloc and is
// caught at the boundary of an operation: in a child, mola.rst gets
// RESULT_OUT_OF_MEMORY and the process ends at once with status 0; in the
// interactive process out_of_memory_flag is set and the operation returns early.
#pragma once

#include <new>
#include <utility>

// Apply the rule for a failure that has just been seen. Returns only in the
// interactive process (after setting out_of_memory_flag).
void handle_out_of_memory();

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
