// main's four roles and the start-up shared by the interactive program and
// its procedure child.
#include "shell/startup.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "des/core_hooks.h"
#include "des/event_labels.h"
#include "runner/child_hooks.h"
#include "runner/dispatch.h"
#include "services/console.h"
#include "services/core_screens.h"
#include "services/directory_lock.h"
#include "services/hangup.h"
#include "services/input.h"
#include "services/child_protocol.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "shell/main_loop.h"

static void install_sigint_ignore_handler()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigint_ignore_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a key read in progress goes on undisturbed
    sigaction(SIGINT, &sa, nullptr);
}

extern "C" void sigint_ignore_handler(int)
{
    install_sigint_ignore_handler();
}

bool executable_path(std::string& path)
{
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0)
            return false;
        if (static_cast<size_t>(n) < buf.size()) {
            path.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

bool startup()
{
    console_init(child_flag == 0);

    // mola.ini and the information document live beside the executable. When
    // the executable cannot be located, mola.ini is looked for at the root of
    // the file system and the document by its bare name.
    std::string exe;
    if (executable_path(exe)) {
        std::string dir = exe.substr(0, exe.rfind('/') + 1);
        settings_file_path = dir + "mola.ini";
        info_file_path = dir + "KAV_Info";
    } else {
        settings_file_path = "/mola.ini";
        info_file_path = "KAV_Info";
    }
    if (!settings_load(settings_file_path))
        return false;
    // A first start (no mola.ini, or one naming no directory) has just named
    // the default USER folder in mola.ini: it is made now, so that the first
    // file made there is filed. Any user directory that exists is one that
    // mola.ini named and is left as it is.
    if (!child_flag && !directory_exists(user_directory))
        ::mkdir(user_directory.c_str(), 0777);
    eventlist_load();
    return true;
}

// Type out a file up to and including the first Ctrl-Z byte.
static int type_file(const char* name)
{
    // Any file the user names, a FIFO or a device included, as a copy
    // command copies it: this mode is asked for the file alone.
    unique_file f(std::fopen(name, "rb"));
    if (!f) {
        std::printf("Error reading %s\n", name);
        return 1;
    }
    int c;
    while ((c = std::fgetc(f.get())) != EOF) {
        std::fputc(c, stdout);
        if (c == SCRIPT_END_BYTE)
            break;
    }
    std::fflush(stdout);
    return 0;
}

int kav_main(int argc, char** argv)
{
    if (argc < 2)
        install_sigint_ignore_handler();
    if (argc >= 2) {
        if (std::strcmp(argv[1], "-autotest") == 0) {
            autotest_flag = 1;
            clock_flag = 1;
            bell_flag = 0;
            debug_flag = 0;
        } else if (std::strcmp(argv[1], "-cmdline") == 0) {
            child_flag = 1;
            // Before the child allocates anything: a failure from here on
            // is answered as out of memory, wherever it happens.
            install_child_allocation_failure_answer();
        } else {
            return type_file(argv[1]);
        }
    }

    // Children are started from the resolved executable, not from argv[0],
    // which may be a bare name found through PATH.
    if (!executable_path(program_path))
        program_path = argv[0];

    if (autotest_flag) {
        const char* script = argc >= 3 ? argv[2] : nullptr;
        autotest_script = script ? std::fopen(script, "rb") : nullptr;
        if (!autotest_script) {
            std::printf("Error reading %s\n", script ? script : "(no script named)");
            return 1;
        }
        // Keys from a pipe are read one at a time: none waits in a buffer
        // where the look for Esc (esc_key_typed) could not see it.
        if (script_is_pipe())
            std::setvbuf(autotest_script, nullptr, _IONBF, 0);
    }
    // No sweep of leftovers removes a file that a filing's record names.
    install_filing_record_guard();
    // A step of several renames outside a journaled filing (a child's own,
    // a nested child's results) keeps the earlier files in memory.
    install_earlier_files_keeper();
    if (child_flag) {
        // A procedure child never outlives the program that runs it: once
        // that is gone, its lock on the user directory is too, and another
        // instance may already be running a procedure there.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (const char* parent = std::getenv(PARENT_PID_VARIABLE);
            parent && std::atol(parent) != static_cast<long>(::getppid()))
            return 1;  // the parent ended before the request above took hold
        apply_child_memory_limit();
        install_child_hooks();
    } else {
        // The procedures computed here (Natobs, Localize's controllers, the
        // development dialogs, the one-DES procedures) then fail an
        // allocation, which is reported, instead of growing until the
        // kernel ends the program with its terminal.
        apply_interactive_memory_limit();
        install_interactive_core_hooks();
        install_directory_lock_hook();
        install_hangup_handlers();
    }

    if (!child_flag && !autotest_flag) {
        // Without a script only a person at a terminal can answer: with none
        // to be had the program ends before it reads or writes anything.
        console_init(true);
        const std::string no_terminal = console_no_terminal_reason();
        if (!no_terminal.empty()) {
            console_done();
            std::fprintf(stderr, "kav: no terminal to run on: %s\n", no_terminal.c_str());
            return NO_TERMINAL_EXIT_CODE;
        }
    }
    if (!startup()) {
        // A child without a user directory has nowhere to find mola.prm or
        // to answer: it ends with a failure status, which the parent reads
        // as a failed child, and leaves every file as it was.
        console_done();
        std::fprintf(stderr, "No user directory: %s is missing or names no directory "
                             "that can be entered\n", settings_file_path.c_str());
        return 1;
    }
    if (child_flag)
        child_dispatch();
    else
        main_loop();

    event_label_table.clear();
    event_label_table.shrink_to_fit();
    clear_screen();
    console_done();
    return 0;
}
