// The five PRINT and FILE dialogs. The DES and DAT dialogs share one
// opening (banner, name loop, loading, kind check) and run inside the frame
// of the SHOW viewers, which reports an out-of-memory failure and frees what
// was loaded; none of them shows "Freeing memory".
#include "output/print_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "des/ads_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "output/des_report.h"
#include "output/postscript.h"
#include "output/show_des.h"
#include "services/directory_lock.h"
#include "services/console.h"
#include "services/external_program.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/filing.h"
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
bool open_input(procedure_filing& filing, const char* word, kind k)
{
    const bool dat = k == kind::dat_file;
    des1_name.clear();
    if (ask_existing_name(filing, dat ? "Enter name of DAT ....  " : "Enter name of DES ....  ",
                          dat ? ".DAT" : ".DES", des1_name)) {
        cancel_flag = 1;
        return false;
    }
    cancel_flag = 0;
    newline_if_room();
    free_des(loaded);
    loaded_init = dat ? -1 : 0;
    if (!read_des_file(des1_name, loaded, loaded_init)) {
        // Said by the entry's close (run_show_viewer).
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(des1_name + (dat ? ".DAT" : ".DES")));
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
        press_enter_to_return(filing);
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

// First line of what a program wrote to `f` (a temporary file), cut to fit
// the message row; "" when it wrote nothing.
std::string first_line_of(FILE* f, size_t width)
{
    std::string line;
    if (!f || std::fseek(f, 0, SEEK_SET) != 0)
        return line;
    read_text_line(f, line);
    if (line.size() > width)
        line.resize(width);
    return line;
}

void show_print_failure(procedure_filing& filing, const std::string& text)
{
    cancel_flag = 1;
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_puts(text);
    press_enter_to_return(filing);
}

// SIGPIPE ignored while one lives: a reader that goes away (a spooler or a
// print filter that stops reading) must not end this program, whose write
// then fails with EPIPE and is reported.
struct sigpipe_ignored {
    struct sigaction saved = {};
    sigpipe_ignored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved);
    }
    ~sigpipe_ignored() { sigaction(SIGPIPE, &saved, nullptr); }
    sigpipe_ignored(const sigpipe_ignored&) = delete;
    sigpipe_ignored& operator=(const sigpipe_ignored&) = delete;
};

// How long a FIFO at KAV_PRINTER is waited for when nothing reads it yet.
constexpr int PRINTER_READER_WAIT_MS = 5000;

unique_file stream_of(int fd)
{
    unique_file f(::fdopen(fd, "w"));
    if (!f)
        ::close(fd);
    return f;
}

// A FIFO is opened without blocking, which fails while nothing reads it: the
// open is tried again for PRINTER_READER_WAIT_MS, with a line on row 23, and
// Esc ends the wait (`cancelled` set). Once open, its writes block again, as
// a printer's do.
unique_file open_printer_fifo(const std::string& path, bool& cancelled)
{
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(PRINTER_READER_WAIT_MS);
    bool waiting_shown = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                ::close(fd);
                return nullptr;
            }
            return stream_of(fd);
        }
        if (errno != ENXIO && errno != EINTR)
            return nullptr;
        if (std::chrono::steady_clock::now() >= until)
            return nullptr;
        if (!waiting_shown) {
            move_cursor(0, STATUS_ROW);
            clear_to_eol();
            console_puts("Waiting for the printer to read:  Press <ESC> to cancel");
            waiting_shown = true;
        }
        if (esc_key_typed(50)) {
            cancelled = true;
            return nullptr;
        }
    }
}

// KAV_PRINTER's file or device, opened for one print job. A path in /dev is
// a device: it is written only when it exists, never created. `cancelled`
// is set when the user gave up waiting for a FIFO's reader.
unique_file open_printer_path(const std::string& path, bool& cancelled)
{
    // A device, or a FIFO that a print filter reads, is opened as it is (it
    // is what the setting names); anything else is a report file.
    struct stat st;
    const bool special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (path.rfind("/dev/", 0) != 0 && !special)
        return open_file(path, "w");
    if (special && S_ISFIFO(st.st_mode))
        return open_printer_fifo(path, cancelled);
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return stream_of(fd);
}

