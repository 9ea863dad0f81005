// A filing torn by a kill, taken up by the next instance of the real program.
// "The torn Natobs": (QH,IMH) = Natobs(MID,[1,3]) over earlier QH and IMH,
// killed (KAV_KILL_AT, counted across the program) where QH is new and IMH
// still old, no entry logged, the filing's record and the kept copies of
// the earlier files standing. Whoever takes the directory next undoes it
// whatever process id the record names, before anything is read; a step
// that fails or a file that is not as recorded stops the recovery keeping
// everything and says so on row 22; the log is cut only over this filing's
// own bytes and never through a link; a record that cannot be read is set
// aside and said, and the files it names are never swept.
//
// The runs that leave files are `kav -autotest SCRIPT`; the runs whose
// screen is read run kav on a terminal of their own (tmux), with the keys
// from a FIFO so that the program stands at each key as long as the test
// looks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "e2e_support.h"
#include "torn_natobs.h"
#include "fifo_terminal.h"
#include "test_support.h"

namespace {

using torn_natobs::mid_des;
using torn_natobs::old_qh_des;
using torn_natobs::old_imh_des;
using torn_natobs::trim_des;
using torn_natobs::ended_pid;
using torn_natobs::OLD_LOG;
using torn_natobs::TRIM_ENTRY;

using e2e::script;

// Literal names: the test reads the directory as a user would.
const std::string RECORD = ".kavfiling";
const std::string UNREAD = ".kavfiling.unread";
const char* const KILL_AT = "KAV_KILL_AT";
const char* const FAIL_STEP = "KAV_FAIL_STEP";

// The answers of Natobs: DES1 `in` seeded with the events 1 and 3, DES3
// `out` and DES4 `image`, each answered "replace" when `replace`; up to the
// closing wait.
script natobs_answers(const std::string& in, const std::string& out, const std::string& image,
                      bool replace)
{
    script s;
    s.line(in).keys("e").line("1").line("3").line("-1").line(out);
    if (replace)
        s.keys("y");
    s.line(image);
    if (replace)
        s.keys("y");
    return s;
}

// Natobs from the procedures menu.
script natobs(const std::string& in, const std::string& out, const std::string& image, bool replace)
{
    script s;
    s.keys("NO").keys(natobs_answers(in, out, image, replace).bytes);
    return s;
}

// Trim of G over itself from the procedures menu, with its closing Enter.
script& trim_g(script& s)
{
    return s.keys("2").line("G").keys("n").enter();
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> all;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                all.push_back(name);
        }
        closedir(d);
    }
    std::sort(all.begin(), all.end());
    return all;
}

