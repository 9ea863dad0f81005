// The results of a procedure computed in a child are filed together with its
// entry in MAKEIT.TXT, or not at all: the dialogs in this process with the
// real program as their child. The child's answer that cannot be written (its
// mola.rst failing as on a full disk, and on a real one: a small tmpfs with
// one page free, where the machine lets a test mount one) leaves every
// earlier result as it was, byte for byte, and nothing logged; a result that the write hook refuses
// when it is to be put in place is not filed, and says so; a successful run
// files the same bytes under the same names as ever, and leaves no work file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "services/child_protocol.h"
#include "services/directory_lock.h"
#include "services/names.h"
#include "services/child_results.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "dialog_fixture.h"
#include "screen_capture.h"
#include "des/des_fixtures.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// Plant and legal language of the worked Supcon example; state 0 marked.
des supcon_plant()
{
    return make_des(4, {{0, 1, 1}, {1, 3, 0}, {1, 2, 2}, {2, 3, 0}, {0, 5, 3}, {3, 2, 0}}, {0});
}
des supcon_spec()
{
    return make_des(3, {{0, 1, 1}, {1, 3, 0}, {0, 5, 2}, {2, 2, 0}}, {0});
}

struct procedure_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;     // up to the closing wait
    std::string result;   // the result's file name
    bool earlier_result;  // whether a file of that name stands there before
    std::string entry;    // the entry of a successful run
};

std::vector<procedure_case> cases()
{
    return {
        {"supcon new name", supcon_procedure, "PLANT\rSPEC\rN1\r", "N1.DES", false,
         "N1 = Supcon(PLANT,SPEC)  (2,2)\n\n"},
        {"supcon over an earlier result", supcon_procedure, "PLANT\rSPEC\rN1\ry", "N1.DES", true,
         "N1 = Supcon(PLANT,SPEC)  (2,2)\n\n"},
        {"minstate in place", minstate_procedure, "SPEC\rn", "SPEC.DES", true,
         "SPEC = Minstate(SPEC)  (3,4)\n\n"},
        {"condat over an earlier table", condat_procedure, "PLANT\rSPEC\rCD\ry", "CD.DAT", true,
         "CD = Condat(PLANT,SPEC)  Uncontrollable.\n\n"},
    };
}

