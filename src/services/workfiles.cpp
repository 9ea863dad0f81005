// Work files and child runs of the procedure protocol.
//
// A run goes: the parent writes mola.prm -> the child deletes mola.prm and
// writes mola.rst -> the parent reads and deletes mola.rst and deletes
// mola.out and mola.err. The child is the program itself, started with the
// single argument "-cmdline" through posix_spawn (no shell), its standard
// output and error going to mola.out and mola.err unless debug mode is on.
#include "services/workfiles.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/des_file.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/outcome.h"
#include "services/settings.h"

extern char** environ;

std::string workfile_prm_path() { return user_directory_prefix + "mola.prm"; }
std::string workfile_rst_path() { return user_directory_prefix + "mola.rst"; }
std::string workfile_err_path() { return user_directory_prefix + "mola.err"; }
std::string workfile_out_path() { return user_directory_prefix + "mola.out"; }

int rst_write_code(int code)
{
    // Whole or not at all: a child whose answer cannot be written (a full
    // disk) leaves none, rather than an empty one.
    return replace_file_with(workfile_rst_path(), [&](FILE* f) { std::fprintf(f, "%d\n", code); })
               ? 0
               : -1;
}

// The child's environment: the parent's, with glibc's malloc told to back
// its large blocks with transparent huge pages. Products of millions of
// states touch hundreds of megabytes of fresh memory, and with 4 KiB pages
// the page faults alone take longer than the operation. The user directory
// in force goes along, so the child works in it whatever mola.ini says by
// then.
static std::vector<std::string> child_environment()
{
    const std::string tunable = "glibc.malloc.hugetlb=1";
    const std::string directory_key = std::string(USER_DIRECTORY_VARIABLE) + "=";
    const std::string parent_key = std::string(PARENT_PID_VARIABLE) + "=";
    const std::string note_key = std::string(TERMINAL_NOTE_VARIABLE) + "=";
    std::vector<std::string> env;
    bool have_tunables = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind(directory_key, 0) == 0 || entry.rfind(parent_key, 0) == 0 ||
            entry.rfind(note_key, 0) == 0)
            continue;  // a nested child gets this process's own
        if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
            have_tunables = true;
            if (entry.find("glibc.malloc.hugetlb") == std::string::npos)
                entry += (entry.size() > 15 ? ":" : "") + tunable;
        }
        env.push_back(std::move(entry));
    }
    if (!have_tunables)
        env.push_back("GLIBC_TUNABLES=" + tunable);
    env.push_back(user_directory_environment_entry());
    env.push_back(parent_key + std::to_string(::getpid()));
    return env;
}

// How the last child run ended, for child_failure_text.
static int last_spawn_error = 0;   // errno of a start that failed, else 0
static int last_wait_status = 0;   // its wait status when it ran

// Wait for the child `pid` and take its wait status; false when waitpid
// fails. Meanwhile a resize of the window repaints this process's screen
// (the child's processing line) within a tenth of a second, until the child
// says on `note_fd` that it has taken the terminal over to ask something:
// from then on the screen is the child's, and it follows resizes itself.
static bool wait_for_child(pid_t pid, int note_fd, int& status)
{
    // The child's end wakes the poll at once through its pidfd; without one
    // the poll's timeout is the wait's step.
    int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[2] = {{pid_fd, POLLIN, 0}, {note_fd, POLLIN, 0}};
    bool child_has_terminal = false;
    bool ok = false;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            ok = true;
            break;
        }
        if (w < 0 && errno != EINTR)
            break;
        if (::poll(fds, 2, 100) > 0 && fds[1].revents != 0) {
            char byte = 0;
            ssize_t n = ::read(fds[1].fd, &byte, 1);
            if (n > 0) {
                child_has_terminal = true;
                console_child_took_terminal();
            }
            if (n >= 0 || errno != EINTR)
                fds[1].fd = -1;  // said, or closed: nothing more comes
        }
        if (!child_has_terminal)
            console_follow_resize();
    }
    if (pid_fd >= 0)
        ::close(pid_fd);
    return ok;
}