using e2e::hidden_names;

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// `argv` run (found on the PATH) in `cwd` with `variable`=`value` set when
// given, standard input from /dev/null and its output in `out`: the wait
// status, or -1.
int spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
          const char* variable = nullptr, const std::string& value = "")
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (variable)
            setenv(variable, value.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        exec_argv(argv, true);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The names of a record's "file" lines: target, staged source and kept
// copy of each (fields "<length>:<bytes> ").
std::vector<std::vector<std::string>> record_files(const std::string& text)
{
    std::vector<std::vector<std::string>> files;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("file ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        size_t at = 5;
        for (int i = 0; i < 3 && at < line.size(); ++i) {
            const size_t colon = line.find(':', at);
            if (colon == std::string::npos)
                break;
            const size_t n = std::strtoull(line.c_str() + at, nullptr, 10);
            fields.push_back(line.substr(colon + 1, n));
            at = colon + 1 + n + 1;
        }
        files.push_back(fields);
    }
    return files;
}

// The kept copy that a record names for `target` ("" when none).
std::string kept_copy_of(const std::string& record, const std::string& target)
{
    for (const std::vector<std::string>& f : record_files(record))
        if (f.size() == 3 && f[0] == target)
            return f[2];
    return "";
}

// The record's text with its writer line naming `pid`.
std::string with_writer(const std::string& text, long long pid)
{
    std::stringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        out += (line.rfind("writer ", 0) == 0 ? "writer " + std::to_string(pid) : line) + "\n";
    return out;
}

using terminal = e2e::fifo_terminal;

class TornFiling : public ::testing::Test {
protected:
    e2e::program prog;
    std::string counter = prog.root.file("steps.count");
    std::string old_qh, old_imh;  // the earlier files' bytes

    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "tmux is not installed";
        }
        prepare();
        old_qh = read_text_file(prog.user_file("QH.DES"));
        old_imh = read_text_file(prog.user_file("IMH.DES"));
    }
    void TearDown() override { prog.before_exec = nullptr; }

    // The user directory as the torn Natobs starts.
    void prepare()
    {
        torn_natobs::prepare(prog);
    }

    // A run with `variable`=N:counter set in the forked process before kav starts.
    e2e::run_result run_with(const script& keys, const char* variable = nullptr, long long n = 0)
    {
        std::remove(counter.c_str());
        const std::string setting = std::to_string(n) + ":" + counter;
        prog.before_exec = [variable, setting] {
            if (variable)
                setenv(variable, setting.c_str(), 1);
            return true;
        };
        e2e::run_result r = prog.run(keys);
        prog.before_exec = nullptr;
        return r;
    }
    e2e::run_result run(const script& keys) { return run_with(keys); }
    long long points_counted() const { return std::atoll(read_text_file(counter).c_str()); }

    // The Natobs killed at its Nth step, N = 1, 2, ... (the directory
    // prepared anew each time), up to the first kill that leaves the
    // directory as `torn` wants; that N, or 0 when no kill did.
    long long kill_natobs_where(const script& natobs_keys, const std::function<bool()>& torn)
    {
        script keys = script().to_procedures();
        keys.bytes += natobs_keys.bytes;
        keys.enter().quit();
        for (long long n = 1; n <= 60; ++n) {
            prepare();
            const e2e::run_result r = run_with(keys, KILL_AT, n);
            if (points_counted() < n)
                return 0;  // the run went through unkilled
            if (torn())
                return n;
        }
        return 0;
    }

    bool qh_new_imh_old_no_entry() const
    {
        return exists(prog.user_file(RECORD)) && read_text_file(prog.user_file("QH.DES")) != old_qh &&
               read_text_file(prog.user_file("IMH.DES")) == old_imh && prog.makeit() == OLD_LOG;
    }

    // The torn Natobs left in the user directory.
    void tear_natobs()
    {
        const long long n = kill_natobs_where(natobs("MID", "QH", "IMH", true),
                                              [&] { return qh_new_imh_old_no_entry(); });
        ASSERT_GT(n, 0) << "no kill left QH new and IMH old";
        std::string listing;
        for (const std::string& name : names_in(prog.user_dir))
            listing += " " + name;
        const std::string kept = kept_copy_of(read_text_file(prog.user_file(RECORD)), "QH.DES");
        ASSERT_NE(kept, "") << listing;
        ASSERT_EQ(read_text_file(prog.user_file(kept)), old_qh) << "QH's kept copy:" << listing;
    }

    // The directory as before the torn Natobs: the earlier files, the log, nothing hidden.
    void expect_as_before(const std::string& log = OLD_LOG)
    {
        EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), old_qh);
        EXPECT_EQ(read_text_file(prog.user_file("IMH.DES")), old_imh);
        EXPECT_EQ(prog.makeit(), log);
        EXPECT_EQ(hidden_names(prog.user_dir), std::vector<std::string>{});
    }

    // A next instance that runs a procedure (Trim of G, which takes the lock
    // and logs TRIM_ENTRY).
    void next_procedure()
    {
        script keys = script().to_procedures();
        trim_g(keys).quit();
        const e2e::run_result r = run(keys);
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.timed_out);
    }

    // A next instance that only starts and ends (its start recovers).
    void start_and_end()
    {
        const e2e::run_result r = run(script().keys(" X"));
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.timed_out);
    }
};

