// A filing on a real exFAT whose files are numbered anew (the stick
// unplugged and mounted again, or the kernel's cache dropped): a Natobs
// killed at each of its steps, the file system then mounted again, is
// undone or finished by the next instance all the same; and one whose
// record is numbered anew between two of its steps (the cache dropped) is
// not taken for one whose record is no longer its own; and a filing over
// earlier files of the new ones' size and second, killed at each step, is
// undone or finished all the same. exFAT keeps no
// inode numbers: a file's device and inode as a record holds them name
// nothing after the new mount.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "exfat_mount.h"
#include "fifo_terminal.h"
#include "torn_natobs.h"
#include "test_support.h"

namespace {

using torn_natobs::mid_des;
using torn_natobs::old_qh_des;
using torn_natobs::old_imh_des;
using torn_natobs::trim_des;
using torn_natobs::OLD_LOG;
using torn_natobs::TRIM_ENTRY;

using e2e::script;
using test_support::PrintTo;

using e2e::hidden_names;

class ExfatMountedAgain : public ::testing::Test {
protected:
    std::unique_ptr<exfat_mount> exfat;
    std::unique_ptr<e2e::program> prog;
    std::string counter;

    void SetUp() override
    {
        exfat = std::make_unique<exfat_mount>();
        if (!exfat->mounted) {
            GTEST_SKIP() << "no exFAT here: " << exfat->why_not;
        }
        prog = std::make_unique<e2e::program>();
        counter = prog->root.file("steps.count");
        prog->user_dir = exfat->mount_point + "/user";
        ASSERT_EQ(mkdir(prog->user_dir.c_str(), 0755), 0);
        write_text_file(prog->program_dir + "/mola.ini", prog->user_dir + "\nCLOCK 0\n");
    }
    void TearDown() override
    {
        prog.reset();
        exfat.reset();
    }

    void prepare()
    {
        torn_natobs::prepare(*prog);
    }

