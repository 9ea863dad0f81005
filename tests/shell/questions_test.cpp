// Questions that a procedure asks once it has written something in the user
// directory, with the real program and its real child: while one instance
// stands at such a question, another instance's procedure goes straight
// through; Esc there leaves the user directory and MAKEIT.TXT in agreement
// (an older result of the same name intact when nothing is logged); and
// Create and FD have logged their entries by their closing wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "e2e_support.h"
#include "services/makeit.h"
#include "test_support.h"

namespace {

using e2e::script;

// kav -autotest reading its keys from a pipe that the test holds open, so
// that the run stands at a key for as long as the test likes. Its own
// current directory; the program, mola.ini and user directory of `prog`.
struct held_run : e2e::fifo_run {
    held_run(const e2e::program& prog, const std::string& tag)
        : fifo_run(prog, prog.root.file(tag + ".fifo"), made_dir(prog.root.file(tag + ".cwd")),
                   prog.root.file(tag + ".out"))
    {
    }
    static std::string made_dir(const std::string& path)
    {
        mkdir(path.c_str(), 0755);
        return path;
    }
    // Every key typed is taken and the run sleeps reading the next one: it
    // stands at the question that follows them.
    bool at_next_key() const
    {
        return e2e::within(60, [&] {
            int unread = -1;
            if (ioctl(keys, FIONREAD, &unread) != 0 || unread != 0)
                return false;
            std::string wchan = read_text_file("/proc/" + std::to_string(pid) + "/wchan");
            // pipe_read, anon_pipe_read or pipe_wait, by the kernel's version
            return wchan.find("pipe") != std::string::npos;
        });
    }
    // Closes the keys (the script's end) and waits for the run to end.
    int finish()
    {
        close_keys();
        return wait();
    }
};

class QuestionsAfterAWrite : public ::testing::Test {
protected:
    e2e::program prog;

    void SetUp() override
    {
        event_label_table.clear();
        // Two machines feeding through a one-slot buffer: PLANT = M1 || M2,
        // the buffer specification SPEC, SUPER = Supcon(PLANT, SPEC) of 6
        // states, and M1S, M1 with its states 1 and 2 swapped.
        des m1 = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        des spec = e2e::make_des(
            2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}}, {0});
        des super;
        supcon_des(plant, spec, super);
        ASSERT_EQ(super.size(), 6u);
        other_entry = "OTHER = Supcon(PLANT,SPEC)  (6," + std::to_string(count_transitions(super)) +
                      ")\n\n";
        for (auto& [name, d] : std::vector<std::pair<std::string, des*>>{
                 {"M1", &m1}, {"M2", &m2}, {"PLANT", &plant}, {"SPEC", &spec}, {"SUPER", &super}})
            ASSERT_TRUE(prog.write_des(name, *d)) << name;
        ASSERT_TRUE(prog.write_des("A3", e2e::make_des(3, {{0, 1, 1}, {0, 3, 2}}, {1})));
        ASSERT_TRUE(prog.write_des("B3", e2e::make_des(3, {{0, 1, 2}, {0, 3, 1}}, {2})));
        write_text_file(prog.user_file("DAT2.DAT"), "");
        write_text_file(prog.user_file("G.ADS"), ads("G", "0\n"));
        write_text_file(prog.user_file("BAD.ADS"), ads("BAD", "7\n"));  // no state 7
    }
    // An ADS text of one state with a selfloop on 1 and the marker states given.
    static std::string ads(const std::string& name, const std::string& markers)
    {
        return "# test\n" + name + "\nState size (State set will be (0,1....,size-1)):\n1\n\n"
               "Marker states:\n" + markers + "\nVocal states:\n\nTransitions:\n0 1 0\n";
    }
    void TearDown() override { event_label_table.clear(); }

    // The user directory's files but the lock file and the log, sorted.
    std::vector<std::string> user_files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(prog.user_dir)) {
            const std::string name = e.path().filename().string();
            if (name != DIRECTORY_LOCK_NAME && name != "MAKEIT.TXT")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The log entries of the controllers LOC1 and LOC2 as they stand.
    std::string controller_entries(const char* second) const
    {
        std::string entries;
        const std::pair<const char*, const char*> locs[] = {{"LOC1", "M1"}, {"LOC2", second}};
        for (const auto& [loc, plant] : locs) {
            des d;
            EXPECT_TRUE(prog.read_des(loc, d)) << loc;
            entries += std::string(loc) + " = Localize(PLANT," + plant + ",SUPER)  (" +
                       std::to_string(d.size()) + "," + std::to_string(count_transitions(d)) +
                       ")\n\n";
        }
        return entries;
    }
    std::string other_entry;  // B's Supcon
};

