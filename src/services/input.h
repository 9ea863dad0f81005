// Keys and typed answers: the one key rule (keyboard, -autotest script or a
// test's key string), the line editors for names, labels, words and numbers,
// the file-name prompt with its existence and overwrite checks, and the path
// of a user file. Everything is drawn through services/console.h.
// Do not include <curses.h> beside this header: its KEY_ macros would replace
// the console's key names below (only services/terminal.cpp knows ncurses).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/files.h"         // file_identity
#include "des/event_labels.h"  // MAX_LABEL_LENGTH
#include "services/names.h"
#include "services/work_names.h"

constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr int KEY_BACKSPACE = 8;
constexpr int SCRIPT_END_BYTE = 26;     // Ctrl-Z in a -autotest script ends the run
constexpr int AUTOTEST_EXIT_CODE = 255;
constexpr int MAX_PATH_ENTRY_LENGTH = 79;  // a directory path typed by the user

// One key (0..255). Order of sources: a test's key string, the -autotest
// script (autotest_flag, autotest_script), the terminal. The end of the
// script or of the test keys, a script byte 26, or a key wanted where there
// is no source at all (no terminal, no script) ends the program at once with
// status 255. Terminal keys: Enter 13, Esc 27, Backspace 8, PgUp 'u',
// PgDn 'd', other special keys 0. Script bytes are passed through as they are.
// The one wait for a person: a loose hold of the user-directory lock is
// given back first, and a key read while a scope holds it is a fault
// (before_key_read, services/directory_lock.h).
int read_key();
// One key answering a question, echoed at the cursor: a printable key other
// than Enter; with printable_only false, any key but Enter and Esc (the rule
// of the questions that echo whatever was typed).
int read_echoed_key(bool printable_only = true);
// The answer to a "(*y/n)" question whose prompt is on the screen: 'n' or
// 'N' is echoed and means no; Esc cancels and sets cancel_flag; any other
// key, Enter included, means yes and is not echoed.
enum class default_yes_answer { yes, no, cancelled };
default_yes_answer read_default_yes_answer();
// Read keys until Enter.
void wait_for_enter_key();
// The same wait, asking `watch` meanwhile: before each key, and for the
// first watch_ms milliseconds also about every 50 ms while no key comes (on
// the terminal or a piped -autotest script). False, no Enter taken, as soon
// as `watch` answers true; true once Enter is read.
bool wait_for_enter_key_watching(const std::function<bool()>& watch, int watch_ms);

// While something runs that Esc may stop: true when Esc is the next key.
// A test's key string or the -autotest script gives its next key only when
// it is Esc (the keys typed ahead for later questions stay); on the terminal
// a key typed within wait_ms is read, and any key but Esc is dropped, or,
// with keep_other_keys, kept for the next read_key. Waits about wait_ms when
// there is no Esc; never ends the program (an -autotest script that is a
// pipe with no key in it yet is no Esc).
bool esc_key_typed(int wait_ms, bool keep_other_keys = false);
// Whether the -autotest script is a pipe (read unbuffered, so that a look
// for Esc can tell when it holds no key).
bool script_is_pipe();

// Text editors at the cursor; the result is the last key, KEY_ENTER or
// KEY_ESC. Enter on an empty text is ignored; Esc leaves dst unchanged; the
// text never starts with a blank.
// read_name: keys turned to upper case and '/' refused, so that no typed name
// leads out of the user directory (max 20 for file names).
// read_path: a directory path (max 79), case and '/' kept.
int read_name(std::string& dst, int max);
int read_path(std::string& dst, int max);
int read_event_entry(std::string& dst);        // up to 9 characters, case kept
int read_word(std::string& dst, int max);      // case kept

// Number editors at the cursor, with the ESC hint on the status row. *key
// gets every key read; Esc returns 0 with *key == 27, so a caller tells a
// cancelled entry from the value 0 by *key.
long read_int_range(char* key, long lo, long hi);
long read_int_or_star(char* key, long hi);     // over [-1, hi]; "*" gives 0 with *key == '*'
long read_event_or_e(char* key);               // over [-1, 9999]; "e" gives 10000 with *key == 'e'

// "0" when lo <= 0 <= hi; any other text when its leading integer (0 when it
// has none) is not 0 and lies within [lo, hi].
bool number_text_in_range(const std::string& text, long lo, long hi);

// user_directory_prefix + name + ext, after removing up to two leading blanks
// from name itself.
std::string make_user_path(std::string& name, const std::string& ext);
std::string make_user_path(const std::string& name, const std::string& ext);

// A name that the dialog cannot take at this prompt (for instance the file
// it rewrites while it computes): the message line shown before the prompt
// is asked again, or "" when the name may be used.
using name_refusal = std::function<std::string(const std::string& name)>;

// The names of the work DES that procedures write into the user directory
// and mostly delete again: every name made only of '$' and '#' (among them
// $$$, $$$$$$, $$$$$$$, $$$$$$$$$$ and #######), $$$$$$$$1, $$$$$$$$2,
// AMBIENT$$$$<number> and TEST4. A user's DES of such a name would be lost,
// so the procedures take none as an input or a result: the message "Name %s
// is reserved for work files; please choose another." for such a name, else "".
std::string reserved_work_name(const std::string& name);
// The reserved work names refused first, then whatever `refuse` turns down.
name_refusal refusing_work_names(const name_refusal& refuse = {});
// For prompts of their own: the message of a reserved work name shown as the
// prompts show it; true when `name` is refused.
bool refused_work_name(const std::string& name);
// The names a result cannot take, with the same message: the reserved work
// names, and the names of the directory's own files whatever the extension
// (MAKEIT for MAKEIT.TXT, EVENTLIST for EVENTLIST.TXT, MOLA for mola.prm,
// mola.rst, mola.out, mola.err and mola.lck, and every name that begins
// with the prefix of a child's result kept for filing), compared without
// regard to case, as a directory on a case-blind file system would. A
// result's files are <name> with its extension and, for some procedures, a
// report <name>.TXT: refusing the name itself keeps every result prompt
// from writing over the log or the label list, whichever files its
// procedure writes. Every result prompt refuses these (ask_file_name for a
// new file, confirm_des2_name), and so does a child writing a text report.
std::string reserved_result_name(const std::string& name);

// The pieces of the name prompts (services/prompts.h). The overwrite
// question for `name`: 1 accept, 0 ask again, -1 cancelled.
int ask_overwrite(const std::string& name);
// A new screen when the cursor is past the message row.
void make_room_for_prompt();
// One round of a name prompt: room made, the prompt, the ESC hint, the name
// editor and a new line. The editor's last key.
int prompt_for_name(const std::string& prompt, std::string& name);
// The refusal message of `name`, shown as the missing-file message is; true
// when the name was refused.
bool refused_name(const name_refusal& refuse, const std::string& name);

// Test hooks: keys come from `keys` (in order) before any other source; when
// they run out, the next key read ends the program with status 255, exactly
// as the end of a -autotest script does.
void console_set_test_keys(const std::string& keys);
void console_clear_test_keys();
size_t console_test_keys_left();
