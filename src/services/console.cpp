// The in-memory 80x25 console screen and its primitives. The terminal (when
// there is one) only ever mirrors this model; see services/terminal.cpp.
#include "services/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "services/settings.h"
#include "services/terminal.h"

namespace {

screen_cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
int cur_col = 0;
int cur_row = 0;

bool initialised = false;
bool interactive_process = false;
bool stdin_is_terminal = false;
bool exit_hook_registered = false;
int terminal_note_fd = -1;  // a child's pipe to its parent, until it asks
bool terminal_note_looked_for = false;  // looked for once, at the first console_init

// A child's descriptor of TERMINAL_NOTE_VARIABLE, kept from whatever the
// child itself starts.
int inherited_terminal_note()
{
    const char* value = std::getenv(TERMINAL_NOTE_VARIABLE);
    if (!value || std::atoi(value) != CHILD_TERMINAL_NOTE_FD)
        return -1;
    const int fd = CHILD_TERMINAL_NOTE_FD;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return -1;
    return fd;
}

// Tell the parent, once, that this child has the terminal now.
void note_terminal_taken()
{
    if (terminal_note_fd < 0)
        return;
    ssize_t n;
    do {
        n = write(terminal_note_fd, "t", 1);
    } while (n < 0 && errno == EINTR);
    close(terminal_note_fd);
    terminal_note_fd = -1;
}

void scroll_whole_screen()
{
    for (int r = 1; r < SCREEN_ROWS; ++r)
        std::copy(cells[r], cells[r] + SCREEN_COLUMNS, cells[r - 1]);
    std::fill(cells[SCREEN_ROWS - 1], cells[SCREEN_ROWS - 1] + SCREEN_COLUMNS, screen_cell{});
}

void line_feed()
{
    if (cur_row < SCREEN_ROWS - 1)
        ++cur_row;
    else
        scroll_whole_screen();
}

void at_exit_restore()
{
    console_done();
}

void draw_on_terminal(bool full)
{
    if (!terminal_is_open())
        return;
    std::string rows[SCREEN_ROWS];
    for (int r = 0; r < SCREEN_ROWS; ++r)
        rows[r] = screen_row_text(r);
    terminal_draw(rows, cur_col, cur_row, full);
}

}  // namespace

// Start and end

void console_init(bool interactive)
{
    interactive_process = interactive;
    stdin_is_terminal = isatty(STDIN_FILENO) != 0;
    // Once only: after the note is sent, descriptor 3 may be another file.
    if (!interactive && !terminal_note_looked_for) {
        terminal_note_fd = inherited_terminal_note();
        terminal_note_looked_for = true;
    }
    if (!exit_hook_registered) {
        std::atexit(at_exit_restore);
        exit_hook_registered = true;
    }
    if (!initialised) {
        for (auto& row : cells)
            std::fill(row, row + SCREEN_COLUMNS, screen_cell{});
        cur_col = cur_row = 0;
        initialised = true;
    }
    // A child keeps its screen in memory until it has to ask something.
    if (interactive && stdin_is_terminal && terminal_open() && isatty(STDOUT_FILENO)) {
        // The only text that goes to stdout is a fatal message right before
        // exit(1). Held in the buffer, it is written after the atexit restore
        // has left the alternate screen, so it stays readable.
        static char stdout_buffer[1 << 14];
        std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    }
}

void console_done()
{
    terminal_close();
}

std::string console_no_terminal_reason()
{
    if (terminal_is_open())
        return "";
    if (!stdin_is_terminal)
        return "standard input is not a terminal";
    return terminal_open_failure();
}

// Used by the key reader: the terminal is taken over on demand (a child that
// must ask a question) and shows the screen before the key is read.
bool console_prepare_terminal_key()
{
    if (!stdin_is_terminal)
        return false;
    if (!terminal_is_open()) {
        if (!terminal_open())
            return false;
        note_terminal_taken();
        draw_on_terminal(true);
        return true;
    }
    draw_on_terminal(false);
    return true;
}

void console_refresh()
{
    draw_on_terminal(false);
}

void console_before_child()
{
    draw_on_terminal(false);
}

void console_after_child()
{
    draw_on_terminal(true);
}

void console_follow_resize()
{
    terminal_follow_resize();
}

void console_child_took_terminal()
{
    note_terminal_taken();
}

// Output

void console_putc(int c)
{
    switch (c) {
    case '\r':
        cur_col = 0;
        return;
    case '\n':
        // A new line in a text starts its next row at column 0, as the
        // "\r\n" of every new line on this screen does.
        cur_col = 0;
        line_feed();
        return;
    case '\b':
        if (cur_col > 0)
            --cur_col;
        return;
    case '\t':
        cur_col = (cur_col / 8 + 1) * 8;
        if (cur_col >= SCREEN_COLUMNS) {
            cur_col = 0;
            line_feed();
        }
        return;
    case '\a':
    case '\0':
        return;
    default:
        break;
    }
    cells[cur_row][cur_col] = screen_cell{static_cast<char>(c), SCREEN_ATTRIBUTE};
    if (++cur_col >= SCREEN_COLUMNS) {
        cur_col = 0;
        line_feed();
    }
}

void console_puts(const char* text)
{
    for (const char* p = text; *p; ++p)
        console_putc(static_cast<unsigned char>(*p));
}

void console_puts(const std::string& text)
{
    for (char ch : text)
        console_putc(static_cast<unsigned char>(ch));
}

static void console_vprintf(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    console_puts(text);
}

void console_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_vprintf(fmt, ap);
    va_end(ap);
}

// Primitives

