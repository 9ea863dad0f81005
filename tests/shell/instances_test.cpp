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
#include <cstdlib>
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
    std::set<int> events;
    std::map<std::string, int> labels;
};
bool read_raw_des(const std::string& path, raw_des& out)
{
    const std::string b = read_text_file(path);
    size_t p = b.find('\x1a');
    if (p == std::string::npos)
        return false;
    p += 1 + 7 + 4 + 4 + 4 + 8 + 8;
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
    while (need(8) && i64() != -1) {  // markers
    }
    for (;;) {  // transitions
        if (!need(8))
            return false;
        if (i64() == -1)
            break;
        if (!need(2))
            return false;
        const uint16_t k = u16();
        for (uint16_t t = 0; t < k; ++t) {
            if (!need(16))
                return false;
            p += 8;
            out.events.insert(u16());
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
                for (const auto& [name, number] : d.labels) {
                    ASSERT_EQ(list.count(name), 1u) << result << " names " << name;
                    EXPECT_EQ(number, list.at(name)) << result << ": " << name;
                }
                for (int e : d.events)
                    if (e >= LABEL_EVENT_BASE) {
                        bool named = false;
                        for (const auto& [name, number] : d.labels)
                            named = named || number == e;
                        EXPECT_TRUE(named) << result << " has event " << e << " without its label";
                    }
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

}  // namespace