class ChildResults : public dialog_test, public ::testing::WithParamInterface<procedure_case> {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        ASSERT_EQ(write_des_file("PLANT", supcon_plant(), 0), 0);
        ASSERT_EQ(write_des_file("SPEC", supcon_spec(), 0), 0);
        if (GetParam().earlier_result && !file_exists(user.file(GetParam().result)))
            write_text_file(user.file(GetParam().result), "an earlier result");
        earlier = read_text_file(user.file(GetParam().result));
    }
    void TearDown() override
    {
        unsetenv(TEST_FAIL_REPLACE_VARIABLE);
        set_file_write_hook(nullptr);
        dialog_test::TearDown();
    }
    // The screen at the closing wait, in a child of this test.
    std::vector<std::string> screen_at_the_wait()
    {
        return dump_rows(screen_when_keys_run_out(work.file("screen.txt"), GetParam().keys,
                                                  as_choice(GetParam().procedure)));
    }
    void run()
    {
        const procedure_case& c = GetParam();
        console_set_test_keys(c.keys + "\r");
        run_as_choice(c.procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    // Names in the user directory that no finished procedure leaves: the
    // work files of a child and of its results.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> left;
        if (DIR* d = opendir(user.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if ((name.rfind("mola.", 0) == 0 && name != "mola.lck") ||
                    name.rfind(CHILD_RESULT_PREFIX, 0) == 0 || is_replacement_temporary(name))
                    left.push_back(name);
            }
            closedir(d);
        }
        return left;
    }
    void expect_nothing_filed()
    {
        EXPECT_EQ(read_text_file(user.file(GetParam().result)), earlier);
        EXPECT_EQ(file_exists(user.file(GetParam().result)), GetParam().earlier_result);
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    std::string earlier;
};

TEST_P(ChildResults, FiledWithTheirEntry)
{
    run();
    EXPECT_EQ(screen_row_trimmed(MESSAGE_ROW), "");
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), GetParam().entry);
    if (GetParam().earlier_result && GetParam().result != "SPEC.DES") {
        EXPECT_NE(read_text_file(user.file(GetParam().result)), earlier);
    }
    des result;
    int64_t init = GetParam().result.find(".DAT") != std::string::npos ? -1 : 0;
    const std::string name = GetParam().result.substr(0, GetParam().result.size() - 4);
    EXPECT_EQ(read_des_file(name, result, init), 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// From the child's run to the entry, results that wait to be filed keep
// the lock as a scope does: no question can stand between them (with the
// check on it stops the program), so no key read gives them up.
TEST_P(ChildResults, HeldResultsKeepTheLockUntilTheEntry)
{
    if (std::string(GetParam().name) != "supcon new name")
        GTEST_SKIP() << "one run shows it";
    install_directory_lock_hook();
    procedure_filing filing;  // as the menu arms it for a choice
    des1_name = "PLANT";
    des2_name = "SPEC";
    des3_name = "N1";
    EXPECT_EQ(run_timed_child(filing, [] { return prm_write_supcon(des3_name, des1_name, des2_name); }),
              RESULT_OK);
    EXPECT_TRUE(child_results_held());
    EXPECT_TRUE(filing.open());
    EXPECT_TRUE(directory_lock_held());
    drop_child_results();
    filing.end_uncommitted();
    release_directory_lock();
}

TEST_P(ChildResults, LostAnswerFilesNothing)
{
    setenv(TEST_FAIL_REPLACE_VARIABLE, "mola.rst", 1);
    EXPECT_EQ(screen_at_the_wait().at(MESSAGE_ROW), "The procedure gave no result (mola.rst)");
    expect_nothing_filed();
}

std::string refused_path;
bool refuse_one_path(const std::string& path)
{
    return path != refused_path;
}

// The hook that guards every write (the directory lock, a changed file's
// check) is asked for the result's own path before it is put in place.
TEST_P(ChildResults, ResultRefusedByTheWriteHookIsNotFiled)
{
    refused_path = user.file(GetParam().result);
    set_file_write_hook(refuse_one_path);
    EXPECT_EQ(screen_at_the_wait().at(MESSAGE_ROW), "Error writing file: " + refused_path);
    expect_nothing_filed();
}

INSTANTIATE_TEST_SUITE_P(Procedures, ChildResults, ::testing::ValuesIn(cases()),
                         test_support::case_name());


// The file system of `dir` filled up to one free page.
bool fill_leaving_one_page(const std::string& dir)
{
    int fd = ::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
        size += n;
    bool ok = ::ftruncate(fd, size > 4096 ? size - 4096 : 0) == 0;
    return ::close(fd) == 0 && ok;
}

// Faults the forked case finds; its exit status is their sum.
constexpr int NOT_SAID = 1, EARLIER_CHANGED = 2, LOGGED = 4, WORK_FILE_LEFT = 8, NO_TMPFS = 64,
              SETUP_FAILED = 128;
std::string full_disk_user, full_disk_earlier;

void judge_full_disk_case()
{
    int faults = 0;
    if (screen_row_trimmed(MESSAGE_ROW) != "The procedure gave no result (mola.rst)")
        faults |= NOT_SAID;
    if (read_text_file(full_disk_user + "/N1.DES") != full_disk_earlier)
        faults |= EARLIER_CHANGED;
    if (!read_text_file(full_disk_user + "/MAKEIT.TXT").empty())
        faults |= LOGGED;
    if (DIR* d = opendir(full_disk_user.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(CHILD_RESULT_PREFIX, 0) == 0)
                faults |= WORK_FILE_LEFT;
        closedir(d);
    }
    _exit(faults);
}

// Supcon over an earlier N1 with one page free (N1 hard-linked elsewhere, so
// that replacing it frees nothing): the result fits, the child's answer then
// does not. The failure is said, N1 stays as it was and nothing is logged.
class ChildAnswerOnAFullDisk : public dialog_test {};

TEST_F(ChildAnswerOnAFullDisk, OnePageFreeLeavesTheEarlierResult)
{
    program_path = install_kav_binary(program.path);
    write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!mount_private_tmpfs(user.path, "1m"))
            _exit(NO_TMPFS);
        if (write_des_file("PLANT", supcon_plant(), 0) != 0 ||
            write_des_file("SPEC", supcon_spec(), 0) != 0 ||
            write_des_file("N1", make_des(1, {{0, 7, 0}}, {0}), 0) != 0 ||
            mkdir(user.file("kept").c_str(), 0755) != 0 ||
            link(user.file("N1.DES").c_str(), user.file("kept/N1.DES").c_str()) != 0 ||
            !fill_leaving_one_page(user.path))
            _exit(SETUP_FAILED);
        full_disk_user = user.path;
        full_disk_earlier = read_text_file(user.file("N1.DES"));
        std::atexit(judge_full_disk_case);  // the keys run out at the closing wait
        console_set_test_keys("PLANT\rSPEC\rN1\ry");
        run_as_choice(supcon_procedure);
        _exit(SETUP_FAILED);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_TMPFS)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults " << WEXITSTATUS(status)
                                      << " (1 not said, 2 earlier changed, 4 logged, 8 work file left)";
}

