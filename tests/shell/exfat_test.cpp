// Filing where the file system refuses hard links (exFAT or FAT: a USB
// stick, an SD card): on a real exFAT mounted from an image over a loop
// device (exfat-fuse), and on the usual file system with every link failing
// as there (KAV_NO_HARD_LINKS, the fault injection of base/replace_file.h).
// A Trim and a Natobs file their results and entries; a Natobs killed at
// each of its steps (the earlier files renamed to their kept names, the new
// ones renamed in place) is undone or finished by the next instance; and
// the write-fault walks (their own test binaries) run once in such a
// directory as well.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "e2e_support.h"
#include "exfat_mount.h"
#include "torn_natobs.h"
#include "fifo_terminal.h"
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

const char* const KILL_AT = "KAV_KILL_AT";
const char* const NO_HARD_LINKS = "KAV_NO_HARD_LINKS";

// Natobs over the earlier QH and IMH, with its closing Enter, from the
// procedures menu.
script& natobs(script& s)
{
    return s.keys("NOMID\re1\r3\r-1\rQH\ryIMH\ry").enter();
}
// Trim of G over itself, with its closing Enter.
script& trim_g(script& s)
{
    return s.keys("2G\rn").enter();
}

using e2e::hidden_names;

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct where_case {
    const char* name;
    bool real_exfat;  // else the usual file system with every link refused
};

const std::vector<where_case> where_cases = {
    {"on a real exFAT", true},
    {"with every hard link refused", false},
};

class NoHardLinks : public ::testing::TestWithParam<where_case> {
protected:
    std::unique_ptr<exfat_mount> exfat;
    std::unique_ptr<e2e::program> prog;
    std::string counter;
    std::string old_qh, old_imh;

    void SetUp() override
    {
        if (GetParam().real_exfat) {
            exfat = std::make_unique<exfat_mount>();
            if (!exfat->mounted)
                GTEST_SKIP() << "no exFAT here: " << exfat->why_not;
        }
        prog = std::make_unique<e2e::program>();
        counter = prog->root.file("steps.count");
        if (exfat) {
            // The user directory on the exFAT; the program stays where it is.
            prog->user_dir = exfat->mount_point + "/user";
            ASSERT_EQ(mkdir(prog->user_dir.c_str(), 0755), 0);
            write_text_file(prog->program_dir + "/mola.ini", prog->user_dir + "\nCLOCK 0\n");
        }
        prepare();
        old_qh = read_text_file(prog->user_file("QH.DES"));
        old_imh = read_text_file(prog->user_file("IMH.DES"));
    }
    void TearDown() override
    {
        prog.reset();  // before the file system it uses goes
        exfat.reset();
    }

    // The user directory as each run starts.
    void prepare()
    {
        torn_natobs::prepare(*prog);
    }

    // A run, killed at its `kill_at`th step when that is > 0.
    e2e::run_result run(const script& keys, long long kill_at = 0)
    {
        std::remove(counter.c_str());
        const bool refuse_links = !GetParam().real_exfat;
        const std::string setting = std::to_string(kill_at) + ":" + counter;
        prog->before_exec = [=] {
            if (refuse_links)
                setenv(NO_HARD_LINKS, "1", 1);
            if (kill_at > 0)
                setenv(KILL_AT, setting.c_str(), 1);
            return true;
        };
        e2e::run_result r = prog->run(keys);
        prog->before_exec = nullptr;
        return r;
    }
    long long points_counted() const { return std::atoll(read_text_file(counter).c_str()); }
};

