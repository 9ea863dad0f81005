// The procedures menu, the two development menus, the MAKEIT.TXT viewer and
// the start of the desktop's document viewer. The menus share one loop: draw
// the screen, read keys until one of the menu's set, run the choice, redraw.
// Each menu is one table of rows (keys, label and place, entry); an entry left
// empty selects nothing.
#include "shell/menus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/oom.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "output/directory_listing.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "output/show_des.h"
#include "output/show_text.h"
#include "services/console.h"
#include "services/directory_entries.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/external_program.h"
#include "services/hangup.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

using menu_target = void (*)(procedure_filing& filing);

// One row per choice: its keys, where its label stands on the menu's screen,
// and what it runs. The keys a menu accepts, the first keys that wait for a
// second one, and the screen are all read from these rows.
struct menu_choice {
    const char* code;    // one key, or first and second key (upper case; "\r" is Enter)
    const char* label;   // nullptr: not shown (a hidden key, or one shown by another row's label)
    int col, row;        // where the label stands
    menu_target target;  // nullptr: nothing to run (X leaves the menu)
};

struct menu_table {
    const char* title;  // filled with the program name, at (31, 3)
    const menu_choice* choices;
    size_t count;
};

template <size_t N>
static constexpr menu_table make_menu(const char* title, const menu_choice (&choices)[N])
{
    return {title, choices, N};
}

static const menu_choice procedure_choices[] = {
    {"0", " 0: Create", 5, 5, create_procedure},                       // Create
    {"1\r", " 1: Selfloop", 5, 6, selfloop_procedure},                 // Selfloop
    {"2", " 2: Trim", 5, 7, trim_procedure},                           // Trim
    {"3", " 3: Sync", 5, 8, sync_procedure},                           // Sync
    {"4", " 4: Meet", 5, 9, meet_procedure},                           // Meet
    {"5", " 5: Supcon", 5, 10, supcon_procedure},                      // Supcon
    {"6", " 6: Mutex", 5, 11, mutex_procedure},                        // Mutex
    {"7", " 7: Condat", 5, 12, condat_procedure},                      // Condat
    {"8", " 8: Supreduce", 5, 13, supreduce_procedure},                // Supreduce
    {"9", " 9: Minstate", 5, 14, minstate_procedure},                  // Minstate
    {"10", "10: Complement", 5, 15, complement_procedure},             // Complement
    {"11", "11: Localize", 5, 16, localize_procedure},                 // Localize
    {"12", "12: Force", 5, 17, force_procedure},                       // Force
    {"P0", "P0: Project", 31, 5, project_procedure},                   // Project
    {"R0", "R0: Relabel", 31, 6, relabel_procedure},                   // Relabel
    {"H0", "H0: Vocalize", 31, 8, vocalize_procedure},                 // Vocalize
    {"H1", "H1: Outconsis", 31, 9, outconsis_procedure},               // Outconsis
    {"H2", "H2: Hiconsis", 31, 10, hiconsis_procedure},                // Hiconsis
    {"H3", "H3: Higen", 31, 11, higen_procedure},                      // Higen
    {"H4", "H4: Allevents", 31, 12, allevents_procedure},              // Allevents
    {"SN", "SN: Supnorm", 31, 14, supnorm_procedure},                  // Supnorm
    {"SS", "SS: Supscop", 31, 15, supscop_procedure},                  // Supscop
    {"RR", "RR: Supconrobs", 31, 16, supconrobs_procedure},            // Supconrobs
    {"QC", "QC: Sup(s)qc", 31, 17, supqc_procedure},                   // Sup(s)qc
    {"I", "I: Isomorph", 53, 5, isomorph_procedure},                   // Isomorph
    {"NC", "NC: Nonconflict", 53, 6, nonconflict_procedure},           // Nonconflict
    {"OB", "OB: (S)Observable", 53, 7, observable_procedure},          // (S)Observable
    {"NO", "NO: Natobs", 53, 8, natobs_procedure},                     // Natobs
    {"SR", "SR: Suprobs", 53, 9, suprobs_procedure},                   // Suprobs
    {"UM", "UM: Uncertmod", 53, 10, uncertmod_procedure},              // Uncertmod
    {"E", "E: Edit", 53, 11, edit_procedure},                          // Edit
    {"B", "B: BFS-recode", 53, 12, recode_procedure},                  // BFS-recode
    {"UD", "UD: User file Directory", 53, 13, list_user_directory},    // user-directory listing
    {"SE", "SE/SA/SX: Show DES/DAT/TXT", 53, 14, show_des_procedure},  // Show DES
    {"SA", nullptr, 0, 0, show_dat_procedure},                         // Show DAT
    {"SX", nullptr, 0, 0, show_txt_procedure},                         // Show TXT
    {"FE", "FE/FA/FD: File DES/DAT/ADS", 53, 15, file_des_procedure},  // File DES
    {"FA", nullptr, 0, 0, file_dat_procedure},                         // File DAT
    {"FD", nullptr, 0, 0, file_ads_procedure},                         // File ADS
    {"CE", "CE/DE: Convert/Display DES", 53, 16, convert_des_procedure},  // Convert DES to GIF
    {"DE", nullptr, 0, 0, display_gif_procedure},                      // Display DES
    {"X", "X: Exit to main menu", 53, 17, nullptr},                    // leaves the menu
    // Not on the screen.
    {"A", nullptr, 0, 0, nullptr},                                     // nothing
    {"MA", nullptr, 0, 0, open_makeit_log},                            // MAKEIT.TXT in the viewer
    {"PE", nullptr, 0, 0, print_des_procedure},                        // Print DES
    {"PA", nullptr, 0, 0, print_dat_procedure},                        // Print DAT
    {"PX", nullptr, 0, 0, print_txt_procedure},                        // Print TXT
    {"Z1", nullptr, 0, 0, development_menu_1},                         // development menu 1
    {"Z2", nullptr, 0, 0, development_menu_2},                         // development menu 2
};