// The procedures whose child writes its result through a core (Force,
// Sup(s)qc) or runs nested children (Supconrobs), on a nearly full disk: the
// earlier R is hard-linked elsewhere, so that replacing it frees nothing.
// Whatever fails, the failure is said on row 22, R stays as it was, nothing
// is logged and no work file (a result's work name, mola.*, a reserved work
// DES, a temporary) is left. With no page free at all, mola.prm itself
// cannot be written: that is said, and no empty one stays behind.
struct full_disk_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;  // up to the closing wait
    int pages_free;
    std::string row22;  // the failure said; empty: any failure
    // G as a cycle of this many states on the event 2 alone (0: the small
    // G): erased, they fall into one class, so the quotient fits in a page
    // and the answer, a class for every state, does not.
    int null_cycle_states = 0;
};

const full_disk_case* disk_case = nullptr;

bool is_work_file(const std::string& name)
{
    return (name.rfind("mola.", 0) == 0 && name != "mola.lck") ||
           name.rfind(CHILD_RESULT_PREFIX, 0) == 0 || is_replacement_temporary(name) ||
           name[0] == '$' || name[0] == '#';
}

void judge_disk_case()
{
    int faults = 0;
    const std::string row = screen_row_trimmed(MESSAGE_ROW);
    if (row.empty() || (!disk_case->row22.empty() && row != disk_case->row22)) {
        faults |= NOT_SAID;
        std::fprintf(stderr, "%s: row 22 \"%s\"\n%s\n", disk_case->name, row.c_str(),
                     screen_dump().c_str());
    }
    if (read_text_file(full_disk_user + "/R.DES") != full_disk_earlier)
        faults |= EARLIER_CHANGED;
    if (!read_text_file(full_disk_user + "/MAKEIT.TXT").empty())
        faults |= LOGGED;
    if (DIR* d = opendir(full_disk_user.c_str())) {
        while (dirent* e = readdir(d))
            if (is_work_file(e->d_name)) {
                faults |= WORK_FILE_LEFT;
                std::fprintf(stderr, "%s: %s left\n", disk_case->name, e->d_name);
            }
        closedir(d);
    }
    _exit(faults);
}