// The writer in a pid namespace of its own: its record names a small
// process id that on the host is another, live process. The next instance
// on the host holds the lock and so undoes the filing all the same.
TEST_F(TornFiling, AWriterOfAnotherPidNamespaceIsRecoveredByTheNextInstance)
{
    const std::string out = prog.root.file("ns.out");
    const int probe = spawn({"unshare", "-pf", "--mount-proc", "true"}, prog.work_dir, out);
    if (probe != 0) {
        GTEST_SKIP() << "no pid namespace can be made here (unshare -pf --mount-proc fails)";
    }
    script keys = script().to_procedures();
    keys.bytes += natobs("MID", "QH", "IMH", true).bytes;
    keys.enter().quit();
    const std::string script_path = prog.root.file("ns.script");
    write_text_file(script_path, keys.bytes);
    bool torn = false;
    for (long long n = 1; n <= 60 && !torn; ++n) {
        prepare();
        std::remove(counter.c_str());
        // timeout is the namespace's first process (which no kill from
        // inside can end), kav its child: a small process id.
        const std::string setting = std::to_string(n) + ":" + counter;
        const std::vector<std::string> argv = {"unshare", "-pf", "--mount-proc", "timeout", "60",
                                               prog.binary, "-autotest", script_path};
        spawn(argv, prog.work_dir, out, KILL_AT, setting);
        if (points_counted() < n)
            break;
        torn = qh_new_imh_old_no_entry();
    }
    ASSERT_TRUE(torn) << "no kill in the namespace left QH new and IMH old";
    const std::string record = read_text_file(prog.user_file(RECORD));
    const size_t at = record.find("writer ");
    ASSERT_NE(at, std::string::npos) << record;
    const long long writer = std::atoll(record.c_str() + at + 7);
    EXPECT_LT(writer, 100) << "the writer's id is the namespace's own";

    next_procedure();
    // A replacement group keeps its own second name of each earlier file
    // (".QH.DES.tmp<pid>-XXXXXX", not named by the record); the sweep of
    // dead writers' temporaries judges by the id in the name, which is a
    // live process on the host: the recovery removes what the record's
    // writer left beside its targets itself.
    for (const std::string& name : hidden_names(prog.user_dir)) {
        EXPECT_FALSE(read_text_file(prog.user_file(name)) == old_qh) << name << " is a copy of the earlier QH left";
    }
    expect_as_before(OLD_LOG + TRIM_ENTRY);
}

// A record naming a live process that is not this program (a sleep): the
// next procedure under the lock recovers it at once, and nothing recovered
// later cuts the entries filed since.
TEST_F(TornFiling, ARecordNamingALiveUnrelatedProcessIsRecoveredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sleeper, 0);
    write_text_file(prog.user_file(RECORD), with_writer(read_text_file(prog.user_file(RECORD)), sleeper));

    script first = script().to_procedures();
    trim_g(first).quit();
    run(first);
    expect_as_before(OLD_LOG + TRIM_ENTRY);

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    run(first);
    expect_as_before(OLD_LOG + TRIM_ENTRY + TRIM_ENTRY);
}

// After the torn Natobs another instance's Natobs on QH reads the QH put
// back: its results and its entry are those of a Natobs on the earlier QH
// in a directory where nothing was torn.
TEST_F(TornFiling, ANatobsOnTheTornResultReadsTheRecoveredFile)
{
    script keys = script().to_procedures();
    keys.bytes += natobs("QH", "OB", "OBI", false).bytes;
    keys.enter().quit();

    run(keys);
    ASSERT_TRUE(exists(prog.user_file("OB.DES"))) << "the reference Natobs on QH";
    const std::string reference_ob = read_text_file(prog.user_file("OB.DES"));
    const std::string reference_obi = read_text_file(prog.user_file("OBI.DES"));
    const std::string reference_log = prog.makeit();
    ASSERT_NE(reference_log, OLD_LOG);

    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    run(keys);
    EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), old_qh);
    EXPECT_EQ(read_text_file(prog.user_file("OB.DES")), reference_ob);
    EXPECT_EQ(read_text_file(prog.user_file("OBI.DES")), reference_obi);
    EXPECT_EQ(prog.makeit(), reference_log);
    EXPECT_EQ(hidden_names(prog.user_dir), std::vector<std::string>{});
}

