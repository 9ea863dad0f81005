// The record of a filing and its recovery: a writer that is gone (ended, or a
// zombie not yet reaped) had its half-done filing undone by the next one to
// take the directory, also when that recovery is killed part way and taken
// up again; a live writer's record is left alone; a record that cannot be
// understood is set aside.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "test_support.h"

// The journal of the filings these tests make by hand, outside any filing.
static filing_journal test_journal;

namespace {

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

// The name under which this process stages a new file for `target`, in
// the form of the program's own (a replacement temporary of its target).
std::string staged_name(const std::string& target, const char* six = "staged")
{
    return "." + target + ".tmp" + std::to_string(getpid()) + "-" + six;
}

class FilingRecord : public ::testing::Test {
protected:
    scratch_dir dir, work;
    std::string saved_prefix;
    std::vector<pid_t> unreaped;

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
        write_text_file(dir.file("A.DES"), "earlier A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
    }
    void TearDown() override
    {
        for (pid_t pid : unreaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unsetenv(KILL_AT_VARIABLE);
        user_directory_prefix = saved_prefix;
    }

    // The recovery as whoever takes the lock (or, without a lock, judging
    // by the writer's process id) runs it.
    static recovery_outcome recover(bool by_lock = true)
    {
        std::vector<std::string> changed;
        std::string why;
        return recover_filing_record(by_lock, changed, why);
    }

    // A staged file of `target` renamed into place in the filing.
    static void file_one(const std::string& target, const std::string& text)
    {
        const std::string staged = user_directory_prefix + staged_name(target);
        write_text_file(staged, text);
        if (!record_filing_moves(test_journal, {{staged, user_directory_prefix + target}}) ||
            std::rename(staged.c_str(), (user_directory_prefix + target).c_str()) != 0)
            _exit(3);
    }

    // A writer that replaced A, made B and appended half an entry, then
    // ended (or, with `wait_for_kill`, stays until it is killed).
    pid_t writer(bool reap, bool wait_for_kill = false)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            file_one("A.DES", "new A\n");
            file_one("B.DES", "new B\n");
            if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), "A = Half entry(B)\n\n"))
                _exit(5);
            FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
            std::fputs("A = Half", log);
            std::fclose(log);
            if (write(ready[1], "x", 1) != 1)
                _exit(4);
            if (wait_for_kill)
                for (;;)
                    pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        if (reap) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            unreaped.push_back(pid);
            if (!wait_for_kill) {
                // A zombie once it has ended.
                siginfo_t info{};
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            }
        }
        return pid;
    }

    // `body` run in a forked child that then ends (reaped): a writer of
    // this directory that is gone.
    static void in_child(const std::function<void()>& body)
    {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The hidden copies that keep earlier files (replacement temporaries).
    std::vector<std::string> kept_copies() const
    {
        std::vector<std::string> kept;
        for (const std::string& name : names())
            if (is_replacement_temporary(name))
                kept.push_back(name);
        return kept;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        if (DIR* d = opendir(dir.path.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                    all.push_back(e->d_name);
            closedir(d);
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    void expect_undone()
    {
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        EXPECT_FALSE(file_exists(dir.file("B.DES")));
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
        EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
    }
};

TEST_F(FilingRecord, AWriterThatIsGoneHasItsFilingUndone)
{
    for (bool reap : {true, false}) {
        SCOPED_TRACE(reap ? "ended and reaped" : "a zombie");
        SetUp();
        std::remove(dir.file("B.DES").c_str());
        writer(reap);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
        EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
        recover();
        expect_undone();
    }
}

// Without any lock (a file system that has none) the process id is the
// only evidence: a live writer's record is left to it. Under the lock it
// is a dead writer's, whatever process runs under that id.
TEST_F(FilingRecord, WithoutALockALiveWritersRecordIsLeftAlone)
{
    const pid_t pid = writer(false, true);
    EXPECT_EQ(recover(false), recovery_outcome::writer_runs);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
    EXPECT_EQ(read_text_file(dir.file("B.DES")), "new B\n");
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    unreaped.clear();
    recover(false);
    expect_undone();
}

TEST_F(FilingRecord, UnderTheLockALiveWritersRecordIsUndoneAllTheSame)
{
    writer(false, true);
    EXPECT_EQ(recover(true), recovery_outcome::undone);
    expect_undone();
}

// The recovery killed at each of its steps in turn, then taken up by the next.
TEST_F(FilingRecord, ARecoveryKilledPartWayIsTakenUpByTheNext)
{
    const std::string counter = work.file("steps.count");
    bool finished = false;
    for (long long n = 1; n <= 20 && !finished; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        write_text_file(dir.file("A.DES"), "earlier A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
        writer(true);
        std::remove(counter.c_str());
        setenv(KILL_AT_VARIABLE, (std::to_string(n) + ":" + counter).c_str(), 1);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            recover();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        unsetenv(KILL_AT_VARIABLE);
        finished = WIFEXITED(status);
        if (!finished)
            recover();
        expect_undone();
    }
    EXPECT_TRUE(finished);
}

// Device and inode numbers use the whole unsigned 64-bit range (network
// and overlay file systems give such inode numbers): a record naming them
// is undone like any other, not set aside.
TEST_F(FilingRecord, DeviceAndInodeNumbersOfTheWholeRangeAreRead)
{
    writer(true);
    std::string text = read_text_file(dir.file(FILING_RECORD_NAME));
    std::string changed;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0) {
            // A file's line ends in the count of its new files and, for
            // each, its device, inode, size and modification time: one more
            // new file, of the largest device and inode numbers, first.
            size_t count = std::string::npos;
            for (int field = 0; field < 6; ++field)
                count = line.rfind(' ', count - 1);
            line = line.substr(0, count) + " 2 9223372036854775808 18446744073709551615 0 0 0" +
                   line.substr(count + 2);
        }
        changed += line + "\n";
    }
    ASSERT_NE(changed, text);
    write_text_file(dir.file(FILING_RECORD_NAME), changed);
    recover();
    EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_UNREAD_NAME)));
    expect_undone();
}

