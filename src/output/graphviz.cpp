// Convert and Display: the dot writer, the run of `dot`, the copy of the
// image into the user directory, and the start and stop of the image viewer.
// Every program is started by services/external_program.h with an argument
// vector of absolute paths; names typed by the user only ever reach a program
// as part of one such argument.
#include "output/graphviz.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "base/replace_file.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "services/directory_lock.h"
#include "services/console.h"
#include "services/external_program.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/filing.h"
#include "services/names.h"
#include "services/prompts.h"
#include "base/oom.h"
#include "services/settings.h"

namespace fs = std::filesystem;

namespace {

// Text inside a dot string: '"' and '\' escaped, so the picture shows the
// name as typed and the string always ends where it should.
std::string dot_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out;
}

std::string edge_label(uint16_t event, int entrance_output)
{
    std::string label;
    if (event >= LABEL_EVENT_BASE)
        label = dot_escape(event_text(event));
    else if (event != EMPTY_EVENT)
        label = std::to_string(event);
    if (entrance_output >= 1 && entrance_output <= 99)
        label += "/" + std::to_string(entrance_output);
    return label;
}

// The folder the dot file and the image are made in: ./Graphviz when it
// exists, else a private temporary folder, removed again by the destructor.
struct dot_work_folder {
    std::string path;
    bool temporary = false;

    dot_work_folder()
    {
        std::string graphviz = directory_prefix(current_directory()) + "Graphviz";
        if (directory_exists(graphviz)) {
            path = graphviz;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kav-dot-XXXXXX";
        if (mkdtemp(templ.data())) {
            path = absolute_path(templ);
            temporary = true;
        }
    }
    ~dot_work_folder()
    {
        if (temporary) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
    dot_work_folder(const dot_work_folder&) = delete;
    dot_work_folder& operator=(const dot_work_folder&) = delete;
};

// The dot program: ./Graphviz/dot when there is one, else dot on the PATH.
std::string dot_program()
{
    std::string own = find_program(directory_prefix(current_directory()) + "Graphviz/dot");
    return own.empty() ? find_program("dot") : own;
}

// dot in `folder`, on the dot file <gif>.txt there, making <gif>.GIF there.
// The files are named by absolute paths, so that no name is taken by dot
// for an option. 0 when dot ran and exited with status 0; a failure code of
// convert_des_to_gif otherwise, with dot's wait status in `status` when it
// ran and failed.
int run_dot(const std::string& folder, const std::string& gif, const std::function<bool()>& cancel,
            int* failed_status)
{
    std::string program = dot_program();
    if (program.empty())
        return CONVERT_NO_DOT;
    const std::string base = folder + "/" + gif;
    external_program dot;
    if (program_start(dot, {program, "-Tgif", "-o", base + ".GIF", base + ".txt"}, folder) != 0)
        return CONVERT_NOT_RUN;
    bool cancelled = false;
    auto asked = [&] { return cancelled = cancel(); };
    int status = 0;
    if (!program_wait(dot, &status, cancel ? std::function<bool()>(asked) : nullptr))
        return cancelled ? CONVERT_STOPPED : CONVERT_FAILED;
    // Ended by a signal or with a failure status: whatever image it left is
    // not to be trusted.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (failed_status)
        *failed_status = status;
    return CONVERT_FAILED;
}

// `from` copied over `to` whole: the old file stays unless the copy is
// complete.
bool copy_replacing(const std::string& from, const std::string& to)
{
    unique_file in = open_file(from, "rb");
    if (!in)
        return false;
    replacement_file out;
    if (!out.open(to))
        return false;
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0)
        if (std::fwrite(buf.data(), 1, n, out.stream) != n)
            return false;
    if (std::ferror(in.get()))
        return false;
    return out.commit();
}

void two_lines()
{
    newline_if_room();
    newline_if_room();
}

// One key for a question; the key is echoed unless it is Enter or Esc.
constexpr int CONVERT_CANCELLED = 1;

// Row 22, when dot failed: how, and that the user's GIF is as it was (the
// old image, which Display would show, or none at all). At most 75 columns.
void show_dot_failure(int status, const std::string& gif)
{
    std::string how;
    if (WIFSIGNALED(status))
        how = "dot ended by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        how = "dot failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    else
        how = "dot made no image";
    const bool old_image = file_exists(user_directory_prefix + gif + ".GIF");
    int col = cursor_col(), row = cursor_row();
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    if (old_image)
        console_printf("%s: the old %s.GIF is unchanged", how.c_str(), gif.c_str());
    else
        console_printf("%s: no %s.GIF was made", how.c_str(), gif.c_str());
    move_cursor(col, row);
}

}  // namespace