static const menu_choice development_1_choices[] = {
    {"0", "0: Path-to-Block", 5, 5, path_to_block_procedure},       // Path-to-Block
    {"1", "1: Shortest-path", 5, 6, shortestpath_procedure},        // Shortest-path
    {"2", "2: ExtOCC", 5, 7, extendocc_procedure},                  // ExtOCC
    {"3", "3: ExLocalize", 5, 8, exlocalize_procedure},             // ExLocalize
    {"4", "4: SupQC&LCC", 5, 9, supqc_lcc_procedure},               // SupQC&LCC
    {"5", "5: Suprobs(language)", 5, 10, suprobs_language_procedure},  // Suprobs(language)
    {"X", "X: Exit to KAV PROCEDURES", 53, 16, nullptr},            // leaves the menu
    {"6", nullptr, 0, 0, nullptr},                                  // nothing
    {"7", nullptr, 0, 0, nullptr},                                  // nothing
    {"8", nullptr, 0, 0, nullptr},                                  // nothing
    {"9", nullptr, 0, 0, nullptr},                                  // nothing
};

static const menu_choice development_2_choices[] = {
    {"0", "0: Supcon", 5, 5, supcon_components_procedure},     // Supcon over plant components
    {"1", "1: Attach", 5, 6, attach_procedure},                // Attach
    {"2", "2: Ehmeet", 5, 7, ehmeet_procedure},                // Ehmeet
    {"3", "3: Ehsync", 5, 8, ehsync_procedure},                // Ehsync
    {"4", "4: Project", 5, 9, project_dev_procedure},          // Project with selfloops
    {"5", "5: RelObs", 5, 10, relobs_procedure},               // RelObs
    {"6", "6: SupRelCoObs", 5, 11, suprcoobs_procedure},       // SupRelCoObs
    {"7", "7: Synthsupobs", 5, 12, uncertaintyset_procedure},  // Synthsupobs (Uncertaintyset)
    {"8", "8: Statemap", 5, 13, statemap_procedure},           // Statemap
    {"9", "9: InvRelabel", 5, 14, invrelabel_procedure},       // InvRelabel
    {"X", "X: Exit to KAV PROCEDURES", 53, 16, nullptr},       // leaves the menu
};