TEST_F(FilingRecord, ARecordThatCannotBeUnderstoodIsSetAside)
{
    for (const std::string& text : {std::string("KAV filing record 2\nwriter 1\nfile 5:../X "),
                                    std::string("KAV filing record 1\nwriter 1\nlog 0\nend\n"),
                                    std::string("garbage")}) {
        // The one set aside before has been looked at and removed (one
        // standing stops the next set-aside: journal_attack_test).
        std::remove(dir.file(FILING_RECORD_UNREAD_NAME).c_str());
        write_text_file(dir.file(FILING_RECORD_NAME), text);
        recover();
        EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
        EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), text);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
    }
}

}  // namespace

namespace {

const std::string ENTRY = "A = Twin(X)  (1,1)\n\n";

// Each step of a recovery failing in turn: at every one the recovery stops
// and says why, keeps its record, and nothing is lost (the earlier A is at
// its name or under its kept copy; the log is cut only once every file is
// back); a recovery without faults then finishes the undo.
TEST_F(FilingRecord, EveryStepOfARecoveryFailingInTurnLosesNothingAndIsSaid)
{
    const std::string counter = work.file("steps.count");
    bool clean = false;
    for (long long n = 1; n <= 20 && !clean; ++n) {
        SCOPED_TRACE("recovery step " + std::to_string(n) + " fails");
        write_text_file(dir.file("A.DES"), "earlier A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
        std::remove(dir.file("B.DES").c_str());
        writer(true);
        std::remove(counter.c_str());
        setenv(FAIL_STEP_VARIABLE, (std::to_string(n) + ":" + counter).c_str(), 1);
        std::vector<std::string> changed;
        std::string why;
        const recovery_outcome outcome = recover_filing_record(true, changed, why);
        unsetenv(FAIL_STEP_VARIABLE);
        clean = std::atoll(read_text_file(counter).c_str()) < n;
        if (clean) {
            EXPECT_EQ(outcome, recovery_outcome::undone);
            expect_undone();
            break;
        }
        EXPECT_EQ(outcome, recovery_outcome::stopped);
        EXPECT_NE(why.find("Torn filing not undone (No space left on device)"), std::string::npos)
            << why;
        EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
        bool earlier_kept = read_text_file(dir.file("A.DES")) == "earlier A\n";
        for (const std::string& kept : kept_copies())
            earlier_kept = earlier_kept || read_text_file(dir.file(kept)) == "earlier A\n";
        EXPECT_TRUE(earlier_kept);
        if (read_text_file(dir.file("MAKEIT.TXT")) == OLD_LOG) {
            // The log is cut only after every file is back.
            EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
            EXPECT_FALSE(file_exists(dir.file("B.DES")));
        }
        // The next recovery, without faults, takes it up.
        EXPECT_EQ(recover(), recovery_outcome::undone);
        expect_undone();
    }
    EXPECT_TRUE(clean);
}

// A file put at a target by hand after the kill is not the filing's: the
// recovery stops, keeping it and the earlier file, and says which; once
// the user moves it away the earlier file comes back.
TEST_F(FilingRecord, ATargetReplacedByHandIsKeptWithTheEarlierFile)
{
    writer(true);
    write_text_file(dir.file("A.DES.hand"), "by hand\n");
    ASSERT_EQ(std::rename(dir.file("A.DES.hand").c_str(), dir.file("A.DES").c_str()), 0);
    std::vector<std::string> changed;
    std::string why;
    EXPECT_EQ(recover_filing_record(true, changed, why), recovery_outcome::stopped);
    EXPECT_NE(why.find("A.DES"), std::string::npos) << why;
    EXPECT_NE(why.find(": changed, filing not undone"), std::string::npos) << why;
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "by hand\n");
    ASSERT_EQ(kept_copies().size(), 1u);
    EXPECT_EQ(read_text_file(dir.file(kept_copies()[0])), "earlier A\n");
    EXPECT_NE(why.find(kept_copies()[0]), std::string::npos) << why;
    EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG + "A = Half");
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
    std::remove(dir.file("A.DES").c_str());
    EXPECT_EQ(recover(), recovery_outcome::undone);
    expect_undone();
}

