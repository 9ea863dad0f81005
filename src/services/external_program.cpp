// Starting and ending the programs outside the system. fork and exec rather
// than posix_spawn: only a forked child can ask the kernel for the
// parent-death signal before it becomes the program. The child does nothing
// but async-signal-safe calls between fork and exec; an exec that fails
// reports its errno through a close-on-exec pipe, so "not started" is known
// for certain and never confused with an exit status of the program.
#include "services/external_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "services/console.h"
#include "services/settings.h"

namespace {

// Process groups of the programs now running, ended by the exit handler.
std::vector<pid_t> running;

void end_running_at_exit()
{
    for (pid_t pid : running)
        kill(-pid, SIGKILL);
}

void track(pid_t pid)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(end_running_at_exit);
        registered = true;
    }
    running.push_back(pid);
}

void untrack(pid_t pid)
{
    running.erase(std::remove(running.begin(), running.end(), pid), running.end());
}

std::vector<char*> argv_of(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

bool is_executable_file(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// In the child, after fork: streams, folder, exec. Never returns.
[[noreturn]] void become_program(char* const* argv, const char* dir, const program_streams& s,
                                 int report_fd)
{
    int null_fd = ::open("/dev/null", O_RDWR);
    int fds[3] = {s.in, s.out, s.err};
    for (int i = 0; i < 3; ++i) {
        int from = fds[i] >= 0 ? fds[i] : null_fd;
        if (from >= 0 && from != i)
            ::dup2(from, i);
        else if (from == i)
            ::fcntl(i, F_SETFD, 0);  // keep it across exec
    }
    // Nothing else of this process reaches the program (the log, a DES).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    int err = 0;
    if (*dir && ::chdir(dir) != 0)
        err = errno;
    if (!err) {
        ::execv(argv[0], argv);
        err = errno;
    }
    ssize_t n = ::write(report_fd, &err, sizeof err);
    (void)n;
    ::_exit(127);
}

// The errno an exec reported through `fd` (0 when the exec succeeded).
int read_exec_report(int fd)
{
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// The start that both ways of launching share: the argument vector of `argv`
// in `args`, the pipe on which the program's side reports a failed exec
// (report[1], close-on-exec) and the fork. 0 with `pid` set (0 on the
// program's side), or the errno of the step that failed, nothing left open.
int fork_with_exec_report(const std::vector<std::string>& argv, std::vector<char*>& args,
                          int (&report)[2], pid_t& pid)
{
    if (argv.empty())
        return EINVAL;
    args = argv_of(argv);
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    return 0;
}

void reap(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return directory_prefix(current_directory()) + path;
}

std::string find_program(const std::string& name)
{
    if (name.empty())
        return "";
    if (name.find('/') != std::string::npos) {
        std::string path = absolute_path(name);
        return is_executable_file(path) ? path : "";
    }
    const char* env = std::getenv("PATH");
    std::string search = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate))
            return absolute_path(candidate);
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

external_program::~external_program()
{
    program_end(*this);
}

int program_start(external_program& p, const std::vector<std::string>& argv,
                  const std::string& dir, const program_streams& streams)
{
    std::vector<char*> args;
    int report[2];
    pid_t pid = 0;
    const pid_t parent = ::getpid();
    if (int err = fork_with_exec_report(argv, args, report, pid))
        return err;
    if (pid == 0) {
        // Ended by the kernel when this process dies, however it dies; a
        // parent already gone before the request is seen by getppid.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        ::close(report[0]);
        become_program(args.data(), dir.c_str(), streams, report[1]);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before any kill
    ::close(report[1]);
    int err = read_exec_report(report[0]);
    if (err) {
        int status = 0;
        reap(pid, &status);
        return err;
    }
    p.pid = pid;
    track(pid);
    return 0;
}

bool program_wait(external_program& p, int* status, const std::function<bool()>& cancel)
{
    if (p.pid < 0)
        return false;
    if (!cancel) {
        reap(p.pid, status);
    } else {
        for (;;) {
            pid_t w = ::waitpid(p.pid, status, WNOHANG);
            if (w == p.pid)
                break;
            if (w < 0 && errno != EINTR)
                return false;
            if (cancel()) {
                program_end(p);
                return false;
            }
        }
    }
    untrack(p.pid);
    p.pid = -1;
    return true;
}

void program_end(external_program& p)
{
    if (p.pid < 0)
        return;
    const pid_t pid = p.pid;
    ::kill(-pid, SIGTERM);
    // Wait for the leader without reaping it: while it is a zombie its
    // process group id cannot be taken by another process, so the SIGKILL
    // below reaches only what is left of this program's group.
    for (int i = 0; i < 200; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid)
            break;
        ::usleep(10000);
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    reap(pid, &status);
    untrack(pid);
    p.pid = -1;
}

int program_start_detached(const std::vector<std::string>& argv)
{
    // An intermediate child starts the program and ends at once, so the
    // program is adopted by init and leaves no zombie here; in a session of
    // its own it is untouched by what happens to this terminal.
    std::vector<char*> args;
    int report[2];
    pid_t pid = 0;
    if (int err = fork_with_exec_report(argv, args, report, pid))
        return err;
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t program = ::fork();
        if (program == 0)
            become_program(args.data(), "", program_streams{}, report[1]);
        if (program < 0) {
            int err = errno;
            ssize_t n = ::write(report[1], &err, sizeof err);
            (void)n;
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    reap(pid, &status);
    return read_exec_report(report[0]);
}

void show_program_not_found(const std::string& program, const char* setting)
{
    console_printf("%s was not found: set %s to the program to use.", program.c_str(), setting);
}
