// The procedures that file results, with the first, second, third ...
// write of the run failing in turn (the write path's fault injection,
// KAV_FAIL_WRITE, counted across the program and its children) until a run
// has no failed write, and again with each step failing (KAV_FAIL_STEP: the
// renames that put files in place and the steps of a filing's record as
// well). After each run, either every file the procedure names is new and
// its entry is in MAKEIT.TXT, or every one is as it was and nothing is
// logged with the failure said on row 22 (an entry that cannot be added
// rolls its files back). A procedure that logs nothing (FE, CE) leaves its
// files all
// new or all old, the failure said. A new label that the run could not add
// to EVENTLIST.TXT is said. No work file or temporary stays behind.
//
// The same procedures killed at each write, rename, append and record step in
// turn (KAV_KILL_AT), each kill followed by another instance that takes the
// directory: the files and the log agree then (all new with the entry once,
// or all as they were with nothing logged), and no work file is left.
//
// Each row is a test of its own, for each fault (runnable by a filter such
// as WriteFaults/KillWalk.*/Supreduce). With KAV_WALK_DIR set, every user
// directory of the walks is made in that directory instead of the temporary
// one.
//
// Each run is a forked child of the test that calls the procedure with the
// test's keys (the real `kav -cmdline` computes what runs in a child). The
// keys end before the closing Enter: the run ends at its closing wait, and
// the screen it leaves is read there.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "services/child_protocol.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/filing_record.h"
#include "services/directory_lock.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "dialogs/frame.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

// A file's content, or nothing when it is not there.
using file_state = std::optional<std::string>;

file_state state_of(const std::string& path)
{
    if (!file_exists(path))
        return std::nullopt;
    // A diagram's image shows the minute it was drawn in: two runs of a
    // walk may differ there, so an image counts as one new GIF.
    const std::string text = read_text_file(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".GIF") == 0 &&
        text.rfind("GIF8", 0) == 0)
        return std::string("a GIF image");
    return text;
}

struct walk_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;                // up to the closing Enter, which is left out
    std::vector<std::string> files;  // the files it names
    std::vector<std::string> missing_before;  // of those, the ones not there before
    bool logged = true;  // whether a successful run adds an entry to MAKEIT.TXT
};

// What a run left.
struct run_outcome {
    bool killed = false;   // ended by the kill (KAV_KILL_AT)
    long long writes = 0;  // writes counted (the failing one included)
    std::string row22;
    std::string screen;
    std::map<std::string, file_state> files;
    std::string log;
    file_state labels;  // EVENTLIST.TXT
    std::vector<std::string> leftovers;
};

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

using e2e::make_des;

void put(const std::string& name, const des& d, int64_t init = 0)
{
    ASSERT_EQ(write_des_file(name, d, init), 0) << name;
}

// Two machines through a one-slot buffer: M1, M2, PLANT = M1 || M2 and
// SUPER, their supervisor under the buffer specification (6 states).
void buffer_case()
{
    des m1 = make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
    des m2 = make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
    des plant, super;
    std::vector<int64_t> codes;
    sync_product_hashed(m1, m2, plant, codes);
    des spec = make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}},
                    {0});
    supcon_des(plant, spec, super);
    ASSERT_EQ(super.size(), 6u);
    put("M1", m1);
    put("M2", m2);
    put("PLANT", plant);
    put("SUPER", super);
}

// The directory in which the walks make their user directories: KAV_WALK_DIR
// when it is set (a mount of another file system, say), else the temporary
// directory.
std::string walk_base()
{
    const char* base = std::getenv("KAV_WALK_DIR");
    return base ? base : "";
}

class WriteFaults : public ::testing::Test {
protected:
    scratch_dir user{walk_base()}, work, program;
    std::string counter = work.file("writes.count");
    std::string dump = work.file("screen.txt");
    std::string saved_cwd;