// A Trim over its input and a Natobs over two earlier results file their
// results and their entries, and leave nothing hidden behind.
// A file as a prompt's premise saw it is the same file while its size and
// time are, where the file system numbers its files anew (exfat-fuse, once
// the kernel drops the file from its cache): a result that nothing changed
// is not said to be "changed by another KAV meanwhile". On the usual file
// system the inode still tells a replaced file from the one seen.
TEST(FileIdentity, AFileNumberedAnewIsTheFileSeenWhereTheFileSystemDoesSo)
{
    exfat_mount exfat;
    if (!exfat.mounted)
        GTEST_SKIP() << "no exFAT here: " << exfat.why_not;
    scratch_dir usual;
    const std::string on_exfat = exfat.mount_point + "/R.DES", on_usual = usual.file("R.DES");
    for (const std::string& path : {on_exfat, on_usual}) {
        write_text_file(path, "a result\n");
        file_identity seen = identify_file(path);
        ASSERT_TRUE(seen.exists);
        seen.inode += 1;  // as the cache drop numbers it
        EXPECT_EQ(same_identity(identify_file(path), seen), path == on_exfat) << path;
        seen.inode -= 1;
        seen.size += 1;  // written over: another size
        EXPECT_FALSE(same_identity(identify_file(path), seen)) << path;
    }
}

TEST_P(NoHardLinks, TrimAndNatobsFileTheirResultsAndEntries)
{
    script keys = script().to_procedures();
    trim_g(keys);
    natobs(keys).quit();
    const e2e::run_result r = run(keys);
    e2e::expect_clean_exit(*prog, r);
    des g;
    ASSERT_TRUE(prog->read_des("G", g));
    EXPECT_EQ(g.size(), 2u) << r.out;
    EXPECT_NE(read_text_file(prog->user_file("QH.DES")), old_qh);
    EXPECT_NE(read_text_file(prog->user_file("IMH.DES")), old_imh);
    const std::string log = prog->makeit();
    EXPECT_EQ(log.rfind(OLD_LOG + TRIM_ENTRY, 0), 0u) << log;
    EXPECT_NE(log.find("Natobs(MID", OLD_LOG.size() + TRIM_ENTRY.size()), std::string::npos) << log;
    EXPECT_EQ(hidden_names(prog->user_dir), std::vector<std::string>{});
}