// Staged but never renamed: a file made by hand at the target since is
// left alone; only the staged file goes.
TEST_F(FilingRecord, AFileMadeByHandWhereTheFilingNeverRenamedStays)
{
    in_child([&] {
        const std::string staged = dir.file(staged_name("QN.DES"));
        write_text_file(staged, "new QN\n");
        if (!record_filing_moves(test_journal, {{staged, dir.file("QN.DES")}}))
            _exit(3);
    });
    write_text_file(dir.file("QN.DES"), "by hand\n");
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("QN.DES")), "by hand\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT", "QN.DES"}));
}

// The log as a kill may leave it against the journaled entry: the whole
// entry in place (a note after it included) is a committed filing, finished
// with its files; part of it is cut; text after a part is another's, and
// stops the recovery.
TEST_F(FilingRecord, TheLogDecidesBetweenFinishingAndUndoing)
{
    struct log_case {
        const char* name;
        std::string appended;
        recovery_outcome outcome;
        bool files_new;
        std::string log_after;
    };
    const std::vector<log_case> cases = {
        {"the whole entry", ENTRY, recovery_outcome::completed, true, OLD_LOG + ENTRY},
        {"the entry and a note by hand", ENTRY + "note\n", recovery_outcome::completed, true,
         OLD_LOG + ENTRY + "note\n"},
        {"half the entry", ENTRY.substr(0, 7), recovery_outcome::undone, false, OLD_LOG},
        {"nothing of it, a note by hand", "note\n", recovery_outcome::undone, false,
         OLD_LOG + "note\n"},
        {"half the entry, then a note", ENTRY.substr(0, 7) + "note\n", recovery_outcome::stopped,
         true, OLD_LOG + ENTRY.substr(0, 7) + "note\n"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::remove(dir.file("B.DES").c_str());
        in_child([&] {
            file_one("A.DES", "new A\n");
            if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), ENTRY))
                _exit(4);
        });
        FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
        std::fputs(c.appended.c_str(), log);
        std::fclose(log);
        EXPECT_EQ(recover(), c.outcome);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), c.files_new ? "new A\n" : "earlier A\n");
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), c.log_after);
        if (c.outcome != recovery_outcome::stopped) {
            EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
        } else {
            EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
        }
    }
}

