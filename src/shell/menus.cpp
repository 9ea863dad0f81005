// The procedures menu, the two development menus, the MAKEIT.TXT viewer and
// the start of the desktop's document viewer. The menus share one loop: draw
// the screen, read keys until one of the menu's set, run the choice, redraw.
// Choices are looked up in tables from key codes to entries; an entry left
// empty (a procedure not built into this program) selects nothing.
#include "shell/menus.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dialogs.h"
#include "output/directory_listing.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "output/show_des.h"
#include "output/show_text.h"
#include "services/console.h"
#include "services/external_program.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

using menu_target = void (*)();

struct menu_entry {
    const char* code;    // one key, or first and second key (upper case; "\r" is Enter)
    menu_target target;  // nullptr: nothing to run
};

static const char PROCEDURE_KEYS[] = "0123456789ABCDEFHIMNOPQRSUXZ";
static const char SECOND_KEY_FIRSTS[] = "1CDFHMNOPQRSUZ";
static const char DEVELOPMENT_KEYS[] = "0123456789X";

static const menu_entry procedure_table[] = {
    {"0", create_procedure},            // Create
    {"1\r", selfloop_procedure},        // Selfloop
    {"10", complement_procedure},       // Complement
    {"11", localize_procedure},         // Localize
    {"12", force_procedure},            // Force
    {"2", trim_procedure},              // Trim
    {"3", sync_procedure},              // Sync
    {"4", meet_procedure},              // Meet
    {"5", supcon_procedure},            // Supcon
    {"6", mutex_procedure},             // Mutex
    {"7", condat_procedure},            // Condat
    {"8", supreduce_procedure},         // Supreduce
    {"9", minstate_procedure},          // Minstate
    {"A", nullptr},                     // nothing
    {"B", recode_procedure},            // BFS-recode
    {"CE", convert_des_procedure},      // Convert DES to GIF
    {"DE", display_gif_procedure},      // Display DES
    {"E", edit_procedure},              // Edit
    {"FA", file_dat_procedure},         // File DAT
    {"FD", file_ads_procedure},         // File ADS
    {"FE", file_des_procedure},         // File DES
    {"H0", vocalize_procedure},         // Vocalize
    {"H1", outconsis_procedure},        // Outconsis
    {"H2", hiconsis_procedure},         // Hiconsis
    {"H3", higen_procedure},            // Higen
    {"H4", allevents_procedure},        // Allevents
    {"I", isomorph_procedure},          // Isomorph
    {"MA", open_makeit_log},            // MAKEIT.TXT in the viewer
    {"NC", nonconflict_procedure},      // Nonconflict
    {"NO", natobs_procedure},           // Natobs
    {"OB", observable_procedure},       // (S)Observable
    {"P0", project_procedure},          // Project
    {"PA", print_dat_procedure},        // Print DAT
    {"PE", print_des_procedure},        // Print DES
    {"PX", print_txt_procedure},        // Print TXT
    {"QC", supqc_procedure},            // Sup(s)qc
    {"R0", relabel_procedure},          // Relabel
    {"RR", supconrobs_procedure},       // Supconrobs
    {"SA", show_dat_procedure},         // Show DAT
    {"SE", show_des_procedure},         // Show DES
    {"SX", show_txt_procedure},         // Show TXT
    {"SN", supnorm_procedure},          // Supnorm
    {"SR", suprobs_procedure},          // Suprobs
    {"SS", supscop_procedure},          // Supscop
    {"UD", list_user_directory},        // user-directory listing
    {"UM", uncertmod_procedure},        // Uncertmod
    {"Z1", development_menu_1},
    {"Z2", development_menu_2},
};

static const menu_entry development_1_table[] = {
    {"0", path_to_block_procedure},  // Path-to-Block
    {"1", shortestpath_procedure},  // Shortest-path
    {"2", extendocc_procedure},  // ExtOCC
    {"3", exlocalize_procedure},  // ExLocalize
    {"4", supqc_lcc_procedure},  // SupQC&LCC
    {"5", suprobs_language_procedure},  // Suprobs(language)
};