// The keys from the procedures menu to a question asked after the
// procedure's first write, the keys that answer it and end the run, and
// what the answered run leaves in the log.
struct question_case {
    const char* name;
    std::string to_question;
    std::string answer;
    std::string before;  // the held run's entries by its question
    std::string log;     // its entries after the other run's (CONTROLLERS: Localize's)
    const char* filed = nullptr;  // a result that the answered run has written
};

const std::string G_ENTRY = "G = Create(G,[mark 0],[tran [0,1,0]])  (1,1)\n\n";
// Stands for the entries of Localize's controllers, read from their files.
const char CONTROLLERS[] = "controllers";

// While A stands at the question, B's Supcon holds the user directory,
// writes its result and logs it without waiting; A then goes on as usual.
TEST_F(QuestionsAfterAWrite, AnotherInstanceGoesStraightThrough)
{
    const std::vector<question_case> cases = {
        {"Supreduce's clean-up", "8PLANT\rSUPER\rDAT2\rRED\rn", "y\r", "",
         "RED = Supreduce(PLANT,SUPER,DAT2)  (2,3)\n\n"},
        {"Localize's product question", "11PLANT\r2\rM1\rM1\r", "n", "", ""},
        {"Localize's clean-up question", "11PLANT\r2\rM1\rM2\rSUPER\rLOC1\rLOC2\r", "yn\r", "",
         CONTROLLERS},
        {"Localize's confirmation", "11PLANT\r2\rM1\rM2\rSUPER\rLOC1\rLOC2\ry", "y\r",
         CONTROLLERS, "true = ControlEqu(PLANT,(LOC1,LOC2), SUPER)\n\n"},
        {"Isomorph's report question", "IA3\rB3\r", "y\r", "",
         "true = Isomorph(A3,B3;[[1,2],[2,1]])\n\n"},
        {"FD's pager of the files it could not file", "FD2\r", "\x1b", G_ENTRY, ""},
        // DES2 is written from memory once answered, plainly or in the label
        // step that makes NEWU uncontrollable.
        {"Relabel's control-status question", "R0A3\rREL\r1\rNEWN\r-1\r", "n\r", "",
         "REL = Relabel(A3,[[1,NEWN]])  (3,2)\n\n", "REL.DES"},
        {"Relabel's question of a new label's status", "R0A3\rREL\r1\rNEWU\r-1\ry", "u\r", "",
         "REL = Relabel(A3,[[1,NEWU]])  (3,2)\n\n", "REL.DES"},
    };
    for (const question_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        for (const char* file : {"RED.DES", "LOC1.DES", "LOC2.DES", "OTHER.DES", "G.DES", "REL.DES"})
            std::remove(prog.user_file(file).c_str());

        held_run a(prog, "a");
        ASSERT_TRUE(a.type(" T" + c.to_question));
        ASSERT_TRUE(a.at_next_key());
        const std::string before = prog.makeit();
        EXPECT_EQ(before, c.before == CONTROLLERS ? controller_entries("M2") : c.before);

        e2e::run_result b = prog.run(
            script().to_procedures().keys("5").line("PLANT").line("SPEC").line("OTHER").enter().quit(),
            20);
        EXPECT_FALSE(b.timed_out) << "B waited for A's answer";
        EXPECT_EQ(b.exit_status, 0) << b.out;
        EXPECT_TRUE(file_exists(prog.user_file("OTHER.DES")));
        const std::string& other = other_entry;
        EXPECT_EQ(prog.makeit(), before + other);

        ASSERT_TRUE(a.type(c.answer + "XX"));
        const int status = a.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(prog.makeit(),
                  before + other + (c.log == CONTROLLERS ? controller_entries("M2") : c.log));
        if (c.filed) {
            EXPECT_TRUE(file_exists(prog.user_file(c.filed))) << c.filed;
        }
        EXPECT_EQ(prog.leftover_work_files(), std::vector<std::string>{});
    }
}