bool fill_leaving_pages(const std::string& dir, int pages)
{
    int fd = ::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
        size += n;
    const off_t room = static_cast<off_t>(pages) * 4096;
    bool ok = ::ftruncate(fd, size > room ? size - room : 0) == 0;
    return ::close(fd) == 0 && ok;
}

class ChildProceduresOnAFullDisk : public dialog_test,
                                   public ::testing::WithParamInterface<full_disk_case> {};

TEST_P(ChildProceduresOnAFullDisk, TheEarlierResultStaysAndNoWorkFileIsLeft)
{
    program_path = install_kav_binary(program.path);
    write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!mount_private_tmpfs(user.path, "1m"))
            _exit(NO_TMPFS);
        // G: a cycle on 1, 2, 3 (1 and 3 controllable); PLANT and SPEC the
        // worked Supcon example.
        des g = make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0});
        if (const int n = GetParam().null_cycle_states; n > 0) {
            g = alloc_state_array(n);
            for (int s = 0; s < n; ++s)
                add_transition_grow(g, s, 2, (s + 1) % n);
            g[0].flags |= STATE_MARKED;
        }
        if (write_des_file("G", g, 0) != 0 ||
            write_des_file("PLANT", supcon_plant(), 0) != 0 ||
            write_des_file("SPEC", supcon_spec(), 0) != 0 ||
            write_des_file("R", make_des(1, {{0, 7, 0}}, {0}), 0) != 0 ||
            mkdir(user.file("kept").c_str(), 0755) != 0 ||
            link(user.file("R.DES").c_str(), user.file("kept/R.DES").c_str()) != 0 ||
            !fill_leaving_pages(user.path, GetParam().pages_free))
            _exit(SETUP_FAILED);
        full_disk_user = user.path;
        full_disk_earlier = read_text_file(user.file("R.DES"));
        disk_case = &GetParam();
        std::atexit(judge_disk_case);  // the keys run out at the closing wait
        console_set_test_keys(GetParam().keys);
        run_as_choice(GetParam().procedure);
        _exit(SETUP_FAILED);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_TMPFS)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults " << WEXITSTATUS(status)
                                      << " (1 not said, 2 earlier changed, 4 logged, 8 work file left)";
}

const std::string FORCE_KEYS = "G\rR\ry1\r-1\r3\r-1\r9\r";
const std::string SUPQC_KEYS = "qc\rG\rR\ryn2\r-1\rn";
const std::string SUPCONROBS_KEYS = "PLANT\rSPEC\rR\ryn2\r-1\r";
const std::string PRM_UNWRITABLE = "mola.prm cannot be written in the user directory";

INSTANTIATE_TEST_SUITE_P(
    Procedures, ChildProceduresOnAFullDisk,
    ::testing::Values(full_disk_case{"force one page", force_procedure, FORCE_KEYS, 1, ""},
                      full_disk_case{"supqc one page", supqc_procedure, SUPQC_KEYS, 1, ""},
                      full_disk_case{"supqc answer beyond the room", supqc_procedure, SUPQC_KEYS, 2,
                                     "The procedure gave no result (mola.rst)", 5000},
                      full_disk_case{"supconrobs one page", supconrobs_procedure, SUPCONROBS_KEYS, 1, ""},
                      full_disk_case{"supconrobs two pages", supconrobs_procedure, SUPCONROBS_KEYS, 2, ""},
                      full_disk_case{"force no page", force_procedure, FORCE_KEYS, 0, PRM_UNWRITABLE},
                      full_disk_case{"supcon no page", supcon_procedure, "PLANT\rSPEC\rR\ry", 0,
                                     PRM_UNWRITABLE},
                      full_disk_case{"supconrobs no page", supconrobs_procedure, SUPCONROBS_KEYS, 0,
                                     PRM_UNWRITABLE}),
    test_support::case_name());

}  // namespace
