// The key rule, the line editors, the file-name prompt and user paths.
#include "services/input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "services/console.h"
#include "services/hangup.h"
#include "services/settings.h"
#include "services/terminal.h"

namespace {

constexpr long EDITOR_EMPTY_EVENT = 10000;  // the empty event, typed as "e"
constexpr long EDITOR_MAX_EVENT = 9999;

std::string test_keys;
// Terminal keys typed while a wait watched for Esc, kept for read_key. A
// vector, not a deque: an empty one allocates nothing, and this is built
// before main, where a failed allocation (a very small address-space
// limit) could not be answered.
std::vector<int> typed_ahead;
size_t test_key_pos = 0;
bool test_keys_active = false;
// A key of the -autotest script that a look for Esc read and gave back.
int script_key_given_back = -1;

[[noreturn]] void end_of_keys()
{
    std::exit(AUTOTEST_EXIT_CODE);
}

bool is_printable(int key)
{
    return key >= 32 && key <= 127;
}

// Blank `count` cells from (col,row) on, following the rows that a long text
// has wrapped onto; the cursor is left where it was.
void blank_span(int col, int row, int count)
{
    int save_col = cursor_col(), save_row = cursor_row();
    while (count > 0 && row < SCREEN_ROWS) {
        move_cursor(col, row);
        clear_to_eol();
        count -= SCREEN_COLUMNS - col;
        col = 0;
        ++row;
    }
    move_cursor(save_col, save_row);
}

// Put the cursor `offset` characters behind (col,row), where printing that
// many characters from there leaves it.
void move_behind(int col, int row, size_t offset)
{
    size_t linear = static_cast<size_t>(col) + offset;
    int r = row + static_cast<int>(linear / SCREEN_COLUMNS);
    move_cursor(static_cast<int>(linear % SCREEN_COLUMNS), r);
}

// Draw an editor's text from its start position over what the previous
// drawing covered (`drawn`, updated) and put the cursor behind it.
void redraw_editor_text(int col, int row, const std::string& text, size_t& drawn)
{
    blank_span(col, row, static_cast<int>(std::max(drawn, text.size())) + 1);
    move_cursor(col, row);
    console_puts(text);
    drawn = text.size();
    move_behind(col, row, text.size());
}

// The text editor shared by names, paths, labels and words.
int edit_text(std::string& dst, int max, bool upper, bool refuse_slash)
{
    const int start_col = cursor_col(), start_row = cursor_row();
    std::string text;
    size_t drawn = 0;
    for (;;) {
        redraw_editor_text(start_col, start_row, text, drawn);
        int key = read_key();
        if (upper)
            key = std::toupper(key);
        if (is_printable(key)) {
            if (static_cast<int>(text.size()) >= max)
                continue;
            if (text.empty() && key == ' ')
                continue;  // a name cannot start with a blank
            if (refuse_slash && key == '/')
                continue;  // a typed name must not lead out of the user directory
            text.push_back(static_cast<char>(key));
        } else if (key == KEY_BACKSPACE) {
            if (!text.empty())
                text.pop_back();
        } else if (key == KEY_ENTER) {
            if (!text.empty()) {
                dst = text;
                return KEY_ENTER;
            }
        } else if (key == KEY_ESC) {
            return KEY_ESC;
        }
    }
}

size_t decimal_width(long v)
{
    return std::to_string(v).size();
}

// An optional minus sign and at least one digit, nothing else.
bool well_formed_integer(const std::string& text)
{
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// The number editor; `extra` is the one non-numeric character it also takes
// ('*', 'e' or 0 for none), with `extra_value` the value that it alone gives.
long edit_number(char* key, long lo, long hi, char extra, long extra_value)
{
    const int start_col = cursor_col(), start_row = cursor_row();
    const size_t width = std::max(decimal_width(lo), decimal_width(hi));
    std::string text;
    size_t drawn = 0;
    for (;;) {
        redraw_editor_text(start_col, start_row, text, drawn);
        show_esc_hint();
        int k = read_key();
        *key = static_cast<char>(k);
        if (k == '-' || (k >= '0' && k <= '9') || (extra != 0 && k == extra)) {
            if (text.size() < width)
                text.push_back(static_cast<char>(k));
        } else if (k == KEY_BACKSPACE) {
            if (!text.empty())
                text.pop_back();
        } else if (k == KEY_ENTER) {
            if (extra != 0 && text == std::string(1, extra)) {
                *key = extra;
                return extra_value;
            }
            // A text that mixes the extra character with digits, or holds a
            // minus sign anywhere but in front, is not a number: refused.
            if (!well_formed_integer(text))
                continue;
            if (number_text_in_range(text, lo, hi))
                return std::strtol(text.c_str(), nullptr, 10);
        } else if (k == KEY_ESC) {
            return 0;
        }
    }
}

void echo_answer_key(int key)
{
    if (key != KEY_ENTER && key != KEY_ESC)
        console_putc(key);
}

}  // namespace

// The pieces of the name prompts

int ask_overwrite(const std::string& name)
{
    newline_if_room();
    console_printf("Filename %s already exists.  OK to overwrite?  (*y/n)  ", name.c_str());
    int key = read_key();
    echo_answer_key(key);
    newline_if_room();
    newline_if_room();
    if (key == KEY_ENTER || key == 'y' || key == 'Y')
        return 1;
    if (key == KEY_ESC) {
        newline_if_room();
        return -1;
    }
    return 0;
}

void make_room_for_prompt()
{
    if (cursor_row() > MESSAGE_ROW) {
        clear_screen();
        newline_if_room();
    }
}

int prompt_for_name(const std::string& prompt, std::string& name)
{
    make_room_for_prompt();
    console_puts(prompt);
    show_esc_hint();
    int key = read_name(name, MAX_NAME_LENGTH);
    newline_if_room();
    return key;
}

// Keys

void console_set_test_keys(const std::string& keys)
{
    test_keys = keys;
    test_key_pos = 0;
    test_keys_active = true;
}

void console_clear_test_keys()
{
    test_keys.clear();
    test_key_pos = 0;
    test_keys_active = false;
}

size_t console_test_keys_left()
{
    return test_keys_active ? test_keys.size() - test_key_pos : 0;
}

// The next key of the -autotest script (EOF at its end). After a hang-up
// the read of a pipe returns at once (services/hangup.h).
static int read_script_key()
{
    if (script_key_given_back >= 0) {
        const int c = script_key_given_back;
        script_key_given_back = -1;
        return c;
    }
    if (!autotest_script)
        return EOF;
    const int c = std::fgetc(autotest_script);
    if (c == EOF && hangup_signal() != 0)
        std::clearerr(autotest_script);
    return c;
}

// A signal noted: the key wanted is answered with Esc, unless the program
// ends here (key_wanted_after_hangup, services/hangup.h).
static bool hung_up()
{
    if (hangup_signal() == 0)
        return false;
    key_wanted_after_hangup();
    return true;
}

std::function<void()>& key_read_hook()
{
    static std::function<void()> hook;
    return hook;
}

int read_key()
{
    if (hung_up())
        return KEY_ESC;
    // Every wait for a person passes here: none stands under the lock.
    if (key_read_hook())
        key_read_hook()();
    if (test_keys_active) {
        if (test_key_pos >= test_keys.size())
            end_of_keys();
        return static_cast<unsigned char>(test_keys[test_key_pos++]);
    }
    if (autotest_flag) {
        // A script run on a terminal is watched: show the screen first.
        console_refresh();
        int c = read_script_key();
        if (hung_up())
            return KEY_ESC;
        if (c == EOF || c == SCRIPT_END_BYTE)
            end_of_keys();
        return c;
    }
    if (!typed_ahead.empty()) {
        int key = typed_ahead.front();
        typed_ahead.erase(typed_ahead.begin());
        return key;
    }
    if (console_prepare_terminal_key()) {
        int key = terminal_read_key();
        if (hung_up())
            return KEY_ESC;
        if (key >= 0)
            return key;
    }
    // No terminal, no script: nothing can answer, and nothing may hang.
    end_of_keys();
}

int read_echoed_key(bool printable_only)
{
    const int key = read_key();
    const bool shown = printable_only ? key >= 32 && key < 127 : key != KEY_ESC;
    if (key != KEY_ENTER && shown)
        console_putc(key);
    return key;
}

default_yes_answer read_default_yes_answer()
{
    int key = read_key();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return default_yes_answer::cancelled;
    }
    if (key == 'n' || key == 'N') {
        console_putc(key);
        return default_yes_answer::no;
    }
    return default_yes_answer::yes;
}