// Never through a link: a log that is a link to a file elsewhere is not
// cut (nor written through by the recovery), and a record that is a link
// to a valid record elsewhere is set aside, not obeyed.
TEST_F(FilingRecord, NoLinkIsFollowed)
{
    scratch_dir outside;
    write_text_file(outside.file("precious"), "precious\n");
    // A log that is a link, and a record naming an entry at size 0.
    writer(true);
    std::remove(dir.file("MAKEIT.TXT").c_str());
    ASSERT_EQ(symlink(outside.file("precious").c_str(), dir.file("MAKEIT.TXT").c_str()), 0);
    EXPECT_EQ(recover(), recovery_outcome::stopped);
    EXPECT_EQ(read_text_file(outside.file("precious")), "precious\n");

    // A record that is a link to a record elsewhere that would remove B.
    SetUp();
    write_text_file(dir.file("B.DES"), "earlier B\n");
    std::remove(dir.file(FILING_RECORD_NAME).c_str());
    in_child([&] { file_one("C.DES", "new C\n"); });
    const std::string text = read_text_file(dir.file(FILING_RECORD_NAME));
    std::string planted = text;
    const std::string from = "5:C.DES", to = "5:B.DES";
    planted.replace(planted.find(from), from.size(), to);
    write_text_file(outside.file("record"), planted);
    std::remove(dir.file(FILING_RECORD_NAME).c_str());
    ASSERT_EQ(symlink(outside.file("record").c_str(), dir.file(FILING_RECORD_NAME).c_str()), 0);
    EXPECT_EQ(recover(), recovery_outcome::set_aside);
    EXPECT_EQ(read_text_file(dir.file("B.DES")), "earlier B\n");
    struct stat st;
    ASSERT_EQ(lstat(dir.file(FILING_RECORD_UNREAD_NAME).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text_file(outside.file("record")), planted);
}

// A record far larger than any real one is set aside without being read.
TEST_F(FilingRecord, AHugeRecordIsSetAsideAtOnce)
{
    const int fd = open(dir.file(FILING_RECORD_NAME).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);  // sparse: no disk used
    close(fd);
    EXPECT_EQ(recover(), recovery_outcome::set_aside);
    EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_UNREAD_NAME)));
}

// A record given up by the user (removed by hand): the sweep of dead
// writers' temporaries that follows removes the staged file left, but never
// a kept copy that is the earlier file's only name (the new file renamed
// over the target, or the earlier one renamed to its kept name where links
// are refused); a kept copy that is a second name of the file still at the
// target goes as any leftover.
TEST_F(FilingRecord, AKeptCopyThatIsAnEarlierFilesOnlyNameOutlivesItsRecordGivenUp)
{
    struct give_up_case {
        const char* name;
        bool links;    // else every hard link refused, as on exFAT
        bool renamed;  // the new file renamed over the target before the kill
        bool stays;
    };
    const std::vector<give_up_case> cases = {
        {"kept by a link, the new file in place", true, true, true},
        {"kept by a link, killed before the new file's rename", true, false, false},
        {"kept by a rename, the new file in place", false, true, true},
        {"kept by a rename, killed before the new file's rename", false, false, true},
    };
    install_filing_record_guard();
    for (const give_up_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Staged by a writer that is gone.
        const std::string staged_as = ".A.DES.tmp" + std::to_string(INT32_MAX - 1) + "-staged";
        const std::string staged = dir.file(staged_as);
        in_child([&] {
            if (!c.links)
                setenv(NO_HARD_LINKS_VARIABLE, "1", 1);
            write_text_file(staged, "new A\n");
            if (!record_filing_moves(test_journal, {{staged, dir.file("A.DES")}}) ||
                (c.renamed && std::rename(staged.c_str(), dir.file("A.DES").c_str()) != 0))
                _exit(3);
        });
        std::vector<std::string> kept;
        for (const std::string& k : kept_copies())
            if (k != staged_as)
                kept.push_back(k);
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(std::remove(dir.file(FILING_RECORD_NAME).c_str()), 0);
        remove_dead_writers_temporaries(dir.path);
        EXPECT_FALSE(file_exists(staged));
        EXPECT_EQ(file_exists(dir.file(kept[0])), c.stays);
        if (c.stays) {
            EXPECT_EQ(read_text_file(dir.file(kept[0])), "earlier A\n");
        } else {
            EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
        }
        for (const std::string& k : kept_copies())
            std::remove(dir.file(k).c_str());
        std::remove(dir.file("A.DES").c_str());
    }
    set_sweep_guard(nullptr);
}

