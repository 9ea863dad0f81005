// The program's entry in its four roles (interactive, -autotest script run,
// -cmdline procedure child, typing out a file) and the start-up shared by
// the interactive roles and the child.
#pragma once

#include <string>

// The exit status of an interactive start (no -autotest) that finds no
// terminal to run on; the reason is said on standard error.
constexpr int NO_TERMINAL_EXIT_CODE = 3;

// The whole of main: returns the process exit status (0 after a normal end,
// 1 when the file to type out or the keystroke script cannot be opened,
// NO_TERMINAL_EXIT_CODE without a terminal).
int kav_main(int argc, char** argv);

// Console, program directory, mola.ini (settings_file_path), info_file_path,
// settings, event labels of the user directory. False only in a child that
// found no user directory (settings_load): it must end without running.
bool startup();

// The running executable's full path from /proc/self/exe; false when the
// link cannot be read.
bool executable_path(std::string& path);

// SIGINT handler of the interactive roles: it only installs itself again, so
// Ctrl-C is ignored while a child started meanwhile gets the default action
// (an ignored disposition would be inherited across exec).
extern "C" void sigint_ignore_handler(int sig);