void wait_for_enter_key()
{
    // After a hang-up nobody is there to press Enter.
    while (hangup_signal() == 0 && read_key() != KEY_ENTER) {
    }
}

bool wait_for_enter_key_watching(const std::function<bool()>& watch, int watch_ms)
{
    constexpr int STEP_MS = 50;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(watch_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (watch())
            return false;
        if (test_keys_active || !typed_ahead.empty())
            break;
        if (autotest_flag) {
            if (!script_is_pipe())
                break;
            console_refresh();
            struct pollfd p = {fileno(autotest_script), POLLIN, 0};
            if (::poll(&p, 1, STEP_MS) > 0)
                break;  // a key is there: read as any other
            continue;
        }
        if (!console_prepare_terminal_key())
            break;
        const auto asked = std::chrono::steady_clock::now();
        const int key = terminal_poll_key(STEP_MS);
        if (key == KEY_ENTER)
            return true;
        if (key < 0 && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(STEP_MS))
            usleep(STEP_MS * 1000);  // a terminal that fails at once is not asked on and on
    }
    // The watch is over (or keys come from a test or a plain script, which
    // give them at once): a plain wait, with one more look at what is watched.
    for (;;) {
        if (watch())
            return false;
        if (read_key() == KEY_ENTER)
            return true;
    }
}

