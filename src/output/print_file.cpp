// The five PRINT and FILE dialogs. The DES and DAT dialogs share one
// opening (banner, name loop, loading, kind check) and run inside the frame
// of the SHOW viewers, which reports an out-of-memory failure and frees what
// was loaded; none of them shows "Freeing memory".
#include "output/print_file.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "des/ads_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "output/des_report.h"
#include "output/postscript.h"
#include "output/show_des.h"
#include "services/console.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/settings.h"

namespace {

// What a DES or DAT dialog loaded, from loading to the procedure's freeing.
des loaded;
int64_t loaded_init = 0;

enum class kind { des_file, dat_file };

void two_lines()
{
    newline_if_room();
    newline_if_room();
}

void banner(const char* word, const char* title)
{
    clear_screen();
    console_puts(word);
    two_lines();
    console_puts(title);
    two_lines();
}

// Close the stream and report whether everything reached the file.
bool finish_output(unique_file& f)
{
    bool failed = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0)
        failed = true;
    return !failed;
}

// Name loop, loading and kind check. False (cancel_flag set) when the
// dialog ends here.
bool open_input(const char* word, kind k)
{
    const bool dat = k == kind::dat_file;
    des1_name.clear();
    if (ask_existing_name(dat ? "Enter name of DAT ....  " : "Enter name of DES ....  ",
                          dat ? ".DAT" : ".DES", des1_name)) {
        cancel_flag = 1;
        return false;
    }
    cancel_flag = 0;
    newline_if_room();
    free_des(loaded);
    loaded_init = dat ? -1 : 0;
    if (!read_des_file(des1_name, loaded, loaded_init)) {
        cancel_flag = 1;
        return false;
    }
    const bool holds_dat = loaded_init == -1;
    if (holds_dat != dat) {
        const bool print = word[0] == 'P';
        clear_screen();
        newline_if_room();
        console_puts(holds_dat ? "This is a DAT file." : "This is a DES file.");
        newline_if_room();
        if (holds_dat)
            console_puts(print ? "Use print DAT command." : "Use file DAT command.");
        else
            console_puts(print ? "Use print DES command." : "Use file DES command.");
        newline_if_room();
        press_enter_to_return();
        cancel_flag = 1;
        return false;
    }
    return true;
}

// "Print to LPT1?" until one of y, Y, n, N (Enter is y). 'y', 'n', or 0
// for Esc.
int ask_print_to_printer()
{
    newline_if_room();
    for (;;) {
        newline_if_room();
        console_puts("Print to LPT1?  (*y/n) ");
        int key = read_key();
        if (key == KEY_ESC) {
            cancel_flag = 1;
            return 0;
        }
        if (key == KEY_ENTER)
            key = 'y';
        console_printf("%c", key);
        newline_if_room();
        if (key == 'y' || key == 'Y')
            return 'y';
        if (key == 'n' || key == 'N')
            return 'n';
    }
}

// The report to the printer or to <des2_name><ext> as the user chooses.
void print_report(const char* ext, void (*write)(FILE*))
{
    int answer = ask_print_to_printer();
    if (!answer)
        return;
    std::string path;
    if (answer == 'n') {
        newline_if_room();
        if (ask_file_name("ASCII text file name .... ", ext, des2_name, true)) {
            cancel_flag = 1;
            return;
        }
        path = make_user_path(des2_name, ext);
    } else {
        path = printer_device_path();
    }
    unique_file out = open_file(path, "w");
    if (!out) {
        show_error_writing_path(path);
        return;
    }
    write(out.get());
    if (!finish_output(out))
        show_error_writing_path(path);
}

void print_des_dialog()
{
    banner("PRINT", "PRINT(DES)");
    if (!open_input("PRINT", kind::des_file))
        return;
    print_report(".PDS", [](FILE* f) { des_text_report(f, des1_name, loaded, loaded_init, true); });
}

void print_dat_dialog()
{
    banner("PRINT", "PRINT(DAT)");
    if (!open_input("PRINT", kind::dat_file))
        return;
    print_report(".PDT", [](FILE* f) { dat_text_report(f, des1_name, loaded); });
}

struct file_choice {
    const char* question;
    int second_key;          // lower case: the key that picks the second form
    const char* first_prompt;
    const char* first_ext;
    const char* second_prompt;
    const char* second_ext;
};