// SE right after the kill shows the earlier QH (five states), not the torn one.
TEST_F(TornFiling, ShowDesRightAfterTheKillShowsTheEarlierFile)
{
    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    des torn;
    ASSERT_TRUE(prog.read_des("QH", torn));
    ASSERT_NE(torn.size(), 5u);
    const std::string torn_size = "# states: " + std::to_string(torn.size()) + " ";
    terminal t(prog);
    ASSERT_TRUE(t.type(" T"));
    ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
    ASSERT_TRUE(t.type("SEQH\r"));
    ASSERT_TRUE(e2e::within(30, [&] { return t.pane().find("# states: ") != std::string::npos; }))
        << t.pane();
    const std::string shown = t.pane();
    EXPECT_NE(shown.find("QH    # states: 5 "), std::string::npos) << shown;
    EXPECT_EQ(shown.find(torn_size), std::string::npos) << shown;
    t.end();
    expect_as_before();
}

// The next instance's recovery with its 1st, 2nd, ... step failing, each
// run followed by a run without faults: at each N nothing is lost (the
// earlier QH is in place or in its kept copy, the record stands), row 22
// names the failure, nothing is logged, and the clean run restores it all.
TEST_F(TornFiling, ARecoveryStepThatFailsKeepsEverythingUntilACleanRecovery)
{
    bool finished = false;
    long long n = 1;
    for (; n <= 30 && !finished; ++n) {
        SCOPED_TRACE("recovery step " + std::to_string(n) + " fails");
        ASSERT_NO_FATAL_FAILURE(tear_natobs());
        std::remove(counter.c_str());
        std::string row22;
        {
            terminal t(prog, std::string(FAIL_STEP) + "=" + std::to_string(n) + ":" + counter);
            ASSERT_TRUE(t.wait_for(12, "KAV 2023.04.28")) << t.pane();
            row22 = t.row(22);
            // While its record stands, the directory is as the kill left it
            // or part way back, never less.
            if (exists(prog.user_file(RECORD))) {
                const bool qh_back = read_text_file(prog.user_file("QH.DES")) == old_qh;
                const std::string copy = kept_copy_of(read_text_file(prog.user_file(RECORD)), "QH.DES");
                const bool kept = read_text_file(prog.user_file(copy)) == old_qh;
                EXPECT_TRUE(qh_back || kept) << "the earlier QH is lost";
                EXPECT_EQ(read_text_file(prog.user_file("IMH.DES")), old_imh);
                EXPECT_EQ(prog.makeit(), OLD_LOG);
                EXPECT_EQ(row22.rfind("Torn filing not undone (", 0), 0u) << t.pane();
            } else {
                EXPECT_EQ(row22, "") << t.pane();
            }
            EXPECT_TRUE(t.end());
        }
        finished = points_counted() < n;
        start_and_end();
        expect_as_before();
    }
    EXPECT_TRUE(finished) << "every run's recovery failed";
    EXPECT_GT(n, 3) << "a recovery is several steps";
}

// The recovery cannot rename in a directory of mode 0555: it stops, says
// so, cuts nothing and leaves the record.
TEST_F(TornFiling, InADirectoryThatCannotBeWrittenTheRecoveryStopsAndSaysSo)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes a directory of any mode";
    }
    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    const std::string record = read_text_file(prog.user_file(RECORD));
    const std::string torn_qh = read_text_file(prog.user_file("QH.DES"));
    ASSERT_EQ(chmod(prog.user_dir.c_str(), 0555), 0);
    {
        terminal t(prog);
        EXPECT_TRUE(t.wait_for(22, "Torn filing not undone (")) << t.pane();
        t.end();
    }
    ASSERT_EQ(chmod(prog.user_dir.c_str(), 0755), 0);
    EXPECT_EQ(read_text_file(prog.user_file(RECORD)), record);
    EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), torn_qh);
    EXPECT_EQ(read_text_file(prog.user_file(kept_copy_of(record, "QH.DES"))), old_qh);
    EXPECT_EQ(prog.makeit(), OLD_LOG);
    start_and_end();
    expect_as_before();
}