bool script_is_pipe()
{
    struct stat st;
    return autotest_script && ::fstat(fileno(autotest_script), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool esc_key_typed(int wait_ms, bool keep_other_keys)
{
    if (hangup_signal() != 0)
        return true;
    if (test_keys_active || autotest_flag) {
        bool esc = false;
        if (test_keys_active) {
            esc = test_key_pos < test_keys.size() && test_keys[test_key_pos] == KEY_ESC;
            if (esc)
                ++test_key_pos;
        } else if (script_key_given_back >= 0) {
            // A key given back by an earlier look is no Esc.
        } else if (autotest_script) {
            // A script read from a pipe (unbuffered, see startup) may hold
            // no key yet: the look waits no longer than asked, not until the
            // next key comes.
            if (script_is_pipe()) {
                struct pollfd p = {fileno(autotest_script), POLLIN, 0};
                if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & (POLLIN | POLLHUP)))
                    return false;
            }
            int c = std::fgetc(autotest_script);
            esc = c == KEY_ESC;
            if (!esc && c != EOF)
                script_key_given_back = c;
        }
        if (!esc)
            usleep(static_cast<useconds_t>(wait_ms) * 1000);
        return esc;
    }
    if (console_prepare_terminal_key()) {
        int key = terminal_poll_key(wait_ms);
        if (key == KEY_ESC)
            return true;
        if (key >= 0 && keep_other_keys)
            typed_ahead.push_back(key);
        return false;  // otherwise any other key typed meanwhile is dropped
    }
    usleep(static_cast<useconds_t>(wait_ms) * 1000);
    return false;
}

// Text editors

int read_name(std::string& dst, int max)
{
    return edit_text(dst, max, true, true);
}

int read_path(std::string& dst, int max)
{
    return edit_text(dst, max, false, false);
}

int read_event_entry(std::string& dst)
{
    return edit_text(dst, MAX_LABEL_LENGTH, false, false);
}

int read_word(std::string& dst, int max)
{
    return edit_text(dst, max, false, false);
}

// Number editors

long read_int_range(char* key, long lo, long hi)
{
    return edit_number(key, lo, hi, 0, 0);
}

long read_int_or_star(char* key, long hi)
{
    return edit_number(key, -1, hi, '*', 0);
}

long read_event_or_e(char* key)
{
    return edit_number(key, -1, EDITOR_MAX_EVENT, 'e', EDITOR_EMPTY_EVENT);
}

bool number_text_in_range(const std::string& text, long lo, long hi)
{
    if (text == "0")
        return lo <= 0 && 0 <= hi;
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value != 0 && value >= lo && value <= hi;
}

// Paths and file prompts

std::string make_user_path(std::string& name, const std::string& ext)
{
    size_t blanks = 0;
    while (blanks < 2 && blanks < name.size() && name[blanks] == ' ')
        ++blanks;
    name.erase(0, blanks);
    return user_directory_prefix + name + ext;
}

std::string make_user_path(const std::string& name, const std::string& ext)
{
    std::string copy = name;
    return make_user_path(copy, ext);
}

bool refused_name(const name_refusal& refuse, const std::string& name)
{
    if (!refuse)
        return false;
    std::string message = refuse(name);
    if (message.empty())
        return false;
    newline_if_room();
    console_puts(message);
    newline_if_room();
    return true;
}

name_refusal refusing_work_names(const name_refusal& refuse)
{
    return [refuse](const std::string& name) {
        std::string message = reserved_work_name(name);
        if (message.empty() && refuse)
            message = refuse(name);
        return message;
    };
}

bool refused_work_name(const std::string& name)
{
    return refused_name(reserved_work_name, name);
}