// The sweep of dead writers' temporaries spares what a standing record or
// one set aside names, and only that.
TEST_F(FilingRecord, TheSweepSparesOnlyWhatARecordNames)
{
    install_filing_record_guard();
    writer(true);
    ASSERT_EQ(kept_copies().size(), 1u);
    const std::string kept = kept_copies()[0];
    // A dead writer's temporary of another file.
    const std::string other = ".Z.DES.tmp" + std::to_string(INT32_MAX - 1) + "-abcdef";
    write_text_file(dir.file(other), "left over\n");
    for (const char* record : {FILING_RECORD_NAME, FILING_RECORD_UNREAD_NAME}) {
        SCOPED_TRACE(record);
        if (std::string(record) == FILING_RECORD_UNREAD_NAME) {
            ASSERT_EQ(std::rename(dir.file(FILING_RECORD_NAME).c_str(),
                                  dir.file(FILING_RECORD_UNREAD_NAME).c_str()),
                      0);
        }
        write_text_file(dir.file(other), "left over\n");
        remove_dead_writers_temporaries(dir.path);
        EXPECT_TRUE(file_exists(dir.file(kept)));
        EXPECT_FALSE(file_exists(dir.file(other)));
    }
    // A child's staged result that the record names stays for its
    // recovery; another one left by a killed run goes.
    FILE* unread = std::fopen(dir.file(FILING_RECORD_UNREAD_NAME).c_str(), "ab");
    std::fputs("13:.kavnew.Q.DES ", unread);  // a name field: its length, then the name
    std::fclose(unread);
    write_text_file(dir.file(".kavnew.Q.DES"), "staged\n");
    write_text_file(dir.file(".kavnew.R.DES"), "left over\n");
    clear_stale_child_results();
    EXPECT_TRUE(file_exists(dir.file(".kavnew.Q.DES")));
    EXPECT_FALSE(file_exists(dir.file(".kavnew.R.DES")));
    set_sweep_guard(nullptr);
}

// A filing of several results torn with each one new, some then put in
// place by hand: the recovery puts back every other one before it stops,
// and its text names, first, each target it left and the kept copy beside
// it, as many whole as fit in row 22's 79 columns with the longest names
// (eight letters and an extension), the count of the rest after them.
TEST_F(FilingRecord, FilesChangedByHandStopTheRecoveryOnlyAfterTheOthersAreBackAndAreNamed)
{
    struct hand_case {
        const char* name;
        std::vector<std::string> targets;  // filed in this order over earlier files
        std::vector<bool> by_hand;         // each one then replaced by hand
        std::string shown_first;           // named in the text, with its kept copy
        std::string count;                 // "" or the count of those not named
    };
    const std::vector<hand_case> cases = {
        {"the last one changed", {"A.DES", "B.DES"}, {false, true}, "B.DES", ""},
        {"the first one changed", {"A.DES", "B.DES"}, {true, false}, "A.DES", ""},
        {"two longest names changed", {"ABCDEFGH.DES", "ABCDEFGI.DES", "ABCDEFGJ.DES"}, {true, false, true},
         "ABCDEFGJ.DES", " +1"},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const std::string& t : c.targets)
            write_text_file(dir.file(t), "earlier " + t + "\n");
        in_child([&] {
            for (const std::string& t : c.targets)
                file_one(t, "new " + t + "\n");
        });
        for (size_t i = 0; i < c.targets.size(); ++i)
            if (c.by_hand[i]) {
                write_text_file(dir.file("hand"), "by hand\n");
                ASSERT_EQ(std::rename(dir.file("hand").c_str(), dir.file(c.targets[i]).c_str()), 0);
            }
        std::vector<std::string> changed;
        std::string why;
        EXPECT_EQ(recover_filing_record(true, changed, why), recovery_outcome::stopped);
        EXPECT_LE(why.size(), 79u) << why;
        std::vector<std::string> kept_of(c.targets.size());
        for (size_t i = 0; i < c.targets.size(); ++i) {
            const std::string& t = c.targets[i];
            for (const std::string& k : kept_copies())
                if (k.rfind("." + t + ".tmp", 0) == 0)
                    kept_of[i] = k;
            if (c.by_hand[i]) {
                EXPECT_EQ(read_text_file(dir.file(t)), "by hand\n") << t;
                ASSERT_FALSE(kept_of[i].empty()) << t << ": the earlier file is lost";
                EXPECT_EQ(read_text_file(dir.file(kept_of[i])), "earlier " + t + "\n");
            } else {
                EXPECT_EQ(read_text_file(dir.file(t)), "earlier " + t + "\n") << t << " not put back";
                EXPECT_TRUE(kept_of[i].empty()) << kept_of[i];
                EXPECT_EQ(why.find(t), std::string::npos) << why;
            }
        }
        const size_t first = static_cast<size_t>(
            std::find(c.targets.begin(), c.targets.end(), c.shown_first) - c.targets.begin());
        ASSERT_LT(first, c.targets.size());
        EXPECT_EQ(why, c.shown_first + " (" + kept_of[first] + ")" + c.count + ": changed, filing not undone");
        EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
        // Once the user has moved the files by hand away, the next recovery
        // puts their earlier files back too.
        for (size_t i = 0; i < c.targets.size(); ++i)
            if (c.by_hand[i])
                std::remove(dir.file(c.targets[i]).c_str());
        EXPECT_EQ(recover(), recovery_outcome::undone);
        for (const std::string& t : c.targets) {
            EXPECT_EQ(read_text_file(dir.file(t)), "earlier " + t + "\n") << t;
        }
        EXPECT_EQ(kept_copies(), std::vector<std::string>{});
        EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
        for (const std::string& t : c.targets)
            std::remove(dir.file(t).c_str());
    }
}

