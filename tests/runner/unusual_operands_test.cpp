// Operands that are no regular file, and an operand cut short under its
// mapped view. A FIFO, a link to /dev/zero or a folder named as an input is
// refused as a file that cannot be read, by the real child (result 7, no
// result file, no mola.prm) and by the program's own readers, each case in a
// forked process that is ended when it does not finish in time (a hang is
// reported as such). A DES file truncated to a page boundary while mapped
// makes the child answer 7 instead of dying of SIGBUS; any other SIGBUS keeps
// its effect. The writers refuse such entries as well, without waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/ads_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/des_file_view.h"
#include "des/event_labels.h"
#include "runner/child_hooks.h"
#include "child_fixture.h"

namespace {

namespace fs = std::filesystem;

// How a bounded run ended.
struct bounded_outcome {
    bool finished = false;  // false: still running at the bound, then killed
    int exit_status = -1;   // when it exited
    int signal = 0;         // when a signal ended it
};

// `body` in a forked process (and its own process group, so that a child
// it starts goes with it); its return value is the exit status. A run that
// has not ended after `bound_seconds` is killed and reported unfinished.
bounded_outcome run_bounded(const std::function<int()>& body, int bound_seconds = 60)
{
    bounded_outcome outcome;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return outcome;
    if (pid == 0) {
        setpgid(0, 0);
        _exit(body());
    }
    setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            outcome.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

// The kinds of entry that are no regular file.
struct unusual_kind {
    const char* name;
    std::function<bool(const std::string& path)> make;
};
const unusual_kind unusual_kinds[] = {
    {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
    {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
};

class UnusualOperands : public child_test {};

TEST_F(UnusualOperands, ChildRefusesThemAsUnreadable)
{
    // Procedures reading a DES whole, a DES through the Supcon operand
    // checks, and a .DAT; the unusual entry is always the first operand.
    struct procedure {
        const char* name;
        int code;
        std::vector<std::string> body;
        const char* operand;
        const char* result;
    };
    const procedure procedures[] = {
        {"Trim", PROC_TRIM, {"G", "R"}, "G.DES", "R.DES"},
        {"Supcon", PROC_SUPCON, {"G", "E", "R"}, "G.DES", "R.DES"},
        {"DAT as text", PROC_FILE_DAT_TEXT, {"G", "R"}, "G.DAT", "R.TXT"},
    };
    des small(2);
    small[0].transitions.push_back({1, 1});
    small[1].transitions.push_back({0, 2});
    small[0].flags = STATE_MARKED;
    ASSERT_EQ(write_des_file("E", small, 0), 0);
    for (const procedure& p : procedures) {
        for (const unusual_kind& k : unusual_kinds) {
            SCOPED_TRACE(std::string(p.name) + ", " + k.name);
            fs::remove_all(user.file(p.operand));
            ASSERT_TRUE(k.make(user.file(p.operand)));
            const bounded_outcome run = run_bounded([&] { return write_run(p.code, p.body); });
            ASSERT_TRUE(run.finished) << "the child hung on the operand";
            EXPECT_EQ(run.exit_status, RESULT_INPUT_UNREADABLE);
            EXPECT_FALSE(exists(p.result));
            EXPECT_FALSE(exists("mola.prm"));
            EXPECT_FALSE(exists("mola.rst"));  // read and deleted by the parent's reader
            fs::remove_all(user.file(p.operand));
        }
    }
}

TEST_F(UnusualOperands, ProgramReadersRefuseThem)
{
    // Each reader returns 1 when it refused the entry as it refuses a file
    // that cannot be read.
    struct reader {
        const char* name;
        const char* file;
        std::function<int()> read;
    };
    const reader readers[] = {
        {"DES reader", "X.DES",
         [] {
             des d;
             int64_t init = 0;
             return read_des_file("X", d, init) == 0 ? 1 : 0;
         }},
        {"DAT reader", "X.DAT",
         [] {
             des d;
             int64_t init = -1;
             return read_des_file("X", d, init) == 0 ? 1 : 0;
         }},
        {"DES view", "X.DES",
         [] {
             des_file_view view;
             return view.open("X").status == des_read_status::unreadable ? 1 : 0;
         }},
        {"DES state count", "X.DES",
         [] {
             int64_t count = 0;
             return des_file_state_count("X", count) ? 0 : 1;
         }},
        {"ADS reader", "X.ADS",
         [this] {
             std::vector<ads_error> errors;
             des d;
             return read_ads_file(user.file("X.ADS"), errors, d) == 1 && errors.size() == 1 &&
                            errors[0].code == ADS_NO_NAME
                        ? 1
                        : 0;
         }},
        {"event list", "EVENTLIST.TXT",
         [] {
             event_label_table = {{"OLD", 12001}};
             eventlist_load();
             return event_label_table.empty() ? 1 : 0;
         }},
        {"text file opener", "T.TXT",
         [this] { return open_file(user.file("T.TXT"), "rb") ? 0 : 1; }},
    };
    for (const reader& r : readers) {
        for (const unusual_kind& k : unusual_kinds) {
            SCOPED_TRACE(std::string(r.name) + ", " + k.name);
            ASSERT_TRUE(k.make(user.file(r.file)));
            const bounded_outcome run = run_bounded(r.read);
            ASSERT_TRUE(run.finished) << "the reader hung on the entry";
            EXPECT_EQ(run.exit_status, 1) << "the entry was not refused";
            fs::remove_all(user.file(r.file));
        }
    }
}

// Writers refuse them too, at once: a FIFO without a reader would hold an
// open for writing for good, a device would swallow what is written as if
// it were filed. A regular file, a missing one and a link to a regular file
// open as before, and the descriptor is left blocking.
TEST_F(UnusualOperands, WritersRefuseThemWithoutWaiting)
{
    struct writer {
        const char* name;
        std::function<bool(const std::string& path)> write;  // true: opened or written
    };
    const writer writers[] = {
        {"open to write", [](const std::string& p) { return open_file(p, "w") != nullptr; }},
        {"open to append", [](const std::string& p) { return open_file(p, "ae") != nullptr; }},
        {"open to update", [](const std::string& p) { return open_file(p, "r+") != nullptr; }},
        {"append whole", [](const std::string& p) { return append_whole(p, "one line\n"); }},
    };
    for (const writer& w : writers) {
        for (const unusual_kind& k : unusual_kinds) {
            SCOPED_TRACE(std::string(w.name) + ", " + k.name);
            const std::string path = user.file("F.TXT");
            ASSERT_TRUE(k.make(path));
            const bounded_outcome run = run_bounded([&] { return w.write(path) ? 0 : 1; }, 20);
            ASSERT_TRUE(run.finished) << "the writer hung on the entry";
            EXPECT_EQ(run.exit_status, 1) << "the entry was not refused";
            fs::remove_all(path);
        }
    }

    // The ordinary cases.
    unique_file created = open_file(user.file("NEW.TXT"), "a");
    ASSERT_TRUE(created);
    EXPECT_EQ(fcntl(fileno(created.get()), F_GETFL) & O_NONBLOCK, 0);
    created.reset();
    EXPECT_TRUE(exists("NEW.TXT"));
    write_text_file(user.file("OLD.TXT"), "old text");
    ASSERT_EQ(symlink(user.file("OLD.TXT").c_str(), user.file("LINK.TXT").c_str()), 0);
    EXPECT_TRUE(append_whole(user.file("LINK.TXT"), "+"));
    EXPECT_EQ(read_text_file(user.file("OLD.TXT")), "old text+");
    {
        unique_file f = open_file(user.file("OLD.TXT"), "w");
        ASSERT_TRUE(f);
        std::fputs("new", f.get());
    }
    EXPECT_EQ(read_text_file(user.file("OLD.TXT")), "new");
}

// ---------------------------------------------------------------------------
// A mapped operand cut to a page boundary.

// A cycle long enough for its lists to span many pages.
des long_cycle(int64_t n)
{
    des d(static_cast<size_t>(n));
    for (int64_t s = 0; s < n; ++s)
        d[static_cast<size_t>(s)].transitions.push_back({(s + 1) % n, static_cast<uint16_t>(1 + s % 2)});
    d[0].flags = STATE_MARKED;
    return d;
}

class MappedOperandCut : public child_test {};

// The view is opened (the file checked whole and mapped), then the file is
// cut to two pages in place, then the lists are read: the reads past the
// cut fault, which the child's handler turns into result 7.
TEST_F(MappedOperandCut, FaultInsideTheViewAnswersUnreadable)
{
    ASSERT_EQ(write_des_file("P", long_cycle(20000), 0), 0);
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(fs::file_size(user.file("P.DES")), static_cast<uintmax_t>(8 * page));
    write_text_file(user.file("mola.prm"), "0\n1\n5\nP\nP\nR\n");
    const bounded_outcome run = run_bounded([&] {
        install_mapped_input_fault_handler();
        des_file_view view;
        if (view.open("P").status != des_read_status::ok)
            return 20;
        if (truncate(user.file("P.DES").c_str(), 2 * page) != 0)
            return 21;
        std::vector<des_transition> scratch;
        try {
            for (size_t q = 0; q < view.size(); ++q)
                view.row(q, scratch);
        } catch (const des_file_view_error&) {
            return 22;  // the cut was seen as a change, not as a fault
        }
        return 23;  // every list read: the cut did not happen
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_text_file(user.file("mola.rst")), std::to_string(RESULT_INPUT_UNREADABLE) + "\n");
    EXPECT_FALSE(exists("mola.prm"));
    EXPECT_FALSE(exists("R.DES"));
}

// A mapping of this test's own, not a DES view, cut short: the fault is not
// the handler's to answer, and the process does not end as if it had been.
TEST_F(MappedOperandCut, FaultOutsideAnyViewKeepsItsEffect)
{
    write_text_file(user.file("OTHER"), std::string(static_cast<size_t>(4 * sysconf(_SC_PAGESIZE)), 'x'));
    const bounded_outcome run = run_bounded([&] {
        install_mapped_input_fault_handler();
        const long page = sysconf(_SC_PAGESIZE);
        int fd = open(user.file("OTHER").c_str(), O_RDONLY);
        if (fd < 0)
            return 20;
        void* p = mmap(nullptr, static_cast<size_t>(4 * page), PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (p == MAP_FAILED || truncate(user.file("OTHER").c_str(), page) != 0)
            return 21;
        volatile const char* bytes = static_cast<const char*>(p);
        return bytes[3 * page] == 'x' ? 22 : 23;
    });
    ASSERT_TRUE(run.finished);
    // Without a sanitizer the default action ends the process with SIGBUS;
    // a sanitizer's own handler reports the fault and exits non-zero.
    EXPECT_FALSE(run.exit_status == 0 || run.exit_status == 22 || run.exit_status == 23)
        << "exit " << run.exit_status;
    EXPECT_TRUE(run.signal == SIGBUS || run.exit_status > 0) << "signal " << run.signal;
    EXPECT_FALSE(exists("mola.rst"));
}

}  // namespace
