// A small program that drives the console on a real terminal for the tmux
// test: a name prompt, then one "KEY <code>" row per key until 'q'.
//   console_driver keys     ends with status 0 after 'q'
//   console_driver exit255  after one key, a script that has ended: status 255
//   console_driver exit1    after one key, a fatal message on stdout and exit(1)
//   console_driver parent   runs "console_driver child" as a child that asks a
//                           question on a screen of its own, then reads keys
//   console_driver child    a -cmdline child: in memory until it asks
//   console_driver run DIR  the same child run as a procedure's child (its
//                           work files in DIR), then reads keys
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "services/workfiles.h"

static void key_rows(int first_row)
{
    for (int row = first_row;; ++row) {
        move_cursor(0, row > 20 ? 20 : row);
        int key = read_key();
        if (key == 'q')
            break;
        console_printf("KEY %d", key);
    }
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "keys";
    if (std::strcmp(mode, "child") == 0 || std::strcmp(mode, "-cmdline") == 0) {
        console_init(false);
        clear_screen();
        console_puts("CHILD QUESTION (*y/n)  ");
        console_putc(read_key());
        return 0;
    }
    console_init(true);
    if (std::strcmp(mode, "run") == 0 && argc > 2) {
        program_path = argv[0];
        user_directory_prefix = std::string(argv[2]) + "/";
        clear_screen();
        console_puts("PARENT SCREEN");
        move_cursor(0, 23);
        console_puts("Processing:  Please wait...");
        int rc = run_child_command();
        move_cursor(0, 2);
        console_printf("RUN ENDED %d", rc);
        key_rows(3);
        console_done();
        return 0;
    }
    if (std::strcmp(mode, "parent") == 0) {
        clear_screen();
        console_puts("PARENT SCREEN");
        move_cursor(0, 23);
        console_puts("Processing:  Please wait...");
        move_cursor(0, 2);
        console_before_child();
        char child_word[] = "child";
        char* child_argv[] = {argv[0], child_word, nullptr};
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, child_argv, environ) != 0)
            return 3;
        int status = 0;
        waitpid(pid, &status, 0);
        console_after_child();
        key_rows(3);
        console_done();
        return 0;
    }
    clear_screen();
    console_puts("KAV console driver");
    newline_if_room();
    move_cursor(0, 24);
    console_puts("bottom row");
    move_cursor(0, 2);
    if (std::strcmp(mode, "keys") == 0) {
        console_puts("Enter name of DES1 ..........  ");
        show_esc_hint();
        std::string name;
        read_name(name, 20);
        move_cursor(0, 3);
        console_printf("NAME=%s", name.c_str());
        key_rows(5);
        console_done();
        return 0;
    }
    console_puts("waiting for a key");
    read_key();
    if (std::strcmp(mode, "exit255") == 0) {
        autotest_script = std::fopen("/dev/null", "rb");
        autotest_flag = 1;
        read_key();
        return 2;  // not reached
    }
    std::printf("Corrupted DES file: %ld out of range\n", 7L);
    std::exit(1);
}