// A target renamed twice in one filing, killed after the record names its
// second staged file and before that file is renamed: the target holds the
// filing's first new file, and the undo brings the earlier one back all the
// same (the staged file goes too).
TEST_F(FilingRecord, ATargetRenamedTwiceIsPutBackWhenTheKillCameBeforeItsSecondRename)
{
    std::remove(dir.file("B.DES").c_str());
    in_child([&] {
        file_one("A.DES", "first new A\n");
        const std::string staged = dir.file(staged_name("A.DES", "again2"));
        write_text_file(staged, "second new A\n");
        if (!record_filing_moves(test_journal, {{staged, dir.file("A.DES")}}))
            _exit(3);
    });
    ASSERT_EQ(read_text_file(dir.file("A.DES")), "first new A\n");
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));

    // Never renamed over, and replaced by hand since: the hand's file stays.
    SetUp();
    in_child([&] {
        const std::string staged = dir.file(staged_name("A.DES"));
        write_text_file(staged, "new A\n");
        if (!record_filing_moves(test_journal, {{staged, dir.file("A.DES")}}))
            _exit(3);
    });
    write_text_file(dir.file("A.DES.hand"), "by hand\n");
    ASSERT_EQ(std::rename(dir.file("A.DES.hand").c_str(), dir.file("A.DES").c_str()), 0);
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "by hand\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
}

// The entry of a large DES (Create and FD list every transition) is many
// megabytes: its record is larger than a record without an entry could be,
// and is judged against the log like any other, never set aside unread;
// and one whose size is not what its entry says is set aside.
TEST_F(FilingRecord, ARecordWithTheEntryOfALargeDesIsJudgedLikeAnyOther)
{
    std::string entry = "A = Create(A,[tran ";
    for (int s = 0; entry.size() < static_cast<size_t>(MAX_FILING_RECORD_BYTES) + (1 << 20); ++s)
        entry += "[" + std::to_string(s) + ",1," + std::to_string(s + 1) + "],";
    entry += "])  (1,1)\n\n";
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the whole entry appended" : "half the entry appended");
        SetUp();
        std::remove(dir.file("B.DES").c_str());
        in_child([&] {
            file_one("A.DES", "new A\n");
            if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), entry))
                _exit(4);
        });
        FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
        const std::string appended = whole ? entry : entry.substr(0, entry.size() / 2);
        std::fwrite(appended.data(), 1, appended.size(), log);
        std::fclose(log);
        EXPECT_EQ(recover(), whole ? recovery_outcome::completed : recovery_outcome::undone);
        EXPECT_EQ(read_text_file(dir.file("A.DES")), whole ? "new A\n" : "earlier A\n");
        EXPECT_TRUE(read_text_file(dir.file("MAKEIT.TXT")) == (whole ? OLD_LOG + entry : OLD_LOG));
        EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
    }
    // The same record cut short (its entry's length no longer the file's).
    SetUp();
    in_child([&] {
        file_one("A.DES", "new A\n");
        if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), entry))
            _exit(4);
    });
    const std::string record = read_text_file(dir.file(FILING_RECORD_NAME));
    write_text_file(dir.file(FILING_RECORD_NAME), record.substr(0, record.size() - 100));
    EXPECT_EQ(recover(), recovery_outcome::set_aside);
}

}  // namespace

