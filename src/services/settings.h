// Settings file mola.ini and the process-wide run-time state shared by every subsystem.
// One copy per process: a child rebuilds its own through start-up and mola.prm.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/oom.h"  // out_of_memory_flag

// Run-time state
extern std::string user_directory;         // the user directory, as typed or defaulted
extern std::string& user_directory_prefix; // user_directory + "/": prefix of every user file
                                           // (the core's directory prefix, des/core_hooks.h)
extern std::string settings_file_path;     // mola.ini beside the executable
extern std::string info_file_path;         // KAV_Info (no extension) beside the executable
extern std::string program_path;           // the program started for child runs

extern int child_flag;
extern int autotest_flag;
extern FILE* autotest_script;
extern int debug_flag;
extern int minimize_switch;
extern int clock_flag;
extern int bell_flag;
extern uint8_t cancel_flag;
extern int64_t run_start_time;
extern int64_t run_end_time;

// Load mola.ini (path given), fall back to <current directory>/USER when it is
// missing or names a directory that cannot be entered, then rewrite it.
void settings_load(const std::string& path);

// Rewrite mola.ini at settings_file_path with user_directory and clock_flag.
// Silent when the file cannot be created.
void settings_save();

// The directory `path` with a trailing '/' added unless it already ends in one.
std::string directory_prefix(const std::string& path);

// The current working directory ("" when it cannot be read).
std::string current_directory();

// The directory holding the running executable, ending in '/'.
std::string program_directory();
