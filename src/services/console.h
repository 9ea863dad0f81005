// The 80x25 console screen: an in-memory model of characters and attributes
// that is the only truth for the cursor and the cells, the primitives that
// draw on it, and the shared one-line messages. Key input and the line
// editors live in services/input.h; the terminal that shows the model lives
// behind services/terminal.h and is never touched from anywhere else.
//
// Invariants: 0 <= cursor_col() < SCREEN_COLUMNS, 0 <= cursor_row() < SCREEN_ROWS;
// nothing is ever written through stdout, so redirecting a child's standard
// streams hides no screen text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/message_names.h"

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int MESSAGE_ROW = 22;       // single-line error and outcome messages
constexpr int STATUS_ROW = 23;        // "Press <ESC> to cancel", "Processing: ...", ...
constexpr uint8_t SCREEN_ATTRIBUTE = 7;  // light grey on black: every cleared cell

struct screen_cell {
    char ch = ' ';
    uint8_t attr = SCREEN_ATTRIBUTE;
};

// A -cmdline child started by the program finds in this environment variable
// the descriptor (CHILD_TERMINAL_NOTE_FD) on which it writes one byte when it
// takes the terminal over to ask something: from then on the parent leaves
// the terminal, resizes included, to it until it ends.
constexpr const char* TERMINAL_NOTE_VARIABLE = "KAV_TERMINAL_NOTE";
constexpr int CHILD_TERMINAL_NOTE_FD = 3;

// Start and end of the console.
// interactive: the program's own interactive run (with or without -autotest);
// the terminal, when standard input is one, is taken over at once.
// !interactive: a -cmdline child; the screen stays in memory and the terminal
// is taken over only when a key must be read from it.
// console_done restores the terminal; console_init registers it with atexit,
// so every exit path (exit 255 of a script end, exit 1 of a fatal message)
// restores the terminal too. Both may be called more than once.
void console_init(bool interactive);
void console_done();
// After console_init(true): "" when the terminal has been taken over, else
// why not, as a phrase for the user. Standard input that is not a terminal
// comes first: the keys are read from /dev/tty, but only a program whose
// standard input is the terminal takes it, so that a run fed from elsewhere
// (-autotest SCRIPT < /dev/null, a test) never draws on the terminal of
// whoever started it.
std::string console_no_terminal_reason();

// Copy the in-memory screen to the terminal (only what changed is sent).
// Done by every key read; a caller that starts a program with a window of its
// own (an image viewer), or a long computation here after its processing
// line, calls it first. No effect without a terminal.
void console_refresh();
// For the key reader only: take the terminal over if needed (a child about to
// ask a question) and show the screen; false when there is no terminal.
bool console_prepare_terminal_key();
// Around a child run: refresh before it starts, repaint everything after it
// ends (a child that asked a question has drawn its own screen meanwhile).
void console_before_child();
void console_after_child();
// For a wait that reads no key (a child that runs): when the window size has
// changed, repaint the whole screen at once. Key reads do it themselves.
void console_follow_resize();
// A child of this process has taken the terminal over: a child passes that
// on to its own parent, which then leaves the terminal alone as well.
void console_child_took_terminal();

// Output at the cursor with the console's rules: "\r" to column 0, "\n" to
// column 0 of the next row (a text's inner line feed is a new line), "\b" one
// column left, "\t" to the next multiple of 8,
// "\a" ignored; a character written at column 79 moves the cursor to the
// start of the next row, and moving below row 24 scrolls the whole screen up.
void console_putc(int c);
void console_puts(const char* text);
void console_puts(const std::string& text);
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Screen primitives. Rows 0 to 22 are the working area, row 23 the status
// row; no primitive writes a line feed while the cursor is on row 23 or below.
void clear_screen();             // 2000 blanks of attribute 7; cursor to (0,0)
void clear_to_eol();             // blanks from the cursor to the end of its row; cursor stays
void goto_xy(int col, int row);  // 1-based, as the console's gotoxy
void move_cursor(int col, int row);  // 0-based; out-of-range values are clamped
void set_cursor_col(int col);    // 0-based column of the current row
int cursor_col();
int cursor_row();
void newline_if_room();          // "\r\n" while the cursor row is below 23
void scroll_screen_up();         // rows 1..24 onto rows 0..23; row 24 kept; cursor stays

// Shared messages.
void show_esc_hint();            // "Press <ESC> to cancel" on row 23; cursor returns
void msg_not_in_directory(const std::string& name);  // "Filename %s not in directory!"
void msg_out_of_memory();        // "Problem too large -- out of memory!" on row 22
// text shorter than width: printed whole; otherwise its first 3 characters,
// "..." and its last width-7 characters (width-1 characters in all).
void print_path_shortened(const std::string& text, int width);
std::string path_shortened(const std::string& text, int width);  // the same text, not printed

// A message that names files, laid out so that each name stays whole: one
// that fits in SCREEN_COLUMNS - 1 characters stands on row 22 as it is; a
// longer one is broken at blanks, each row as full as a row of
// SCREEN_COLUMNS - 1 takes, and ends on row 22 (rows 21 and 22 for two
// rows, 20 to 22 for three: the rows where a procedure's outcome is said,
// "has been filed as" among them), never on the status row. No name put in
// through message_name is split; a path in a text is shortened with
// path_shortened (its file name at the end), so that it fits a row. What
// runs past MESSAGE_MAX_ROWS rows is cut at the end of row 22.
constexpr int MESSAGE_MAX_ROWS = 3;
// A name put in such a message: message_name (services/message_names.h).
std::vector<std::string> message_rows(const std::string& text);
// The rows the message takes cleared (row 22 always), the message written,
// the cursor left behind its last character.
void show_message(const std::string& text);

// Debug trace on the status row: with debug_flag set, clears row 23 and prints
// the text at its column 0 (the cursor is left behind the text).
void debug_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Rectangles of cells, read into memory and written back (also elsewhere).
// Cells outside the screen are skipped.
std::vector<screen_cell> screen_read_rect(int col, int row, int width, int height);
void screen_write_rect(int col, int row, int width, int height,
                       const std::vector<screen_cell>& cells);

// Reading the model (tests, viewers).
screen_cell screen_cell_at(int col, int row);
char screen_char(int col, int row);
std::string screen_row_text(int row);         // all 80 characters of a row
std::string screen_row_trimmed(int row);      // without trailing blanks
std::string screen_dump();                    // 25 trimmed rows, each ended by "\n"