int dot_write_des(const des& d, const std::string& path, const std::string& name, int colour)
{
    unique_file f = open_file(path, "w");
    if (!f)
        return 0;
    FILE* out = f.get();
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);

    std::fputs("digraph finite_state_machine {\n", out);
    std::fputs("graph [label = \"", out);
    std::fputs("\\n\\nDES ", out);
    std::fprintf(out, "%s \\n", dot_escape(name).c_str());
    std::fprintf(out, "%4d.%02d.%02d/%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min);
    std::fputs("\"];\n", out);
    std::fputs("rankdir=LR;\n", out);
    std::fputs("node [shape = doublecircle]; ", out);
    bool any_marked = false;
    for (size_t s = 0; s < d.size(); ++s)
        if (d[s].flags & STATE_MARKED) {
            std::fprintf(out, "%ld ", static_cast<long>(s));
            any_marked = true;
        }
    if (any_marked)
        std::fputs(";\n", out);
    if (!d.empty()) {
        std::fputs("a [shape = point, color = white];\n", out);
        std::fputs("node [shape = circle];\n", out);
        std::fputs(colour ? "a -> 0 [color = red];\n" : "a -> 0;\n", out);
        if (d.size() == 1 && d[0].transitions.empty())
            std::fputs("0", out);
    }
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& tr : d[s].transitions) {
            int output = vocal_of(d[static_cast<size_t>(tr.target)]);
            std::fprintf(out, "%ld -> ", static_cast<long>(s));
            std::fprintf(out, "%ld  [ label = \"", static_cast<long>(tr.target));
            std::fputs(edge_label(tr.event, output).c_str(), out);
            std::fputs("\"", out);
            if (colour)
                std::fputs(event_controllable(tr.event) ? ",color = red" : ",color = green", out);
            std::fputs(" ];\n", out);
        }
    std::fputs("}", out);
    bool failed = std::ferror(out) != 0;
    if (std::fclose(f.release()) != 0 || failed)
        return 0;
    return 1;
}

// The conversion; the copy into the user directory filed as a result of
// `filing` when there is one (a menu choice's), made plainly when there is
// none (the child's, which files for no choice).
static int convert_to_gif(procedure_filing* filing, const std::string& name, const std::string& gif,
                          int colour, const std::function<bool()>& cancel, int* dot_status,
                          std::string* failure)
{
    if (dot_status)
        *dot_status = DOT_DID_NOT_FAIL;
    auto failed = [&](const std::string& cause) {
        if (failure)
            *failure = cause;
        return CONVERT_FAILED;
    };
    const char* work_unwritable = "The Graphviz work file cannot be written";
    des d;
    int64_t init = 0;
    if (!read_des_file(name, d, init))
        return failed(file_unreadable_text(name + ".DES"));
    dot_work_folder folder;
    if (folder.path.empty())
        return failed(work_unwritable);
    const std::string work = folder.path + "/";
    const std::string image = work + gif + ".GIF";
    const std::string dot_file = work + gif + ".txt";
    // An image left by an earlier run must never pass for this run's.
    if (!delete_file(image) && errno != ENOENT)
        return failed(work_unwritable);
    if (!dot_write_des(d, dot_file, name, colour)) {
        delete_file(dot_file);
        return failed(work_unwritable);
    }
    free_des(d);
    int ran = run_dot(folder.path, gif, cancel, dot_status);
    delete_file(dot_file);
    if (ran != 0) {
        delete_file(image);
        return ran;
    }
    if (!file_exists(image)) {
        if (dot_status)
            *dot_status = 0;  // dot said it succeeded, and made nothing
        return CONVERT_FAILED;
    }
    // The picture's filing begins with its copy (it ends without an entry).
    if (filing)
        filing->begin_result();
    bool copied = copy_replacing(image, user_directory_prefix + gif + ".GIF");
    delete_file(image);
    if (!copied)
        return failed(gif + ".GIF cannot be written in the user directory");
    if (filing)
        filing->commit_without_entry();  // a picture is filed without an entry
    return 0;
}

int convert_des_to_gif(const std::string& name, const std::string& gif, int colour,
                       const std::function<bool()>& cancel, int* dot_status, std::string* failure)
{
    return convert_to_gif(nullptr, name, gif, colour, cancel, dot_status, failure);
}

int convert_des_to_gif(procedure_filing& filing, const std::string& name, const std::string& gif,
                       int colour, const std::function<bool()>& cancel, int* dot_status,
                       std::string* failure)
{
    return convert_to_gif(&filing, name, gif, colour, cancel, dot_status, failure);
}

