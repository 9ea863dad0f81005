// End-to-end harness: a private program directory holding a hard link (or a
// copy, never a symlink) of kav with its own mola.ini naming a private user
// directory and "CLOCK 0", keystroke scripts built from readable pieces,
// `kav -autotest SCRIPT` run under a timeout (and optionally an address-space
// limit), and the checks on what a run leaves behind. Header-only, so every
// test target can include it.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "services/directory_lock.h"
#include "services/settings.h"
#include "test_support.h"

namespace e2e {

constexpr char ENTER = 13;
constexpr char ESC = 27;

// A keystroke script: pieces appended in the order they are typed.
struct script {
    std::string bytes;
    script& keys(const std::string& k) { bytes += k; return *this; }
    script& line(const std::string& text) { bytes += text; bytes += ENTER; return *this; }
    script& enter() { bytes += ENTER; return *this; }
    script& esc() { bytes += ESC; return *this; }
    // Past the introduction screen, into the procedures menu.
    script& to_procedures() { return keys(" T"); }
    // From the procedures menu back through the main options to the end.
    script& quit() { return keys("XX"); }
};

struct run_result {
    int exit_status = -1;  // -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;       // standard output and error
};

struct program {
    scratch_dir root;
    std::string program_dir, user_dir, work_dir, binary;
    // Run in the forked process just before kav is started (after the
    // limits of run); false ends that process with status 125 instead.
    std::function<bool()> before_exec;

    program()
    {
        program_dir = root.file("program");
        user_dir = root.file("user");
        work_dir = root.file("work");  // the current directory of the run (tmp.$$$)
        mkdir(program_dir.c_str(), 0755);
        mkdir(user_dir.c_str(), 0755);
        mkdir(work_dir.c_str(), 0755);
        binary = install_kav_binary(program_dir);
        write_text_file(program_dir + "/mola.ini", user_dir + "\nCLOCK 0\n");
        // The labels this process knows belong to the user directory of the
        // last program it wrote or read for: the new directory has no list,
        // and an earlier test's labels must not be saved into it.
        event_label_table.clear();
    }
    std::string user_file(const std::string& name) const { return user_dir + "/" + name; }
    std::string makeit() const { return read_text_file(user_file("MAKEIT.TXT")); }

    // Write / read a DES of the user directory with the program's own file code.
    bool write_des(const std::string& name, const des& d) const
    {
        std::string saved = user_directory_prefix;
        user_directory_prefix = user_dir + "/";
        int rc = write_des_file(name, d, 0);
        user_directory_prefix = saved;
        return rc == 0;
    }
    bool read_des(const std::string& name, des& d) const
    {
        std::string saved = user_directory_prefix;
        user_directory_prefix = user_dir + "/";
        int64_t init = 0;
        int rc = read_des_file(name, d, init);
        user_directory_prefix = saved;
        return rc == 1;
    }

    // The work files that a finished run must not leave behind: mola.prm,
    // mola.rst and the other work files of a child, the replacement
    // temporaries of result files, and tmp.$$$. The user directory's lock
    // file is not one: it stays between runs.
    std::vector<std::string> leftover_work_files() const
    {
        std::vector<std::string> left;
        if (DIR* d = opendir(user_dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if ((name.rfind("mola.", 0) == 0 && name != DIRECTORY_LOCK_NAME) || is_replacement_temporary(name))
                    left.push_back(user_file(name));
            }
            closedir(d);
        }
        for (const std::string& dir : {work_dir, program_dir, user_dir})
            if (access((dir + "/tmp.$$$").c_str(), F_OK) == 0)
                left.push_back(dir + "/tmp.$$$");
        return left;
    }

