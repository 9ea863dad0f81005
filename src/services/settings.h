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
std::string makeit_path();                 // user_directory_prefix + "MAKEIT.TXT", the log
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

// Load mola.ini (path given): line 1 the user directory, line 2 the CLOCK
// setting. The interactive roles fall back to <current directory>/USER when
// the file is missing or names a directory that cannot be entered, and
// rewrite the file when its content differs from the settings in force.
//
// A child takes the user directory that its parent hands over in the
// environment (USER_DIRECTORY_VARIABLE), so that a mola.ini deleted, damaged
// or pointed elsewhere meanwhile cannot send it to another directory; it then
// reads only the CLOCK line and writes nothing. A child started without it
// uses mola.ini's directory. A child that finds no user directory either way
// writes nothing (never the default over the parent's settings) and gets
// false: it must fail without running a procedure.
bool settings_load(const std::string& path);

// Write mola.ini at settings_file_path with user_directory and clock_flag,
// when its content differs. The file is replaced whole (a temporary file
// renamed over it), so a reader never meets it empty or cut short. False
// when it cannot be written: the old file stays, and the settings in memory
// stay in force for this process.
bool settings_save();
// True when the last rewrite of mola.ini (by settings_load or settings_save)
// failed, so that the settings in force are not those a new start would find.
bool settings_unsaved();

// The environment variable that hands the user directory to a child, and
// the entry "<variable>=<user_directory>" that the child runner adds.
extern const char USER_DIRECTORY_VARIABLE[];
std::string user_directory_environment_entry();

// The directory `path` with a trailing '/' added unless it already ends in one.
std::string directory_prefix(const std::string& path);

// The current working directory ("" when it cannot be read).
std::string current_directory();

// A directory path as typed by the user, made to name the same directory
// from any current directory: an absolute path as it is; a relative one
// behind the current directory, its "." and empty components dropped and
// each ".." that leads into the current directory's own path taken away
// with its parent (getcwd's path holds no symbolic link, so that parent is
// the one the system would take). "" when the current directory is unknown
// or its path holds a control character, which mola.ini cannot keep.
std::string full_directory_path(const std::string& typed);

// The check of the test builds: keys read under the user-directory lock
// (services/directory_lock.h) and the faults of the filing
// (services/filing.h) stop the program at once when this environment
// variable is "1" (read at every check, so a test may turn it on and off).
constexpr const char* KEY_UNDER_LOCK_CHECK_VARIABLE = "KAV_KEY_UNDER_LOCK_CHECK";
bool program_fault_check();
