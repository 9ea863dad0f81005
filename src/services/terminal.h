// The terminal backend (ncurses): shows the in-memory screen on the
// controlling terminal and reads keys from it. Only services/console.cpp and
// services/input.cpp call it; nothing else in the program knows ncurses.
// Keys come back in the console's codes (see terminal_map_key).
#pragma once

#include <functional>
#include <string>

// Take over /dev/tty (raw, no echo, keypad, short ESCDELAY, alternate
// screen). False when there is no usable terminal. Idempotent.
bool terminal_open();
// Why the last terminal_open gave false, as a phrase for the user: /dev/tty
// that cannot be opened (no controlling terminal), TERM unset or empty, a
// terminal type that terminfo does not know, ncurses refusing the terminal.
// "" when it gave true.
const std::string& terminal_open_failure();
// Give the terminal back as it was found. Idempotent; safe from atexit.
void terminal_close();
bool terminal_is_open();

// Draw 25 rows of 80 characters (rows[r][c]) and place the cursor. With
// full_repaint the terminal is cleared and painted anew (after another
// process has drawn on it); otherwise only the changes are sent. A window
// smaller than 80x25 shows the top-left part.
void terminal_draw(const std::string (&rows)[25], int cursor_col, int cursor_row,
                   bool full_repaint);

// When the window size has changed (SIGWINCH) since the last draw or check:
// the curses screen takes the new size, the terminal is cleared and the last
// drawn screen painted whole, cursor included; true then. Cheap otherwise.
// The key readers below do it themselves while they wait; any other wait
// (for a child) calls it at least every tenth of a second.
bool terminal_follow_resize();

// A stand-in for the terminal (tests): while one is set, the terminal counts
// as open and every draw goes to it (rows, cursor column, cursor row) instead
// of ncurses. An empty function removes it.
using terminal_stand_in = std::function<void(const std::string (&rows)[25], int cursor_col,
                                             int cursor_row)>;
void terminal_set_stand_in(terminal_stand_in stand_in);

// Block for one key, in the console's codes; -1 when the terminal is gone.
// A resize meanwhile is repainted at once and is never a key.
int terminal_read_key();

// One key if one is typed within wait_ms, in the console's codes; -1 when
// none is (or the terminal is gone).
int terminal_poll_key(int wait_ms);

// ncurses key code -> console key code: Enter (CR, LF, KEY_ENTER) 13, Esc 27,
// Backspace (KEY_BACKSPACE, 127, 8) 8, PgUp 'u', PgDn 'd', bytes 0..255 as
// they are, any other special key (arrows, F-keys, ...) 0. KEY_RESIZE gives -2
// (not a key: the caller repaints and reads again).
int terminal_map_key(int code);