    void SetUp() override
    {
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        set_core_directory_prefix(user_directory_prefix);
        clock_flag = 0;
        debug_flag = 0;
        minimize_switch = 1;
        event_label_table.clear();
        saved_cwd = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);  // tmp.$$$ is made here
    }
    void TearDown() override
    {
        unsetenv("KAV_FAIL_WRITE");
        unsetenv(FAIL_STEP_VARIABLE);
        unsetenv(KILL_AT_VARIABLE);
        set_core_directory_prefix("");
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }

    // The user directory as each run starts: the inputs, the earlier files
    // and the earlier log.
    void prepare(const walk_case& c, const std::function<void()>& inputs)
    {
        for (const auto& entry : std::filesystem::directory_iterator(user.path))
            std::filesystem::remove_all(entry.path());
        event_label_table.clear();
        inputs();
        for (const std::string& file : c.files) {
            bool missing = false;
            for (const std::string& m : c.missing_before)
                missing = missing || m == file;
            // A file that is also an input (a result over its input) is
            // there as the input.
            if (!missing && !file_exists(user.file(file)))
                write_text_file(user.file(file), "earlier " + file + "\n");
        }
        write_text_file(user.file("MAKEIT.TXT"), OLD_LOG);
    }

    // One run in a forked child, the Nth write failing (none for 0), or
    // with `kill` the process killed at its Nth step.
    run_outcome run(const walk_case& c, long long n, bool kill = false)
    {
        std::remove(counter.c_str());
        std::remove(dump.c_str());
        const char* variable = kill ? KILL_AT_VARIABLE : failing_variable;
        if (n > 0)
            setenv(variable, (std::to_string(n) + ":" + counter).c_str(), 1);
        else
            unsetenv(variable);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            static std::string dump_path;
            dump_path = dump;
            std::atexit([] { write_text_file(dump_path, screen_dump()); });
            install_directory_lock_hook();  // as the program runs
            clear_screen();
            console_set_test_keys(c.keys);
            {
                procedure_filing filing;  // as the menu arms it for a choice
                c.procedure(filing);
            }
            std::exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv(variable);
        run_outcome out;
        out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        out.writes = std::atoll(read_text_file(counter).c_str());
        out.screen = read_text_file(dump);
        size_t start = 0;
        for (int row = 0; row < 22 && start != std::string::npos; ++row) {
            start = out.screen.find('\n', start);
            if (start != std::string::npos)
                ++start;
        }
        if (start != std::string::npos)
            out.row22 = out.screen.substr(start, out.screen.find('\n', start) - start);
        look_at_directory(c, out);
        return out;
    }

    // The files of `c`, the log, the labels and what is left of work files.
    void look_at_directory(const walk_case& c, run_outcome& out)
    {
        for (const std::string& file : c.files)
            out.files[file] = state_of(user.file(file));
        out.log = read_text_file(user.file("MAKEIT.TXT"));
        out.labels = state_of(user.file("EVENTLIST.TXT"));
        out.leftovers.clear();
        if (DIR* d = opendir(user.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (is_replacement_temporary(name) || name[0] == '$' || name[0] == '#' ||
                    name.rfind(CHILD_RESULT_PREFIX, 0) == 0 || name.rfind(FILING_RECORD_NAME, 0) == 0 ||
                    (name.rfind("mola.", 0) == 0 && name != "mola.lck"))
                    out.leftovers.push_back(name);
            }
            closedir(d);
        }
    }

    // What fails in turn: each write and append (KAV_FAIL_WRITE), or each
    // step, renames included (KAV_FAIL_STEP).
    const char* failing_variable = FAIL_WRITE_VARIABLE;

    // Walks N = 1, 2, 3, ... for `c`, the Nth write (or step, after
    // failing_variable) failing, until a run fails none.
    void walk_failing(const walk_case& c, const std::function<void()>& inputs)
    {
        SCOPED_TRACE(c.name);
        prepare(c, inputs);
        std::map<std::string, file_state> earlier;
        for (const std::string& file : c.files)
            earlier[file] = state_of(user.file(file));
        const run_outcome fine = run(c, 0);
        if (c.logged)
            ASSERT_NE(fine.log, OLD_LOG) << fine.screen;
        else
            ASSERT_EQ(fine.log, OLD_LOG) << fine.screen;
        ASSERT_EQ(fine.log.rfind(OLD_LOG, 0), 0u);
        for (const std::string& file : c.files)
            ASSERT_NE(fine.files.at(file), earlier.at(file)) << file << " is not new\n" << fine.screen;
        EXPECT_EQ(fine.leftovers, std::vector<std::string>{});

        bool succeeded = false;
        long long n = 1;
        for (; n <= 60 && !succeeded; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + " fails");
            prepare(c, inputs);
            run_outcome r = run(c, n);
            // A record whose removal failed after the entry stays for the
            // next instance, which finishes that filing as it stands.
            if (std::find(r.leftovers.begin(), r.leftovers.end(), FILING_RECORD_NAME) !=
                r.leftovers.end()) {
                const std::map<std::string, file_state> files = r.files;
                const std::string log = r.log;
                next_instance_takes_the_lock();
                look_at_directory(c, r);
                EXPECT_EQ(r.files, files);
                EXPECT_EQ(r.log, log);
            }
            EXPECT_EQ(r.leftovers, std::vector<std::string>{});
            if (r.writes < n) {
                // No write failed: the run is the one without faults.
                succeeded = true;
                EXPECT_EQ(r.files, fine.files);
                EXPECT_EQ(r.log, fine.log);
                break;
            }
            const bool all_old = r.files == earlier;
            const bool all_new = r.files == fine.files;
            if (all_old) {
                EXPECT_EQ(r.log, OLD_LOG);
                EXPECT_NE(r.row22, "") << "the failure is not said\n" << r.screen;
                EXPECT_NE(r.row22, LOG_ENTRY_LOST);
                // A failed write is not said as a wrong entry.
                EXPECT_EQ(r.screen.find("data entry"), std::string::npos) << r.screen;
                EXPECT_EQ(r.screen.find("check the entries"), std::string::npos) << r.screen;
            } else if (all_new) {
                // New files always come with their entry; a write that is
                // none of the procedure's (a label list) leaves the run as it
                // would be; a new label it loses is said.
                if (r.log != fine.log) {
                    ADD_FAILURE() << "the files are new without their entry\n" << r.screen;
                } else if (r.labels.value_or("") != fine.labels.value_or("")) {
                    EXPECT_NE(r.row22, "") << "the lost label is not said\n" << r.screen;
                }
            } else {
                ADD_FAILURE() << "some files are new and some are not\n" << r.screen;
            }
        }
        EXPECT_TRUE(succeeded) << "no run without a failed write";
        // Every file and the entry is one write at least.
        EXPECT_GT(n, static_cast<long long>(c.files.size()));
    }

    // Another instance of the program takes the directory's lock, and with it
    // whatever a killed one left.
    void next_instance_takes_the_lock()
    {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            install_directory_lock_hook();
            const bool held = hold_directory_lock("");
            release_directory_lock();
            _exit(held ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Walks N = 1, 2, 3, ... for `c`, the run killed at its Nth write,
    // rename, append or step of its filing's record, until a run is not
    // killed; after each kill another instance takes the lock: then either
    // every file is new and the log holds the run's entry once, or every
    // file is as it was and nothing is logged, and no work file is left.
    void kill_walk(const walk_case& c, const std::function<void()>& inputs)
    {
        SCOPED_TRACE(std::string("killed: ") + c.name);
        prepare(c, inputs);
        std::map<std::string, file_state> earlier;
        for (const std::string& file : c.files)
            earlier[file] = state_of(user.file(file));
        const run_outcome fine = run(c, 0);
        ASSERT_NE(fine.log, OLD_LOG) << fine.screen;
        long long n = 1, kills = 0;
        for (; n <= 80; ++n) {
            SCOPED_TRACE("killed at step " + std::to_string(n));
            prepare(c, inputs);
            run_outcome r = run(c, n, true);
            if (r.writes < n) {
                // Nothing was killed: the run is the one without faults.
                EXPECT_FALSE(r.killed);
                EXPECT_EQ(r.files, fine.files) << r.screen;
                EXPECT_EQ(r.log, fine.log);
                EXPECT_EQ(r.leftovers, std::vector<std::string>{});
                break;
            }
            // The program, or a child it ran, was killed.
            ++kills;
            next_instance_takes_the_lock();
            r = run_outcome();
            for (const std::string& file : c.files)
                r.files[file] = state_of(user.file(file));
            r.log = read_text_file(user.file("MAKEIT.TXT"));
            if (r.files == earlier) {
                EXPECT_EQ(r.log, OLD_LOG);
            } else if (r.files == fine.files) {
                EXPECT_EQ(r.log, fine.log);
            } else {
                std::string which;
                for (const std::string& file : c.files)
                    which += " " + file + (r.files[file] == fine.files.at(file) ? " new" : r.files[file] == earlier.at(file) ? " old" : " other");
                ADD_FAILURE() << "some files are new and some are not:" << which;
            }
            if (DIR* d = opendir(user.path.c_str())) {
                while (dirent* e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (is_replacement_temporary(name) || name[0] == '$' || name[0] == '#' ||
                        name.rfind(CHILD_RESULT_PREFIX, 0) == 0 ||
                        name.rfind(FILING_RECORD_NAME, 0) == 0 ||
                        (name.rfind("mola.", 0) == 0 && name != "mola.lck"))
                        ADD_FAILURE() << "left behind: " << name;
                }
                closedir(d);
            }
        }
        EXPECT_LE(n, 80) << "every run was killed";
        // A rename per file and the entry at least.
        EXPECT_GT(kills, static_cast<long long>(c.files.size()));
    }
};

// The inputs of the walks' rows.
void natobs_inputs()
{
    put("D", make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2}));
}

