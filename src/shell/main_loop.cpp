// The introduction screen, the main options screen with its key loop, and the
// actions behind the options: information document, procedures menu, reset of
// the user directory and the bell, debug and clocking toggles.
#include "shell/main_loop.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "shell/menus.h"

static const char MAIN_OPTION_KEYS[] = "IRBTXDC";

static void put_at(int col, int row, const char* text)
{
    move_cursor(col, row);
    console_puts(text);
}

static void draw_introduction(const std::string& version)
{
    static const char* const logo[] = {
        "+-------------------+",
        "|                   |",
        "|  K  K   AA   V  V |",
        "|  K K   A  A  V  V |",
        "|  KK    AAAA  V  V |",
        "|  K K   A  A  V  V |",
        "|  K  K  A  A   VV  |",
        "|                   |",
        "|  ===============  |",
        "|   o--->o--->o     |",
        "|   ^         |     |",
        "|   +---------+     |",
        "|                   |",
        "+-------------------+"};
    static const char* const about[] = {
        "A console workbench for the",
        "supervisory control of",
        "discrete-event systems",
        "",
        "Press any key to continue"};
    for (int i = 0; i < 14; ++i)
        put_at(7, 5 + i, logo[i]);
    put_at(31, 12, version.c_str());
    for (int i = 0; i < 5; ++i)
        put_at(31, 14 + i, about[i]);
}

static const char* on_off(int flag)
{
    return flag ? "On" : "Off";
}

// Row 22 while mola.ini could not be rewritten (at start-up, or by R or C):
// the settings shown (the clocking mode, the user directory) are in force
// for this session, but a new start would not find them. Shown on the
// introduction and on every main options screen until a rewrite succeeds.
static void show_settings_unsaved()
{
    if (!settings_unsaved())
        return;
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_puts("Error writing file: ");
    print_path_shortened(settings_file_path, SCREEN_COLUMNS - 20);
}

static void draw_main_options()
{
    clear_screen();
    move_cursor(24, 4);
    console_printf("PROGRAM %s", "KAV");
    put_at(24, 7, "MAIN OPTIONS");
    put_at(24, 9, "I:  Introduction to KAV");
    put_at(24, 10, "T:  KAV Procedures");
    put_at(24, 11, "R:  Reset USER File Directory Path");
    move_cursor(24, 12);
    console_printf("B:  Bell (%s)", on_off(bell_flag));
    move_cursor(24, 13);
    console_printf("D:  Debug mode (%s)", on_off(debug_flag));
    move_cursor(24, 14);
    console_printf("C:  Clocking mode (%s)", on_off(clock_flag));
    put_at(24, 15, "X:  Quit KAV");
    show_settings_unsaved();
    put_at(24, 19, "Option desired?    ");
}

static int upper_key(int key)
{
    return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
}

// Where the information document is looked for: the program directory's
// KAV_Info with the extension .PDF.
static std::string info_document_path()
{
    const std::string ext = ".PDF";
    if (info_file_path.size() >= ext.size() &&
        info_file_path.compare(info_file_path.size() - ext.size(), ext.size(), ext) == 0)
        return info_file_path;
    return info_file_path + ext;
}

static void show_information_document()
{
    std::string path = info_document_path();
    if (file_exists(path)) {
        open_document_outside_choice(path);
        return;
    }
    clear_screen();
    put_at(0, 7, "FILE KAV_INFO.PDF NOT FOUND!");
    newline_if_room();
    newline_if_room();
    console_puts("FILE EXPECTED AT: ");
    newline_if_room();
    newline_if_room();
    // Paths are case-sensitive here, so the path is shown as it is.
    print_path_shortened(path, 62);
    newline_if_room();
    newline_if_room();
    press_enter_to_return_outside_choice();
}

static bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why the path typed at the reset is not taken, and the wait for Enter.
static void refuse_typed_directory(const char* before, const std::string& path,
                                   const char* after)
{
    newline_if_room();
    newline_if_room();
    console_puts(before);
    console_puts(path);
    console_puts(after);
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_printf("Press <Enter> to return %s Procedures  ", "KAV");
    wait_for_enter_key();
}