int run_child_command()
{
    std::string out_path = workfile_out_path();
    std::string err_path = workfile_err_path();
    delete_file(workfile_rst_path());
    // Result work files found after the run must be this run's.
    clear_stale_child_results();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!debug_flag) {
        // A link left at either name is removed, never written through: the
        // child's output would otherwise land wherever the link points.
        delete_file(out_path);
        delete_file(err_path);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW, 0666);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW, 0666);
    }
    // The pipe on which the child says that it has taken the terminal over.
    int note[2] = {-1, -1};
    if (::pipe2(note, O_CLOEXEC) != 0) {
        note[0] = note[1] = -1;
    } else if (posix_spawn_file_actions_adddup2(&actions, note[1], CHILD_TERMINAL_NOTE_FD) != 0) {
        ::close(note[0]);
        ::close(note[1]);
        note[0] = note[1] = -1;
    }
    std::string arg0 = program_path;
    std::string arg1 = "-cmdline";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    std::vector<std::string> env = child_environment();
    if (note[1] >= 0)
        env.push_back(std::string(TERMINAL_NOTE_VARIABLE) + "=" + std::to_string(CHILD_TERMINAL_NOTE_FD));
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::fflush(nullptr);
    // The screen is shown before the child starts ("Processing..." stays in
    // view while it runs) and repainted whole after it, since a child that
    // asked a question drew a screen of its own.
    console_before_child();
    pid_t pid = 0;
    int rc;
    {
        // The child sets its own limit from the one this program was
        // started with, not from this program's lower one.
        inherited_memory_limit_scope started_limit;
        rc = posix_spawn(&pid, program_path.c_str(), &actions, nullptr, argv, envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);

    if (note[1] >= 0)
        ::close(note[1]);

    int status = 0;
    bool ok = false;
    last_spawn_error = rc;
    if (rc == 0) {
        bool waited = wait_for_child(pid, note[0], status);
        ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!waited)
            last_spawn_error = errno ? errno : ECHILD;
        last_wait_status = status;
    }
    if (note[0] >= 0)
        ::close(note[0]);
    // Whatever the answer, the child's results are this process's to file
    // or delete.
    take_child_results();
    console_after_child();
    if (!debug_flag) {
        delete_file(out_path);
        delete_file(err_path);
    }
    return ok ? 0 : RESULT_CHILD_FAILED;
}

std::string child_failure_text(int code)
{
    switch (code) {
    case RESULT_OK:
    case RESULT_CANCELLED:
    case RESULT_OUT_OF_MEMORY:
    case RESULT_REDUCTION_FAILED:
    case RESULT_VOCAL_OVERFLOW:
    case RESULT_INITIAL_STATE_VOCAL:
    case RESULT_REDUCTION_ABORTED:
        return "";
    case RESULT_PRM_NOT_CREATED:
        return "mola.prm cannot be written in the user directory";
    case RESULT_NO_PRM:
        return "The procedure could not read mola.prm";
    case RESULT_MISSING_ARGUMENT:
        return "mola.prm lacks a line the procedure needs";
    case RESULT_INPUT_UNREADABLE:
        return FAILURE_INPUT_UNREADABLE;
    case RESULT_OUTPUT_UNWRITABLE:
        return FAILURE_RESULT_UNWRITABLE;
    case RESULT_NO_RST:
    case RESULT_RST_EMPTY:
    case RESULT_RST_NOT_OPENED:
        return "The procedure gave no result (mola.rst)";
    case RESULT_CHILD_FAILED:
        break;
    default:
        return "The procedure failed with result code " + std::to_string(code);
    }
    if (last_spawn_error != 0)
        return std::string("The procedure could not be started: ") + std::strerror(last_spawn_error);
    if (WIFSIGNALED(last_wait_status))
        return "The procedure ended by signal " + std::to_string(WTERMSIG(last_wait_status));
    return "The procedure failed with exit status " +
           std::to_string(WIFEXITED(last_wait_status) ? WEXITSTATUS(last_wait_status) : -1);
}

// Opening step shared by the readers: RESULT_NO_RST when there is no file,
// RESULT_RST_NOT_OPENED (after trying to delete it) when it cannot be read.
static int rst_open(unique_file& f)
{
    std::string path = workfile_rst_path();
    if (!file_exists(path))
        return RESULT_NO_RST;
    f = open_file(path, "r");
    if (!f) {
        delete_file(path);
        return RESULT_RST_NOT_OPENED;
    }
    return RESULT_OK;
}

static int rst_close(unique_file& f, int code)
{
    f.reset();
    delete_file(workfile_rst_path());
    return code;
}

// The first integer of mola.rst; `found` tells whether there was one.
static int rst_first_code(FILE* f, bool* found)
{
    int code = 0;
    *found = std::fscanf(f, "%d", &code) == 1;
    return *found ? code : 0;
}

