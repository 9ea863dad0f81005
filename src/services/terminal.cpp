// ncurses backend of the console: mirrors the in-memory screen on /dev/tty and
// reads keys from it. It opens the controlling terminal itself rather than
// stdin/stdout, so a redirected standard stream (a child's mola.out) hides
// nothing and nothing ever goes through stdout.
#include "services/terminal.h"

#include <curses.h>
#include <term.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "services/signal_note.h"

namespace {

SCREEN* term_screen = nullptr;
FILE* term_out = nullptr;
FILE* term_in = nullptr;

constexpr int ESC_DELAY_MS = 25;

terminal_stand_in stand_in_terminal;

// Why the last terminal_open found no usable terminal ("" after one that did).
std::string open_failure;

// What was drawn last (the in-memory screen as the terminal should show it),
// so that a change of the window size repaints it without the caller.
std::string shown_rows[25];
int shown_col = 0;
int shown_row = 0;

// Set by SIGWINCH. The handler is installed with SA_RESTART, so that no read,
// write or wait anywhere else is cut short by a resize; every wait of the
// program looks at the flag at least every RESIZE_CHECK_MS instead.
volatile sig_atomic_t window_changed = 0;
constexpr int RESIZE_CHECK_MS = 100;

void on_window_change(int)
{
    window_changed = 1;
}

// Ours rather than ncurses' handler (which ncurses installs only while the
// action is the default): that one is seen only by the next getch, so a
// menu waiting for a key or a run waiting for its child was not redrawn.
void install_resize_handler()
{
    struct sigaction sa = {};
    sa.sa_handler = on_window_change;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

// The curses screen takes the window's present size. A terminal that
// shrinks keeps its cursor row in view by dropping rows from the top (and
// does not give them back when it grows again), so whatever it shows now is
// unknown: the next refresh clears it and paints every cell.
void take_window_size()
{
    struct winsize ws = {};
    if (ioctl(fileno(term_out), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return;
    if (is_term_resized(ws.ws_row, ws.ws_col))
        resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
}

// The last drawn screen into the curses screen, clipped to the window (a
// window smaller than 80x25 shows the top-left part), cursor included.
void paint_shown()
{
    int rows_now = LINES, cols = COLS;
    for (int r = 0; r < 25 && r < rows_now; ++r) {
        const std::string& text = shown_rows[r];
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
    int y = shown_row < rows_now ? shown_row : rows_now - 1;
    int x = shown_col < cols ? shown_col : cols - 1;
    move(y < 0 ? 0 : y, x < 0 ? 0 : x);
    refresh();
}

// The terminal's ending signals: every signal whose default action ends
// the process (SIGKILL and SIGSTOP aside, which no handler sees) restores
// the terminal before that action runs, so neither a crash nor a kill
// (SIGTERM, a reader gone from a pipe: SIGPIPE) leaves the user's terminal
// raw and on the alternate screen. Handlers that run before (the ending of
// started programs, services/external_program.cpp) hand the signal on to
// these by putting back the action they found and raising it again.
const int fatal_signals[] = {SIGHUP,  SIGQUIT, SIGABRT,   SIGSEGV, SIGBUS,  SIGFPE,
                             SIGILL,  SIGTRAP, SIGSYS,    SIGTERM, SIGPIPE, SIGALRM,
                             SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                             SIGIO,   SIGPWR,  SIGSTKFLT};

void on_fatal_signal(int sig)
{
    if (term_screen)
        endwin();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_fatal_handler(int sig)
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0)
        return;
    // Keep what someone else chose (an ignored SIGHUP, a sanitizer's handler).
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
        return;
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
}

void install_signal_handlers()
{
    for (int sig : fatal_signals)
        install_fatal_handler(sig);
    // The real-time signals end a process too; none is used here.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        install_fatal_handler(sig);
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

// Whether ncurses can drive a terminal of the type that TERM names: the
// failure of newterm itself keeps memory of ncurses' that is never given
// back, so the type is looked up first, by a terminfo lookup that frees
// what it took. Otherwise open_failure says why not.
static bool terminal_type_usable(int fd)
{
    const char* type = std::getenv("TERM");
    if (!type) {
        open_failure = "TERM is not set";
        return false;
    }
    if (!*type) {
        open_failure = "TERM is empty";
        return false;
    }
    int found = 0;
    if (setupterm(type, fd, &found) != OK) {
        open_failure = std::string("the terminal type TERM=") + type + " is not known to terminfo";
        return false;
    }
    // Every screen is drawn by putting the cursor on its rows: a type that
    // cannot (TERM=dumb) would show them run together on one line.
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!addressable) {
        open_failure = std::string("the terminal type TERM=") + type + " cannot put the cursor where it must";
        return false;
    }
    return true;
}

static void close_streams()
{
    if (term_out)
        std::fclose(term_out);
    if (term_in)
        std::fclose(term_in);
    term_out = term_in = nullptr;
}

bool terminal_open()
{
    if (term_screen)
        return true;
    open_failure.clear();
    // Close-on-exec: a child opens the terminal itself if it must ask.
    term_out = std::fopen("/dev/tty", "we");
    if (term_out)
        term_in = std::fopen("/dev/tty", "re");
    if (!term_out || !term_in) {
        open_failure = std::string("/dev/tty cannot be opened (") + std::strerror(errno) +
                       "): there is no controlling terminal";
        close_streams();
        return false;
    }
    if (!terminal_type_usable(fileno(term_out))) {
        close_streams();
        return false;
    }
    set_escdelay(ESC_DELAY_MS);
    install_resize_handler();
    // Before newterm, which would otherwise take SIGTERM for a handler of
    // its own that ends the program with exit status 1 instead of the signal.
    install_signal_handlers();
    window_changed = 0;
    term_screen = newterm(nullptr, term_out, term_in);
    if (!term_screen) {
        open_failure = "ncurses cannot take over the terminal on /dev/tty";
        close_streams();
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

const std::string& terminal_open_failure()
{
    return open_failure;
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
    for (int r = 0; r < 25; ++r)
        shown_rows[r] = rows[r];
    shown_col = cursor_col;
    shown_row = cursor_row;
    if (full_repaint) {
        // Another process has drawn on the terminal and may have left the
        // alternate screen and keypad mode: leave and resume visual mode,
        // which restores both and repaints every cell.
        endwin();
        clearok(curscr, TRUE);
    }
    if (full_repaint || window_changed) {
        // The window may have changed meanwhile (while the other process had
        // it, or since the last wait looked).
        window_changed = 0;
        take_window_size();
    }
    paint_shown();
}

bool terminal_follow_resize()
{
    if (!window_changed || !term_screen || stand_in_terminal)
        return false;
    window_changed = 0;
    take_window_size();
    paint_shown();
    return true;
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

// What one short wait for a key gave.
enum class wait_result { key, none, failed };

// One getch that waits at most wait_ms, the key in `code`. Before and after
// it a change of the window size is repainted; the KEY_RESIZE that ncurses
// may queue for one is no key. A getch that fails before its time is up
// (not a signal that cut it short) is a failure.
static wait_result timed_getch(int wait_ms, int& code)
{
    bool resized = terminal_follow_resize();
    auto start = std::chrono::steady_clock::now();
    timeout(wait_ms);
    errno = 0;
    code = getch();
    const int err = errno;
    timeout(-1);
    resized |= terminal_follow_resize();
    if (code != ERR)
        return terminal_map_key(code) == -2 ? wait_result::none : wait_result::key;
    if (resized || err == EINTR ||
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(wait_ms / 2))
        return wait_result::none;
    return wait_result::failed;
}

int terminal_read_key()
{
    if (!term_screen)
        return -1;
    // The wait is cut into short getch calls, so that a resize is repainted
    // at once although the handler lets a read go on; a terminal that only
    // fails is gone.
    for (int failures = 0; failures < 100 && hangup_signal() == 0;) {
        int code = ERR;
        wait_result got = timed_getch(RESIZE_CHECK_MS, code);
        if (got == wait_result::key)
            return terminal_map_key(code);
        if (got == wait_result::failed)
            ++failures;
    }
    return -1;
}

int terminal_poll_key(int wait_ms)
{
    if (!term_screen)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int step = left <= 0 ? 0 : left < RESIZE_CHECK_MS ? static_cast<int>(left) : RESIZE_CHECK_MS;
        int code = ERR;
        wait_result got = timed_getch(step, code);
        if (got == wait_result::key)
            return terminal_map_key(code);
        if (got == wait_result::failed || step == 0)
            return -1;
    }
}