void meet_inputs()
{
    put("A", make_des(2, {{0, 1, 1}}, {0}));
    put("B", make_des(2, {{0, 2, 1}}, {0}));
}

// Two equivalent states: the minimal DES has one.
void redundant_input()
{
    put("X", make_des(2, {{0, 1, 1}, {1, 1, 0}}, {0, 1}));
}

// G a cycle on 1, 2, 3; PLANT and SPEC the worked Supcon example, whose
// Supconrobs under the null event 2 runs nested Supcon children.
void observation_inputs()
{
    put("G", make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0}));
    put("PLANT", make_des(4, {{0, 1, 1}, {1, 3, 0}, {1, 2, 2}, {2, 3, 0}, {0, 5, 3}, {3, 2, 0}}, {0}));
    put("SPEC", make_des(3, {{0, 1, 1}, {1, 3, 0}, {0, 5, 2}, {2, 2, 0}}, {0}));
}

void relabel_input()
{
    put("R", make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
}

void three_states()
{
    put("G", make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0}));
}

void ads_input()
{
    write_text_file(user_directory_prefix + "G.ADS",
                    "# test\nG\nState size (State set will be (0,1....,size-1)):\n1\n\n"
                    "Marker states:\n0\n\nVocal states:\n\nTransitions:\n0 1 0\n");
}