// The Natobs killed at its 1st, 2nd, ... step, each kill followed by an
// instance that runs a Trim (which takes the directory): then QH, IMH and
// the log are all as before or all as the Natobs leaves them (with the
// Trim's entry after), and nothing is hidden behind. Some kill
// comes where QH is gone from its name (its earlier file renamed to its
// kept name, the new one not yet in place), and some where QH is new and
// IMH not yet.
TEST_P(NoHardLinks, ANatobsKilledAtEachStepIsUndoneOrFinishedByTheNextInstance)
{
    script keys = script().to_procedures();
    natobs(keys).quit();
    ASSERT_NO_FATAL_FAILURE(prepare());
    e2e::expect_clean_exit(*prog, run(keys));
    const std::string new_qh = read_text_file(prog->user_file("QH.DES"));
    const std::string new_imh = read_text_file(prog->user_file("IMH.DES"));
    const std::string new_log = prog->makeit();
    ASSERT_NE(new_log, OLD_LOG);
    int qh_gone = 0, qh_new_imh_not = 0;
    long long n = 1;
    for (; n <= 80; ++n) {
        SCOPED_TRACE("killed at step " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(prepare());
        const e2e::run_result r = run(keys, n);
        if (points_counted() < n) {
            e2e::expect_clean_exit(*prog, r);
            break;
        }
        EXPECT_EQ(r.signal, SIGKILL) << r.out;
        const std::string qh = read_text_file(prog->user_file("QH.DES"));
        qh_gone += !exists(prog->user_file("QH.DES"));
        qh_new_imh_not += qh == new_qh && read_text_file(prog->user_file("IMH.DES")) != new_imh &&
                          prog->makeit() == OLD_LOG;
        script next_keys = script().to_procedures();
        trim_g(next_keys).quit();
        e2e::expect_clean_exit(*prog, run(next_keys));
        const std::string after_qh = read_text_file(prog->user_file("QH.DES"));
        const std::string after_imh = read_text_file(prog->user_file("IMH.DES"));
        const std::string after_log = prog->makeit();
        if (after_qh == old_qh) {
            EXPECT_EQ(after_imh, old_imh);
            EXPECT_EQ(after_log, OLD_LOG + TRIM_ENTRY);
        } else {
            EXPECT_EQ(after_qh, new_qh);
            EXPECT_EQ(after_imh, new_imh);
            EXPECT_EQ(after_log, new_log + TRIM_ENTRY);
        }
        EXPECT_EQ(hidden_names(prog->user_dir), std::vector<std::string>{});
    }
    EXPECT_LE(n, 80) << "every run was killed";
    EXPECT_GT(qh_gone, 0) << "no kill came between QH's two renames";
    EXPECT_GT(qh_new_imh_not, 0) << "no kill came between the renames of QH and IMH";
}

// The write-fault walks (the fail walk and the kill walk, the test binaries
// named shell_write_faults*) run once with their user directories there, in
// WALK_SHARDS parts (gtest's own sharding of the walk binary), each a test of
// its own with its own exFAT: exfat-fuse serves one mount in one process, so
// the parts run side by side only on mounts of their own, and each part
// stays far below the test's timeout on a busy machine.
constexpr int WALK_SHARDS = 8;

struct walk_part {
    where_case where;
    int shard;
    std::string name;
};

std::vector<walk_part> walk_parts()
{
    std::vector<walk_part> parts;
    for (const where_case& w : where_cases)
        for (int shard = 0; shard < WALK_SHARDS; ++shard)
            parts.push_back({w, shard, std::string(w.name) + " part " + std::to_string(shard + 1)});
    return parts;
}

void PrintTo(const walk_part& p, std::ostream* os)
{
    *os << p.name;
}

class WalksThere : public ::testing::TestWithParam<walk_part> {};

TEST_P(WalksThere, TheWriteFaultWalksHold)
{
#ifndef KAV_SANITIZED
    GTEST_SKIP() << "the write-fault walks are built in the sanitizer build only";
#endif
    std::vector<std::string> walks;
    if (DIR* d = opendir(KAV_BUILD_DIR)) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            const std::string path = std::string(KAV_BUILD_DIR) + "/" + name;
            struct stat st;
            if (name.rfind("shell_write_faults", 0) == 0 && name.find('.') == std::string::npos &&
                stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR))
                walks.push_back(path);
        }
        closedir(d);
    }
    if (walks.empty())
        GTEST_SKIP() << "no write-fault walk is built in " << KAV_BUILD_DIR;
    std::unique_ptr<exfat_mount> exfat;
    if (GetParam().where.real_exfat) {
        exfat = std::make_unique<exfat_mount>();
        if (!exfat->mounted)
            GTEST_SKIP() << "no exFAT here: " << exfat->why_not;
    }
    scratch_dir home;
    const std::string base = exfat ? exfat->mount_point : home.path;
    const std::string shard = std::to_string(GetParam().shard), total = std::to_string(WALK_SHARDS);
    for (const std::string& walk : walks) {
        SCOPED_TRACE(walk);
        const std::string out = home.file("walk.out");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("KAV_WALK_DIR", base.c_str(), 1);
            setenv("GTEST_TOTAL_SHARDS", total.c_str(), 1);
            setenv("GTEST_SHARD_INDEX", shard.c_str(), 1);
            unsetenv("GTEST_SHARD_STATUS_FILE");
            if (!GetParam().where.real_exfat)
                setenv(NO_HARD_LINKS, "1", 1);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(walk.c_str(), walk.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string text = read_text_file(out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
        EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Where, WalksThere, ::testing::ValuesIn(walk_parts()), test_support::case_name());

INSTANTIATE_TEST_SUITE_P(Where, NoHardLinks, ::testing::ValuesIn(where_cases), test_support::case_name());

}  // namespace