namespace {

// A record written by hand in the record's own format: no file, the log at
// its present size and identity, the entry `length` bytes long of which
// `entry` is the start (the rest a hole of the file), then the tail.
struct planted_record {
    std::string head;
    long long entry_at = 0;
};

planted_record plant_record(const std::string& dir, const std::string& entry, long long length,
                            const std::string& tail = " \nend\n")
{
    struct stat log;
    EXPECT_EQ(lstat((dir + "/MAKEIT.TXT").c_str(), &log), 0);
    planted_record p;
    p.head = "KAV filing record 2\nwriter 1\nentry " + std::to_string(log.st_size) + " " +
             std::to_string(log.st_dev) + " " + std::to_string(log.st_ino) + " 0 " +
             std::to_string(length) + ":";
    p.entry_at = static_cast<long long>(p.head.size());
    const int fd = open((dir + "/" + FILING_RECORD_NAME).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    const std::string start = p.head + entry;
    EXPECT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(p.entry_at + length)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
    return p;
}

// A planted record whose entry claims 8 GiB (a sparse file) is judged by
// what the log holds, piece by piece, never read whole; one whose entry
// length is past any file's size, or whose tail is not there, is set aside.
TEST_F(FilingRecord, APlantedRecordWithAHugeEntryIsNeverReadWhole)
{
    const long long huge = 8LL << 30;
    plant_record(dir.path, "A = Huge", huge);
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
    EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));

    // The log holds the start of the entry: cut back.
    plant_record(dir.path, "A = Huge", huge);
    FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
    std::fputs("A = Hu", log);
    std::fclose(log);
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);

    plant_record(dir.path, "A = Huge", huge, " \nend");
    EXPECT_EQ(recover(), recovery_outcome::set_aside);
    std::remove(dir.file(FILING_RECORD_UNREAD_NAME).c_str());

    // An entry length at the top of the range: no sum of it overflows.
    for (const char* length : {"9223372036854775807", "9223372036854775800", "9223372036854775808"}) {
        SCOPED_TRACE(length);
        write_text_file(dir.file(FILING_RECORD_NAME),
                        std::string("KAV filing record 2\nwriter 1\nentry 0 1 2 0 ") + length + ":x \nend\n");
        EXPECT_EQ(recover(), recovery_outcome::set_aside);
        std::remove(dir.file(FILING_RECORD_UNREAD_NAME).c_str());
    }
    EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
}

// A record whose end falls on every side of the read bound: the entry
// wholly read, ending right at the bound, its tail cut by the bound, or
// past it; each judged alike (the whole entry in the log: completed; all
// but its last byte: undone and cut back).
TEST_F(FilingRecord, ARecordEndingAroundTheReadBoundIsJudgedAlike)
{
    for (long long over = -7; over <= 7; ++over) {
        for (bool whole : {true, false}) {
            SCOPED_TRACE("record size bound " + std::to_string(over) +
                         (whole ? ", whole entry" : ", entry less its last byte"));
            SetUp();
            // The head's length depends on the entry's: found by one try.
            long long length = MAX_FILING_RECORD_BYTES;
            const planted_record probe = plant_record(dir.path, "", length);
            length = MAX_FILING_RECORD_BYTES + over - probe.entry_at - 6;
            std::string entry(static_cast<size_t>(length), 'e');
            entry.front() = 'A';
            entry.back() = '\n';
            const planted_record p = plant_record(dir.path, entry, length);
            ASSERT_EQ(p.entry_at, probe.entry_at);
            struct stat st;
            ASSERT_EQ(stat(dir.file(FILING_RECORD_NAME).c_str(), &st), 0);
            ASSERT_EQ(st.st_size, MAX_FILING_RECORD_BYTES + over);
            FILE* log = std::fopen(dir.file("MAKEIT.TXT").c_str(), "ab");
            const std::string appended = whole ? entry : entry.substr(0, entry.size() - 1);
            std::fwrite(appended.data(), 1, appended.size(), log);
            std::fclose(log);
            EXPECT_EQ(recover(), whole ? recovery_outcome::completed : recovery_outcome::undone);
            EXPECT_TRUE(read_text_file(dir.file("MAKEIT.TXT")) == (whole ? OLD_LOG + entry : OLD_LOG));
            EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_NAME)));
            EXPECT_FALSE(file_exists(dir.file(FILING_RECORD_UNREAD_NAME)));
        }
    }
}

}  // namespace

