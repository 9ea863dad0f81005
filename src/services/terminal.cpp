// ncurses backend of the console: mirrors the in-memory screen on /dev/tty and
// reads keys from it. It opens the controlling terminal itself rather than
// stdin/stdout, so a redirected standard stream (a child's mola.out) hides
// nothing and nothing ever goes through stdout.
#include "services/terminal.h"

#include <curses.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

SCREEN* term_screen = nullptr;
FILE* term_out = nullptr;
FILE* term_in = nullptr;

constexpr int ESC_DELAY_MS = 25;

terminal_stand_in stand_in_terminal;

// Fatal signals restore the terminal before the default action runs, so a
// crash never leaves the user's terminal raw and on the alternate screen.
const int fatal_signals[] = {SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void on_fatal_signal(int sig)
{
    if (term_screen)
        endwin();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signal_handlers()
{
    for (int sig : fatal_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0)
            continue;
        // Keep what someone else chose (an ignored SIGHUP, a sanitizer's handler).
        if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction sa = {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

// Terminals that ignore the keypad-transmit mode send the other form of the
// cursor and paging keys; both forms are known, so that neither ever reaches
// the program as Esc followed by letters.
void define_common_keys()
{
    static const struct { const char* seq; int code; } keys[] = {
        {"\033[A", KEY_UP},    {"\033OA", KEY_UP},     {"\033[B", KEY_DOWN},  {"\033OB", KEY_DOWN},
        {"\033[C", KEY_RIGHT}, {"\033OC", KEY_RIGHT},  {"\033[D", KEY_LEFT},  {"\033OD", KEY_LEFT},
        {"\033[H", KEY_HOME},  {"\033OH", KEY_HOME},   {"\033[F", KEY_END},   {"\033OF", KEY_END},
        {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END},   {"\033[2~", KEY_IC},   {"\033[3~", KEY_DC},
        {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE}, {"\033OP", KEY_F(1)}, {"\033OQ", KEY_F(2)},
        {"\033OR", KEY_F(3)},  {"\033OS", KEY_F(4)},   {"\033OM", KEY_ENTER},
    };
    for (const auto& k : keys)
        if (key_defined(k.seq) == 0)
            define_key(k.seq, k.code);
}

}  // namespace

bool terminal_open()
{
    if (term_screen)
        return true;
    // Close-on-exec: a child opens the terminal itself if it must ask.
    term_out = std::fopen("/dev/tty", "we");
    term_in = std::fopen("/dev/tty", "re");
    if (!term_out || !term_in) {
        if (term_out)
            std::fclose(term_out);
        if (term_in)
            std::fclose(term_in);
        term_out = term_in = nullptr;
        return false;
    }
    set_escdelay(ESC_DELAY_MS);
    term_screen = newterm(nullptr, term_out, term_in);
    if (!term_screen) {
        std::fclose(term_out);
        std::fclose(term_in);
        term_out = term_in = nullptr;
        return false;
    }
    set_term(term_screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(ESC_DELAY_MS);
    define_common_keys();
    install_signal_handlers();
    return true;
}

void terminal_close()
{
    if (!term_screen)
        return;
    endwin();
    delscreen(term_screen);
    term_screen = nullptr;
    std::fclose(term_out);
    std::fclose(term_in);
    term_out = term_in = nullptr;
}

bool terminal_is_open()
{
    return term_screen != nullptr || static_cast<bool>(stand_in_terminal);
}

void terminal_set_stand_in(terminal_stand_in stand_in)
{
    stand_in_terminal = std::move(stand_in);
}

void terminal_draw(const std::string (&rows)[25], int cursor_col, int cursor_row,
                   bool full_repaint)
{
    if (stand_in_terminal) {
        stand_in_terminal(rows, cursor_col, cursor_row);
        return;
    }
    if (!term_screen)
        return;
    if (full_repaint) {
        // Another process has drawn on the terminal and may have left the
        // alternate screen and keypad mode: leave and resume visual mode,
        // which restores both and repaints every cell.
        endwin();
        clearok(curscr, TRUE);
    }
    int lines = LINES, cols = COLS;
    for (int r = 0; r < 25 && r < lines; ++r) {
        const std::string& text = rows[r];
        for (int c = 0; c < static_cast<int>(text.size()) && c < cols; ++c) {
            unsigned char ch = static_cast<unsigned char>(text[c]);
            // Only plain ASCII is drawn as itself: ncurses would spell other
            // bytes out over several cells.
            chtype shown = (ch >= 32 && ch < 127) ? ch : '?';
            // At the bottom-right cell addch reports the failed wrap but
            // keeps the character.
            mvaddch(r, c, shown);
        }
    }
    int y = cursor_row < lines ? cursor_row : lines - 1;
    int x = cursor_col < cols ? cursor_col : cols - 1;
    move(y < 0 ? 0 : y, x < 0 ? 0 : x);
    refresh();
}

int terminal_map_key(int code)
{
    switch (code) {
    case '\r':
    case '\n':
    case KEY_ENTER:
        return 13;
    case 127:
    case 8:
    case KEY_BACKSPACE:
        return 8;
    case KEY_PPAGE:
        return 'u';
    case KEY_NPAGE:
        return 'd';
    case KEY_RESIZE:
        return -2;
    default:
        break;
    }
    if (code >= 0 && code <= 255)
        return code;
    return 0;
}

int terminal_read_key()
{
    if (!term_screen)
        return -1;
    for (int failures = 0; failures < 100;) {
        errno = 0;
        int code = getch();
        if (code == ERR) {
            if (errno != EINTR)
                ++failures;
            continue;
        }
        int key = terminal_map_key(code);
        if (key == -2) {
            clearok(curscr, TRUE);
            refresh();
            continue;
        }
        return key;
    }
    return -1;
}

int terminal_poll_key(int wait_ms)
{
    if (!term_screen)
        return -1;
    timeout(wait_ms);
    int code = getch();
    timeout(-1);
    if (code == ERR)
        return -1;
    int key = terminal_map_key(code);
    if (key == -2) {
        clearok(curscr, TRUE);
        refresh();
        return -1;
    }
    return key;
}