// A child that files two results (the observer and its image, code 27),
// held for the entry as a dialog's child results are.
void child_natobs_procedure(procedure_filing& filing)
{
    des1_name = "D";
    const int code = run_timed_child(
        filing,
        [] {
            if (prm_write_file(PROC_NATOBS, {"D", "Q", "IM", "3"}) != 0)
                return static_cast<int>(RESULT_PRM_NOT_CREATED);
            return run_child_procedure();
        },
        "Processing: Please wait...");
    if (code == RESULT_OK)
        makeit_write_direct(filing, [](FILE* f) { std::fputs("(Q,IM) = Natobs(D,[3])\n\n", f); });
    else
        set_procedure_failure(child_failure_text(code));
    if (!report_procedure_failure(filing))
        press_enter_to_return(filing);
    drop_child_results();
}

// A row of the walks: the procedure's case and the inputs it starts from.
struct walk_row : walk_case {
    std::function<void()> inputs;
    bool needs_dot = false;  // a diagram, drawn by Graphviz's dot
};

using test_support::PrintTo;

// The procedures that file results, each walked with every write failing in
// turn and then with every step failing in turn.
const std::vector<walk_row> failing_rows = {
    {{"Natobs", natobs_procedure, "D\re1\r3\r-1\rQ\ryIM\ry", {"Q.DES", "IM.DES"}, {}}, natobs_inputs},
    {{"Ehmeet", ehmeet_procedure, "2\rA\rB\rM\ry", {"M.DES", "M.TXT"}, {}}, meet_inputs},
    {{"Localize with the clean-up", localize_procedure, "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\ryn",
      {"LOC1.DES", "LOC2.DES", "LOC1.DAT"}, {"LOC2.DES"}},
     buffer_case},
    {{"Localize with the clean-up, both earlier DAT files there", localize_procedure,
      "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\ryn", {"LOC1.DES", "LOC2.DES", "LOC1.DAT", "LOC2.DAT"},
      {"LOC2.DES"}},
     buffer_case},
    {{"Localize keeping the DAT files", localize_procedure, "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\rnn",
      {"LOC1.DES", "LOC1.DAT", "LOC2.DES", "LOC2.DAT"}, {"LOC2.DES", "LOC2.DAT"}},
     buffer_case},
    {{"Supreduce", supreduce_procedure, "PLANT\rSUPER\rDAT2\rRED\ryyy", {"DAT2.DAT", "RED.DES"}, {}},
     buffer_case},
    {{"Supcon to a new name", supcon_procedure, "PLANT\rSUPER\rN1\r", {"N1.DES"}, {"N1.DES"}},
     buffer_case},
    {{"Supcon over an earlier result", supcon_procedure, "PLANT\rSUPER\rN1\ry", {"N1.DES"}, {}},
     buffer_case},
    {{"Minstate over its input", minstate_procedure, "X\rn", {"X.DES"}, {}}, redundant_input},
    {{"Minstate to a new name", minstate_procedure, "X\ryMX\r", {"MX.DES"}, {"MX.DES"}}, redundant_input},
    {{"Force", force_procedure, "G\rR\ry1\r-1\r3\r-1\r9\r", {"R.DES"}, {}}, observation_inputs},
    {{"Sup(s)qc", supqc_procedure, "qc\rG\rR\ryn2\r-1\rn", {"R.DES"}, {}}, observation_inputs},
    {{"Supconrobs", supconrobs_procedure, "PLANT\rSPEC\rR\ryn2\r-1\r", {"R.DES"}, {}}, observation_inputs},
    {{"Relabel", relabel_procedure, "R\rR2\r1\r3\r-1\r", {"R2.DES"}, {"R2.DES"}}, relabel_input},
    {{"Relabel to a new label", relabel_procedure, "R\rR2\r1\rUNC\r-1\ryu", {"R2.DES"}, {"R2.DES"}},
     relabel_input},
    {{"Create", create_procedure, "1\rC\r1\r-1\r-1\r0\r1\r0\r-1\rn", {"C.DES"}, {"C.DES"}}, [] {}},
    {{"Edit over its input, a transition added", edit_procedure, "G\rnyn0\r3\r2\r-1\r-1\rnynnn",
      {"G.DES"}, {}},
     three_states},
    {{"FD, an ADS file into a DES", file_ads_procedure, "1\rG\r\ry", {"G.DES"}, {}}, ads_input},
    {{"FE, a DES as an ADS file", file_des_procedure, "G\r\rBACK\ry", {"BACK.ADS"}, {}, false},
     three_states},
    {{"FE, a DES as a text report", file_des_procedure, "G\rtOUT\ry", {"OUT.PDS"}, {}, false},
     three_states},
    {{"CE, the diagram of a DES", convert_des_procedure, "G\r\rn", {"G.GIF"}, {}, false}, three_states, true},
};