namespace {

// A file the filing removed (journaled) and then staged anew at the same
// name, the kill coming before that rename: the earlier file comes back,
// as for a removal alone; and so does the undo of this process's own filing
// when that rename failed.
TEST_F(FilingRecord, AFileRemovedThenStagedAgainIsPutBackWhenTheRenameNeverCame)
{
    std::remove(dir.file("B.DES").c_str());
    auto remove_then_stage = [&] {
        if (!record_filing_removal(test_journal, dir.file("A.DES")) || std::remove(dir.file("A.DES").c_str()) != 0)
            _exit(3);
        const std::string staged = dir.file(staged_name("A.DES"));
        write_text_file(staged, "new A\n");
        if (!record_filing_moves(test_journal, {{staged, dir.file("A.DES")}}))
            _exit(4);
    };
    in_child(remove_then_stage);
    ASSERT_FALSE(file_exists(dir.file("A.DES")));
    EXPECT_EQ(recover(), recovery_outcome::undone);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));

    in_child([&] {
        remove_then_stage();
        std::string why;
        if (!undo_filing_record(test_journal, why))
            _exit(5);
    });
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "earlier A\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.DES", "MAKEIT.TXT"}));
}

}  // namespace

namespace {

// A log that is the user's own symbolic link is read through it, never cut:
// a whole entry behind it is a committed filing, finished; part of one
// stops the recovery, which says so, and the file behind is left as it is.
// A log gone since the entry was journaled stops it too.
TEST_F(FilingRecord, ALogBehindALinkOrGoneIsJudgedNeverCut)
{
    scratch_dir elsewhere;
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the whole entry behind the link" : "part of it");
        SetUp();
        std::remove(dir.file(FILING_RECORD_NAME).c_str());  // the one a stop kept
        std::remove(dir.file("B.DES").c_str());
        write_text_file(elsewhere.file("LOG"), OLD_LOG);
        std::remove(dir.file("MAKEIT.TXT").c_str());
        ASSERT_EQ(symlink(elsewhere.file("LOG").c_str(), dir.file("MAKEIT.TXT").c_str()), 0);
        in_child([&] {
            file_one("A.DES", "new A\n");
            if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), ENTRY))
                _exit(4);
        });
        FILE* log = std::fopen(elsewhere.file("LOG").c_str(), "ab");
        std::fputs((whole ? ENTRY : ENTRY.substr(0, 5)).c_str(), log);
        std::fclose(log);
        std::vector<std::string> changed;
        std::string why;
        EXPECT_EQ(recover_filing_record(true, changed, why),
                  whole ? recovery_outcome::completed : recovery_outcome::stopped);
        EXPECT_EQ(read_text_file(elsewhere.file("LOG")), OLD_LOG + (whole ? ENTRY : ENTRY.substr(0, 5)));
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
        if (!whole) {
            EXPECT_NE(why.find("a link, not cut"), std::string::npos) << why;
        }
    }
    // The log gone since: nothing tells whether the filing committed.
    SetUp();
    std::remove(dir.file(FILING_RECORD_NAME).c_str());
    std::remove(dir.file("B.DES").c_str());
    in_child([&] {
        file_one("A.DES", "new A\n");
        if (!record_filing_entry(test_journal, dir.file("MAKEIT.TXT"), ENTRY))
            _exit(4);
    });
    std::remove(dir.file("MAKEIT.TXT").c_str());
    EXPECT_EQ(recover(), recovery_outcome::stopped);
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A\n");
    EXPECT_TRUE(file_exists(dir.file(FILING_RECORD_NAME)));
}

}  // namespace