int convert_des_dialog(procedure_filing& filing)
{
    clear_screen();
    console_puts("CONVERT_DES");
    two_lines();
    console_puts("GIF = CONVERT (DES)");
    two_lines();
    cancel_flag = 1;
    if (ask_existing_name(filing, "Enter name of DES ...............................  ", ".DES",
                          des1_name))
        return CONVERT_CANCELLED;
    cancel_flag = 0;

    newline_if_room();
    console_printf("Assign new name to %s?  (y/*n)  ", des1_name.c_str());
    int key = read_key();
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return CONVERT_CANCELLED;
    }
    if (key == 'y' || key == 'Y') {
        console_putc(key);
        two_lines();
        if (ask_file_name(filing, "Enter name of GIF ...............................  ", ".GIF",
                          des2_name, true)) {
            cancel_flag = 1;
            return CONVERT_CANCELLED;
        }
    } else {
        if (key != KEY_ENTER)
            console_putc(key);
        des2_name = des1_name;
        note_result_name(filing, make_user_path(des2_name, ".GIF"));
        two_lines();
    }

    console_puts("Color transitions (controllable/uncontrollable as red/green)   (y/*n) ?");
    key = read_echoed_key(false);
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return CONVERT_CANCELLED;
    }
    int colour = (key == 'y' || key == 'Y') ? 1 : 0;

    two_lines();
    int col = cursor_col(), row = cursor_row();
    for (int r = MESSAGE_ROW; r <= STATUS_ROW; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, STATUS_ROW);
    console_puts("Processing:  Please wait... ");
    move_cursor(col, row);
    console_refresh();  // the line stays in view while dot runs
    int dot_status = DOT_DID_NOT_FAIL;
    std::string failure;
    int result = convert_des_to_gif(filing, des1_name, des2_name, colour,
                                    [] { return esc_key_typed(50); }, &dot_status, &failure);
    // A conversion that failed files nothing: what it staged goes back.
    if (result != 0)
        filing.end_uncommitted();
    if (result == CONVERT_FAILED && dot_status != DOT_DID_NOT_FAIL) {
        show_dot_failure(dot_status, des2_name);
    } else if (result == CONVERT_FAILED && !failure.empty() && !procedure_cancelled()) {
        move_cursor(0, MESSAGE_ROW);
        clear_to_eol();
        console_puts(failure);
        move_cursor(col, row);
    }
    if (result == 0) {
        for (int r = MESSAGE_ROW; r <= STATUS_ROW; ++r) {
            move_cursor(0, r);
            clear_to_eol();
        }
        for (int r = row; r < row + 3 && r < SCREEN_ROWS; ++r) {
            move_cursor(0, r);
            clear_to_eol();
        }
        move_cursor(col, row);
        console_printf("\n%s.DES successfully converted to %s.GIF", des1_name.c_str(),
                       des2_name.c_str());
        for (int i = 0; i < 4; ++i)
            newline_if_room();
        console_puts("Call DE to display transition diagram.");
    } else if (result == CONVERT_NOT_RUN) {
        console_printf("\nOut of Capability, %s.DES is too huge to convert!\n", des1_name.c_str());
    } else if (result == CONVERT_NO_DOT) {
        newline_if_room();
        console_puts("Graphviz's dot program was not found (./Graphviz/dot or dot on the PATH).");
        newline_if_room();
    } else if (result == CONVERT_STOPPED) {
        newline_if_room();
        console_printf("Conversion of %s.DES cancelled.", des1_name.c_str());
        newline_if_room();
    }
    return result;
}

void convert_des_procedure(procedure_filing& filing)
{
    int result = CONVERT_CANCELLED;
    run_guarded([&] { result = convert_des_dialog(filing); });
    if (result == CONVERT_FAILED && !out_of_memory_flag && !procedure_cancelled()) {
        press_enter_to_return(filing);
        return;
    }
    if (!report_out_of_memory(filing) && !cancel_flag)
        press_enter_to_return(filing);
    show_freeing_memory();
}

void display_gif_procedure(procedure_filing& filing)
{
    clear_screen();
    console_puts("DISPLAY DES");
    two_lines();
    console_puts("DISPLAY (DES)");
    two_lines();
    if (ask_existing_name(filing, "Enter name of GIF file for display...................  ",
                          ".GIF", des1_name))
        return;

    // The viewer gets an absolute path: it may resolve names against a
    // directory of its own, and a relative one could begin with '-'.
    std::string image = absolute_path(user_directory_prefix) + des1_name + ".GIF";
    const char* env = std::getenv("KAV_VIEWER");
    const std::string viewer = (env && *env) ? env : "xdg-open";
    const std::string program = find_program(viewer);
    console_refresh();
    external_program shown;
    if (program.empty() || program_start(shown, {program, image}) != 0) {
        two_lines();
        console_puts("error happened");
        if (program.empty()) {
            two_lines();
            show_program_not_found(viewer, "KAV_VIEWER");
        }
        press_enter_to_return(filing);
        return;
    }
    // A viewer that fails at once (no display, a file it cannot show) is
    // said as soon as it ends, as the document opener's failure is.
    int status = 0;
    if (!press_enter_to_return_watching(filing, [&] { return program_ended(shown, &status); },
                                        PROGRAM_START_WINDOW_MS)) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            wait_for_enter_key();
        } else {
            show_open_failure(image, viewer, status);
            press_enter_to_return(filing);
        }
    }
    // A viewer still open is ended with its process group; one that ignores
    // SIGTERM is killed after a short grace, so the menu never hangs here.
    program_end(shown);
}
