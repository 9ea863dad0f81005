// Several instances of kav at once: on one user directory (one program
// folder, one mola.ini), each from a current directory of its own; and from
// one current directory, each with a program folder and user directory of
// its own. Every result is made and right, and every log entry is in the
// log of its own user directory, once and whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "e2e_support.h"
#include "services/directory_lock.h"
#include "test_support.h"

namespace {

using e2e::script;

// One kav -autotest started in `cwd` with its own script and output files.
struct instance {
    std::string script_path, out_path, cwd;
    pid_t pid = -1;
    int status = 0;
    bool timed_out = false;
};

pid_t start_kav(const std::string& binary, const instance& in)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    int null_in = open("/dev/null", O_RDONLY);
    int out = open(in.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(in.cwd.c_str()) != 0 || null_in < 0 || out < 0)
        _exit(126);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(binary.c_str(), binary.c_str(), "-autotest", in.script_path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
}

// Start every instance at once, then wait for all of them (each killed with
// what it started once the time is up).
void run_all(const std::vector<std::string>& binaries, std::vector<instance>& all,
             int timeout_seconds)
{
    for (size_t i = 0; i < all.size(); ++i) {
        all[i].pid = start_kav(binaries[i], all[i]);
        ASSERT_GT(all[i].pid, 0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    size_t running = all.size();
    while (running > 0) {
        for (instance& in : all) {
            if (in.pid <= 0)
                continue;
            if (waitpid(in.pid, &in.status, WNOHANG) == in.pid) {
                in.pid = 0;
                --running;
            } else if (std::chrono::steady_clock::now() > deadline) {
                kill(-in.pid, SIGKILL);
                waitpid(in.pid, &in.status, 0);
                in.pid = 0;
                in.timed_out = true;
                --running;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void expect_ended_with_0(const std::vector<instance>& all)
{
    for (const instance& in : all) {
        EXPECT_FALSE(in.timed_out) << in.out_path;
        EXPECT_TRUE(WIFEXITED(in.status) && WEXITSTATUS(in.status) == 0)
            << in.out_path << ": " << read_text_file(in.out_path);
    }
}

// The entries of a log: each ends with its empty line.
std::vector<std::string> log_entries(const std::string& log)
{
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t end; (end = log.find("\n\n", start)) != std::string::npos; start = end + 2)
        entries.push_back(log.substr(start, end + 2 - start));
    EXPECT_EQ(start, log.size()) << "the log ends in a partial entry:\n" << log;
    return entries;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The procedures of one instance, with result names of its own: Supcon and
// Selfloop in a child, Ehmeet in the program itself.
struct round_names {
    std::string supcon, selfloop, meet, label;
};

round_names names_of(int instance_index, int round)
{
    std::string tag = std::to_string(instance_index) + "_" + std::to_string(round);
    return {"SUP" + tag, "SL" + tag, "M" + tag, "E" + tag};
}

script procedures_of(int instance_index, int rounds)
{
    script s;
    s.to_procedures();
    for (int r = 0; r < rounds; ++r) {
        round_names n = names_of(instance_index, r);
        s.keys("5").line("PLANT").line("SPEC").line(n.supcon).enter();
        s.keys("1").enter().line("G").enter().line(n.selfloop).line("2").line(n.label).line("-1")
            .enter();
        s.keys("Z2").keys("2").line("2").line("A").line("B").line(n.meet).enter().keys("X");
    }
    return s.quit();
}

std::vector<std::string> entries_of(int instance_index, int rounds)
{
    std::vector<std::string> entries;
    for (int r = 0; r < rounds; ++r) {
        round_names n = names_of(instance_index, r);
        entries.push_back(n.supcon + " = Supcon(PLANT,SPEC)  (2,2)\n\n");
        entries.push_back(n.selfloop + " = Selfloop(G,[2," + n.label + "])  (2,5)\n\n");
        entries.push_back(n.meet + " = Meet(A,B;[[0: <0> 0,<1> 0]])  (1,0)\n\n");
    }
    return entries;
}

// Triples with their events as texts: a label's name, a number's digits.
std::vector<std::vector<std::string>> label_names(const std::vector<std::vector<int64_t>>& triples)
{
    std::vector<std::vector<std::string>> named;
    for (const std::vector<int64_t>& t : triples)
        named.push_back({std::to_string(t[0]), event_text(static_cast<uint16_t>(t[1])),
                         std::to_string(t[2])});
    std::sort(named.begin(), named.end());
    return named;
}

// A lone run's triples with its label renamed: its only label stands for
// `name` (the name is looked up or added here, as the reader does).
std::vector<std::vector<int64_t>> with_label_name(std::vector<std::vector<int64_t>> triples,
                                                  const std::string& name)
{
    uint16_t index = 0;
    const uint16_t number = eventlist_lookup_or_add(name, index);
    for (std::vector<int64_t>& t : triples)
        if (t[1] >= LABEL_EVENT_BASE)
            t[1] = number;
    return triples;
}

void write_inputs(const e2e::program& prog)
{
    ASSERT_TRUE(prog.write_des("PLANT", e2e::make_des(2, {{0, 5, 1}, {1, 2, 0}, {1, 7, 1}}, {0})));
    ASSERT_TRUE(prog.write_des("SPEC", e2e::make_des(2, {{0, 5, 1}, {1, 2, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("A", e2e::make_des(2, {{0, 1, 1}}, {0})));
    ASSERT_TRUE(prog.write_des("B", e2e::make_des(2, {{0, 2, 1}}, {0})));
}

constexpr int INSTANCES = 4;
constexpr int ROUNDS = 4;  // 12 procedures an instance

TEST(Instances, OnOneUserDirectoryEveryResultAndEntryIsKept)
{
    // What one instance alone makes.
    e2e::program alone;
    write_inputs(alone);
    e2e::run_result single = alone.run(procedures_of(0, 1));
    e2e::expect_clean_exit(alone, single);
    des expected_supcon, alone_selfloop, expected_meet;
    round_names first = names_of(0, 0);
    ASSERT_TRUE(alone.read_des(first.supcon, expected_supcon));
    ASSERT_TRUE(alone.read_des(first.selfloop, alone_selfloop));
    ASSERT_TRUE(alone.read_des(first.meet, expected_meet));

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        e2e::program prog;
        write_inputs(prog);
        std::vector<instance> all(INSTANCES);
        std::vector<std::string> binaries(INSTANCES, prog.binary);
        for (int i = 0; i < INSTANCES; ++i) {
            std::string base = prog.root.file("instance" + std::to_string(i));
            mkdir(base.c_str(), 0755);
            all[i].cwd = base;
            all[i].script_path = base + "/keys.script";
            all[i].out_path = base + "/run.out";
            write_text_file(all[i].script_path, procedures_of(i, ROUNDS).bytes);
        }
        run_all(binaries, all, 240);
        expect_ended_with_0(all);

        // Every label once, each with a number of its own.
        std::map<std::string, int> labels;
        std::set<int> numbers;
        std::istringstream list(read_text_file(prog.user_file("EVENTLIST.TXT")));
        for (std::string line; std::getline(list, line);) {
            size_t colon = line.rfind(':');
            ASSERT_NE(colon, std::string::npos) << line;
            std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
            int number = std::stoi(line.substr(colon + 1));
            EXPECT_TRUE(labels.emplace(name, number).second) << "twice: " << name;
            EXPECT_TRUE(numbers.insert(number).second) << "number given twice: " << line;
        }
        EXPECT_EQ(labels.size(), static_cast<size_t>(INSTANCES * ROUNDS));

        std::vector<std::string> expected;
        for (int i = 0; i < INSTANCES; ++i) {
            std::vector<std::string> own = entries_of(i, ROUNDS);
            expected.insert(expected.end(), own.begin(), own.end());
            for (int r = 0; r < ROUNDS; ++r) {
                round_names n = names_of(i, r);
                des supcon, selfloop, meet;
                ASSERT_TRUE(prog.read_des(n.supcon, supcon)) << n.supcon;
                ASSERT_TRUE(prog.read_des(n.selfloop, selfloop)) << n.selfloop;
                ASSERT_TRUE(prog.read_des(n.meet, meet)) << n.meet;
                EXPECT_EQ(e2e::des_triples(supcon), e2e::des_triples(expected_supcon)) << n.supcon;
                EXPECT_EQ(e2e::des_marked(supcon), e2e::des_marked(expected_supcon)) << n.supcon;
                // The selfloop of the instance's own label (as the file
                // names it: this process numbers labels its own way).
                EXPECT_EQ(label_names(e2e::des_triples(selfloop)),
                          label_names(with_label_name(e2e::des_triples(alone_selfloop), n.label)))
                    << n.selfloop;
                EXPECT_EQ(e2e::des_triples(meet), e2e::des_triples(expected_meet));
            }
        }
        EXPECT_EQ(sorted(log_entries(prog.makeit())), sorted(expected));
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

TEST(Instances, FromOneCurrentDirectoryEachLogHoldsItsOwnEntries)
{
    std::vector<std::unique_ptr<e2e::program>> progs;
    scratch_dir shared;  // the one current directory of every instance
    std::vector<instance> all(INSTANCES);
    std::vector<std::string> binaries;
    for (int i = 0; i < INSTANCES; ++i) {
        progs.push_back(std::make_unique<e2e::program>());
        write_inputs(*progs.back());
        binaries.push_back(progs.back()->binary);
        all[i].cwd = shared.path;
        all[i].script_path = progs.back()->root.file("keys.script");
        all[i].out_path = progs.back()->root.file("run.out");
        // Selfloop's entry is the staged one; Supcon's is direct.
        script s;
        s.to_procedures();
        for (int r = 0; r < 6; ++r)
            s.keys("1").enter().line("G").enter().line(names_of(i, r).selfloop).line("2").line("-1")
                .enter();
        write_text_file(all[i].script_path, s.quit().bytes);
    }
    run_all(binaries, all, 240);
    expect_ended_with_0(all);
    for (int i = 0; i < INSTANCES; ++i) {
        std::vector<std::string> expected;
        for (int r = 0; r < 6; ++r)
            expected.push_back(names_of(i, r).selfloop + " = Selfloop(G,[2])  (2,3)\n\n");
        EXPECT_EQ(log_entries(progs[i]->makeit()), expected) << "instance " << i;
    }
    EXPECT_FALSE(file_exists(shared.file("tmp.$$$")));
}

// The procedure child of an instance that is killed ends with it: the
// instance's lock on the user directory is gone, and the child must not go
// on writing there while another instance runs.
TEST(Instances, TheChildOfAKilledInstanceEndsWithIt)
{
    e2e::program prog;
    const int64_t n = 1000;  // a product of a million states: a child that runs a while
    ASSERT_TRUE(prog.write_des("BIG1", e2e::cycle_des(n)));
    ASSERT_TRUE(prog.write_des("BIG2", e2e::cycle_des(n - 1)));
    instance in;
    in.cwd = prog.work_dir;
    in.script_path = prog.root.file("keys.script");
    in.out_path = prog.root.file("run.out");
    write_text_file(in.script_path,
                    script().to_procedures().keys("5").line("BIG1").line("BIG2").line("R").enter()
                        .quit().bytes);
    pid_t kav = start_kav(prog.binary, in);
    ASSERT_GT(kav, 0);
    // The child, once it computes: its handler has taken mola.prm, so its
    // start-up (where it asks to end with its parent) is behind it.
    pid_t child = 0;
    const std::string children = "/proc/" + std::to_string(kav) + "/task/" + std::to_string(kav) +
                                 "/children";
    for (int i = 0; i < 4000 && child == 0; ++i) {
        std::string list = read_text_file(children);
        if (!list.empty() && !file_exists(prog.user_file("mola.prm")))
            child = static_cast<pid_t>(std::atol(list.c_str()));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Held still, so that it cannot end by itself meanwhile; a stopped
    // process is ended by SIGKILL all the same.
    if (child != 0)
        kill(child, SIGSTOP);
    kill(kav, SIGKILL);
    int status = 0;
    waitpid(kav, &status, 0);
    if (child == 0)
        GTEST_SKIP() << "the child ended before it was seen";
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = kill(child, 0) != 0 && errno == ESRCH;
        if (!gone) {
            // A zombie has ended too: it waits only for its reaper.
            std::string stat = read_text_file("/proc/" + std::to_string(child) + "/stat");
            size_t paren = stat.rfind(')');
            gone = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
        }
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the child " << child << " still runs";
    kill(child, SIGKILL);  // whatever happens, nothing is left running
    kill(-kav, SIGKILL);
}

// An instance held at a point of its dialog: its key script is a FIFO that
// the test writes to, so it reads the next key only when the test types it.
struct held_instance {
    instance in;
    int fd = -1;  // the FIFO's write end (opened O_RDWR, so that no open blocks)

    bool start(const e2e::program& prog, const std::string& tag)
    {
        in.cwd = prog.work_dir;
        in.script_path = prog.root.file(tag + ".fifo");
        in.out_path = prog.root.file(tag + ".out");
        if (mkfifo(in.script_path.c_str(), 0600) != 0)
            return false;
        fd = open(in.script_path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        in.pid = start_kav(prog.binary, in);
        return in.pid > 0;
    }
    bool type(const script& s)
    {
        return write(fd, s.bytes.data(), s.bytes.size()) == static_cast<ssize_t>(s.bytes.size());
    }
    // Everything typed so far has been read (the instance waits for more,
    // or works on what it read).
    bool all_read()
    {
        for (int i = 0; i < 1000; ++i) {
            int left = 0;
            if (ioctl(fd, FIONREAD, &left) == 0 && left == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Everything typed has been read and the instance sleeps reading the
    // next key: it stands at the question that follows them (bounded wait).
    bool at_next_key() const
    {
        return e2e::within(15, [&] {
            int left = -1;
            if (ioctl(fd, FIONREAD, &left) != 0 || left != 0)
                return false;
            const std::string wchan = read_text_file("/proc/" + std::to_string(in.pid) + "/wchan");
            return wchan.find("pipe") != std::string::npos;  // pipe_read or pipe_wait, by kernel
        });
    }
    // The script ends; the instance is waited for (killed after the timeout).
    void finish(int timeout_seconds = 30)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (in.pid <= 0)
            return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
        while (waitpid(in.pid, &in.status, WNOHANG) != in.pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-in.pid, SIGKILL);
                waitpid(in.pid, &in.status, 0);
                in.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        in.pid = 0;
    }
    ~held_instance()
    {
        if (in.pid > 0) {
            kill(-in.pid, SIGKILL);
            waitpid(in.pid, &in.status, 0);
        }
        if (fd >= 0)
            close(fd);
    }
};

// Create <name> typed by hand: `states` states, the marked ones, no vocal
// states, the transitions as texts; "n" to the control status of new labels
// unless `status` answers it (y and one key per new label), no check.
script create_keys(const std::string& name, int states, const std::vector<std::string>& marked,
                   const std::vector<std::vector<std::string>>& transitions,
                   const std::string& status = "n")
{
    script s;
    s.keys("0").line("1").line(name).line(std::to_string(states));
    for (const std::string& m : marked)
        s.line(m);
    s.line("-1").line("-1");
    for (const std::vector<std::string>& t : transitions)
        s.line(t[0]).line(t[1]).line(t[2]);
    s.line("-1").keys(status);
    return s;
}

// The end of Create after its control-status answers: no check, the closing wait.
script create_close()
{
    return script().keys("n").enter();
}

// A DES of the user directory as its events' texts, read with the table
// that EVENTLIST.TXT holds now.
std::vector<std::vector<std::string>> named_triples(const e2e::program& prog, const std::string& name)
{
    const std::string saved = user_directory_prefix;
    user_directory_prefix = prog.user_dir + "/";
    eventlist_load();
    des d;
    int64_t init = 0;
    std::vector<std::vector<std::string>> named;
    if (read_des_file(name, d, init) == 1)
        named = label_names(e2e::des_triples(d));
    user_directory_prefix = saved;
    event_label_table.clear();
    return named;
}

// An instance idle at the procedures menu since before another added labels
// reads a file with one of them: it numbers the label as the shared list
// does, so the file is not rewritten and names its own label still.
TEST(SharedLabels, AnIdleInstanceReadsNewLabelsAsTheListHasThem)
{
    struct reader_case {
        const char* name;
        script keys;         // from the procedures menu back to it
        const char* result;  // a DES it makes from DQ, or ""
    };
    const std::vector<reader_case> cases = {
        {"show", script().keys("SE").line("DQ").esc(), ""},
        {"file as ADS", script().keys("FE").line("DQ").enter().line("FQ").enter(), ""},
        {"Ehmeet in the program",
         script().keys("Z2").keys("2").line("2").line("DQ").line("DQ").line("M").enter().keys("X"), "M"},
    };
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        held_instance a;
        ASSERT_TRUE(a.start(prog, "a"));
        ASSERT_TRUE(a.type(script().to_procedures()));
        ASSERT_TRUE(a.all_read());  // A's table is loaded: it sits at the menu

        script b;
        b.to_procedures();
        b.bytes += create_keys("XP", 1, {}, {{"0", "P", "0"}}).bytes + create_close().bytes;
        b.bytes += create_keys("DQ", 1, {}, {{"0", "Q", "0"}}).bytes + create_close().bytes;
        e2e::run_result rb = prog.run(b.quit());
        ASSERT_EQ(rb.exit_status, 0) << rb.out;
        const std::string list = "         P: 12001\n         Q: 12003\n";
        ASSERT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), list);
        const std::string dq_bytes = read_text_file(prog.user_file("DQ.DES"));

        ASSERT_TRUE(a.type(c.keys));
        ASSERT_TRUE(a.type(script().quit()));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);
        EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0)
            << read_text_file(a.in.out_path);

        EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), list);
        EXPECT_EQ(read_text_file(prog.user_file("DQ.DES")), dq_bytes) << "DQ.DES was rewritten";
        const std::vector<std::vector<std::string>> q_loop = {{"0", "Q", "0"}};
        EXPECT_EQ(named_triples(prog, "DQ"), q_loop);
        EXPECT_EQ(named_triples(prog, "XP"), (std::vector<std::vector<std::string>>{{"0", "P", "0"}}));
        if (*c.result) {
            EXPECT_EQ(named_triples(prog, c.result), q_loop);
        }
    }
}

// A control status answered while another instance adds a label is kept,
// and so is the other's label; while the first then sits at Create's
// nondeterminism question, it holds up no other instance.
TEST(SharedLabels, AStatusAnsweredWhileAnotherAddsALabelIsKept)
{
    e2e::program prog;
    held_instance a;
    ASSERT_TRUE(a.start(prog, "a"));
    script cx = script().to_procedures();
    cx.bytes += create_keys("CX", 2, {"0"}, {{"0", "X", "1"}, {"1", "2", "0"}}, "").bytes;
    ASSERT_TRUE(a.type(cx));
    ASSERT_TRUE(a.all_read());  // at the control-status question, X filed
    for (int i = 0; i < 500 && read_text_file(prog.user_file("EVENTLIST.TXT")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "         X: 12001\n");

    script by = script().to_procedures();
    by.bytes += create_keys("BY", 1, {}, {{"0", "Y", "0"}}).bytes + create_close().bytes;
    e2e::run_result rb = prog.run(by.quit(), 30);
    ASSERT_EQ(rb.exit_status, 0) << rb.out;

    // X is uncontrollable; A then waits at "Check CX for nondeterminism?".
    ASSERT_TRUE(a.type(script().keys("y").keys("u")));
    ASSERT_TRUE(a.all_read());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Another instance works meanwhile, labels and all, without waiting.
    script bz = script().to_procedures();
    bz.bytes += create_keys("BZ", 1, {}, {{"0", "Z", "0"}}).bytes + create_close().bytes;
    e2e::run_result rz = prog.run(bz.quit(), 20);
    EXPECT_FALSE(rz.timed_out) << "the other instance waited for the lock";
    EXPECT_EQ(rz.exit_status, 0) << rz.out;

    ASSERT_TRUE(a.type(create_close()));
    ASSERT_TRUE(a.type(script().quit()));
    a.finish();
    EXPECT_FALSE(a.in.timed_out);
    EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0);

    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")),
              "         X: 12000\n         Y: 12003\n         Z: 12005\n");
    EXPECT_EQ(named_triples(prog, "CX"),
              (std::vector<std::vector<std::string>>{{"0", "X", "1"}, {"1", "2", "0"}}));
    EXPECT_EQ(named_triples(prog, "BY"), (std::vector<std::vector<std::string>>{{"0", "Y", "0"}}));
    des cxd;
    ASSERT_TRUE(prog.read_des("CX", cxd));
    EXPECT_EQ(e2e::des_triples(cxd), (std::vector<std::vector<int64_t>>{{0, 12000, 1}, {1, 2, 0}}));
    event_label_table.clear();
    const std::string log = prog.makeit();
    EXPECT_NE(log.find("CX = Create(CX,[mark 0],[tran [0,X,1],[1,2,0]])  (2,2)\n\n"),
              std::string::npos)
        << log;
}

// What a DES file itself says, without the reader's merge: the numbers of
// its transition events and its label section (name -> number). False when
// the file is not a version 2 file as the writer makes them.
struct raw_des {
    int64_t states = 0;
    std::set<int> events;
    std::map<std::string, int> labels;
    std::vector<std::vector<int64_t>> triples;  // (exit, event, entrance), in file order
};
bool read_raw_des(const std::string& path, raw_des& out)
{
    const std::string b = read_text_file(path);
    size_t p = b.find('\x1a');
    if (p == std::string::npos)
        return false;
    p += 1 + 7 + 4 + 4 + 4;
    if (p + 16 > b.size())
        return false;
    auto need = [&](size_t n) { return p + n <= b.size(); };
    auto u16 = [&] {
        uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(b[p]) |
                                           static_cast<unsigned char>(b[p + 1]) << 8);
        p += 2;
        return v;
    };
    auto i64 = [&] {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k)
            v = v << 8 | static_cast<unsigned char>(b[p + static_cast<size_t>(k)]);
        p += 8;
        return static_cast<int64_t>(v);
    };
    out.states = i64();
    p += 8;  // init
    while (need(8) && i64() != -1) {  // markers
    }
    for (;;) {  // transitions
        if (!need(8))
            return false;
        const int64_t exit = i64();
        if (exit == -1)
            break;
        if (!need(2))
            return false;
        const uint16_t k = u16();
        for (uint16_t t = 0; t < k; ++t) {
            if (!need(16))
                return false;
            const int64_t entrance = i64();
            const uint16_t event = u16();
            out.events.insert(event);
            out.triples.push_back({exit, event, entrance});
            p += 6;
        }
    }
    for (;;) {  // vocal states
        if (!need(8))
            return false;
        if (i64() == -1)
            break;
        p += 2;
    }
    if (!need(8) || i64() != -1 || !need(2))
        return false;
    for (uint16_t m = u16(); m > 0; --m) {
        if (!need(4))
            return false;
        const uint16_t number = u16(), length = u16();
        if (!need(length))
            return false;
        out.labels[b.substr(p, length)] = number;
        p += length;
    }
    return true;
}

// The file `name` (read as `d`) names each of its labels with the number
// EVENTLIST.TXT (`listed`) gives it, and no labelled event of it lacks its label.
void expect_labels_as_listed(const raw_des& d, const std::map<std::string, int>& listed,
                             const std::string& name)
{
    for (const auto& [label, number] : d.labels) {
        ASSERT_EQ(listed.count(label), 1u) << name << " names " << label;
        EXPECT_EQ(number, listed.at(label)) << name << ": " << label;
    }
    for (int e : d.events)
        if (e >= LABEL_EVENT_BASE) {
            bool named = false;
            for (const auto& [label, number] : d.labels)
                named = named || number == e;
            EXPECT_TRUE(named) << name << " has event " << e << " without its label";
        }
}

// The records of EVENTLIST.TXT, each label once and each number once.
std::map<std::string, int> list_records(const std::string& path)
{
    std::map<std::string, int> labels;
    std::set<int> numbers;
    std::istringstream list(read_text_file(path));
    for (std::string line; std::getline(list, line);) {
        const size_t colon = line.rfind(':'), start = line.find_first_not_of(' ');
        EXPECT_NE(colon, std::string::npos) << line;
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(start, colon - start);
        const int number = std::stoi(line.substr(colon + 1));
        EXPECT_TRUE(labels.emplace(name, number).second) << "listed twice: " << name;
        EXPECT_TRUE(numbers.insert(number).second) << "number given twice: " << line;
    }
    return labels;
}

// A question after a child run, with the result held in memory (Relabel's
// control status of a new label): the key read alone gives the run's lock
// back, so another instance files and logs meanwhile without waiting; the
// answer then files the result and its entry together, last in the log, and
// the file names the label as the list numbers it.
TEST(SharedLabels, AQuestionAfterARunHoldsUpNoOtherInstanceAndTheEntryFollowsItsFile)
{
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("R", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0})));
    held_instance a;
    ASSERT_TRUE(a.start(prog, "a"));
    ASSERT_TRUE(a.type(script().to_procedures().keys("R0").line("R").line("REL").line("1")
                           .line("UNC").line("-1")));
    ASSERT_TRUE(a.all_read());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // at the question

    e2e::run_result rb = prog.run(script().to_procedures().keys("R0").line("R").line("RB")
                                      .line("1").line("3").line("-1").enter().quit(), 20);
    EXPECT_FALSE(rb.timed_out) << "the other instance waited for the lock";
    EXPECT_EQ(rb.exit_status, 0) << rb.out;

    ASSERT_TRUE(a.type(script().keys("y").keys("u").enter().quit()));
    a.finish();
    EXPECT_FALSE(a.in.timed_out);
    EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0)
        << read_text_file(a.in.out_path);
    EXPECT_EQ(prog.makeit(), "RB = Relabel(R,[[1,3]])  (2,2)\n\n"
                             "REL = Relabel(R,[[1,UNC]])  (2,2)\n\n");
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "       UNC: 12000\n");
    raw_des rel;
    ASSERT_TRUE(read_raw_des(prog.user_file("REL.DES"), rel));
    EXPECT_EQ(rel.labels, (std::map<std::string, int>{{"UNC", 12000}}));
    EXPECT_EQ(rel.events, (std::set<int>{2, 12000}));
}

// An input whose label has another control status in the list: the
// question is asked at the input's prompt, before the child runs and with
// the user directory free for another instance meanwhile; the child asks
// nothing, and a procedure that reads the input again itself does not ask
// twice.
TEST(SharedLabels, AnInputsLabelQuestionIsAskedAtItsPromptWithTheDirectoryFree)
{
    struct question_case {
        const char* name;
        script before;  // from the menu up to the input's name
        char answer;
        script after;   // the rest of the dialog, to the menu
        std::string entry;
        int file_number;  // X in F.DES afterwards
        bool makes_r = true;
    };
    const std::vector<question_case> cases = {
        {"Supcon, y", script().keys("5").line("F"), 'y', script().line("SPEC").line("R").enter(),
         "R = Supcon(F,SPEC)", 12001},
        {"Sync, n", script().keys("3").line("2").line("F"), 'n', script().line("SPEC").line("R").enter(),
         "R = Sync(F,SPEC)", 12000},
        // F is the second input, asked at a prompt of the dialog's own.
        {"Observable, y", script().keys("OB").line("O").line("SPEC").line("F"), 'y',
         script().keys("n").line("2").line("-1").enter(), "Obs(SPEC,F,Null[2])", 12001, false},
    };
    for (const question_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        event_label_table = {{"X", 12000}};
        ASSERT_TRUE(prog.write_des("F", e2e::make_des(2, {{0, 12000, 1}, {1, 2, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("SPEC", e2e::make_des(2, {{0, 7, 1}, {1, 2, 0}}, {0})));
        event_label_table.clear();
        // F's X is uncontrollable; the list's X is controllable.
        write_text_file(prog.user_file("EVENTLIST.TXT"), "         X: 12001\n");

        held_instance a;
        ASSERT_TRUE(a.start(prog, "a"));
        script keys = script().to_procedures();
        keys.bytes += c.before.bytes;
        ASSERT_TRUE(a.type(keys));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A waits at the question: another instance works meanwhile.
        script other = script().to_procedures();
        other.bytes += create_keys("BY", 1, {}, {{"0", "Y", "0"}}).bytes + create_close().bytes;
        e2e::run_result rb = prog.run(other.quit(), 20);
        EXPECT_FALSE(rb.timed_out) << "the other instance waited for the lock";
        EXPECT_EQ(rb.exit_status, 0) << rb.out;

        script rest = script().keys(std::string(1, c.answer));
        rest.bytes += c.after.bytes;
        ASSERT_TRUE(a.type(rest));
        ASSERT_TRUE(a.type(script().quit()));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);
        EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0);

        EXPECT_NE(prog.makeit().find(c.entry), std::string::npos) << prog.makeit();
        raw_des f;
        ASSERT_TRUE(read_raw_des(prog.user_file("F.DES"), f));
        EXPECT_EQ(f.labels, (std::map<std::string, int>{{"X", c.file_number}}));
        EXPECT_EQ(f.events, (std::set<int>{2, c.file_number}));
        EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")),
                  "         X: 12001\n         Y: 12003\n");
        EXPECT_EQ(file_exists(prog.user_file("R.DES")), c.makes_r);
    }
}

// <name>.DES as the writer makes it from `d`, its labels from `table`.
std::string des_file_bytes(const des& d, const std::vector<event_label>& table)
{
    scratch_dir dir;
    const std::string saved = user_directory_prefix;
    user_directory_prefix = dir.path + "/";
    event_label_table = table;
    const bool written = write_des_file("D", d, 0) == 0;
    user_directory_prefix = saved;
    event_label_table.clear();
    return written ? read_text_file(dir.file("D.DES")) : "";
}

// `bytes` filed at `path` as another instance files a result: written
// beside it, then put in its place.
void file_as_another_instance(const std::string& path, const std::string& bytes)
{
    write_text_file(path + ".other", bytes);
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

// While an instance waits at an input's label question, another files a new
// version of the input: the answer is applied to the file as it is then.
// The new file stays (relabelled when it again names X otherwise than the
// list, without asking again about X), and is what the procedure reads.
TEST(SharedLabels, TheLabelAnswerIsAppliedToTheInputAsItIsThen)
{
    struct new_file_case {
        const char* name;
        script before;  // from the menu up to the input's name
        script after;   // after the answer y, to the menu
        bool labelled;  // the new F names X uncontrollable, as the old one did
        const char* entry;
    };
    const std::vector<new_file_case> cases = {
        {"Supcon, a new F without labels", script().keys("5").line("F"),
         script().line("SPEC").line("R").enter(), false, "R = Supcon(F,SPEC)"},
        {"Supcon, a new F that names X again", script().keys("5").line("F"),
         script().line("SPEC").line("R").enter(), true, "R = Supcon(F,SPEC)"},
        {"shown in the program, a new F without labels", script().keys("SE").line("F"),
         script().esc(), false, ""},
    };
    for (const new_file_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        event_label_table = {{"X", 12000}};
        ASSERT_TRUE(prog.write_des("F", e2e::make_des(2, {{0, 12000, 1}, {1, 2, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("SPEC", e2e::make_des(2, {{0, 7, 1}, {1, 2, 0}}, {0})));
        event_label_table.clear();
        write_text_file(prog.user_file("EVENTLIST.TXT"), "         X: 12001\n");
        const std::string filed =
            c.labelled ? des_file_bytes(e2e::make_des(2, {{0, 12000, 1}, {1, 2, 0}, {1, 3, 0}}, {0}),
                                        {{"X", 12000}})
                       : des_file_bytes(e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}, {1, 3, 1}}, {0}), {});
        ASSERT_FALSE(filed.empty());

        held_instance a;
        ASSERT_TRUE(a.start(prog, "a"));
        script keys = script().to_procedures();
        keys.bytes += c.before.bytes;
        ASSERT_TRUE(a.type(keys));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        file_as_another_instance(prog.user_file("F.DES"), filed);

        script rest = script().keys("y");
        rest.bytes += c.after.bytes;
        ASSERT_TRUE(a.type(rest));
        ASSERT_TRUE(a.type(script().quit()));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);
        EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0);

        if (c.labelled) {
            raw_des f;
            ASSERT_TRUE(read_raw_des(prog.user_file("F.DES"), f));
            EXPECT_EQ(f.labels, (std::map<std::string, int>{{"X", 12001}}));
            EXPECT_EQ(f.events, (std::set<int>{2, 3, 12001}));
            EXPECT_EQ(named_triples(prog, "F"),
                      (std::vector<std::vector<std::string>>{{"0", "X", "1"}, {"1", "2", "0"}, {"1", "3", "0"}}));
        } else {
            EXPECT_EQ(read_text_file(prog.user_file("F.DES")), filed) << "the other instance's F is lost";
        }
        EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "         X: 12001\n");
        if (*c.entry) {
            EXPECT_NE(prog.makeit().find(c.entry), std::string::npos) << prog.makeit();
        }
    }
}

// An input that the label answer relabels but that cannot be written back
// ends the procedure before its child, with the cause said: the child would
// compute with the file's numbers against the answer.
TEST(SharedLabels, AnInputThatCannotBeRelabelledEndsTheProcedure)
{
    struct unwritable_case {
        const char* name;
        script keys;  // from the menu to the input's label question
    };
    const std::vector<unwritable_case> cases = {
        {"Supcon", script().keys("5").line("F")},
        {"Localize", script().keys("11").line("F")},
    };
    for (const unwritable_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        // Larger than the file size limit of the run, unlike every other
        // file the procedure writes before its child.
        const int64_t n = 2000;
        std::vector<e2e::triple> chain;
        for (int64_t s = 0; s + 1 < n; ++s)
            chain.push_back({s, 12000, s + 1});
        event_label_table = {{"X", 12000}};
        ASSERT_TRUE(prog.write_des("F", e2e::make_des(n, chain, {0})));
        event_label_table.clear();
        write_text_file(prog.user_file("EVENTLIST.TXT"), "         X: 12001\n");
        const std::string before = read_text_file(prog.user_file("F.DES"));
        ASSERT_GT(before.size(), 40000u);

        script keys = script().to_procedures();
        keys.bytes += c.keys.bytes;
        keys.keys("y").enter();  // the answer, then the wait after the cause
        e2e::run_result r = prog.run(keys.quit(), 30, 0, 32768);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(read_text_file(prog.user_file("F.DES")), before);
        EXPECT_EQ(prog.makeit(), "");
        EXPECT_FALSE(file_exists(prog.user_file("R.DES")));
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }

    // What the screen says, on a terminal of its own.
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    e2e::program prog;
    std::vector<e2e::triple> chain;
    for (int64_t s = 0; s + 1 < 2000; ++s)
        chain.push_back({s, 12000, s + 1});
    event_label_table = {{"X", 12000}};
    ASSERT_TRUE(prog.write_des("F", e2e::make_des(2000, chain, {0})));
    event_label_table.clear();
    write_text_file(prog.user_file("EVENTLIST.TXT"), "         X: 12001\n");
    const std::string socket = prog.root.file("tmux.sock");
    auto tmux = [&](const std::string& args) { return tmux_command(socket, args); };
    auto shows = [&](const std::string& text) {
        return e2e::within(15, [&] {
            return tmux("capture-pane -p -t t").find(text) != std::string::npos;
        });
    };
    tmux("new-session -d -s t -x 80 -y 25 \"cd '" + prog.work_dir + "' && ulimit -f 32 && '" +
         prog.binary + "'; sleep 60\"");
    EXPECT_TRUE(shows("2023.04.28"));
    tmux("send-keys -t t Space T");
    EXPECT_TRUE(shows("Procedure desired:"));
    tmux("send-keys -t t 5 F Enter");
    EXPECT_TRUE(shows("consistent with global events"));
    tmux("send-keys -t t y");
    EXPECT_TRUE(shows("F.DES cannot be written in the user directory"))
        << tmux("capture-pane -p -t t");
    EXPECT_EQ(tmux("capture-pane -p -t t").find("legal language generator"), std::string::npos)
        << "the dialog went on to DES2";
    tmux("kill-server");
}

// An answer to an input's label question holds for the menu choice that
// asked it and no longer: Esc there, or an n, is asked about again by the
// next procedure that reads the file, whichever dialog asked first.
TEST(SharedLabels, ALabelAnswerHoldsForItsOwnMenuChoiceOnly)
{
    struct first_case {
        const char* name;
        script keys;  // from the procedures menu back to it, the question answered
    };
    const std::vector<first_case> cases = {
        {"Esc at Supreduce's DES1", script().keys("8").line("F").esc()},
        {"n at Localize's PLANT", script().keys("11").line("F").keys("n").esc()},
        {"n at Supcon's DES1", script().keys("5").line("F").keys("n").esc()},
    };
    for (const first_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        event_label_table = {{"X", 12000}};
        ASSERT_TRUE(prog.write_des("F", e2e::make_des(2, {{0, 12000, 1}, {1, 2, 0}}, {0})));
        event_label_table.clear();
        write_text_file(prog.user_file("EVENTLIST.TXT"), "         X: 12001\n");
        script keys = script().to_procedures();
        keys.bytes += c.keys.bytes;
        // SE asks again; y makes F's X the list's controllable X.
        keys.keys("SE").line("F").keys("y").esc();
        e2e::run_result r = prog.run(keys.quit(), 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        raw_des f;
        ASSERT_TRUE(read_raw_des(prog.user_file("F.DES"), f));
        EXPECT_EQ(f.labels, (std::map<std::string, int>{{"X", 12001}}));
        EXPECT_EQ(f.events, (std::set<int>{2, 12001}));
    }
}

// Six instances, a few rounds: each creates a DES of two labels of its own
// (one answered uncontrollable, one controllable) while the others do the
// same, then reads its neighbour's new DES every way (SE, FE, Ehmeet in the
// program, Meet and Supcon in the child). Every status answer is kept, the
// list names each label once, and every file names a label by the number
// the list gives it.
TEST(SharedLabels, SixInstancesAddReadAndRelabelTogether)
{
    constexpr int N = 6, ROUNDS = 3;
    e2e::program prog;
    std::vector<std::unique_ptr<held_instance>> all;
    for (int i = 0; i < N; ++i) {
        all.push_back(std::make_unique<held_instance>());
        ASSERT_TRUE(all.back()->start(prog, "i" + std::to_string(i)));
        ASSERT_TRUE(all.back()->type(script().to_procedures()));
    }
    auto tag = [](int i, int r) { return std::to_string(i) + "_" + std::to_string(r); };
    // Bounded: every instance has read its keys and the log holds `entries`.
    auto wait_for = [&](const std::vector<std::string>& entries) {
        for (auto& in : all)
            if (!in->all_read())
                return false;
        for (int t = 0; t < 3000; ++t) {
            const std::string log = prog.makeit();
            bool every = true;
            for (const std::string& e : entries)
                every = every && log.find(e) != std::string::npos;
            if (every)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    for (int r = 0; r < ROUNDS; ++r) {
        std::vector<std::string> made;
        for (int i = 0; i < N; ++i) {
            const std::string t = tag(i, r);
            script keys = create_keys("L" + t, 2, {"0"}, {{"0", "U" + t, "1"}, {"1", "C" + t, "0"}}, "y");
            keys.keys("u").keys("c");
            keys.bytes += create_close().bytes;
            ASSERT_TRUE(all[static_cast<size_t>(i)]->type(keys));
            made.push_back("L" + t + " = Create(L" + t + ",[mark 0],[tran [0,U" + t + ",1],[1,C" + t +
                           ",0]])");
        }
        ASSERT_TRUE(wait_for(made)) << prog.makeit();
        std::vector<std::string> results;
        for (int i = 0; i < N; ++i) {
            const std::string t = tag(i, r), own = "L" + t, other = "L" + tag((i + 1) % N, r);
            script keys;
            keys.keys("SE").line(other).esc();
            keys.keys("FE").line(other).enter().line("F" + t).enter();
            keys.keys("Z2").keys("2").line("2").line(other).line(own).line("E" + t).enter().keys("X");
            keys.keys("4").line("2").line(other).line(own).line("M" + t).enter();
            keys.keys("5").line(other).line(own).line("S" + t).enter();
            ASSERT_TRUE(all[static_cast<size_t>(i)]->type(keys));
            results.push_back("S" + t + " = Supcon(" + other + "," + own + ")");
        }
        ASSERT_TRUE(wait_for(results)) << prog.makeit();
    }
    for (auto& in : all) {
        ASSERT_TRUE(in->type(script().quit()));
        in->finish();
        EXPECT_FALSE(in->in.timed_out);
        EXPECT_TRUE(WIFEXITED(in->in.status) && WEXITSTATUS(in->in.status) == 0)
            << read_text_file(in->in.out_path);
    }

    const std::map<std::string, int> list = list_records(prog.user_file("EVENTLIST.TXT"));
    EXPECT_EQ(list.size(), static_cast<size_t>(2 * N * ROUNDS));
    for (int i = 0; i < N; ++i)
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string t = tag(i, r);
            ASSERT_EQ(list.count("U" + t), 1u) << t;
            ASSERT_EQ(list.count("C" + t), 1u) << t;
            EXPECT_EQ(list.at("U" + t) % 2, 0) << "U" << t << " was answered uncontrollable";
            EXPECT_EQ(list.at("C" + t) % 2, 1) << "C" << t << " was answered controllable";
            raw_des made;
            ASSERT_TRUE(read_raw_des(prog.user_file("L" + t + ".DES"), made)) << t;
            EXPECT_EQ(made.labels, (std::map<std::string, int>{{"C" + t, list.at("C" + t)},
                                                               {"U" + t, list.at("U" + t)}}))
                << "L" << t;
            EXPECT_EQ(made.events, (std::set<int>{list.at("C" + t), list.at("U" + t)})) << "L" << t;
            for (const std::string& result : {"E" + t, "M" + t, "S" + t}) {
                raw_des d;
                ASSERT_TRUE(read_raw_des(prog.user_file(result + ".DES"), d)) << result;
                expect_labels_as_listed(d, list, result);
            }
        }
}

// Bounded: EVENTLIST.TXT gives `name` the number `number`.
bool list_gives(const e2e::program& prog, const std::string& name, int number)
{
    for (int i = 0; i < 1000; ++i) {
        const std::map<std::string, int> records = list_records(prog.user_file("EVENTLIST.TXT"));
        auto it = records.find(name);
        if (it != records.end() && it->second == number)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A creates CA with a new label X (12001) and stands at its control-status
// question; B types X (found, 12001) and stands before filing; A makes X
// uncontrollable (12000); B files. B's file numbers X as the list does then,
// and its log entry names it.
TEST(SharedLabels, ALabelIsFiledWithTheNumberTheListGivesItAtTheWrite)
{
    struct filing_case {
        const char* name;
        script before;  // B's keys from the procedures menu to where it stands
        script after;   // then back to the menu
        const char* result;
        std::set<int> events;
        std::map<std::string, int> labels;
        const char* entry;
    };
    const std::vector<filing_case> cases = {
        {"Create", script().keys("0").line("1").line("CB").line("1").line("-1").line("-1")
                       .line("0").line("X").line("0").line("-1"),
         script().keys("n").enter(), "CB", {12000}, {{"X", 12000}},
         "CB = Create(CB,[tran [0,X,0]])  (1,1)\n\n"},
        {"Edit adding a transition", script().keys("E").line("G1").keys("y").line("G1B").keys("yn")
                                         .line("0").line("X").line("1").line("-1").line("-1")
                                         .keys("nynn"),
         script().keys("n").enter(), "G1B", {2, 12000}, {{"X", 12000}},
         "G1B = Edit(G1,[trans +[0,X,1]])  (2,2)\n\n"},
        {"Relabel", script().keys("R0").line("A3").line("REL").line("1").line("X").line("3")
                        .line("Y").line("-1"),
         script().keys("yu").enter(), "REL", {12000, 12002}, {{"X", 12000}, {"Y", 12002}},
         "REL = Relabel(A3,[[1,X],[3,Y]])  (2,2)\n\n"},
        {"Selfloop", script().keys("1").enter().line("G1").keys("y").line("GS").line("X"),
         script().line("-1").enter(), "GS", {2, 12000}, {{"X", 12000}},
         "GS = Selfloop(G1,[X])  (2,3)\n\n"},
    };
    for (const filing_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        ASSERT_TRUE(prog.write_des("G1", e2e::make_des(2, {{1, 2, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("A3", e2e::make_des(2, {{0, 1, 1}, {1, 3, 0}}, {0})));
        held_instance a, b;
        ASSERT_TRUE(a.start(prog, "a"));
        script ca = script().to_procedures();
        ca.bytes += create_keys("CA", 1, {}, {{"0", "X", "0"}}, "").bytes;
        ASSERT_TRUE(a.type(ca));
        ASSERT_TRUE(list_gives(prog, "X", 12001));

        ASSERT_TRUE(b.start(prog, "b"));
        script before = script().to_procedures();
        before.bytes += c.before.bytes;
        ASSERT_TRUE(b.type(before));
        ASSERT_TRUE(b.all_read());

        // X uncontrollable, no check, the closing wait.
        ASSERT_TRUE(a.type(script().keys("yun").enter().quit()));
        ASSERT_TRUE(list_gives(prog, "X", 12000));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);

        script after = c.after;
        ASSERT_TRUE(b.type(after.quit()));
        b.finish();
        EXPECT_FALSE(b.in.timed_out) << read_text_file(b.in.out_path);
        EXPECT_TRUE(WIFEXITED(b.in.status) && WEXITSTATUS(b.in.status) == 0);

        raw_des f;
        ASSERT_TRUE(read_raw_des(prog.user_file(std::string(c.result) + ".DES"), f));
        EXPECT_EQ(f.events, c.events);
        EXPECT_EQ(f.labels, c.labels);
        const std::string log = prog.makeit();
        EXPECT_NE(log.find("CA = Create(CA,[tran [0,X,0]])  (1,1)\n\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.entry), std::string::npos) << log;
        EXPECT_EQ(log.find("1200"), std::string::npos) << log;
    }
}

// Edit's control-status step knows a label that another instance listed
// while this one stood in an earlier step.
TEST(SharedLabels, EditsControlStatusStepReadsTheListAsItIs)
{
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(2, {{1, 2, 0}}, {0})));
    held_instance b;
    ASSERT_TRUE(b.start(prog, "b"));
    ASSERT_TRUE(b.type(script().to_procedures().keys("E").line("G").keys("y").line("G2").keys("yy")));
    ASSERT_TRUE(b.all_read());

    script cy = script().to_procedures();
    cy.bytes += create_keys("CY", 1, {}, {{"0", "Y", "0"}}).bytes + create_close().bytes;
    e2e::run_result ry = prog.run(cy.quit(), 30);
    ASSERT_EQ(ry.exit_status, 0) << ry.out;
    ASSERT_TRUE(list_gives(prog, "Y", 12001));

    ASSERT_TRUE(b.type(script().keys("y").line("Y").keys("y").line("-1").keys("ynnn").enter().quit()));
    b.finish();
    EXPECT_FALSE(b.in.timed_out);
    EXPECT_TRUE(WIFEXITED(b.in.status) && WEXITSTATUS(b.in.status) == 0);
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "         Y: 12000\n");
    EXPECT_NE(prog.makeit().find("G2 = Edit(G)  (2,1)\n\n"), std::string::npos) << prog.makeit();
}

// The (exit, event, entrance) texts of "[a,b,c]" cells after `sign` in a log
// entry (sign 0: every cell of a "[tran ...]" list).
std::set<std::vector<std::string>> entry_cells(const std::string& entry, char sign)
{
    std::set<std::vector<std::string>> cells;
    size_t p = sign ? 0 : entry.find("[tran ");
    if (p == std::string::npos)
        return cells;
    const std::string open = sign ? std::string(1, sign) + "[" : "[";
    if (!sign)
        p += 6;
    for (; (p = entry.find(open, p)) != std::string::npos; p += open.size()) {
        const size_t start = p + open.size(), end = entry.find(']', start);
        if (end == std::string::npos)
            break;
        std::vector<std::string> cell;
        std::istringstream fields(entry.substr(start, end - start));
        for (std::string f; std::getline(fields, f, ',');)
            cell.push_back(f);
        if (cell.size() == 3)
            cells.insert(cell);
    }
    return cells;
}

// A file's transitions with their events as the file names them: a label of
// its own label section, else the number's digits.
std::set<std::vector<std::string>> file_cells(const raw_des& d)
{
    std::map<int, std::string> names;
    for (const auto& [name, number] : d.labels)
        names[number] = name;
    std::set<std::vector<std::string>> cells;
    for (const std::vector<int64_t>& t : d.triples) {
        const auto named = names.find(static_cast<int>(t[1]));
        cells.insert({std::to_string(t[0]), named != names.end() ? named->second : std::to_string(t[1]),
                      std::to_string(t[2])});
    }
    return cells;
}

// Six instances, three rounds, on two shared names. In each round three of
// them create S over each other, typing one another's labels (P0..P5) and a
// label of their own, and wait before filing it; meanwhile the other three
// edit E over each other, each adding a transition with a new label and
// changing the control status of a label that the waiting three typed, and
// file one after another; then the three waiting file one after another.
// Each filing after the first of its three replaces a result filed since its
// prompts: it may be filed only after a question, that the even instances
// answer y and the odd n. Afterwards every file names each label with the
// list's number, and the last log entry of S and of E describes its file.
TEST(SharedLabels, SixInstancesCreateAndEditTheSameNamesTogether)
{
    constexpr int N = 6, ROUNDS = 3;
    e2e::program prog;
    std::string list;
    for (int i = 0; i < N; ++i)
        list += "        P" + std::to_string(i) + ": " + std::to_string(12001 + 2 * i) + "\n";
    list += "        Q0: 12013\n";
    write_text_file(prog.user_file("EVENTLIST.TXT"), list);
    event_label_table = {{"Q0", 12013}};
    ASSERT_TRUE(prog.write_des("E", e2e::make_des(1, {{0, 12013, 0}}, {0})));
    event_label_table.clear();
    ASSERT_TRUE(prog.write_des("S", e2e::make_des(1, {}, {0})));
    write_text_file(prog.user_file("EVENTLIST.TXT"), list);

    std::vector<std::unique_ptr<held_instance>> all;
    for (int i = 0; i < N; ++i) {
        all.push_back(std::make_unique<held_instance>());
        ASSERT_TRUE(all.back()->start(prog, "i" + std::to_string(i)));
        ASSERT_TRUE(all.back()->type(script().to_procedures()));
    }
    auto own = [](const char* stem, int i, int r) {
        return stem + std::to_string(i) + "_" + std::to_string(r);
    };
    // Release a held writer with `key`. Its filing logs `entry` before the
    // closing wait; a wait with no entry is the question about a result filed
    // meanwhile, which the even instances answer y and the odd n.
    struct outcome {
        bool asked = false, filed = false;
    };
    auto release = [&](int i, const char* key, const std::string& entry) {
        outcome o;
        held_instance& in = *all[static_cast<size_t>(i)];
        auto logged = [&] { return prog.makeit().find(entry) != std::string::npos; };
        EXPECT_TRUE(in.type(script().keys(key)));
        EXPECT_TRUE(in.at_next_key()) << "instance " << i;
        if (!logged()) {
            o.asked = true;
            const bool yes = i % 2 == 0;
            EXPECT_TRUE(in.type(script().keys(yes ? "y" : "n")));
            EXPECT_TRUE(in.at_next_key()) << "instance " << i;
        }
        o.filed = logged();
        if (o.filed) {
            EXPECT_TRUE(in.type(script().enter()));
        }
        return o;
    };
    // Whose entry each filing of a phase is: the own label it names.
    auto check_phase = [&](const std::string& what, const std::vector<int>& group,
                           const std::vector<outcome>& got, const std::string& log_before,
                           const std::function<std::string(int)>& mark) {
        const std::string added = prog.makeit().substr(log_before.size());
        int unasked = 0;
        for (size_t g = 0; g < group.size(); ++g) {
            const int i = group[g];
            const bool logged = added.find(mark(i)) != std::string::npos;
            if (got[g].filed && !got[g].asked)
                ++unasked;
            if (got[g].asked && i % 2 == 1) {
                EXPECT_FALSE(logged) << what << ": instance " << i << " answered n and logged";
            }
            if (got[g].filed) {
                EXPECT_TRUE(logged) << what << ": instance " << i << " filed without its entry";
            }
        }
        EXPECT_LE(unasked, 1) << what << ": " << unasked
                              << " results filed over one another without a question";
    };

    for (int r = 0; r < ROUNDS; ++r) {
        const int c0 = r % 2 == 0 ? 0 : 3, e0 = 3 - c0;
        std::vector<int> creators = {c0, c0 + 1, c0 + 2}, editors = {e0, e0 + 1, e0 + 2};
        // Every prompt first, up to the last question before the filing.
        for (int i : creators) {
            script s;
            s.keys("0").line("1").line("S").keys("y").line("2").line("0").line("-1").line("-1");
            s.line("0").line("P" + std::to_string(i)).line("1");
            s.line("1").line("P" + std::to_string((i + 1) % N)).line("0");
            s.line("1").line(own("R", i, r)).line("1");
            s.line("-1").keys("y").keys("u");  // R is uncontrollable; held at the nondeterminism check
            ASSERT_TRUE(all[static_cast<size_t>(i)]->type(s));
        }
        for (int i : editors) {
            script s;
            s.keys("E").line("E").keys("n").keys("y").keys("n");
            s.line("0").line(own("Q", i, r)).line("0");
            s.line("0").line(std::to_string(100 + 10 * r + i)).line("0").line("-1").line("-1");
            // A label one of the creators typed changes its control status.
            s.keys("y").line("P" + std::to_string((i + 3) % N)).keys("y").line("-1");
            s.keys("y").keys("n").keys("n");  // vocal states, no deletion, no check; held at "Remove"
            ASSERT_TRUE(all[static_cast<size_t>(i)]->type(s));
        }
        for (auto& in : all)
            ASSERT_TRUE(in->all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        std::string log_before = prog.makeit();
        std::vector<outcome> edits;
        auto edit_mark = [&](int i) { return "+[0," + std::to_string(100 + 10 * r + i) + ",0]"; };
        for (int i : editors)
            edits.push_back(release(i, "n", edit_mark(i)));
        check_phase("round " + std::to_string(r) + ", Edit of E", editors, edits, log_before,
                    edit_mark);
        log_before = prog.makeit();
        std::vector<outcome> creates;
        for (int i : creators)
            creates.push_back(release(i, "n", own("R", i, r)));
        check_phase("round " + std::to_string(r) + ", Create of S", creators, creates, log_before,
                    [&](int i) { return own("R", i, r); });
        for (auto& in : all)
            ASSERT_TRUE(in->all_read());
    }
    for (auto& in : all) {
        ASSERT_TRUE(in->type(script().quit()));
        in->finish();
        EXPECT_FALSE(in->in.timed_out);
        EXPECT_TRUE(WIFEXITED(in->in.status) && WEXITSTATUS(in->in.status) == 0)
            << read_text_file(in->in.out_path);
    }

    const std::map<std::string, int> listed = list_records(prog.user_file("EVENTLIST.TXT"));
    const std::vector<std::string> entries = log_entries(prog.makeit());
    for (const std::string name : {"S", "E"}) {
        SCOPED_TRACE(name);
        raw_des d;
        ASSERT_TRUE(read_raw_des(prog.user_file(name + ".DES"), d));
        expect_labels_as_listed(d, listed, name);
        std::string last;
        for (const std::string& e : entries)
            if (e.rfind(name + " = ", 0) == 0)
                last = e;
        ASSERT_FALSE(last.empty());
        std::ostringstream size;
        size << "  (" << d.states << "," << d.triples.size() << ")";
        EXPECT_NE(last.find(size.str()), std::string::npos) << last << " for a file of" << size.str();
        const std::set<std::vector<std::string>> in_file = file_cells(d);
        if (name == "S") {
            EXPECT_EQ(entry_cells(last, 0), in_file) << last;
        } else {
            for (const std::vector<std::string>& cell : entry_cells(last, '+'))
                EXPECT_EQ(in_file.count(cell), 1u) << last << " adds [" << cell[0] << "," << cell[1]
                                                   << "," << cell[2] << "], not in the file";
        }
    }
}

// A tmux server of our own running kav on a real terminal.
class WaitingInstance : public ::testing::Test {
protected:
    e2e::program prog;
    std::string socket;
    int lock_fd = -1;

    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        write_inputs(prog);
        socket = prog.root.file("tmux.sock");
        tmux("new-session -d -s t -x 80 -y 25 \"cd '" + prog.work_dir + "' && '" + prog.binary +
             "'; sleep 60\"");
    }
    void TearDown() override
    {
        if (!socket.empty())
            tmux("kill-server");
        if (lock_fd >= 0)
            close(lock_fd);
    }
    std::string tmux(const std::string& args) { return tmux_command(socket, args); }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    std::string pane() { return tmux("capture-pane -p -t t"); }
    std::string row(int r)
    {
        std::string pane = tmux("capture-pane -p -t t");
        size_t start = 0;
        for (int i = 0; i < r && start != std::string::npos; ++i) {
            start = pane.find('\n', start);
            if (start != std::string::npos)
                ++start;
        }
        if (start == std::string::npos)
            return "";
        return pane.substr(start, pane.find('\n', start) - start);
    }
    bool wait_for_row(int r, const std::string& text)
    {
        for (int i = 0; i < 200; ++i) {
            if (row(r).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_text(const std::string& text)
    {
        for (int i = 0; i < 200; ++i) {
            if (pane().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Another instance's hold on the user directory, taken by the test.
    void hold_lock()
    {
        lock_fd = open(prog.user_file(DIRECTORY_LOCK_NAME).c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
    }
    void release_lock()
    {
        close(lock_fd);
        lock_fd = -1;
    }
    void start_supcon(const std::string& result)
    {
        keys("5");
        ASSERT_TRUE(wait_for_row(4, "Enter name of plant generator DES1"));
        keys("PLANT Enter");
        ASSERT_TRUE(wait_for_row(5, "Enter name of legal language generator DES2"));
        keys("SPEC Enter");
        ASSERT_TRUE(wait_for_row(7, "controllable sublanguage generator DES3"));
        keys(result + " Enter");
    }
};

TEST_F(WaitingInstance, SaysSoKeepsTheKeysTypedAndEscCancels)
{
    ASSERT_TRUE(wait_for_text("2023.04.28")) << pane();
    keys("Space");
    keys("T");
    ASSERT_TRUE(wait_for_text("Procedure desired:")) << pane();
    hold_lock();

    // The Enter typed while it waits answers the closing wait once the
    // other instance is done.
    start_supcon("SUPER");
    ASSERT_TRUE(wait_for_row(23, DIRECTORY_LOCK_WAITING)) << pane();
    keys("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(row(23).find(DIRECTORY_LOCK_WAITING), 0u);
    EXPECT_FALSE(file_exists(prog.user_file("mola.prm")));
    EXPECT_FALSE(file_exists(prog.user_file("SUPER.DES")));
    release_lock();
    ASSERT_TRUE(wait_for_text("Procedure desired:")) << pane();
    EXPECT_TRUE(file_exists(prog.user_file("SUPER.DES")));
    EXPECT_EQ(prog.makeit(), "SUPER = Supcon(PLANT,SPEC)  (2,2)\n\n");

    // Esc stops waiting: nothing is written, nothing logged, back to the menu.
    hold_lock();
    start_supcon("OTHER");
    ASSERT_TRUE(wait_for_row(23, DIRECTORY_LOCK_WAITING)) << pane();
    keys("Escape");
    ASSERT_TRUE(wait_for_text("Procedure desired:")) << pane();
    release_lock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(file_exists(prog.user_file("OTHER.DES")));
    EXPECT_FALSE(file_exists(prog.user_file("mola.prm")));
    EXPECT_EQ(prog.makeit(), "SUPER = Supcon(PLANT,SPEC)  (2,2)\n\n");
}

// Esc while Edit waits for the user directory to add a new label ends Edit,
// as in the other dialogs: nothing is filed, listed or logged.
TEST_F(WaitingInstance, EscWhileEditWaitsToAddALabelEndsEdit)
{
    ASSERT_TRUE(wait_for_text("2023.04.28")) << pane();
    keys("Space");
    keys("T");
    ASSERT_TRUE(wait_for_text("Procedure desired:")) << pane();
    keys("E");
    ASSERT_TRUE(wait_for_text("Enter DES1 to be edited")) << pane();
    keys("G Enter");
    ASSERT_TRUE(wait_for_text("Save DES2 under new name")) << pane();
    keys("y");
    ASSERT_TRUE(wait_for_text("Enter new name of DES2")) << pane();
    keys("G2 Enter");
    ASSERT_TRUE(wait_for_text("OK?")) << pane();
    keys("y");
    ASSERT_TRUE(wait_for_text("Current transition list OK?")) << pane();
    keys("n");
    ASSERT_TRUE(wait_for_text("Exit state:")) << pane();
    keys("0 Enter");
    ASSERT_TRUE(wait_for_text("Event label:")) << pane();
    hold_lock();
    keys("NEWL Enter");
    ASSERT_TRUE(wait_for_row(23, DIRECTORY_LOCK_WAITING)) << pane();
    keys("Escape");
    ASSERT_TRUE(wait_for_text("Procedure desired:")) << pane();
    release_lock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(file_exists(prog.user_file("G2.DES")));
    EXPECT_EQ(prog.makeit(), "");
    EXPECT_EQ(read_text_file(prog.user_file("EVENTLIST.TXT")), "");
}

// Two instances name one result: A is held after its prompts while B files
// that name. A's write then asks first ("... was changed by another KAV
// meanwhile. Overwrite it?"): n, Enter or Esc files nothing and logs
// nothing, and B's result and entry stand; y files A's result and entry.
// Create's NEWX did not exist at A's prompt; Edit's MX is the file A read.
TEST(ResultPremises, AResultFiledByAnotherMeanwhileIsReplacedOnlyAfterAYes)
{
    const std::string create_a = "01\rNEWX\r1\r";          // held at the marker prompt
    const std::string create_b = "01\rNEWX\r3\r0\r-1\r-1\r0\r11\r1\r1\r11\r2\r-1\rn\r";
    const std::string create_rest = "0\r-1\r-1\r0\r13\r0\r-1\rn";  // to its write
    const std::string edit_a = "EMX\rnyn0\r13\r0\r-1\r";    // held at the delete prompt
    const std::string edit_b = "EMX\rnyn1\r15\r1\r-1\r-1\rnyny\rn\r";
    const std::string edit_rest = "-1\rnyny\rn";
    struct race_case {
        const char* name;
        std::string a_held, b, a_rest;
        std::string answer;  // then, after a y, the closing wait's Enter
        std::string file;
        std::string a_entry;  // the head of A's entry
        std::vector<std::vector<int64_t>> a_triples;
    };
    const std::vector<race_case> cases = {
        {"Create, n", create_a, create_b, create_rest, "n", "NEWX", "", {}},
        {"Create, Enter", create_a, create_b, create_rest, "\r", "NEWX", "", {}},
        {"Create, y", create_a, create_b, create_rest, "y\r", "NEWX",
         "NEWX = Create(NEWX,[mark all],[tran [0,13,0]])  (1,1)\n\n", {{0, 13, 0}}},
        {"Edit, n", edit_a, edit_b, edit_rest, "n", "MX", "", {}},
        {"Edit, Esc", edit_a, edit_b, edit_rest, "\x1b", "MX", "", {}},
        {"Edit, y", edit_a, edit_b, edit_rest, "y\r", "MX", "MX = Edit(MX,[trans +[0,13,0]]",
         {{0, 11, 1}, {0, 13, 0}, {1, 10, 0}}},
    };
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program prog;
        ASSERT_TRUE(prog.write_des("MX", e2e::make_des(2, {{0, 11, 1}, {1, 10, 0}}, {0})));
        held_instance a;
        ASSERT_TRUE(a.start(prog, "a"));
        ASSERT_TRUE(a.type(script().to_procedures().keys(c.a_held)));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        e2e::run_result rb = prog.run(script().to_procedures().keys(c.b).quit(), 30);
        ASSERT_EQ(rb.exit_status, 0) << rb.out;
        const std::string b_file = read_text_file(prog.user_file(c.file + ".DES"));
        const std::string b_log = prog.makeit();
        ASSERT_NE(b_log, "");

        ASSERT_TRUE(a.type(script().keys(c.a_rest)));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(read_text_file(prog.user_file(c.file + ".DES")), b_file)
            << "replaced before the question was answered";
        ASSERT_TRUE(a.type(script().keys(c.answer).quit()));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);
        EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0)
            << read_text_file(a.in.out_path);

        const std::string log = prog.makeit();
        if (c.a_entry.empty()) {
            EXPECT_EQ(read_text_file(prog.user_file(c.file + ".DES")), b_file);
            EXPECT_EQ(log, b_log);
        } else {
            des d;
            ASSERT_TRUE(prog.read_des(c.file, d));
            EXPECT_EQ(e2e::des_triples(d), c.a_triples);
            ASSERT_EQ(log.compare(0, b_log.size(), b_log), 0) << log;
            EXPECT_EQ(log.compare(b_log.size(), c.a_entry.size(), c.a_entry), 0) << log;
        }
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

// Every result prompt notes what it saw, whoever writes the result: A names
// a result that does not exist and then waits for the user directory, which
// another instance holds while it files that name. A asks before it writes
// anything, and its n files nothing and logs nothing.
TEST(ResultPremises, EveryResultPromptNotesWhatItSaw)
{
    struct prompt_case {
        const char* name;
        std::string before;  // from the procedures menu to the key that starts the work
        std::string start;   // that key: A then waits for the directory
        std::string file;    // A's result, which the other instance files
        std::string after;   // A's keys after its n, back to the procedures menu
        bool is_input = false;  // the file is there at the prompt: A's input
        bool needs_dot = false;
    };
    const std::vector<prompt_case> cases = {
        {"Supcon's DES3, in a child", "5PLANT\rSPEC\rR", "\r", "R.DES", ""},
        {"Sync's DES, in a child", "32\rPLANT\rSPEC\rR", "\r", "R.DES", ""},
        {"Trim written over its input", "2G\r", "n", "G.DES", "", true},
        {"Localize's controllers", "11PLANT\r2\rM1\rM2\rSUPER\rLOC1\rLOC2\r", "y", "LOC2.DES", ""},
        {"FD's DES2 of the ADS's name", "FD1\rG\r", "\r", "G.DES", ""},
        {"Ehmeet's DES, in a development menu", "Z222\rA\rB\rM", "\r", "M.DES", "X"},
        // A report named after its result is a file of its own: another
        // instance may file it alone.
        {"Ehmeet's report", "Z222\rA\rB\rM", "\r", "M.TXT", "X"},
        {"the Supcon over plant components' report", "Z20PX\r2\rM1\rM2\rSPEC\rR", "\r",
         "R.TXT", "X"},
        {"CE's GIF", "CEG\ryGG\r", "n", "GG.GIF", "", false, true},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_dot && !program_on_path("dot")) {
            ADD_FAILURE() << "Graphviz dot is needed (tools/deps.sh installs it)";
            continue;
        }
        e2e::program prog;
        write_inputs(prog);
        des m1 = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        ASSERT_TRUE(prog.write_des("M1", m1));
        ASSERT_TRUE(prog.write_des("M2", m2));
        ASSERT_TRUE(prog.write_des("PLANT", plant));
        ASSERT_TRUE(prog.write_des("SPEC", e2e::make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1},
                                                               {1, 11, 1}, {1, 22, 1}, {1, 21, 0}},
                                                           {0})));
        e2e::run_result rs =
            prog.run(script().to_procedures().keys("5PLANT\rSPEC\rSUPER\r\r").quit(), 30);
        ASSERT_EQ(rs.exit_status, 0) << rs.out;
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        write_text_file(prog.user_file("G.ADS"),
                        "# test\nG\nState size (State set will be (0,1....,size-1)):\n1\n\n"
                        "Marker states:\n0\n\nVocal states:\n\nTransitions:\n0 1 0\n");
        if (!c.is_input)
            std::remove(prog.user_file(c.file).c_str());

        held_instance a;
        ASSERT_TRUE(a.start(prog, "a"));
        ASSERT_TRUE(a.type(script().to_procedures().keys(c.before)));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The other instance takes the directory, A starts and waits for it.
        const int other = open(prog.user_file(DIRECTORY_LOCK_NAME).c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        ASSERT_TRUE(a.type(script().keys(c.start)));
        ASSERT_TRUE(a.all_read());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string theirs = "the other instance's " + c.file;
        write_text_file(prog.user_file(c.file), theirs);
        close(other);

        ASSERT_TRUE(a.type(script().keys("n").keys(c.after).quit()));
        a.finish();
        EXPECT_FALSE(a.in.timed_out);
        EXPECT_TRUE(WIFEXITED(a.in.status) && WEXITSTATUS(a.in.status) == 0)
            << read_text_file(a.in.out_path);
        EXPECT_EQ(read_text_file(prog.user_file(c.file)), theirs);
        EXPECT_EQ(prog.makeit(), "");
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

}  // namespace