    e2e::run_result run(const script& keys, long long kill_at = 0)
    {
        std::remove(counter.c_str());
        const std::string setting = std::to_string(kill_at) + ":" + counter;
        prog->before_exec = [=] { return kill_at <= 0 || setenv("KAV_KILL_AT", setting.c_str(), 1) == 0; };
        e2e::run_result r = prog->run(keys);
        prog->before_exec = nullptr;
        return r;
    }
};

// The Natobs of MID over the earlier QH and IMH killed at its 1st, 2nd, ...
// step; the exFAT mounted again; then an instance that runs a Trim: QH, IMH
// and the log are all as before or all as the Natobs leaves them (with the
// Trim's entry after), and nothing is left hidden.
TEST_F(ExfatMountedAgain, ANatobsKilledAtEachStepIsUndoneOrFinishedAfterTheNewMount)
{
    script keys = script().to_procedures();
    keys.keys("NOMID\re1\r3\r-1\rQH\ryIMH\ry").enter().quit();
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::string old_qh = read_text_file(prog->user_file("QH.DES"));
    const std::string old_imh = read_text_file(prog->user_file("IMH.DES"));
    e2e::expect_clean_exit(*prog, run(keys));
    const std::string new_qh = read_text_file(prog->user_file("QH.DES"));
    const std::string new_imh = read_text_file(prog->user_file("IMH.DES"));
    const std::string new_log = prog->makeit();
    ASSERT_NE(new_log, OLD_LOG);
    int torn = 0;
    long long n = 1;
    for (; n <= 80; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(prepare());
        const e2e::run_result r = run(keys, n);
        if (std::atoll(read_text_file(counter).c_str()) < n) {
            e2e::expect_clean_exit(*prog, r);
            break;
        }
        EXPECT_EQ(r.signal, SIGKILL) << r.out;
        struct stat st;
        torn += lstat(prog->user_file(".kavfiling").c_str(), &st) == 0;
        ASSERT_TRUE(exfat->mount_again());
        script next_keys = script().to_procedures();
        next_keys.keys("2G\rn").enter().quit();
        const e2e::run_result next = run(next_keys);
        e2e::expect_clean_exit(*prog, next);
        const std::string after_qh = read_text_file(prog->user_file("QH.DES"));
        if (after_qh == old_qh) {
            EXPECT_EQ(read_text_file(prog->user_file("IMH.DES")), old_imh);
            EXPECT_EQ(prog->makeit(), OLD_LOG + TRIM_ENTRY) << next.out;
        } else {
            EXPECT_EQ(after_qh, new_qh);
            EXPECT_EQ(read_text_file(prog->user_file("IMH.DES")), new_imh);
            EXPECT_EQ(prog->makeit(), new_log + TRIM_ENTRY) << next.out;
        }
        EXPECT_EQ(hidden_names(prog->user_dir), std::vector<std::string>{});
    }
    EXPECT_LE(n, 80) << "every run was killed";
    EXPECT_GT(torn, 0) << "no kill left a record";
}

// The Natobs standing at its 1st, 2nd, ... step while the kernel drops its
// cache of files (so that the exFAT numbers the record anew), then going
// on: it files its results and its entry, and leaves nothing hidden.
// Dropping the cache is the machine's, not this test's alone: every FUSE
// file system of the machine numbers its files anew, those of tests
// running beside this one too. So it runs only when asked for, with
// KAV_DROP_CACHES_TEST=1, by itself.
TEST_F(ExfatMountedAgain, AFilingWhoseRecordIsNumberedAnewBetweenTwoStepsGoesOn)
{
    const char* asked = std::getenv("KAV_DROP_CACHES_TEST");
    if (!asked || std::string(asked) != "1") {
        GTEST_SKIP() << "drops the machine's file cache: run it by itself with KAV_DROP_CACHES_TEST=1";
    }
    const std::string flag = prog->root.file("go.flag");
    script keys = script().to_procedures();
    keys.keys("NOMID\re1\r3\r-1\rQH\ryIMH\ry").enter().quit();
    bool past_the_last_step = false;
    for (long long n = 1; n <= 10 && !past_the_last_step; ++n) {
        SCOPED_TRACE("paused at step " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(prepare());
        const std::string old_qh = read_text_file(prog->user_file("QH.DES"));
        std::remove(counter.c_str());
        std::remove(flag.c_str());
        const std::string setting = std::to_string(n) + ":" + counter + ":" + flag;
        prog->before_exec = [=] { return setenv(PAUSE_AT_VARIABLE, setting.c_str(), 1) == 0; };
        e2e::run_result r;
        std::atomic<bool> ended{false};
        std::thread paused([&] {
            r = prog->run(keys);
            ended = true;
        });
        // Paused at step N, or ended when the filing has fewer steps.
        bool reached = false;
        e2e::within(60, [&] {
            reached = std::atoll(read_text_file(counter).c_str()) >= n;
            return reached || ended;
        });
        if (reached) {
            ::sync();
            write_text_file("/proc/sys/vm/drop_caches", "2\n");
        }
        write_text_file(flag, "");
        paused.join();
        prog->before_exec = nullptr;
        past_the_last_step = !reached;
        e2e::expect_clean_exit(*prog, r);
        EXPECT_NE(read_text_file(prog->user_file("QH.DES")), old_qh);
        EXPECT_NE(prog->makeit().find("Natobs(MID"), std::string::npos) << prog->makeit();
        EXPECT_EQ(hidden_names(prog->user_dir), std::vector<std::string>{});
    }
    EXPECT_TRUE(past_the_last_step);
}

// The files of the user directory that hold a copy of the result `name`:
// the result itself and its hidden temporaries (staged files, kept copies,
// a child's result under its work name).
std::vector<std::string> copies_of(const std::string& dir, const std::string& name)
{
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string n = entry.path().filename().string();
        if (n == name || (n[0] == '.' && n.find("." + name) != std::string::npos && n != ".kavfiling"))
            copies.push_back(entry.path().string());
    }
    return copies;
}

// Every copy of `name` given the modification time of the newest one (the
// new file, staged or in place): as if the earlier file had been written in
// the same second with the same size, so that size and time cannot tell
// the two apart.
void same_second(const std::string& dir, const std::string& name)
{
    const std::vector<std::string> copies = copies_of(dir, name);
    struct timespec newest = {0, 0};
    for (const std::string& c : copies) {
        struct stat st;
        ASSERT_EQ(lstat(c.c_str(), &st), 0) << c;
        if (st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec))
            newest = st.st_mtim;
    }
    for (const std::string& c : copies) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, newest};
        ASSERT_EQ(utimensat(AT_FDCWD, c.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c;
    }
}

struct same_second_case {
    std::string name;
    const char* keys;                  // the procedure, from the procedures menu
    std::vector<std::string> results;  // what it files, over earlier files of the same size
    bool earlier_as_new;               // each earlier file the very bytes of the new one (else one byte other)
};

// Two filings of the same results within one second, the second killed at
// its 1st, 2nd, ... step (between the renames of the earlier files to
// their kept names too); the exFAT mounted again, every earlier file then
// of the size and second of the new one; then an instance that runs a
// Trim of G: the results and the log are all as before the torn filing or
// all as it leaves them (with the Trim's entry after), no record stands
// and nothing is left hidden. A Natobs over QH and IMH (each earlier file
// one byte other than the new one, so that the two can be told apart
// here), and a Trim of G over the G that a Trim makes.
class SameSecond : public ExfatMountedAgain, public ::testing::WithParamInterface<same_second_case> {};

