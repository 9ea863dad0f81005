// The procedures menu, the two development menus and their key readers. Each
// menu is a table from key codes to procedure entries; a code whose entry is
// still empty selects nothing and the menu is drawn again.
#pragma once

#include <string>
#include <vector>

#include "services/external_program.h"

class procedure_filing;  // services/filing.h

// The menu loops: each returns when the user types X. Every choice runs
// with a filing of its own (services/filing.h), which the menu's frame owns
// and hands to what the choice runs; a development menu, itself a choice of
// the procedures menu, files nothing with the filing it is handed.
void procedures_menu();
void development_menu_1(procedure_filing& filing);
void development_menu_2(procedure_filing& filing);

// Every row of the three menu tables, for the tests that check them against
// the rest of the program (the child's handlers): the menu ("procedures",
// "development 1", "development 2"), the row's keys, and what it runs
// (nullptr: nothing).
struct menu_row {
    const char* menu;
    const char* keys;
    void (*target)(procedure_filing& filing);
};
std::vector<menu_row> menu_rows();

// MA: MAKEIT.TXT of the user directory, created empty when missing, opened
// with the viewer that the desktop associates with text files. A choice of
// the procedures menu: its closing wait ends the choice's filing.
void open_makeit_log(procedure_filing& filing);

// Number of entries of the user directory other than "." and ".." and the
// hidden work entries (services/directory_entries.h); -1 when the directory
// cannot be listed.
int user_directory_file_count();

// Open a document with the desktop's associated viewer, waiting for it only
// some two seconds (see program_start_detached): the program named by the
// environment variable KAV_OPEN, or xdg-open, found on the PATH and started
// directly with the document's absolute path as its one argument (no shell).
// False when the program is not there or could not be started; otherwise
// `started` tells whether it ended within that time, and how.
bool open_with_viewer(const std::string& path, detached_start& started);

// The same, then the screen cleared; when no program could open the
// document, a line names the program that was not found and the setting
// that chooses another; when the program ended at once with a failure, row
// 22 says "Could not open <path>: <program> exited with status <N>" (or
// "ended by signal <N>"). After either the user returns with Enter: through
// the closing wait of the menu choice whose filing is handed, or, on a
// screen of the shell's own outside any choice (the main options), through
// the wait that has no filing to end.
void open_document(procedure_filing& filing, const std::string& path);
void open_document_outside_choice(const std::string& path);
