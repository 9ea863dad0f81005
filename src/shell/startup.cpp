// main's four roles and the start-up shared by the interactive program and
// its procedure child.
#include "shell/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "des/core_hooks.h"
#include "des/event_labels.h"
#include "runner/dispatch.h"
#include "services/console.h"
#include "services/files.h"
#include "services/input.h"
#include "services/oom.h"
#include "services/prm_writers.h"
#include "services/settings.h"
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

// Messages of the DES core in the interactive process: drawn on the screen
// model like every other text, so the terminal never shows a line the model
// does not know of (which no later repaint would erase). A line feed starts
// the next row at column 0, as on a terminal, but never below the status row.
static void message_on_screen(int row, const std::string& text)
{
    if (row >= 0) {
        move_cursor(0, row);
        clear_to_eol();
    }
    for (char c : text) {
        if (c == '\n')
            newline_if_room();
        else
            console_putc(static_cast<unsigned char>(c));
    }
}

// In a procedure child they go to standard output, which the parent sends to
// mola.out (or, in debug mode, leaves on the terminal).
static void message_on_stdout(int, const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void install_core_message_hook(bool child)
{
    core_hooks hooks = installed_core_hooks();
    hooks.message = child ? message_on_stdout : message_on_screen;
    install_core_hooks(hooks);
}

void startup()
{
    console_init(child_flag == 0);
    install_core_message_hook(child_flag != 0);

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
    settings_load(settings_file_path);
    eventlist_load();
    install_supcon_child_hook();
}

// Type out a file up to and including the first Ctrl-Z byte.
static int type_file(const char* name)
{
    unique_file f = open_file(name, "rb");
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
    }
    if (child_flag)
        apply_child_memory_limit();

    startup();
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
