// Starting and ending the programs outside the system. fork and exec rather
// than posix_spawn: only a forked child can ask the kernel for the
// parent-death signal before it becomes the program. The child does nothing
// but async-signal-safe calls between fork and exec; an exec that fails
// reports its errno through a close-on-exec pipe, so "not started" is known
// for certain and never confused with an exit status of the program.
#include "services/external_program.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/oom.h"
#include "services/console.h"
#include "services/settings.h"

namespace {

// Process groups of the programs now running (for a detached start, of its
// keeper): a fixed table of lock-free slots, 0 when free, which the exit
// handler and the ending-signal handler read while the main code may be
// changing it. A group leaves the table before its leader is reaped, so no
// slot ever names a group id that the system may give to another process.
constexpr int MAX_GROUPS = 128;
std::atomic<pid_t> groups[MAX_GROUPS];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The slots that hold a keeper (used by the main code only).
bool keeper_slot[MAX_GROUPS];

// Async-signal-safe.
void end_all_groups()
{
    for (std::atomic<pid_t>& g : groups) {
        pid_t pid = g.load();
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
}

void end_groups_at_exit()
{
    end_all_groups();
}

// The signals that end this process and that it can catch. SIGINT is not
// among them: the interactive program ignores it.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t ENDING_SIGNAL_COUNT = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_actions[ENDING_SIGNAL_COUNT];

// The started programs are ended; then what was there before is put back
// (for SIGHUP and SIGQUIT the terminal's own handler, which restores the
// terminal) and the signal raised again: blocked while this handler runs, it
// is delivered to that action as soon as the handler returns.
void on_ending_signal(int sig)
{
    const int saved_errno = errno;
    end_all_groups();
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        if (ending_signals[i] == sig)
            ::sigaction(sig, &previous_actions[i], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

bool is_ignored(const struct sigaction& sa)
{
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
}

// Once, before the first program starts: the exit handler and the handler
// of the ending signals (not of one that is ignored: it ends nothing).
void install_exit_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(end_groups_at_exit);
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        struct sigaction old;
        if (::sigaction(ending_signals[i], nullptr, &old) != 0 || is_ignored(old))
            continue;
        previous_actions[i] = old;
        struct sigaction sa = {};
        sa.sa_handler = on_ending_signal;
        sigemptyset(&sa.sa_mask);
        for (int other : ending_signals)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        ::sigaction(ending_signals[i], &sa, nullptr);
    }
}

// The ending signals held back over a fork, so that a signal between the fork
// and the table entry still finds the new group in the table.
struct held_signals {
    sigset_t saved;
    held_signals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ending_signals)
            sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~held_signals() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;
};

// In a new process, before the held signals are let through: this process's
// handlers of them (which would end this process's groups) become the
// defaults; an ignored signal stays ignored.
void child_signal_defaults(const sigset_t& saved_mask)
{
    for (int sig : ending_signals) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && !is_ignored(old)) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
}

int free_slot()
{
    for (int i = 0; i < MAX_GROUPS; ++i)
        if (groups[i].load() == 0)
            return i;
    return -1;
}

void track(int slot, pid_t pid, bool keeper)
{
    keeper_slot[slot] = keeper;
    groups[slot].store(pid);
}