    // kav -autotest with `keys` as its script, in work_dir, standard input
    // from /dev/null; killed (with everything it started) after the timeout.
    // `fsize_limit` > 0 sets RLIMIT_FSIZE, with SIGXFSZ at its default
    // action as a shell's ulimit -f leaves it.
    run_result run(const script& keys, int timeout_seconds = 60, long long as_limit = 0,
                   long long fsize_limit = 0) const
    {
        std::string script_path = root.file("keys.script");
        write_text_file(script_path, keys.bytes);
        std::string out_path = root.file("run.out");
        run_result result;
        pid_t pid = fork();
        if (pid < 0)
            return result;
        if (pid == 0) {
            setpgid(0, 0);
            if (chdir(work_dir.c_str()) != 0)
                _exit(126);
            int in = open("/dev/null", O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0)
                _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (as_limit > 0) {
                struct rlimit lim = {static_cast<rlim_t>(as_limit), static_cast<rlim_t>(as_limit)};
                setrlimit(RLIMIT_AS, &lim);
            }
            if (fsize_limit > 0) {
                signal(SIGXFSZ, SIG_DFL);
                struct rlimit lim = {static_cast<rlim_t>(fsize_limit), static_cast<rlim_t>(fsize_limit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            if (before_exec && !before_exec())
                _exit(125);
            execl(binary.c_str(), binary.c_str(), "-autotest", script_path.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        int status = 0;
        for (;;) {
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.out = read_text_file(out_path);
        return result;
    }
};

// The run ended by itself with `status`, not killed, and left no work file.
inline void expect_clean_exit(const program& prog, const run_result& r, int status = 0)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, status) << r.out;
    EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
}

// A generator from (source, event, target) triples and its marked states.
struct triple {
    int64_t source;
    uint16_t event;
    int64_t target;
};
inline des make_des(int64_t states, const std::vector<triple>& transitions,
                    const std::vector<int64_t>& marked)
{
    des d = alloc_state_array(states);
    for (const triple& t : transitions)
        add_transition_grow(d, t.source, t.event, t.target);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

// A cycle of `n` states on event 1, state 0 marked.
inline des cycle_des(int64_t n)
{
    std::vector<triple> t;
    for (int64_t i = 0; i < n; ++i)
        t.push_back({i, 1, (i + 1) % n});
    return make_des(n, t, {0});
}

// BIG1 and BIG2, cycles of the coprime lengths 4000 and 3999: their meet has
// 4000 x 3999 states, far more than a run can hold under the address-space
// limit of the tests.
inline bool write_coprime_cycles(const program& prog)
{
    return prog.write_des("BIG1", cycle_des(4000)) && prog.write_des("BIG2", cycle_des(3999));
}

// Waits up to `seconds` for `done`; the bound only turns a hang into a failure.
template <typename F>
bool within(int seconds, F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// kav -autotest reading its keys from a FIFO that the test holds open, so
// that the run stands at a key for as long as the test likes and ends when
// the test closes the FIFO (the script's end), types X, or sends a signal.
// It runs in `cwd` with its output in `out`; `in_child` (when given) runs in
// the forked process before kav starts. The run is killed, with what it
// started, when this ends.
struct fifo_run {
    pid_t pid = -1;
    int keys = -1;

    fifo_run(const program& prog, const std::string& fifo, const std::string& cwd,
             const std::string& out, const std::function<void()>& in_child = {})
    {
        mkfifo(fifo.c_str(), 0600);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (in_child)
                in_child();
            int in = open("/dev/null", O_RDONLY);
            int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(cwd.c_str()) != 0 || in < 0 || log < 0)
                _exit(126);
            dup2(in, 0);
            dup2(log, 1);
            dup2(log, 2);
            execl(prog.binary.c_str(), prog.binary.c_str(), "-autotest", fifo.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        // Opened once the run has opened its end.
        within(60, [&] {
            keys = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return keys >= 0;
        });
        if (keys >= 0)
            fcntl(keys, F_SETFL, 0);
    }
    ~fifo_run()
    {
        close_keys();
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    fifo_run(const fifo_run&) = delete;
    fifo_run& operator=(const fifo_run&) = delete;

    bool type(const std::string& k) const
    {
        return keys >= 0 && write(keys, k.data(), k.size()) == static_cast<ssize_t>(k.size());
    }
    void close_keys()
    {
        if (keys >= 0)
            close(keys);
        keys = -1;
    }
    // The wait status of the run, or -1 when it did not end within a minute.
    int wait()
    {
        int status = -1;
        if (!within(60, [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            return -1;
        pid = -1;
        return status;
    }
};

// The triples and marked states of a generator, for exact comparison.
inline std::vector<std::vector<int64_t>> des_triples(const des& d)
{
    std::vector<std::vector<int64_t>> rows;
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& t : d[s].transitions)
            rows.push_back({static_cast<int64_t>(s), t.event, t.target});
    return rows;
}
inline std::vector<int64_t> des_marked(const des& d)
{
    std::vector<int64_t> m;
    for (size_t s = 0; s < d.size(); ++s)
        if (d[s].flags & STATE_MARKED)
            m.push_back(static_cast<int64_t>(s));
    return m;
}

}  // namespace e2e