// Every further integer up to the end of the file, appended to the map. A
// failed growth applies the out-of-memory rule: the values read so far stay.
static void rst_read_map(FILE* f, int64_t* count, std::vector<int64_t>* map)
{
    long long value;
    while (std::fscanf(f, "%lld", &value) == 1) {
        try {
            map->push_back(static_cast<int64_t>(value));
        } catch (const std::bad_alloc&) {
            handle_out_of_memory();
            return;
        }
        *count = static_cast<int64_t>(map->size());
    }
}

// Open mola.rst, read its leading code, let `extra` read what follows and
// choose the result (it gets the file, whether a code was found, and the
// code), then close and delete the file.
template <class F>
static int rst_read(F extra)
{
    unique_file f;
    int rc = rst_open(f);
    if (rc != RESULT_OK)
        return rc;
    bool found;
    int code = rst_first_code(f.get(), &found);
    return rst_close(f, extra(f.get(), found, code));
}

int rst_read_code()
{
    return rst_read([](FILE*, bool found, int code) { return found ? code : RESULT_RST_EMPTY; });
}

int rst_read_supreduce(long* slb, float* ratio)
{
    return rst_read([&](FILE* f, bool found, int code) {
        // A value that cannot be read leaves its target unchanged.
        long s;
        if (std::fscanf(f, "%ld", &s) == 1)
            *slb = s;
        float r;
        if (std::fscanf(f, "%f", &r) == 1)
            *ratio = r;
        return found ? code : RESULT_RST_EMPTY;
    });
}

int rst_read_partition_map(int64_t* count, std::vector<int64_t>* map)
{
    return rst_read([&](FILE* f, bool found, int code) {
        if (!found)
            return static_cast<int>(RESULT_RST_EMPTY);
        rst_read_map(f, count, map);
        return code;
    });
}

// An empty mola.rst is RESULT_RST_EMPTY here as in the other readers: a
// missing answer must never read as success.
int rst_read_isomorph(uint8_t* isomorphic, uint8_t* identical, int64_t* count,
                      std::vector<int64_t>* map)
{
    return rst_read([&](FILE* f, bool found, int code) {
        *isomorphic = 0;
        *identical = 0;
        if (!found)
            return static_cast<int>(RESULT_RST_EMPTY);
        int v = 0;
        if (std::fscanf(f, "%d", &v) == 1)
            *isomorphic = static_cast<uint8_t>(v);
        if (std::fscanf(f, "%d", &v) == 1)
            *identical = static_cast<uint8_t>(v);
        rst_read_map(f, count, map);
        return code;
    });
}

int rst_read_verdict(uint8_t* verdict)
{
    return rst_read([&](FILE* f, bool found, int code) {
        int v = 0;
        *verdict = found && std::fscanf(f, "%d", &v) == 1 ? static_cast<uint8_t>(v) : 0;
        return found ? code : RESULT_RST_EMPTY;
    });
}

int rst_read_observable(des* fail, uint8_t* verdict)
{
    return rst_read([&](FILE* f, bool found, int code) {
        int result = found ? code : static_cast<int>(RESULT_RST_EMPTY);
        int v = 0;
        if (std::fscanf(f, "%d", &v) == 1)
            *verdict = static_cast<uint8_t>(v);
        // The rest of the verdict's line, so that the next line read is the
        // name itself with only its line end cut.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        std::string name;
        if (!read_text_line(f, name))
            return result;
        // The child names a file of the user directory; a name that would
        // lead out of it (or be cut short) is never read nor deleted.
        if (name.empty() || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return -1;
        std::string path = user_directory_prefix + name + ".DES";
        if (!file_exists(path))
            return -1;
        int64_t init = 0;
        bool read = false;
        run_guarded([&] { read = read_des_file(name, *fail, init) == 1; });
        delete_file(path);
        if (!read) {
            free_des(*fail);
            return -1;
        }
        return result;
    });
}

// The child's answer as `read` gives it, and its results filed or deleted
// by it (settle_child_results).
template <class F>
static int run_and_settle(F read)
{
    int rc = run_child_command();
    return settle_child_results(rc != 0 ? rc : read());
}

int run_child_procedure()
{
    return run_and_settle([] { return rst_read_code(); });
}

int run_child_procedure_supreduce(long* slb, float* ratio)
{
    return run_and_settle([&] { return rst_read_supreduce(slb, ratio); });
}

int run_child_procedure_partition_map(int64_t* count, std::vector<int64_t>* map)
{
    return run_and_settle([&] { return rst_read_partition_map(count, map); });
}

int run_child_procedure_verdict(uint8_t* verdict)
{
    return run_and_settle([&] { return rst_read_verdict(verdict); });
}