void untrack(pid_t pid)
{
    for (std::atomic<pid_t>& g : groups)
        if (g.load() == pid)
            g.store(0);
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
    // An ignored signal stays ignored across exec: a file-size limit ends
    // the program as it would end any program.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGXFSZ, &dfl, nullptr);
    // The program runs under the address-space limit this process was
    // started with, not under the lower one it set itself.
    restore_inherited_memory_limit();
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

// The group of the leader `pid` (not yet reaped) is ended, leaves the table,
// and the leader is reaped. Until that last step the group id cannot be given
// to another process, so the kill reaches only this program's group.
void end_group_and_reap(pid_t pid, int* status)
{
    ::kill(-pid, SIGKILL);
    untrack(pid);
    reap(pid, status);
}

bool read_whole(int fd, void* buf, size_t size)
{
    char* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// What a keeper tells about its program, once.
struct keeper_report {
    int error;
    int ended;
    int status;
};

long elapsed_ms(const timespec& since)
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// The keeper of a detached program, in the new session whose leader it is:
// it starts the program in its group, waits for it through the window,
// reports on `report_fd`, reaps the program whenever it ends, and then only
// holds the group (and so its id) until this process ends it. Nothing but
// async-signal-safe calls: this process may have other threads. Never
// returns.
[[noreturn]] void keep_detached(char* const* argv, int report_fd)
{
    // Nothing of this process's stays open here but the report pipe.
    const int fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        ::_exit(127);
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int i = 0; i < 3 && null_fd >= 0; ++i)
        ::dup2(null_fd, i);
    if (fd > 3)
        ::close_range(3, static_cast<unsigned>(fd - 1), 0);
    ::close_range(static_cast<unsigned>(fd + 1), ~0U, 0);

    keeper_report r = {0, 0, 0};
    int status = 0;
    int exec_report[2];
    const pid_t keeper = ::getpid();
    pid_t program = -1;
    if (::pipe2(exec_report, O_CLOEXEC) != 0) {
        r.error = errno;
    } else if ((program = ::fork()) < 0) {
        r.error = errno;
        ::close(exec_report[0]);
        ::close(exec_report[1]);
    } else if (program == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper)
            ::_exit(127);
        ::close(exec_report[0]);
        become_program(argv, "", program_streams{}, exec_report[1]);
    } else {
        ::close(exec_report[1]);
        r.error = read_exec_report(exec_report[0]);
        if (r.error)
            reap(program, &status);
    }
    if (!r.error) {
        timespec start;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            pid_t w = ::waitpid(program, &status, WNOHANG);
            if (w == program) {
                r.ended = 1;
                r.status = status;
                break;
            }
            if ((w < 0 && errno != EINTR) || elapsed_ms(start) >= PROGRAM_START_WINDOW_MS)
                break;
            timespec step = {0, 10 * 1000 * 1000};
            ::nanosleep(&step, nullptr);
        }
    }
    ssize_t n = ::write(fd, &r, sizeof r);
    (void)n;
    ::close(fd);
    if (!r.error && !r.ended)
        reap(program, &status);
    for (;;)
        ::pause();
}