void PrintTo(const same_second_case& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<same_second_case> same_second_cases = {
    {"a Natobs over QH and IMH", "NOMID\re1\r3\r-1\rQH\ryIMH\ry", {"QH.DES", "IMH.DES"}, false},
    {"a Trim of G over a trimmed G", "2G\rn", {"G.DES"}, true},
};

TEST_P(SameSecond, AFilingOverFilesOfTheSameSizeAndSecondIsUndoneOrFinished)
{
    const same_second_case& c = GetParam();
    script keys = script().to_procedures();
    keys.keys(c.keys).enter().quit();
    // The new files, as a whole run makes them.
    ASSERT_NO_FATAL_FAILURE(prepare());
    e2e::expect_clean_exit(*prog, run(keys));
    std::vector<std::string> news, earlier;
    for (const std::string& result : c.results) {
        news.push_back(read_text_file(prog->user_file(result)));
        std::string e = news.back();
        const size_t digit = e.find_last_of("0123456789");
        ASSERT_NE(digit, std::string::npos);
        if (!c.earlier_as_new)
            e[digit] = e[digit] == '0' ? '1' : '0';
        earlier.push_back(e);
    }
    const auto start = [&] {
        prepare();
        for (size_t i = 0; i < c.results.size(); ++i)
            write_text_file(prog->user_file(c.results[i]), earlier[i]);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    e2e::expect_clean_exit(*prog, run(keys));
    const std::string new_log = prog->makeit();
    ASSERT_NE(new_log, OLD_LOG);
    for (size_t i = 0; i < c.results.size(); ++i) {
        ASSERT_EQ(read_text_file(prog->user_file(c.results[i])), news[i]);
    }
    int torn = 0, first_kept_only = 0, recoveries_killed = 0;
    long long n = 1;
    for (; n <= 80; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        // Then, where it left a record, its recovery killed in turn at
        // its 1st, 2nd, ... step (an instance that starts and ends), the
        // exFAT mounted again after that too.
        bool filing_killed = false, record = false;
        for (long long m = 0; m <= 30; ++m) {
            SCOPED_TRACE("its recovery killed at step " + std::to_string(m));
            ASSERT_NO_FATAL_FAILURE(start());
            const e2e::run_result r = run(keys, n);
            filing_killed = std::atoll(read_text_file(counter).c_str()) >= n;
            if (!filing_killed) {
                e2e::expect_clean_exit(*prog, r);
                break;
            }
            // Killed, or its child killed (the Trim's) and the run ended after.
            EXPECT_FALSE(r.timed_out);
            struct stat st;
            record = lstat(prog->user_file(".kavfiling").c_str(), &st) == 0;
            if (m == 0) {
                torn += record;
                // The first result gone to its kept name, the last one
                // still the earlier file at its own.
                first_kept_only += record && c.results.size() > 1 &&
                                   lstat(prog->user_file(c.results.front()).c_str(), &st) != 0 &&
                                   read_text_file(prog->user_file(c.results.back())) == earlier.back();
            }
            ASSERT_TRUE(exfat->mount_again());
            for (const std::string& result : c.results) {
                ASSERT_NO_FATAL_FAILURE(same_second(prog->user_dir, result));
            }
            if (m > 0) {
                const e2e::run_result recovery = run(script().to_procedures().quit(), m);
                if (std::atoll(read_text_file(counter).c_str()) < m) {
                    e2e::expect_clean_exit(*prog, recovery);
                    break;
                }
                ++recoveries_killed;
                ASSERT_TRUE(exfat->mount_again());
            }
            // The Trim's entry: G is the G that prepare() writes,
            // whatever came of the torn filing.
            std::string trim_entry = TRIM_ENTRY;
            if (c.earlier_as_new)
                trim_entry = new_log.substr(OLD_LOG.size());
            script next_keys = script().to_procedures();
            next_keys.keys("2G\rn").enter().quit();
            const e2e::run_result next = run(next_keys);
            e2e::expect_clean_exit(*prog, next);
            const bool as_new = prog->makeit() == new_log + trim_entry;
            if (!as_new) {
                EXPECT_EQ(prog->makeit(), OLD_LOG + trim_entry) << next.out;
            }
            for (size_t i = 0; i < c.results.size(); ++i) {
                EXPECT_EQ(read_text_file(prog->user_file(c.results[i])), as_new ? news[i] : earlier[i])
                    << c.results[i];
            }
            EXPECT_EQ(hidden_names(prog->user_dir), std::vector<std::string>{});
            if (!record)
                break;
        }
        if (!filing_killed)
            break;
    }
    EXPECT_LE(n, 80) << "every run was killed";
    EXPECT_GT(torn, 0) << "no kill left a record";
    if (c.results.size() > 1) {
        EXPECT_GT(first_kept_only, 0) << "no kill came between the two renames to the kept names";
    }
    EXPECT_GT(recoveries_killed, 0) << "no recovery was killed";
}

INSTANTIATE_TEST_SUITE_P(Filings, SameSecond, ::testing::ValuesIn(same_second_cases), test_support::case_name());

}  // namespace