// QH put in place by hand after the kill: the recovery keeps it and the
// earlier file, names them, and no procedure files meanwhile.
TEST_F(TornFiling, AResultReplacedByHandIsKeptWithTheEarlierFile)
{
    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    ASSERT_TRUE(prog.write_des("QHHAND", e2e::cycle_des(7)));
    ASSERT_EQ(std::rename(prog.user_file("QHHAND.DES").c_str(), prog.user_file("QH.DES").c_str()), 0);
    const std::string by_hand = read_text_file(prog.user_file("QH.DES"));
    const std::string kept = kept_copy_of(read_text_file(prog.user_file(RECORD)), "QH.DES");
    {
        terminal t(prog);
        ASSERT_TRUE(t.wait_for_message(": changed, filing not undone")) << t.pane();
        const std::string message = t.message();
        EXPECT_NE(message.find("QH.DES ("), std::string::npos) << message;
        EXPECT_NE(message.find(kept), std::string::npos) << message;
        // The next procedure files nothing and says why.
        ASSERT_TRUE(t.type(" T"));
        ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
        ASSERT_TRUE(t.type("2"));
        EXPECT_TRUE(t.wait_for_message(": changed, filing not undone")) << t.pane();
        ASSERT_TRUE(t.type("\rG\rn\r\rXX"));
        t.end();
    }
    EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), by_hand);
    EXPECT_EQ(read_text_file(prog.user_file(kept)), old_qh);
    EXPECT_TRUE(exists(prog.user_file(RECORD)));
    EXPECT_EQ(prog.makeit(), OLD_LOG);
    EXPECT_EQ(read_text_file(prog.user_file("G.DES")).empty(), false);
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(g.size(), 3u) << "G was trimmed while the record stood";
}

// Killed before its first rename to a new name, then QN.DES made by hand:
// the recovery leaves it.
TEST_F(TornFiling, ANewNameFilledByHandBeforeTheFirstRenameStays)
{
    const long long n = kill_natobs_where(natobs("MID", "QN", "IMN", false), [&] {
        return exists(prog.user_file(RECORD)) && !exists(prog.user_file("QN.DES")) &&
               !exists(prog.user_file("IMN.DES"));
    });
    ASSERT_GT(n, 0) << "no kill came before the first rename";
    ASSERT_TRUE(prog.write_des("QN", e2e::cycle_des(6)));
    const std::string by_hand = read_text_file(prog.user_file("QN.DES"));
    next_procedure();
    EXPECT_EQ(read_text_file(prog.user_file("QN.DES")), by_hand);
    EXPECT_FALSE(exists(prog.user_file("IMN.DES")));
    EXPECT_EQ(prog.makeit(), OLD_LOG + TRIM_ENTRY);
    EXPECT_EQ(hidden_names(prog.user_dir), std::vector<std::string>{});
}

// Killed after the entry's append (the record not yet gone), then a note
// appended to MAKEIT.TXT by hand: the filing is committed, the note stays.
TEST_F(TornFiling, ANoteAppendedByHandAfterTheEntryStays)
{
    const long long n = kill_natobs_where(natobs("MID", "QH", "IMH", true), [&] {
        return exists(prog.user_file(RECORD)) && prog.makeit().size() > OLD_LOG.size() &&
               prog.makeit().back() == '\n' && prog.makeit().find("Natobs(MID") != std::string::npos;
    });
    ASSERT_GT(n, 0) << "no kill came after the entry's append";
    const std::string qh = read_text_file(prog.user_file("QH.DES"));
    const std::string imh = read_text_file(prog.user_file("IMH.DES"));
    ASSERT_NE(qh, old_qh);
    const std::string log = prog.makeit() + "A note of my own\n";
    write_text_file(prog.user_file("MAKEIT.TXT"), log);
    next_procedure();
    EXPECT_EQ(prog.makeit(), log + TRIM_ENTRY);
    EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), qh);
    EXPECT_EQ(read_text_file(prog.user_file("IMH.DES")), imh);
    EXPECT_EQ(hidden_names(prog.user_dir), std::vector<std::string>{});
}

