// mola.ini: line 1 the user directory, line 2 "CLOCK %d". Read once at start-up
// and rewritten at once when its content differs; also rewritten by the reset
// of the user directory and the clocking-mode toggle of the main options.
// Every rewrite replaces the file whole, since other processes of the program
// (children, other sessions) may read it at any moment.
#include "services/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "base/replace_file.h"
#include "des/core_hooks.h"

std::string user_directory;
std::string& user_directory_prefix = core_directory_prefix_storage();

std::string makeit_path()
{
    return user_directory_prefix + "MAKEIT.TXT";
}
std::string settings_file_path;
std::string info_file_path;
std::string program_path;

int child_flag = 0;
int autotest_flag = 0;
FILE* autotest_script = nullptr;
int debug_flag = 0;
int minimize_switch = 1;
int clock_flag = 0;
int bell_flag = 1;
uint8_t cancel_flag = 0;
int64_t run_start_time = 0;
int64_t run_end_time = 0;

std::string directory_prefix(const std::string& path)
{
    if (!path.empty() && path.back() == '/')
        return path;
    return path + "/";
}

std::string current_directory()
{
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return std::string(buf.data());
        if (errno != ERANGE)
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

// A directory is valid when it can be entered; the current directory is
// restored afterwards, as the check must leave no trace.
static bool directory_enterable(const std::string& dir)
{
    if (dir.empty())
        return false;
    std::string here = current_directory();
    if (chdir(dir.c_str()) != 0)
        return false;
    if (!here.empty() && chdir(here.c_str()) != 0) {
        // The old directory vanished; nothing sensible remains but to stay.
    }
    return true;
}

const char USER_DIRECTORY_VARIABLE[] = "KAV_USER_DIRECTORY";

std::string user_directory_environment_entry()
{
    return std::string(USER_DIRECTORY_VARIABLE) + "=" + user_directory;
}

static bool write_settings(const std::string& path);

// Whether the last rewrite of mola.ini failed (a full disk, something else
// than a file at its name): the settings in memory stay in force, and the
// main options say that they were not saved.
static bool settings_write_failed = false;

// One line of mola.ini, without its line end. A line ends at a NUL byte too:
// what follows it up to the line feed is dropped, so no path built from the
// line can carry a NUL (which would cut the path short in every system call
// and make it name something else, a parent directory even).
static bool read_settings_line(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    size_t nul = line.find('\0');
    if (nul != std::string::npos)
        line.resize(nul);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

// A directory line holding a control character is taken for a damaged file:
// such a path is never typed by the reset of the user directory.
static bool has_control_character(const std::string& text)
{
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// The components of a path, without the empty ones and ".".
static std::vector<std::string> path_components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        at = end + 1;
    }
    return parts;
}

std::string full_directory_path(const std::string& typed)
{
    if (!typed.empty() && typed[0] == '/')
        return typed;
    const std::string here = current_directory();
    // mola.ini's line cannot hold a control character (a line feed would
    // end it).
    if (here.empty() || here[0] != '/' || has_control_character(here))
        return "";
    std::vector<std::string> parts = path_components(here);
    // The leading parts that are real directories, the current one's path.
    size_t real = parts.size();
    for (std::string& part : path_components(typed)) {
        if (part == ".." && parts.size() == real) {
            if (real > 0) {
                parts.pop_back();
                --real;
            }
            continue;
        }
        // Behind a typed name a ".." may climb out of a symbolic link: only
        // the system knows where to, so it stays.
        parts.push_back(std::move(part));
    }
    std::string full;
    for (const std::string& part : parts)
        full += "/" + part;
    return full.empty() ? "/" : full;
}

// mola.ini is two short lines; a file past this size is not one the program
// wrote, and is read only this far (its first lines are all that count).
static constexpr size_t SETTINGS_READ_LIMIT = 1 << 16;

// The bytes of mola.ini, at most SETTINGS_READ_LIMIT + 1 of them; false when
// the file cannot be opened.
static bool read_settings_text(const std::string& path, std::string& text)
{
    text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buf(SETTINGS_READ_LIMIT + 1);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    text.assign(buf.data(), static_cast<size_t>(in.gcount()));
    return true;
}

// A directory line that names a directory to work in.
static bool usable_directory(const std::string& dir)
{
    return !has_control_character(dir) && directory_enterable(dir);
}

static void use_directory(const std::string& dir)
{
    user_directory = dir;
    // A separator is added even when the line already ends in one.
    user_directory_prefix = user_directory + "/";
}

bool settings_load(const std::string& path)
{
    bool valid = false;
    std::string line1;
    std::string text;
    if (read_settings_text(path, text)) {
        std::istringstream in(text);
        read_settings_line(in, line1);
        valid = usable_directory(line1);
        // Line 2: a word and an integer; only "CLOCK" with a readable number counts.
        std::string line2;
        if (read_settings_line(in, line2)) {
            char word[25] = {0};
            int value = 0;
            int got = std::sscanf(line2.c_str(), "%24s %d", word, &value);
            if (got == 2 && std::strcmp(word, "CLOCK") == 0)
                clock_flag = value;
        }
    }
    if (child_flag) {
        if (const char* passed = std::getenv(USER_DIRECTORY_VARIABLE)) {
            if (!usable_directory(passed))
                return false;
            use_directory(passed);
            return true;
        }
        if (!valid)
            return false;
    }
    if (valid) {
        use_directory(line1);
    } else {
        std::string here = current_directory();
        use_directory(directory_prefix(here) + "USER");
    }
    settings_write_failed = !write_settings(path);
    return true;
}

bool settings_save()
{
    settings_write_failed = !write_settings(settings_file_path);
    return !settings_write_failed;
}

bool settings_unsaved()
{
    return settings_write_failed;
}

static bool write_settings(const std::string& path)
{
    std::string text = user_directory + "\nCLOCK " + std::to_string(clock_flag) + "\n";
    std::string old;
    if (read_settings_text(path, old) && old == text)
        return true;
    replacement_file out;
    if (!out.open(path))
        return false;
    if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size())
        return false;  // the temporary file goes; the old mola.ini stays
    return out.commit();
}

bool program_fault_check()
{
    const char* value = std::getenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    return value && std::string(value) == "1";
}
