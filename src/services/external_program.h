// Programs outside the system (dot, the spooler lp, the image viewer, the
// document opener): found on the PATH, started with fork and exec of an
// argument vector (never through a shell) in a process group of their own,
// and ended with this process. Nothing here draws, except the two shared
// lines of a program not found and of a viewer that failed.
//
// A started program's whole process group is ended when its owner is
// destroyed or the program ends, when this process exits (exit, std::exit)
// and when it is ended by SIGTERM, SIGHUP or SIGQUIT; when this process is
// killed by any other signal (SIGKILL), the kernel's parent-death signal ends
// the program itself, though not what it started. A detached start (the
// document opener, which the user keeps open) outlives its call and the
// program's own end, but not this process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// `path` as an absolute path: relative ones are taken against the current
// directory, so that no path handed to a program can begin with '-'.
std::string absolute_path(const std::string& path);

// The program a name stands for, as an absolute path: a name holding '/' is
// that file, any other name the first executable of that name on the PATH.
// "" when there is no such executable.
std::string find_program(const std::string& name);

// Standard streams of a started program: a descriptor of the caller's (it
// stays the caller's), or -1 for /dev/null.
struct program_streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

struct external_program {
    pid_t pid = -1;  // also its process group; -1 when none runs

    external_program() = default;
    external_program(const external_program&) = delete;
    external_program& operator=(const external_program&) = delete;
    ~external_program();
};

// Start argv[0] (an absolute path, as find_program gives) with argv in the
// folder `dir` ("" keeps the current one). 0, or the errno of the failure
// (ENOENT and EACCES from exec included).
int program_start(external_program& p, const std::vector<std::string>& argv,
                  const std::string& dir = "", const program_streams& streams = {});

// Wait for the program to end and give its wait status; what it leaves in
// its process group is ended with it. `cancel` (when set) is asked again and
// again while the program runs, and takes up to some 50 ms for each answer
// (it may wait that long for a key); when it answers true the program is
// ended and the wait returns false.
bool program_wait(external_program& p, int* status, const std::function<bool()>& cancel = {});

// Whether the program has ended, without waiting for it: true, with its
// wait status, once it has (what it left in its group is then ended and the
// program reaped, as by program_wait).
bool program_ended(external_program& p, int* status);

// End the program's process group if it still runs (SIGTERM, a grace of
// about two seconds, then SIGKILL) and reap it. Nothing when none runs.
void program_end(external_program& p);

// What is known of a detached start when its call returns.
struct detached_start {
    int error = 0;       // the errno of a start that failed (nothing runs then)
    bool ended = false;  // the program ended within the window
    int status = 0;      // its wait status, when it ended
};

// How long a viewer is watched after its start: one that ends within it
// with a failure is said; one still running then is taken as a success.
constexpr long PROGRAM_START_WINDOW_MS = 2000;

// Start a program that outlives this call (a document viewer), in a session
// and process group of its own, and wait for it PROGRAM_START_WINDOW_MS: the
// call returns as soon as the program ends, or when the window is over with
// the program still running, which then is never waited for. No zombie is
// left. A small keeper process, the group's leader, holds the group so that
// it can be ended when this process ends; a program that failed within the
// window has its group ended at once.
detached_start program_start_detached(const std::vector<std::string>& argv);

// At the cursor: "<program> was not found: set <setting> to the program to use."
void show_program_not_found(const std::string& program, const char* setting);
// Row 22: "Could not open <path>: <program> exited with status <N>" (or
// "ended by signal <N>") for a viewer that failed at once, in at most 79
// columns: a long program name is shortened to 30, then the path to what is
// left. Where that would cut the name of either file, rows 21 and 22: the
// path to the end of the first, shortened only in its directories, the
// program and how it ended on the second.
void show_open_failure(const std::string& path, const std::string& program, int status);