// The FILE question and the output name. The chosen extension, or nullptr
// when cancelled.
const char* ask_file_form(const file_choice& c, bool& second)
{
    newline_if_room();
    console_puts(c.question);
    int key = read_key();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return nullptr;
    }
    if (key != KEY_ENTER)
        console_putc(key);
    two_lines();
    second = key == c.second_key || key == c.second_key - 'a' + 'A';
    const char* prompt = second ? c.second_prompt : c.first_prompt;
    const char* ext = second ? c.second_ext : c.first_ext;
    if (ask_file_name(prompt, ext, des2_name, true)) {
        cancel_flag = 1;
        return nullptr;
    }
    return ext;
}

// Write <des2_name><ext> with `write`, then the closing line and the wait.
// The file is replaced only once it is written whole: a failure leaves an
// earlier file of that name as it was.
void file_output(const char* in_ext, const char* ext, const std::function<void(FILE*)>& write)
{
    std::string path = make_user_path(des2_name, ext);
    if (!replace_file_with(path, write)) {
        show_error_writing_path(path);
        return;
    }
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_printf("%s%s has been copied to %s%s", des1_name.c_str(), in_ext, des2_name.c_str(),
                   ext);
    press_enter_to_return();
}

void file_des_dialog()
{
    banner("FILE", "FILE(DES)");
    if (!open_input("FILE", kind::des_file))
        return;
    static const file_choice choice = {"File as ADS (.ADS) or ASCII Text (.PDS)?  (*A/T) ", 't',
                                       "Enter the ADS file name ....  ", ".ADS",
                                       "Enter ASCII text file name ....  ", ".PDS"};
    bool text = false;
    const char* ext = ask_file_form(choice, text);
    if (!ext)
        return;
    file_output(".DES", ext, [&](FILE* f) {
        if (text)
            des_text_report(f, des1_name, loaded, loaded_init, false);
        else
            write_ads_file(f, loaded, des1_name);
    });
}

void file_dat_dialog()
{
    banner("FILE", "FILE(DAT)");
    if (!open_input("FILE", kind::dat_file))
        return;
    static const file_choice choice = {"File as ASCII text (.PDT) or Postscript (.PST)?  (*A/P) ",
                                       'p', "Enter ASCII text file name ....  ", ".PDT",
                                       "Enter the Postcript file name ....  ", ".PST"};
    bool postscript = false;
    const char* ext = ask_file_form(choice, postscript);
    if (!ext)
        return;
    file_output(".DAT", ext, [&](FILE* f) {
        if (postscript)
            ps_write_dat(f, loaded);
        else
            dat_text_report(f, des1_name, loaded);
    });
}

}  // namespace

std::string printer_device_path()
{
    const char* env = std::getenv("KAV_PRINTER");
    return (env && *env) ? env : "/dev/lp0";
}

void print_des_procedure()
{
    run_show_viewer(print_des_dialog, loaded);
}

void print_dat_procedure()
{
    run_show_viewer(print_dat_dialog, loaded);
}

void file_des_procedure()
{
    run_show_viewer(file_des_dialog, loaded);
}

void file_dat_procedure()
{
    run_show_viewer(file_dat_dialog, loaded);
}

void print_txt_procedure()
{
    banner("PRINT", "PRINT(TXT)");
    if (ask_existing_name("Enter name of TXT ....  ", ".TXT", des1_name)) {
        cancel_flag = 1;
        return;
    }
    cancel_flag = 0;
    unique_file in = open_file(make_user_path(des1_name, ".TXT"), "r");
    if (!in) {
        cancel_flag = 1;
        return;
    }
    for (;;) {
        console_puts("Check that printer is online, then press <Enter> to print  ");
        two_lines();
        int key = read_key();
        if (key == KEY_ESC) {
            cancel_flag = 1;
            return;
        }
        if (key == KEY_ENTER)
            break;
    }
    const std::string path = printer_device_path();
    unique_file printer = open_file(path, "w");
    if (!printer) {
        show_error_writing_path(path);
        return;
    }
    int c;
    while ((c = std::fgetc(in.get())) != EOF)
        std::fputc(c, printer.get());
    std::fputc('\n', printer.get());
    bool read_failed = std::ferror(in.get()) != 0;
    if (!finish_output(printer) || read_failed)
        show_error_writing_path(path);
}
