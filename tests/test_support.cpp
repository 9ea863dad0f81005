// Scratch directories, file helpers and a process runner for the tests.
#include "test_support.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// A test binary run by hand checks keys read under the user-directory lock
// as it does under ctest (which sets the variable itself), and so does every
// kav it starts, as they inherit it.
[[maybe_unused]] static const bool key_under_lock_check_on = [] {
    // The last argument 0 keeps a value that is already set, so a setting made by ctest wins. The
    // lambda runs at static initialisation, before main and before any child is forked.
    return setenv("KAV_KEY_UNDER_LOCK_CHECK", "1", 0) == 0;
}();

scratch_dir::scratch_dir() : scratch_dir(std::string()) {}

scratch_dir::scratch_dir(const std::string& base)
{
    const fs::path in = base.empty() ? fs::temp_directory_path() : fs::path(base);
    // mkdtemp replaces the trailing six X characters in place and creates the directory with mode
    // 0700. It fails when `in` is missing or cannot be written.
    std::string templ = (in / "kavtest.XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot make a scratch directory in " + in.string());
    path = templ;
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone or cannot be fully removed.
    fs::remove_all(path, ec);
}

void write_text_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives "", the same result as an empty one.
    if (!in)
        return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::pair<std::string, std::string> address_space_fields(const std::string& limits)
{
    std::istringstream in(limits);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max address space", 0) == 0) {
            // 17 is the length of "Max address space", and operator>> skips the spacing after it.
            // For example, "Max address space  unlimited  unlimited  bytes" gives {"unlimited",
            // "unlimited"}.
            std::istringstream fields(line.substr(17));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

std::string install_kav_binary(const std::string& dir)
{
    std::string target = dir + "/kav";
    // A hard link avoids a copy. When linking fails, for instance across filesystems or onto an
    // existing target, the binary is copied over whatever is there.
    if (link(KAV_BINARY, target.c_str()) != 0)
        fs::copy_file(KAV_BINARY, target, fs::copy_options::overwrite_existing);
    return target;
}

process_result run_process(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& stdin_path, long long as_limit)
{
    process_result result;
    int pipefd[2];
    // Without a pipe, the result keeps exit_status -1, signal 0 and empty output.
    if (pipe(pipefd) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        // 126 marks a child that could not enter cwd, apart from exec_argv's 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // When stdin_path cannot be opened, the child keeps the parent's standard input.
        int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        // Only standard output goes into the pipe; standard error stays the parent's.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        if (as_limit > 0) {
            // Soft and hard limits are equal, and they are set after fork, so only this child and
            // the program it execs are bounded.
            struct rlimit lim = {static_cast<rlim_t>(as_limit), static_cast<rlim_t>(as_limit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        exec_argv(argv, false);
    }
    // The parent must drop its write end, or read would never reach end-of-file.
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    // Draining the pipe before waitpid keeps a child with more output than the pipe holds from
    // blocking forever.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        result.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit fills exit_status. A death by signal fills signal and leaves exit_status at
    // -1.
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string mask_digits(const std::string& text, const std::string& shape, const std::string& with)
{
    auto matches_at = [&](size_t at) {
        if (at + shape.size() > text.size())
            return false;
        for (size_t k = 0; k < shape.size(); ++k) {
            const char c = text[at + k];
            // A '9' in shape accepts one ASCII digit; any other character must match exactly.
            if (shape[k] == '9' ? (c < '0' || c > '9') : c != shape[k])
                return false;
        }
        return true;
    };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // An empty shape would match everywhere without advancing, so it is excluded. Example: "at
        // 12:05", shape "99:99", with "HH:MM" gives "at HH:MM". Matches are taken left to right
        // and never overlap.
        if (!shape.empty() && matches_at(i)) {
            out += with;
            i += shape.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string test_support::test_name_of(const std::string& text)
{
    std::string name;
    bool word_start = true;
    // unsigned char keeps isalnum and toupper defined for bytes above 127.
    for (unsigned char c : text) {
        if (!std::isalnum(c)) {
            word_start = true;
            continue;
        }
        // Only the first character of a run is raised; later ones keep their case. For "seeds 0 to
        // 49": S+eeds, 0, T+o, 4+9 gives Seeds0To49.
        name += word_start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        word_start = false;
    }
    return name;
}

std::string tmux_command(const std::string& socket, const std::string& args)
{
    // socket is single-quoted for the shell, but args is spliced in as is, so callers quote inside
    // it. "-f /dev/null" skips the user's configuration.
    std::string cmd = "TERM=xterm tmux -S '" + socket + "' -f /dev/null " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // When popen fails, the result is "".
        pclose(p);
    }
    return out;
}

std::vector<std::string> tmux_pane_rows(const std::string& socket)
{
    std::vector<std::string> rows;
    std::istringstream in(tmux_command(socket, "capture-pane -p -t t"));
    for (std::string line; std::getline(in, line);) {
        // Trimmed rows compare equal whatever the pane width.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

static bool write_proc_file(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    // A short write counts as failure. close still runs, and both the write and the close must
    // succeed.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

bool program_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    // Empty PATH entries are skipped, not taken as the current directory.
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

int run_quietly(const std::vector<std::string>& argv)
{
    const pid_t pid = fork();
    // -1 means fork failed. Otherwise the raw wait status is returned, to be read with WIFEXITED
    // and the like.
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        exec_argv(argv, true);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void exec_argv(const std::vector<std::string>& argv, bool search_path)
{
    std::vector<char*> args;
    // exec wants char*, and these strings live until exec replaces the process or the child exits.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (search_path)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    // This is reached only when exec fails. _exit skips the atexit handlers and stdio buffers the
    // child inherited.
    _exit(127);
}

std::vector<std::string> second_user::as_user() const
{
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
}

bool have_second_user(const std::string& name, second_user& user)
{
    // The loop ends as soon as the user exists, whichever process made it. Fifty tries ride out
    // concurrent useradd runs.
    for (int attempt = 0; attempt < 50 && !getpwnam(name.c_str()); ++attempt)
        run_quietly({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
    const struct passwd* pw = getpwnam(name.c_str());
    if (!pw)
        return false;
    // Fields are read before any later getpwnam call can overwrite the shared passwd record.
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
    return true;
}

bool mount_private_tmpfs(const std::string& dir, const std::string& size)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // A plain mount namespace needs privilege; failing that, a user namespace is created as well.
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // The kernel requires "deny" here before an unprivileged process may write gid_map.
        write_proc_file("/proc/self/setgroups", "deny");
        // Each map sends only the caller's own id to itself.
        if (!write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Nothing mounted here may reach the machine's own mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // The tmpfs lives only in this process's namespace, so it goes away with the namespace.
    return mount("kavtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
}