// The procedures killed at every step of their filing.
const std::vector<walk_row> kill_rows = {
    {{"Natobs over earlier results", natobs_procedure, "D\re1\r3\r-1\rQ\ryIM\ry", {"Q.DES", "IM.DES"}, {}},
     natobs_inputs},
    {{"Ehmeet over an earlier pair", ehmeet_procedure, "2\rA\rB\rM\ry", {"M.DES", "M.TXT"}, {}},
     meet_inputs},
    {{"A child's two results over earlier ones", child_natobs_procedure, "", {"Q.DES", "IM.DES"}, {}},
     natobs_inputs},
    {{"Localize with the clean-up", localize_procedure, "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\ryn",
      {"LOC1.DES", "LOC2.DES", "LOC1.DAT"}, {"LOC2.DES"}},
     buffer_case},
    {{"Localize with the clean-up, both earlier DAT files there", localize_procedure,
      "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\ryn", {"LOC1.DES", "LOC2.DES", "LOC1.DAT", "LOC2.DAT"},
      {"LOC2.DES"}},
     buffer_case},
    {{"Localize keeping the DAT files", localize_procedure, "PLANT\r2\rM1\rM2\rSUPER\rLOC1\ryLOC2\rnn",
      {"LOC1.DES", "LOC1.DAT", "LOC2.DES", "LOC2.DAT"}, {"LOC2.DES", "LOC2.DAT"}},
     buffer_case},
    {{"Supreduce", supreduce_procedure, "PLANT\rSUPER\rDAT2\rRED\ryyy", {"DAT2.DAT", "RED.DES"}, {}},
     buffer_case},
    {{"Supcon over an earlier result", supcon_procedure, "PLANT\rSUPER\rN1\ry", {"N1.DES"}, {}},
     buffer_case},
    {{"Create", create_procedure, "1\rC\r1\r-1\r-1\r0\r1\r0\r-1\rn", {"C.DES"}, {"C.DES"}}, [] {}},
    {{"Minstate over its input", minstate_procedure, "X\rn", {"X.DES"}, {}}, redundant_input},
    {{"Force", force_procedure, "G\rR\ry1\r-1\r3\r-1\r9\r", {"R.DES"}, {}}, observation_inputs},
    {{"Sup(s)qc", supqc_procedure, "qc\rG\rR\ryn2\r-1\rn", {"R.DES"}, {}}, observation_inputs},
    {{"Supconrobs", supconrobs_procedure, "PLANT\rSPEC\rR\ryn2\r-1\r", {"R.DES"}, {}}, observation_inputs},
    {{"Relabel", relabel_procedure, "R\rR2\r1\r3\r-1\r", {"R2.DES"}, {"R2.DES"}}, relabel_input},
    {{"Edit over its input, a transition added", edit_procedure, "G\rnyn0\r3\r2\r-1\r-1\rnynnn",
      {"G.DES"}, {}},
     three_states},
    {{"FD, an ADS file into a DES", file_ads_procedure, "1\rG\r\ry", {"G.DES"}, {}}, ads_input},
};