// Keepers that something else has ended are reaped and leave the table.
void reap_ended_keepers()
{
    for (int i = 0; i < MAX_GROUPS; ++i) {
        pid_t pid = groups[i].load();
        if (pid <= 0 || !keeper_slot[i])
            continue;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            int status = 0;
            end_group_and_reap(pid, &status);
        }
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

// Fork the process that becomes a started program (or its keeper), with
// the termination signals held over the fork and given their defaults in the
// new process, which the kernel ends when this process dies, however it dies
// (a parent already gone before the request is seen by getppid). `become`
// runs in the new process with the argument vector and the write end of the
// report pipe, and never returns. In this process the new one is tracked in
// `slot`, its own group made sure of unless it is a keeper in a session of
// its own; report[0] is left to read. 0, or the errno of the failure.
namespace {

template <class Become>
int fork_tracked(int slot, bool keeper, const std::vector<std::string>& argv, int (&report)[2],
                 pid_t& pid, Become become)
{
    std::vector<char*> args;
    const pid_t parent = ::getpid();
    {
        held_signals held;
        if (int err = fork_with_exec_report(argv, args, report, pid))
            return err;
        if (pid == 0) {
            child_signal_defaults(held.saved);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::close(report[0]);
            become(args.data(), report[1]);
            ::_exit(127);
        }
        if (!keeper)
            ::setpgid(pid, pid);  // also here, so the group exists before any kill
        track(slot, pid, keeper);
    }
    ::close(report[1]);
    return 0;
}

}  // namespace

int program_start(external_program& p, const std::vector<std::string>& argv,
                  const std::string& dir, const program_streams& streams)
{
    install_exit_handlers();
    const int slot = free_slot();
    if (slot < 0)
        return EAGAIN;
    int report[2];
    pid_t pid = 0;
    if (int err = fork_tracked(slot, false, argv, report, pid, [&](char* const* args, int fd) {
            ::setpgid(0, 0);
            become_program(args, dir.c_str(), streams, fd);
        }))
        return err;
    int err = read_exec_report(report[0]);
    if (err) {
        int status = 0;
        end_group_and_reap(pid, &status);
        return err;
    }
    p.pid = pid;
    return 0;
}

bool program_wait(external_program& p, int* status, const std::function<bool()>& cancel)
{
    if (p.pid < 0)
        return false;
    // The leader is waited for without being reaped, so that what it left in
    // its group can still be ended by the group's id.
    for (;;) {
        siginfo_t info{};
        int flags = WEXITED | WNOWAIT | (cancel ? WNOHANG : 0);
        if (::waitid(P_PID, static_cast<id_t>(p.pid), &info, flags) != 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (info.si_pid == p.pid)
            break;
        if (cancel()) {
            program_end(p);
            return false;
        }
    }
    end_group_and_reap(p.pid, status);
    p.pid = -1;
    return true;
}

bool program_ended(external_program& p, int* status)
{
    if (p.pid < 0)
        return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != p.pid)
        return false;
    end_group_and_reap(p.pid, status);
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
    int status = 0;
    end_group_and_reap(pid, &status);
    p.pid = -1;
}

detached_start program_start_detached(const std::vector<std::string>& argv)
{
    // A keeper in a session of its own starts the program and stays, while
    // this process runs, as the leader of the program's group: the group's
    // id stays this process's to end, whatever the program has started, and
    // no zombie is left here when the program ends, since the keeper reaps
    // it. The keeper reports how the program fared within the window.
    detached_start result;
    install_exit_handlers();
    reap_ended_keepers();
    const int slot = free_slot();
    if (slot < 0) {
        result.error = EAGAIN;
        return result;
    }
    int report[2];
    pid_t pid = 0;
    result.error = fork_tracked(slot, true, argv, report, pid, [](char* const* args, int fd) {
        ::setsid();
        keep_detached(args, fd);
    });
    if (result.error)
        return result;
    keeper_report r = {0, 0, 0};
    if (!read_whole(report[0], &r, sizeof r))
        r.error = ECHILD;  // the keeper ended before it could say
    ::close(report[0]);
    const bool succeeded = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    if (r.error || (r.ended && !succeeded)) {
        // Nothing of a failed start stays: its group ends with the keeper.
        int status = 0;
        end_group_and_reap(pid, &status);
    }
    result.error = r.error;
    result.ended = r.ended != 0;
    result.status = r.status;
    return result;
}

void show_program_not_found(const std::string& program, const char* setting)
{
    console_printf("%s was not found: set %s to the program to use.", program.c_str(), setting);
}

void show_open_failure(const std::string& path, const std::string& program, int status)
{
    const std::string how = WIFEXITED(status)
                                ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                : " ended by signal " + std::to_string(WTERMSIG(status));
    const std::string head = "Could not open ";
    constexpr int PROGRAM_WIDTH = 30;
    const int program_len = static_cast<int>(program.size()) <= PROGRAM_WIDTH
                                ? static_cast<int>(program.size())
                                : PROGRAM_WIDTH;
    const int path_room = 79 - static_cast<int>(head.size()) - 2 - program_len -
                          static_cast<int>(how.size());
    const std::string path_shown = path_shortened(path, path_room + 1);
    const std::string program_shown = path_shortened(program, PROGRAM_WIDTH + 1);
    // One row while it keeps the names of both files whole; otherwise the
    // path ends the first row and the program begins the second, each
    // shortened only in its directories.
    const auto name_whole = [](const std::string& full, const std::string& shown) {
        const std::string name = full.substr(full.rfind('/') + 1);
        return shown.size() >= name.size() && shown.compare(shown.size() - name.size(), name.size(), name) == 0;
    };
    if (path_room >= 0 && name_whole(path, path_shown) && name_whole(program, program_shown)) {
        show_message(head + path_shown + ": " + program_shown + how);
        return;
    }
    move_cursor(0, MESSAGE_ROW - 1);
    clear_to_eol();
    console_puts(head + path_shortened(path, SCREEN_COLUMNS - static_cast<int>(head.size()) - 1) + ":");
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    console_puts(path_shortened(program, SCREEN_COLUMNS - static_cast<int>(how.size())) + how);
}
