// The allocation-failure rule shared by every layer. Allocation failure
// surfaces as std::bad_alloc and is caught at the boundary of an operation,
// which calls handle_out_of_memory: out_of_memory_flag is set and the
// reaction that the program installed runs. The -cmdline child installs one
// that writes RESULT_OUT_OF_MEMORY into mola.rst and ends the process with
// status 0; the interactive program installs none, so the operation returns
// early with the flag set and the dialog shows the message.
#pragma once

#include <sys/resource.h>

#include <cstdint>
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

// The address-space limits. Under the kernel's overcommit an allocation
// beyond what the machine holds does not fail: the process grows until the
// out-of-memory killer ends it (or another program) without a word. A soft
// RLIMIT_AS below that point turns exhaustion into std::bad_alloc, which the
// rule above reports. The -cmdline child and the interactive program each
// set their own; a limit the user set lower is kept, never raised.

// In a child: lower the address-space limit to the machine's physical memory
// so that exhaustion fails an allocation instead of waking the kernel's OOM
// killer. Does nothing in a sanitizer build, which cannot run under a limit.
void apply_child_memory_limit();

// The interactive program's limit for a machine of `ram` bytes of memory and
// `swap` bytes of swap, when it was started under the soft limit `current`
// (RLIM_INFINITY: none): three quarters of memory and swap, or `current`
// when that is lower. The quarter kept is the room of the kernel, of the
// other programs and of the page cache, which the out-of-memory killer
// counts against this process as well; heavy procedures run in the child,
// with a limit of its own, while this process waits. RLIM_INFINITY when the
// machine's figures are unknown (zero) and no limit was set.
rlim_t interactive_memory_limit(uint64_t ram, uint64_t swap, rlim_t current);

// In the interactive program, once at start: the limit above for this
// machine (MemTotal and SwapTotal of /proc/meminfo, else sysinfo), as the
// soft limit; the hard limit stays as it was. The limit it was started with
// is kept for the programs it starts. Does nothing in a sanitizer build.
void apply_interactive_memory_limit();

// Put back the soft limit this process was started with (nothing when
// apply_interactive_memory_limit has not lowered it). Only setrlimit: fit
// for a forked child between fork and exec, so that a program started from
// the interactive one (the viewer, dot, the spooler) is not bound by it.
void restore_inherited_memory_limit();

// While one lives, this process runs under the limit it was started with, so
// that a child started meanwhile by posix_spawn (which gives no way to set a
// limit on the child's side before exec) inherits that one and sets its own
// from there, not from the interactive program's lower limit.
struct inherited_memory_limit_scope {
    inherited_memory_limit_scope();
    ~inherited_memory_limit_scope();
    inherited_memory_limit_scope(const inherited_memory_limit_scope&) = delete;
    inherited_memory_limit_scope& operator=(const inherited_memory_limit_scope&) = delete;
};

// Hand the heap's free memory back to the system (glibc's malloc keeps what
// a large computation freed otherwise). Called after every procedure that
// the interactive program runs.
void give_back_free_memory();