static constexpr menu_table procedures_table = make_menu("%s PROCEDURES", procedure_choices);
static constexpr menu_table development_1_table = make_menu("%s DEVELOPMENT", development_1_choices);
static constexpr menu_table development_2_table = make_menu("%s DEVELOPMENT", development_2_choices);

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

// A first key the menu accepts: the first key of one of its rows.
static bool is_first_key(const menu_table& m, int key)
{
    for (size_t i = 0; i < m.count; ++i)
        if (key != 0 && m.choices[i].code[0] == key)
            return true;
    return false;
}

// A first key that waits for a second one: the first key of a two-key row.
static bool needs_second_key(const menu_table& m, int key)
{
    for (size_t i = 0; i < m.count; ++i)
        if (m.choices[i].code[0] == key && m.choices[i].code[1] != '\0')
            return true;
    return false;
}

// Choices that work without a user directory: the development menus, and
// the listing and the log viewer, which say themselves that it is missing.
static bool needs_user_directory(menu_target target)
{
    return target != development_menu_1 && target != development_menu_2 &&
           target != list_user_directory && target != open_makeit_log;
}

// A procedure in a user directory that does not exist (removed, or not
// made) would ask all its questions and only then fail to write: it is told
// at once, over the menu, and nothing runs or is logged.
static bool user_directory_missing()
{
    if (directory_exists(user_directory))
        return false;
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_puts("Directory ");
    print_path_shortened(user_directory, 54);
    console_puts(" does not exist!");
    press_enter_to_return_outside_choice();
    return true;
}