void clear_screen()
{
    for (auto& row : cells)
        std::fill(row, row + SCREEN_COLUMNS, screen_cell{});
    cur_col = cur_row = 0;
}

void clear_to_eol()
{
    for (int c = cur_col; c < SCREEN_COLUMNS; ++c)
        cells[cur_row][c].ch = ' ';
}

void move_cursor(int col, int row)
{
    cur_col = std::clamp(col, 0, SCREEN_COLUMNS - 1);
    cur_row = std::clamp(row, 0, SCREEN_ROWS - 1);
}

void goto_xy(int col, int row)
{
    move_cursor(col - 1, row - 1);
}

void set_cursor_col(int col)
{
    cur_col = std::clamp(col, 0, SCREEN_COLUMNS - 1);
}

int cursor_col()
{
    return cur_col;
}

int cursor_row()
{
    return cur_row;
}

void newline_if_room()
{
    if (cur_row < STATUS_ROW)
        console_puts("\r\n");
}

void scroll_screen_up()
{
    // Rows 1..24 onto rows 0..23; row 24 is left as it was.
    for (int r = 1; r < SCREEN_ROWS; ++r)
        std::copy(cells[r], cells[r] + SCREEN_COLUMNS, cells[r - 1]);
}

// Shared messages

void show_esc_hint()
{
    int col = cur_col, row = cur_row;
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("Press <ESC> to cancel");
    move_cursor(col, row);
}

void msg_not_in_directory(const std::string& name)
{
    newline_if_room();
    console_printf("Filename %s not in directory!", name.c_str());
    newline_if_room();
}

void msg_out_of_memory()
{
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_puts("Problem too large -- out of memory!");
    newline_if_room();
}

std::string path_shortened(const std::string& text, int width)
{
    if (static_cast<int>(text.size()) < width || width < 7)
        return text;
    const size_t tail = static_cast<size_t>(width - 7);
    return text.substr(0, 3) + "..." + text.substr(text.size() - tail);
}

void print_path_shortened(const std::string& text, int width)
{
    console_puts(path_shortened(text, width));
}

std::vector<std::string> message_rows(const std::string& text)
{
    constexpr size_t width = SCREEN_COLUMNS - 1;
    std::vector<std::string> rows;
    std::string rest = text;
    // Each row but the last as full as it can be: it ends at the last blank
    // within a row's width (the blank belongs to neither row); a word wider
    // than a row is cut where the row ends.
    while (rest.size() > width && static_cast<int>(rows.size()) < MESSAGE_MAX_ROWS - 1) {
        size_t cut = rest.rfind(' ', width);
        const bool at_blank = cut != std::string::npos && cut > 0;
        if (!at_blank)
            cut = width;
        rows.push_back(rest.substr(0, cut));
        rest.erase(0, at_blank ? cut + 1 : cut);
    }
    if (rest.size() > width)
        rest.resize(width);
    rows.push_back(rest);
    for (std::string& row : rows)
        std::replace(row.begin(), row.end(), MESSAGE_NAME_BLANK, ' ');
    return rows;
}

void show_message(const std::string& text)
{
    const std::vector<std::string> rows = message_rows(text);
    int row = MESSAGE_ROW - static_cast<int>(rows.size()) + 1;
    for (const std::string& line : rows) {
        move_cursor(0, row++);
        clear_to_eol();
        console_puts(line);
    }
}

void debug_trace(const char* fmt, ...)
{
    if (!debug_flag)
        return;
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    va_list ap;
    va_start(ap, fmt);
    console_vprintf(fmt, ap);
    va_end(ap);
    // A trace is meant to be watched during a long computation that reads no
    // keys, so it is shown now, but at most a few times a second.
    static auto last = std::chrono::steady_clock::time_point{};
    auto now = std::chrono::steady_clock::now();
    if (now - last > std::chrono::milliseconds(100)) {
        last = now;
        console_refresh();
    }
}

// Rectangles

std::vector<screen_cell> screen_read_rect(int col, int row, int width, int height)
{
    std::vector<screen_cell> out;
    if (width <= 0 || height <= 0)
        return out;
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            int x = col + c, y = row + r;
            if (x >= 0 && x < SCREEN_COLUMNS && y >= 0 && y < SCREEN_ROWS)
                out[static_cast<size_t>(r) * width + c] = cells[y][x];
        }
    return out;
}

void screen_write_rect(int col, int row, int width, int height,
                       const std::vector<screen_cell>& rect)
{
    if (width <= 0 || height <= 0 ||
        rect.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            int x = col + c, y = row + r;
            if (x >= 0 && x < SCREEN_COLUMNS && y >= 0 && y < SCREEN_ROWS)
                cells[y][x] = rect[static_cast<size_t>(r) * width + c];
        }
}

// Reading the model

screen_cell screen_cell_at(int col, int row)
{
    if (col < 0 || col >= SCREEN_COLUMNS || row < 0 || row >= SCREEN_ROWS)
        return screen_cell{};
    return cells[row][col];
}

char screen_char(int col, int row)
{
    return screen_cell_at(col, row).ch;
}

std::string screen_row_text(int row)
{
    std::string text(SCREEN_COLUMNS, ' ');
    if (row < 0 || row >= SCREEN_ROWS)
        return text;
    for (int c = 0; c < SCREEN_COLUMNS; ++c)
        text[c] = cells[row][c].ch;
    return text;
}

std::string screen_row_trimmed(int row)
{
    std::string text = screen_row_text(row);
    size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string screen_dump()
{
    std::string out;
    for (int r = 0; r < SCREEN_ROWS; ++r)
        out += screen_row_trimmed(r) + "\n";
    return out;
}