// MAKEIT.TXT a link to a file outside the user directory, with a record
// planted beside it that would cut the log to nothing: the outside file is
// never cut, in the earlier record format or the present one.
TEST_F(TornFiling, ALogThatIsALinkIsNeverCutThroughIt)
{
    scratch_dir outside;
    const std::string target = outside.file("precious.txt");
    const std::string precious = "X = Mine(Y)\n\nmore of mine\n";
    struct case_t {
        const char* name;
        std::function<std::string()> record;
    };
    const pid_t dead = ended_pid();
    const std::vector<case_t> cases = {
        {"the earlier format",
         [&] { return "KAV filing record 1\nwriter " + std::to_string(dead) + "\nlog 0\nend\n"; }},
        {"the present format, log size 0",
         [&] {
             struct stat st;
             stat(target.c_str(), &st);
             const std::string entry = "X = Mine(Y)\n\nmore of mine\nand some more";
             return "KAV filing record 2\nwriter " + std::to_string(dead) + "\nentry 0 " +
                    std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0 " +
                    std::to_string(entry.size()) + ":" + entry + " \nend\n";
         }},
        {"the present format, the log named a link, its entry the file's start",
         [&] {
             struct stat st;
             stat(target.c_str(), &st);
             const std::string entry = precious + "and more of mine";
             return "KAV filing record 2\nwriter " + std::to_string(dead) + "\nentry 0 " +
                    std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 1 " +
                    std::to_string(entry.size()) + ":" + entry + " \nend\n";
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        write_text_file(target, precious);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        ASSERT_EQ(symlink(target.c_str(), prog.user_file("MAKEIT.TXT").c_str()), 0);
        write_text_file(prog.user_file(RECORD), c.record());
        start_and_end();
        EXPECT_EQ(read_text_file(target), precious);
        script keys = script().to_procedures();
        trim_g(keys).quit();
        run(keys);
        EXPECT_EQ(read_text_file(target).rfind(precious, 0), 0u) << read_text_file(target);
    }
}

// A record that is a link to a valid record elsewhere is set aside, not
// obeyed: the file it names as this filing's new one survives.
TEST_F(TornFiling, ARecordThatIsALinkIsSetAsideNotObeyed)
{
    scratch_dir elsewhere;
    ASSERT_TRUE(prog.write_des("SMALL", e2e::cycle_des(2)));
    const std::string small = read_text_file(prog.user_file("SMALL.DES"));
    struct stat st;
    ASSERT_EQ(stat(prog.user_file("SMALL.DES").c_str(), &st), 0);
    // SMALL.DES as the new file of a filing that found no earlier one.
    const std::string record = "KAV filing record 2\nwriter " + std::to_string(ended_pid()) +
                               "\nfile 9:SMALL.DES 0: 0: 0 1 " + std::to_string(st.st_dev) + " " +
                               std::to_string(st.st_ino) + "\nend\n";
    write_text_file(elsewhere.file("record"), record);
    ASSERT_EQ(symlink(elsewhere.file("record").c_str(), prog.user_file(RECORD).c_str()), 0);
    next_procedure();
    EXPECT_EQ(read_text_file(prog.user_file("SMALL.DES")), small);
    EXPECT_FALSE(exists(prog.user_file(RECORD)));
    struct stat aside;
    ASSERT_EQ(lstat(prog.user_file(UNREAD).c_str(), &aside), 0);
    EXPECT_TRUE(S_ISLNK(aside.st_mode));
    EXPECT_EQ(read_text_file(elsewhere.file("record")), record);
}

// A sparse record of 1 GiB is set aside at once; the next procedure
// completes as usual.
TEST_F(TornFiling, AHugeRecordIsSetAsideAndTheProcedureRuns)
{
    const int fd = open(prog.user_file(RECORD).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
    close(fd);
    // Trim, the Enter after the note of the record set aside first; under
    // an address-space limit of half the record's size, so that a reader
    // that takes in more than a record can be fails the run.
    script keys = script().to_procedures();
    keys.keys("2").enter().line("G").keys("n").enter().quit();
#ifdef KAV_SANITIZED
    const long long limit = 0;  // the sanitizers' shadow memory cannot run under a limit
#else
    const long long limit = 512LL << 20;
#endif
    const e2e::run_result r = prog.run(keys, 120, limit);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(exists(prog.user_file(RECORD)));
    struct stat st;
    ASSERT_EQ(stat(prog.user_file(UNREAD).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1LL << 30);
    EXPECT_EQ(prog.makeit(), OLD_LOG + TRIM_ENTRY);
}

// With a record set aside standing: a dead writer's temporary it does not
// name is swept, the kept copies it names are not (a later Natobs to QH and
// IMH included), and its presence is said on row 22 when a procedure starts.
TEST_F(TornFiling, ARecordSetAsideSparesWhatItNamesAndIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(tear_natobs());
    ASSERT_EQ(std::rename(prog.user_file(RECORD).c_str(), prog.user_file(UNREAD).c_str()), 0);
    // The kept copies and staged files that the record names and that stand.
    std::vector<std::string> named;
    for (const std::vector<std::string>& f : record_files(read_text_file(prog.user_file(UNREAD))))
        for (size_t i = 1; i < f.size(); ++i)
            if (!f[i].empty() && exists(prog.user_file(f[i])))
                named.push_back(f[i]);
    ASSERT_GE(named.size(), 2u);
    const std::string stray = ".G.DES.tmp" + std::to_string(ended_pid()) + "-abc123";
    write_text_file(prog.user_file(stray), "a dead writer's leftover\n");
    {
        terminal t(prog);
        ASSERT_TRUE(t.type(" T"));
        ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
        ASSERT_TRUE(t.type("2"));
        EXPECT_TRUE(t.wait_for(22, "A filing record that could not be read is kept as .kavfiling.unread"))
            << t.pane();
        ASSERT_TRUE(t.type("\r"));
        ASSERT_TRUE(t.wait_for(4, "Enter name of DES1 to be trimmed")) << t.pane();
        ASSERT_TRUE(t.type("G\rn"));
        ASSERT_TRUE(t.wait_for(23, "Press <Enter>")) << t.pane();
        ASSERT_TRUE(t.type("\r"));
        ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
        ASSERT_TRUE(t.type("NO"));
        EXPECT_TRUE(t.wait_for(22, "A filing record that could not be read is kept as .kavfiling.unread"))
            << t.pane();
        ASSERT_TRUE(t.type("\r"));
        ASSERT_TRUE(t.wait_for_text("NATURAL OBSERVER")) << t.pane();
        ASSERT_TRUE(t.type(natobs_answers("MID", "QH", "IMH", true).bytes));
        ASSERT_TRUE(t.wait_for(23, "Press <Enter>")) << t.pane();
        ASSERT_TRUE(t.type("\rXX"));
        t.end();
    }
    EXPECT_FALSE(exists(prog.user_file(stray)));
    EXPECT_EQ(prog.makeit().rfind(OLD_LOG + TRIM_ENTRY, 0), 0u) << prog.makeit();
    EXPECT_NE(prog.makeit().find("Natobs(MID"), std::string::npos) << prog.makeit();
    for (const std::string& name : named) {
        EXPECT_TRUE(exists(prog.user_file(name))) << name << " was swept";
    }
    EXPECT_EQ(read_text_file(prog.user_file(kept_copy_of(read_text_file(prog.user_file(UNREAD)), "QH.DES"))),
              old_qh);
}

}  // namespace