static void reset_user_directory()
{
    clear_screen();
    newline_if_room();
    newline_if_room();
    console_puts("            RESETTING USER FILE DIRECTORY PATH");
    newline_if_room();
    newline_if_room();
    static const char* const lines[] = {
        "Files that you create while using KAV will be stored, by default,",
        "in a subdirectory (subfolder) USER of the KAV directory.  However,",
        "it is recommended that you store these files in a new directory,",
        "say NEWFILES, specific to the current project or session.",
        "For this, after creating NEWFILES in your operating system,",
        "enter the corresponding path in response to the prompts below."};
    for (int i = 0; i < 6; ++i) {
        console_puts(lines[i]);
        newline_if_room();
        if (i == 3)
            newline_if_room();
    }
    console_printf("Current directory path is %s. OK?  (*y/n)  ", user_directory.c_str());
    int key = read_key();
    if (key != 'n' && key != 'N')
        return;
    console_putc(key);

    newline_if_room();
    newline_if_room();
    console_puts("Have you created an alternative user directory? (*y/n)  ");
    key = read_key();
    if (key == KEY_ESC)
        return;
    if (key == 'n' || key == 'N') {
        console_putc(key);
        newline_if_room();
        newline_if_room();
        console_puts("Create new directory in your operating system, then restart KAV.");
        newline_if_room();
        newline_if_room();
        console_puts("Press any key to exit.  ");
        read_key();
        clear_screen();
        std::exit(0);  // the console restores the terminal at exit
    }

    newline_if_room();
    newline_if_room();
    console_puts("Enter path for new user directory:  ");
    std::string path;
    if (read_path(path, MAX_PATH_ENTRY_LENGTH) == KEY_ESC)
        return;
    if (!is_directory(path)) {
        refuse_typed_directory("Directory ", path, " does not exist!");
        return;
    }
    // mola.ini is read from whatever directory the program is started in
    // next: a relative path is kept as the full path of the directory that
    // it names now.
    const std::string full = full_directory_path(path);
    if (full.empty()) {
        refuse_typed_directory("Full path of ", path,
                               " cannot be kept in mola.ini; type the full path!");
        return;
    }
    user_directory = full;
    user_directory_prefix = directory_prefix(full);
    settings_save();
    // The labels belong to the directory: the new directory's EVENTLIST.TXT
    // replaces the table, so this process and its children number labels
    // alike, and the old table is never saved into the new directory.
    eventlist_load();
}

void main_option_action(int key)
{
    switch (key) {
    case 'I':
        show_information_document();
        break;
    case 'T':
        procedures_menu();
        break;
    case 'R':
        reset_user_directory();
        break;
    case 'B':
        bell_flag = !bell_flag;
        break;
    case 'D':
        debug_flag = !debug_flag;
        break;
    case 'C':
        clock_flag = !clock_flag;
        settings_save();
        break;
    default:
        break;
    }
}

int main_loop()
{
    char version[32];
    std::snprintf(version, sizeof version, "%s 2023.04.28", "KAV");
    clear_screen();
    draw_introduction(version);
    show_settings_unsaved();
    // A torn filing left in the user directory is undone before anything
    // there is read; one that cannot be is said on row 22 here (and again
    // at every procedure until it is).
    if (directory_exists(user_directory) && !recover_before_reading()) {
        show_message(procedure_failure());
        clear_procedure_failure();
    }
    move_cursor(0, 0);
    read_key();
    clear_screen();

    int key = 0;
    while (key != 'X') {
        draw_main_options();
        int col = cursor_col(), row = cursor_row();
        do {
            clear_to_eol();
            int typed = read_key();
            if (typed >= 32 && typed < 127)
                console_putc(typed);
            key = upper_key(typed);
            move_cursor(col, row);
        } while (key != 0 && std::strchr(MAIN_OPTION_KEYS, key) == nullptr);
        main_option_action(key);
    }
    return 0;
}