// Esc at a question after a written result: what the user directory holds
// and what the log says agree. Supreduce and Relabel keep their result back
// until the last answer (an earlier RED.DES stays as it was; Relabel's new
// label stays listed, as typed), Isomorph writes nothing
// but its work files, and Localize has logged the controllers it wrote
// before it asks.
TEST_F(QuestionsAfterAWrite, EscThereLeavesTheDirectoryAndTheLogInAgreement)
{
    struct esc_case {
        const char* name;
        std::string to_question;
        bool controllers_logged;  // LOC1 and LOC2 written and logged
        bool label_listed = false;  // a label typed at the entry is in EVENTLIST.TXT
    };
    const std::vector<esc_case> cases = {
        {"Supreduce's clean-up over an earlier RED", "8PLANT\rSUPER\rDAT2\rRED\ryn", false},
        {"Localize's confirmation", "11PLANT\r2\rM1\rM2\rSUPER\rLOC1\rLOC2\ry", true},
        {"Isomorph's report question", "IA3\rB3\r", false},
        {"Relabel's control-status question over an earlier RED", "R0A3\rRED\ry1\rNEW1\r-1\r",
         false, true},
        {"Relabel's question of a new label's status over an earlier RED",
         "R0A3\rRED\ry1\rNEW2\r-1\ry", false, true},
    };
    for (const esc_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        for (const char* file : {"LOC1.DES", "LOC2.DES", "LOC1.DAT", "LOC2.DAT"})
            std::remove(prog.user_file(file).c_str());
        // An earlier RED, to be replaced only by a run that logs it.
        ASSERT_TRUE(prog.write_des("RED", e2e::make_des(1, {{0, 11, 0}}, {0})));
        const std::string old_red = read_text_file(prog.user_file("RED.DES"));
        std::vector<std::string> files = user_files();
        if (c.label_listed && !file_exists(prog.user_file("EVENTLIST.TXT"))) {
            files.push_back("EVENTLIST.TXT");
            std::sort(files.begin(), files.end());
        }

        e2e::run_result r = prog.run(script().to_procedures().keys(c.to_question).esc().quit());
        e2e::expect_clean_exit(prog, r);
        EXPECT_EQ(read_text_file(prog.user_file("RED.DES")), old_red);
        if (c.controllers_logged) {
            EXPECT_EQ(prog.makeit(), controller_entries("M2"));
            files.push_back("LOC1.DES");
            files.push_back("LOC2.DES");
            std::sort(files.begin(), files.end());
        } else {
            EXPECT_EQ(prog.makeit(), "");
        }
        EXPECT_EQ(user_files(), files);
    }
}

// The work DES under which Relabel's child files a result that is held back
// belongs to whichever instance holds the lock: Esc at the wait for the lock
// leaves another instance's file of that name alone.
TEST_F(QuestionsAfterAWrite, EscAtTheLockWaitLeavesAnotherInstancesHeldResult)
{
    const std::string work = prog.user_file("$$$$$$$$.DES");
    held_run a(prog, "a");
    // A new label, so that the result is to be held back; once it is filed,
    // another instance (here the test) holds the directory.
    ASSERT_TRUE(a.type(" TR0A3\rREL\r1\rNEWW\r"));
    ASSERT_TRUE(a.at_next_key());
    ASSERT_NE(read_text_file(prog.user_file("EVENTLIST.TXT")).find("NEWW"), std::string::npos);
    int lock = open(prog.user_file(DIRECTORY_LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // The holder's work file, written while it holds the directory (one left
    // from before is a killed procedure's, which the next holder removes).
    write_text_file(work, "the holder's result");
    // The key after the list's end is read by the wait for the lock,
    // whenever it comes; a moment first, so that the run stands there.
    ASSERT_TRUE(a.type("-1\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(a.type("\x1bXX"));
    const int status = a.finish();
    flock(lock, LOCK_UN);
    close(lock);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_text_file(work), "the holder's result");
    EXPECT_FALSE(file_exists(prog.user_file("REL.DES")));
    EXPECT_EQ(prog.makeit(), "");
}

// Create and FD append their entries before the closing wait ("... has been
// filed as ..."): a session that ends there keeps the entry with the DES.
// (That the wait then says a lost entry is tested in-process, where its
// screen can be seen.)
TEST_F(QuestionsAfterAWrite, CreateAndFdHaveLoggedByTheirClosingWait)
{
    struct closing_case {
        const char* name;
        std::string to_closing_wait;
        std::string log;
    };
    const std::vector<closing_case> cases = {
        {"Create", "01\rC\r1\r-1\r-1\r0\r1\r0\r-1\rn", "C = Create(C,[tran [0,1,0]])  (1,1)\n\n"},
        {"FD", "FD1\rG\r\r", G_ENTRY},
    };
    for (const closing_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        // The script ends at the closing wait: the session ends there.
        e2e::run_result r = prog.run(script().to_procedures().keys(c.to_closing_wait));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 255) << r.out;
        EXPECT_EQ(prog.makeit(), c.log);
    }
    EXPECT_TRUE(file_exists(prog.user_file("C.DES")));
    EXPECT_TRUE(file_exists(prog.user_file("G.DES")));
}

}  // namespace