static const menu_entry development_2_table[] = {
    {"0", supcon_components_procedure},  // Supcon over plant components
    {"1", attach_procedure},  // Attach
    {"2", ehmeet_procedure},  // Ehmeet
    {"3", ehsync_procedure},  // Ehsync
    {"4", project_dev_procedure},  // Project with selfloops
    {"5", relobs_procedure},  // RelObs
    {"6", suprcoobs_procedure},  // SupRelCoObs
    {"7", uncertaintyset_procedure},  // Synthsupobs (Uncertaintyset)
    {"8", statemap_procedure},  // Statemap
    {"9", invrelabel_procedure},  // InvRelabel
};

template <size_t N>
static void run_entry(const menu_entry (&table)[N], const std::string& code)
{
    for (const menu_entry& e : table)
        if (code == e.code) {
            if (e.target)
                e.target();
            return;
        }
}

static int upper_key(int key)
{
    return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
}

// Keys are written back where they were typed; control keys (Enter, Esc, the
// 0 of an unmapped special key) would move the cursor, so they are not.
static void echo_key(int key)
{
    if (key >= 32 && key < 127)
        console_putc(key);
}

static bool in_key_set(const char* set, int key)
{
    return key != 0 && std::strchr(set, key) != nullptr;
}

// The directory and file-count lines shared by the three menu screens.
static void draw_directory_lines()
{
    move_cursor(5, 21);
    console_puts("User directory: ");
    print_path_shortened(user_directory, 59);
    move_cursor(5, 22);
    int count = user_directory_file_count();
    if (count < 0)
        console_puts("Number files: DIRECTORY NOT SET!");
    else
        console_printf("Number files: %d", count);
}

static void put_at(int col, int row, const char* text)
{
    move_cursor(col, row);
    console_puts(text);
}

static void draw_procedures_screen()
{
    static const char* const left[] = {
        " 0: Create", " 1: Selfloop", " 2: Trim", " 3: Sync", " 4: Meet",
        " 5: Supcon", " 6: Mutex", " 7: Condat", " 8: Supreduce", " 9: Minstate",
        "10: Complement", "11: Localize", "12: Force"};
    static const struct { int row; const char* text; } middle[] = {
        {5, "P0: Project"}, {6, "R0: Relabel"}, {8, "H0: Vocalize"},
        {9, "H1: Outconsis"}, {10, "H2: Hiconsis"}, {11, "H3: Higen"},
        {12, "H4: Allevents"}, {14, "SN: Supnorm"}, {15, "SS: Supscop"},
        {16, "RR: Supconrobs"}, {17, "QC: Sup(s)qc"}};
    static const char* const right[] = {
        "I: Isomorph", "NC: Nonconflict", "OB: (S)Observable", "NO: Natobs",
        "SR: Suprobs", "UM: Uncertmod", "E: Edit", "B: BFS-recode",
        "UD: User file Directory", "SE/SA/SX: Show DES/DAT/TXT",
        "FE/FA/FD: File DES/DAT/ADS", "CE/DE: Convert/Display DES",
        "X: Exit to main menu"};
    clear_screen();
    move_cursor(31, 3);
    console_printf("%s PROCEDURES", "KAV");
    for (int i = 0; i < 13; ++i) {
        put_at(5, 5 + i, left[i]);
        put_at(53, 5 + i, right[i]);
    }
    for (const auto& m : middle)
        put_at(31, m.row, m.text);
    draw_directory_lines();
    put_at(31, 19, "Procedure desired: ");
}

static void draw_development_screen(const char* const* choices, int count)
{
    clear_screen();
    move_cursor(31, 3);
    console_printf("%s DEVELOPMENT", "KAV");
    for (int i = 0; i < count; ++i)
        put_at(5, 5 + i, choices[i]);
    put_at(53, 16, "X: Exit to KAV PROCEDURES");
    draw_directory_lines();
    put_at(31, 19, "Procedure desired: ");
}