static void run_choice(const menu_table& m, const std::string& code)
{
    for (size_t i = 0; i < m.count; ++i)
        if (code == m.choices[i].code) {
            if (m.choices[i].target) {
                if (needs_user_directory(m.choices[i].target) && user_directory_missing())
                    return;
                clear_procedure_failure();
                {
                    // A hang-up meanwhile ends the program once it is done.
                    procedure_running running;
                    // Nothing of the last choice's outcome is said at this
                    // one's close.
                    begin_procedure_outcome();
                    // A result the choice files holds the lock until its
                    // entry; the menu's next key gives back what is left.
                    // The filing is this frame's: it is handed to what the
                    // choice runs, and ends with the choice.
                    procedure_filing filing;
                    // A torn filing of another instance is undone before the
                    // choice reads anything; one that cannot be is said, and
                    // the choice does not run. A record set aside is said
                    // at every choice while it stands.
                    if (!recover_before_reading()) {
                        report_procedure_failure(filing);
                    } else {
                        if (filing_record_set_aside())
                            show_notice_before_choice(FILING_RECORD_SET_ASIDE_TEXT);
                        // Each procedure reports its own allocation failures;
                        // one that escaped all the same, or was left unsaid,
                        // is said here, and the menu goes on.
                        run_guarded([&] { m.choices[i].target(filing); });
                        report_out_of_memory(filing);
                    }
                }
                // The label answers given at this choice's prompts were for it
                // alone (what its result prompts saw went with its filing).
                forget_settled_labels();
                forget_typed_labels();
                // Whatever the procedure wrote is done with: the user directory
                // is free for another instance while this one shows its menu.
                release_directory_lock();
                clear_procedure_failure();
                // What the procedure freed goes back to the system rather than
                // staying in this process's heap while it shows the menu.
                give_back_free_memory();
                end_if_hung_up();
            }
            return;
        }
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

static void draw_menu_screen(const menu_table& m)
{
    clear_screen();
    move_cursor(31, 3);
    console_printf(m.title, "KAV");
    for (size_t i = 0; i < m.count; ++i)
        if (m.choices[i].label)
            put_at(m.choices[i].col, m.choices[i].row, m.choices[i].label);
    draw_directory_lines();
    put_at(31, 19, "Procedure desired: ");
}

// One choice: the first key has been read (upper case); the second is read
// here where the first one needs it.
static void dispatch_choice(const menu_table& m, int key)
{
    std::string code(1, static_cast<char>(key));
    if (needs_second_key(m, key)) {
        clear_to_eol();
        int second = read_key();
        echo_key(second);
        code += static_cast<char>(upper_key(second));
    }
    run_choice(m, code);
}

// The loop shared by the three menus. Invariant: the screen is drawn afresh
// after every choice, so the file count always reflects what it did.
static void menu_loop(const menu_table& m)
{
    for (;;) {
        draw_menu_screen(m);
        int col = cursor_col(), row = cursor_row();
        int key;
        do {
            move_cursor(col, row);
            clear_to_eol();
            key = upper_key(read_key());
            // A development menu runs as a choice of the procedures menu: a
            // hang-up there ends the program as at any menu.
            end_if_hung_up();
            echo_key(key);
        } while (key != 0 && !is_first_key(m, key));
        if (key == 'X')
            return;
        if (key != 0)
            dispatch_choice(m, key);
    }
}

std::vector<menu_row> menu_rows()
{
    std::vector<menu_row> rows;
    const std::pair<const char*, const menu_table*> tables[] = {
        {"procedures", &procedures_table},
        {"development 1", &development_1_table},
        {"development 2", &development_2_table},
    };
    for (const auto& [menu, table] : tables)
        for (size_t i = 0; i < table->count; ++i)
            rows.push_back({menu, table->choices[i].code, table->choices[i].target});
    return rows;
}

void procedures_menu()
{
    menu_loop(procedures_table);
}

void development_menu_1(procedure_filing&)
{
    menu_loop(development_1_table);
}

void development_menu_2(procedure_filing&)
{
    menu_loop(development_2_table);
}

int user_directory_file_count()
{
    DIR* dir = opendir(user_directory.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            !is_hidden_work_entry(e->d_name))
            ++count;
    closedir(dir);
    return count;
}

void open_makeit_log(procedure_filing& filing)
{
    std::string path = user_directory_prefix + "MAKEIT.TXT";
    if (!file_exists(path)) {
        // Created empty, and never through another user's link.
        const int fd = open_regular_through_trusted_links(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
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
        press_enter_to_return(filing);
        return;
    }
    open_document(filing, path);
}

static std::string opener_name()
{
    const char* env = std::getenv("KAV_OPEN");
    return (env && *env) ? env : "xdg-open";
}

bool open_with_viewer(const std::string& path, detached_start& started)
{
    const std::string program = find_program(opener_name());
    if (program.empty())
        return false;
    console_refresh();
    // Not waited for beyond the first moments, and not ended before this
    // program ends: the user keeps the document open as long as he likes.
    // The path is absolute, so it cannot be taken for an option.
    started = program_start_detached({program, absolute_path(path)});
    return started.error == 0;
}

// The document opened; true when the screen says that it could not be, and
// the closing wait is to follow.
static bool open_document_failed(const std::string& path)
{
    detached_start started;
    if (open_with_viewer(path, started)) {
        clear_screen();
        // An opener that failed at once (xdg-open without a desktop) is
        // said; one still running after the window is taken as success.
        if (started.ended && !(WIFEXITED(started.status) && WEXITSTATUS(started.status) == 0)) {
            show_open_failure(absolute_path(path), opener_name(), started.status);
            return true;
        }
        return false;
    }
    clear_screen();
    move_cursor(0, 7);
    show_program_not_found(opener_name(), "KAV_OPEN");
    return true;
}

void open_document(procedure_filing& filing, const std::string& path)
{
    if (open_document_failed(path))
        press_enter_to_return(filing);
}

void open_document_outside_choice(const std::string& path)
{
    if (open_document_failed(path))
        press_enter_to_return_outside_choice();
}
