// Convert and Display: the dot writer, the run of `dot`, the copy of the
// image into the user directory, and the start and stop of the image viewer.
// Every program is started with posix_spawn and an argument vector; names
// typed by the user only ever reach a program as one argument each.
#include "output/graphviz.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "des/des_file.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "base/oom.h"
#include "services/settings.h"

extern char** environ;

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

// Standard input, output and error of a started program go to /dev/null:
// its messages would only scribble over the console screen.
bool quiet_file_actions(posix_spawn_file_actions_t* actions)
{
    if (posix_spawn_file_actions_init(actions) != 0)
        return false;
    if (posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions, 1, 2) != 0) {
        posix_spawn_file_actions_destroy(actions);
        return false;
    }
    return true;
}

std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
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
            path = templ;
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

// dot in `folder` with relative file names; -2 when it cannot be run,
// otherwise 0 (its own exit status is not trusted: the image decides).
int run_dot(const std::string& folder, const std::string& gif)
{
    std::string own = directory_prefix(current_directory()) + "Graphviz/dot";
    bool use_own = ::access(own.c_str(), X_OK) == 0;
    // The file names go as "./<name>": a typed name that begins with '-'
    // must never be taken by dot for an option.
    std::vector<std::string> args = {use_own ? own : "dot", "-Tgif", "-o", "./" + gif + ".GIF",
                                     "./" + gif + ".txt"};
    std::vector<char*> argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    if (!quiet_file_actions(&actions))
        return -2;
    if (posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -2;
    }
    pid_t pid = 0;
    int rc = use_own ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                     : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -2;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -2;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return -2;
    return 0;
}

void two_lines()
{
    newline_if_room();
    newline_if_room();
}

// One key for a question; the key is echoed unless it is Enter or Esc.
int read_answer_key()
{
    int key = read_key();
    if (key != KEY_ENTER && key != KEY_ESC)
        console_putc(key);
    return key;
}

void wait_on_status_row()
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("Press <Enter> to return to KAV Procedures  ");
    while (read_key() != KEY_ENTER) {
    }
}

constexpr int CONVERT_CANCELLED = 1;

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

int convert_des_to_gif(const std::string& name, const std::string& gif, int colour)
{
    des d;
    int64_t init = 0;
    if (!read_des_file(name, d, init))
        return -1;
    dot_work_folder folder;
    if (folder.path.empty())
        return -1;
    const std::string work = folder.path + "/";
    if (!dot_write_des(d, work + gif + ".txt", name, colour))
        return -1;
    free_des(d);
    int ran = run_dot(folder.path, gif);
    std::remove((work + gif + ".txt").c_str());
    if (ran != 0) {
        std::remove((work + gif + ".GIF").c_str());
        return -2;
    }
    const std::string image = work + gif + ".GIF";
    if (!file_exists(image))
        return -1;
    const std::string target = user_directory_prefix + gif + ".GIF";
    std::error_code ec;
    fs::remove(target, ec);
    bool copied = fs::copy_file(image, target, fs::copy_options::overwrite_existing, ec) && !ec;
    std::remove(image.c_str());
    return copied ? 0 : -1;
}

int convert_des_dialog()
{
    clear_screen();
    console_puts("CONVERT_DES");
    two_lines();
    console_puts("GIF = CONVERT (DES)");
    two_lines();
    cancel_flag = 1;
    if (ask_existing_name("Enter name of DES ...............................  ", ".DES",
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
        if (ask_file_name("Enter name of GIF ...............................  ", ".GIF",
                          des2_name, true)) {
            cancel_flag = 1;
            return CONVERT_CANCELLED;
        }
    } else {
        if (key != KEY_ENTER)
            console_putc(key);
        des2_name = des1_name;
        two_lines();
    }

    console_puts("Color transitions (controllable/uncontrollable as red/green)   (y/*n) ?");
    key = read_answer_key();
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
    int result = convert_des_to_gif(des1_name, des2_name, colour);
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
    } else if (result == -2) {
        console_printf("\nOut of Capability, %s.DES is too huge to convert!\n", des1_name.c_str());
    }
    return result;
}

void convert_des_procedure()
{
    int result = CONVERT_CANCELLED;
    run_guarded([&] { result = convert_des_dialog(); });
    if (result == -1 && !out_of_memory_flag) {
        wait_on_status_row();
        return;
    }
    if (out_of_memory_flag) {
        out_of_memory_flag = 0;
        msg_out_of_memory();
        press_enter_to_return();
    } else if (!cancel_flag) {
        press_enter_to_return();
    }
    show_freeing_memory();
}

void display_gif_procedure()
{
    clear_screen();
    console_puts("DISPLAY DES");
    two_lines();
    console_puts("DISPLAY (DES)");
    two_lines();
    if (ask_existing_name("Enter name of GIF file for display...................  ", ".GIF",
                          des1_name))
        return;

    // The viewer gets an absolute path: it may resolve names against a
    // directory of its own.
    std::string directory = user_directory_prefix;
    if (directory.empty() || directory[0] != '/')
        directory = directory_prefix(current_directory()) + directory;
    std::string image = directory + des1_name + ".GIF";

    const char* env = std::getenv("KAV_VIEWER");
    std::vector<std::string> args = {(env && *env) ? env : "xdg-open", image};
    std::vector<char*> argv = argv_of(args);
    console_refresh();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    bool started = false;
    if (quiet_file_actions(&actions)) {
        started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    if (!started) {
        two_lines();
        console_puts("error happened");
        press_enter_to_return();
        return;
    }
    wait_on_status_row();

    // End the viewer if it still runs, and reap it. One that ignores
    // SIGTERM is killed after a short grace, so the menu never hangs here.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &status, WNOHANG) != 0)
                return;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}