static void draw_development_1_screen()
{
    static const char* const choices[] = {
        "0: Path-to-Block", "1: Shortest-path", "2: ExtOCC", "3: ExLocalize",
        "4: SupQC&LCC", "5: Suprobs(language)"};
    draw_development_screen(choices, 6);
}

static void draw_development_2_screen()
{
    static const char* const choices[] = {
        "0: Supcon", "1: Attach", "2: Ehmeet", "3: Ehsync", "4: Project",
        "5: RelObs", "6: SupRelCoObs", "7: Synthsupobs", "8: Statemap",
        "9: InvRelabel"};
    draw_development_screen(choices, 10);
}

// The loop shared by the three menus. Invariant: the screen is drawn afresh
// after every choice, so the file count always reflects what it did.
static void menu_loop(void (*draw)(), const char* keys, void (*dispatch)(int))
{
    for (;;) {
        draw();
        int col = cursor_col(), row = cursor_row();
        int key;
        do {
            move_cursor(col, row);
            clear_to_eol();
            key = upper_key(read_key());
            echo_key(key);
        } while (key != 0 && !in_key_set(keys, key));
        if (key == 'X')
            return;
        if (key != 0)
            dispatch(key);
    }
}

void procedures_menu_dispatch(int key)
{
    std::string code(1, static_cast<char>(key));
    if (in_key_set(SECOND_KEY_FIRSTS, key)) {
        clear_to_eol();
        int second = read_key();
        echo_key(second);
        code += static_cast<char>(upper_key(second));
    }
    run_entry(procedure_table, code);
}

static void development_1_dispatch(int key)
{
    run_entry(development_1_table, std::string(1, static_cast<char>(key)));
}

static void development_2_dispatch(int key)
{
    run_entry(development_2_table, std::string(1, static_cast<char>(key)));
}

void procedures_menu()
{
    menu_loop(draw_procedures_screen, PROCEDURE_KEYS, procedures_menu_dispatch);
}

void development_menu_1()
{
    menu_loop(draw_development_1_screen, DEVELOPMENT_KEYS, development_1_dispatch);
}

void development_menu_2()
{
    menu_loop(draw_development_2_screen, DEVELOPMENT_KEYS, development_2_dispatch);
}

int user_directory_file_count()
{
    DIR* dir = opendir(user_directory.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++count;
    closedir(dir);
    return count;
}

void open_makeit_log()
{
    std::string path = user_directory_prefix + "MAKEIT.TXT";
    if (!file_exists(path))
        open_file(path, "a");  // created empty; closed again at once
    if (!file_exists(path)) {
        clear_screen();
        move_cursor(0, 7);
        console_puts("FILE MAKEIT.TXT NOT FOUND!");
        newline_if_room();
        newline_if_room();
        console_puts("FILE EXPECTED AT: ");
        newline_if_room();
        newline_if_room();
        print_path_shortened("MAKEIT.TXT", 62);
        newline_if_room();
        newline_if_room();
        press_enter_to_return();
        return;
    }
    open_document(path);
}

bool open_with_viewer(const std::string& path)
{
    const char* env = std::getenv("KAV_OPEN");
    const std::string program = find_program((env && *env) ? env : "xdg-open");
    if (program.empty())
        return false;
    console_refresh();
    // Not waited for, and not ended with this program: the user keeps the
    // document open as long as he likes. The path is absolute, so it cannot
    // be taken for an option.
    return program_start_detached({program, absolute_path(path)}) == 0;
}

void open_document(const std::string& path)
{
    if (open_with_viewer(path)) {
        clear_screen();
        return;
    }
    const char* env = std::getenv("KAV_OPEN");
    clear_screen();
    move_cursor(0, 7);
    show_program_not_found((env && *env) ? env : "xdg-open", "KAV_OPEN");
    press_enter_to_return();
}