// The report through the spooler: lp, started without a shell, reads it on
// its standard input. What lp says on failure is shown.
void print_with_spooler(procedure_filing& filing, const std::string& lp,
                        const std::function<bool(FILE*)>& write)
{
    int feed[2];
    if (::pipe2(feed, O_CLOEXEC) != 0) {
        show_print_failure(filing, "Printing failed: lp could not be started");
        return;
    }
    unique_file complaint(std::tmpfile());
    program_streams streams;
    streams.in = feed[0];
    streams.err = complaint ? ::fileno(complaint.get()) : -1;
    external_program spooler;
    int started = program_start(spooler, {lp}, "", streams);
    ::close(feed[0]);
    if (started != 0) {
        ::close(feed[1]);
        show_print_failure(filing, "Printing failed: lp could not be started");
        return;
    }
    bool fed = false;
    {
        sigpipe_ignored quiet;
        if (unique_file out = stream_of(feed[1])) {
            bool read_whole = write(out.get());
            fed = finish_output(out) && read_whole;
        }
    }
    int status = 0;
    bool ended = program_wait(spooler, &status);
    if (ended && fed && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    std::string said = first_line_of(complaint.get(), SCREEN_COLUMNS - 18);
    if (said.empty()) {
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            said = "lp ended with status " + std::to_string(WEXITSTATUS(status));
        else if (ended && WIFSIGNALED(status))
            said = "lp ended by signal " + std::to_string(WTERMSIG(status));
        else
            said = "the report did not reach lp";
    }
    show_print_failure(filing, "Printing failed: " + said);
}

// One print job: to KAV_PRINTER's file or device when it names one, else to
// the spooler; with neither, nothing is written and the screen says so.
// `write` returns false when its input could not be read whole.
void print_to_printer(procedure_filing& filing, const std::function<bool(FILE*)>& write)
{
    const std::string path = printer_device_path();
    if (path.empty()) {
        const std::string lp = find_program("lp");
        if (lp.empty()) {
            show_print_failure(filing,
                               "No printer is available (lp was not found); KAV_PRINTER names one.");
            return;
        }
        print_with_spooler(filing, lp, write);
        return;
    }
    bool cancelled = false;
    unique_file printer = open_printer_path(path, cancelled);
    if (cancelled) {
        cancel_flag = 1;
        return;
    }
    if (!printer) {
        show_error_writing_path(filing, path);
        return;
    }
    bool written = false;
    {
        sigpipe_ignored quiet;
        bool read_whole = write(printer.get());
        written = finish_output(printer) && read_whole;
    }
    if (!written)
        show_error_writing_path(filing, path);
}

// The report to the printer or to <des2_name><ext> as the user chooses.
void print_report(procedure_filing& filing, const char* ext, void (*write)(FILE*))
{
    int answer = ask_print_to_printer();
    if (!answer)
        return;
    std::string path;
    if (answer == 'n') {
        newline_if_room();
        if (ask_file_name(filing, "ASCII text file name .... ", ext, des2_name, true)) {
            cancel_flag = 1;
            return;
        }
        path = make_user_path(des2_name, ext);
    } else {
        print_to_printer(filing, [&](FILE* f) {
            write(f);
            return true;
        });
        return;
    }
    // Its filing begins with the write.
    filing.begin_result();
    // Written beside the old report and renamed over it when complete; a
    // report is filed without an entry.
    if (!replace_file_with(path, write))
        show_error_writing_path(filing, path);
    else
        filing.commit_without_entry();
}

void print_des_dialog(procedure_filing& filing)
{
    banner("PRINT", "PRINT(DES)");
    if (!open_input(filing, "PRINT", kind::des_file))
        return;
    print_report(filing, ".PDS",
                 [](FILE* f) { des_text_report(f, des1_name, loaded, loaded_init, true); });
}

void print_dat_dialog(procedure_filing& filing)
{
    banner("PRINT", "PRINT(DAT)");
    if (!open_input(filing, "PRINT", kind::dat_file))
        return;
    print_report(filing, ".PDT", [](FILE* f) { dat_text_report(f, des1_name, loaded); });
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
const char* ask_file_form(procedure_filing& filing, const file_choice& c, bool& second)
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
    if (ask_file_name(filing, prompt, ext, des2_name, true)) {
        cancel_flag = 1;
        return nullptr;
    }
    return ext;
}

// Write <des2_name><ext> with `write`, then the closing line and the wait.
// The file is replaced only once it is written whole: a failure leaves an
// earlier file of that name as it was.
void file_output(procedure_filing& filing, const char* in_ext, const char* ext,
                 const std::function<void(FILE*)>& write)
{
    // The file's filing begins with its write (it ends without an entry).
    filing.begin_result();
    std::string path = make_user_path(des2_name, ext);
    if (!replace_file_with(path, write)) {
        show_error_writing_path(filing, path);
        return;
    }
    filing.commit_without_entry();  // a copy is filed without an entry
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_printf("%s%s has been copied to %s%s", des1_name.c_str(), in_ext, des2_name.c_str(),
                   ext);
    press_enter_to_return(filing);
}

void file_des_dialog(procedure_filing& filing)
{
    banner("FILE", "FILE(DES)");
    if (!open_input(filing, "FILE", kind::des_file))
        return;
    static const file_choice choice = {"File as ADS (.ADS) or ASCII Text (.PDS)?  (*A/T) ", 't',
                                       "Enter the ADS file name ....  ", ".ADS",
                                       "Enter ASCII text file name ....  ", ".PDS"};
    bool text = false;
    const char* ext = ask_file_form(filing, choice, text);
    if (!ext)
        return;
    file_output(filing, ".DES", ext, [&](FILE* f) {
        if (text)
            des_text_report(f, des1_name, loaded, loaded_init, false);
        else
            write_ads_file(f, loaded, des1_name);
    });
}

void file_dat_dialog(procedure_filing& filing)
{
    banner("FILE", "FILE(DAT)");
    if (!open_input(filing, "FILE", kind::dat_file))
        return;
    static const file_choice choice = {"File as ASCII text (.PDT) or Postscript (.PST)?  (*A/P) ",
                                       'p', "Enter ASCII text file name ....  ", ".PDT",
                                       "Enter the Postcript file name ....  ", ".PST"};
    bool postscript = false;
    const char* ext = ask_file_form(filing, choice, postscript);
    if (!ext)
        return;
    file_output(filing, ".DAT", ext, [&](FILE* f) {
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
    return (env && *env) ? env : "";
}

void print_des_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, print_des_dialog, loaded);
}

void print_dat_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, print_dat_dialog, loaded);
}

void file_des_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, file_des_dialog, loaded);
}

void file_dat_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, file_dat_dialog, loaded);
}

void print_txt_procedure(procedure_filing& filing)
{
    banner("PRINT", "PRINT(TXT)");
    if (ask_existing_name(filing, "Enter name of TXT ....  ", ".TXT", des1_name)) {
        cancel_flag = 1;
        return;
    }
    cancel_flag = 0;
    unique_file in = open_file(make_user_path(des1_name, ".TXT"), "r");
    if (!in) {
        show_print_failure(filing, file_unreadable_text(des1_name + ".TXT"));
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
    print_to_printer(filing, [&](FILE* printer) {
        int c;
        while ((c = std::fgetc(in.get())) != EOF)
            std::fputc(c, printer);
        std::fputc('\n', printer);
        return std::ferror(in.get()) == 0;
    });
}