// One test per row and fault, so that each is short and a parallel ctest
// spreads them.
class FailingWalk : public WriteFaults, public ::testing::WithParamInterface<walk_row> {
protected:
    void walk_row_failing(const char* variable)
    {
        const walk_row& row = GetParam();
        if (row.needs_dot && !program_on_path("dot"))
            GTEST_SKIP() << "no dot on the PATH";
        failing_variable = variable;
        walk_failing(row, row.inputs);
        failing_variable = FAIL_WRITE_VARIABLE;
    }
};

TEST_P(FailingWalk, EveryWriteOfTheRunFailsInTurn)
{
    walk_row_failing(FAIL_WRITE_VARIABLE);
}

TEST_P(FailingWalk, EveryStepOfTheRunFailsInTurn)
{
    walk_row_failing(FAIL_STEP_VARIABLE);
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, FailingWalk, ::testing::ValuesIn(failing_rows),
                         test_support::case_name());

class KillWalk : public WriteFaults, public ::testing::WithParamInterface<walk_row> {};

TEST_P(KillWalk, AKillAtEveryStepOfAFilingThenAnotherInstance)
{
    kill_walk(GetParam(), GetParam().inputs);
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, KillWalk, ::testing::ValuesIn(kill_rows),
                         test_support::case_name());

}  // namespace
