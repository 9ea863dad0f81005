// The program's side of the core's hooks (des/core_hooks.h) on the console:
// traces on the status row under debug mode, progress and status lines, the
// control-status question of labels, and the nested Supcon child. The
// interactive start-up installs interactive_core_hooks(); the -cmdline child
// installs its own variant (runner/child_hooks.h) built from these pieces.
#pragma once

#include <string>
#include <vector>

#include "des/core_hooks.h"

// debug_flag is set.
bool debug_tracing();
// The line on the status row as debug_trace draws it (row 23 cleared, the text
// at column 0, the screen shown at most a few times a second).
void trace_on_status_row(const std::string& line);
// A message on the console: at row `row` (0..24) after clearing it, the screen
// then shown; at the cursor when row < 0, with the console's rules for '\n'.
void draw_core_message(int row, const std::string& text);
// The control-status question of labels of a file read: the names of the
// labels whose control status differs from the global table, then the
// question "(*y/n)". Enter or y keeps them consistent (keep_global), n or N
// keeps the file's status (keep_file), Esc cancels.
label_answer ask_label_status_on_console(const std::vector<std::string>& labels);
// The nested Supcon run as a child through mola.prm (prm_write_supcon).
int run_supcon_as_child(const std::string& result, const std::string& plant,
                        const std::string& spec);

// All of the above.
core_hooks interactive_core_hooks();
void install_interactive_core_hooks();
