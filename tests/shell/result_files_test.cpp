// Result files are replaced whole. On a nearly full file system each case
// prepares its inputs and an earlier result in the user directory, then runs
// with only a little room left: in a forked child with a small tmpfs mounted
// over the user directory (where this machine lets a test mount one), and
// always in a forked child with a file-size limit. The earlier result must
// survive every failed write byte for byte, the failure must be reported, and
// no half written temporary file may stay behind. A result whose name is a
// symbolic link replaces the link and leaves what it pointed at alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "choice_support.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "devtools/dev_procedures.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "output/print_file.h"
#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "observation/observer.h"
#include "des/des_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

enum class limit_mode { tmpfs, file_size };

// Faults a case can show; the child's exit status is their sum.
constexpr int NOT_REPORTED = 1;
constexpr int OLD_FILE_CHANGED = 2;
constexpr int TEMPORARY_LEFT = 4;
constexpr int NO_TMPFS = 64;      // the tmpfs could not be had here
constexpr int SETUP_FAILED = 128;

std::string describe(int status)
{
    std::string s;
    if (status & NOT_REPORTED)
        s += " the failure was not reported;";
    if (status & OLD_FILE_CHANGED)
        s += " the earlier result was changed;";
    if (status & TEMPORARY_LEFT)
        s += " a temporary file was left behind;";
    if (status & SETUP_FAILED)
        s += " the case could not be set up;";
    return s;
}


// Fill the file system of `dir` to the last page, then give back `room`
// bytes (whole pages).
bool fill_leaving(const std::string& dir, off_t room)
{
    int fd = ::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        size += n;
    }
    bool ok = ::ftruncate(fd, size > room ? size - room : 0) == 0;
    return ::close(fd) == 0 && ok;
}

struct writer_case {
    const char* name;
    std::string target;                  // the earlier result, in the user directory
    off_t room;                          // bytes left free on the tmpfs
    off_t limit;                         // the file-size limit otherwise
    std::function<bool()> setup;         // inputs and the earlier result
    std::function<bool()> run_reports;   // true when the failure was reported
    // For a dialog whose keys run out at its closing wait (the program then
    // ends, as a scripted run does): true when the screen there reports it.
    std::function<bool()> last_wait_reports = nullptr;
};

// What the child judges, also when the program ends it at the closing wait.
struct judgement {
    const writer_case* c = nullptr;
    std::string user_dir, old_bytes;
    int faults(bool reported) const
    {
        int status = 0;
        if (!reported) {
            status |= NOT_REPORTED;
            std::fprintf(stderr, "%s: the screen at the end:\n%s\n", c->name, screen_dump().c_str());
        }
        if (read_text_file(user_dir + "/" + c->target) != old_bytes)
            status |= OLD_FILE_CHANGED;
        for (const auto& entry : fs::directory_iterator(user_dir))
            if (entry.path().filename().string().find(".tmp") != std::string::npos)
                status |= TEMPORARY_LEFT;
        return status;
    }
};
judgement pending;

void judge_at_exit()
{
    if (pending.c)
        _exit(pending.faults(pending.c->last_wait_reports && pending.c->last_wait_reports()));
}

// The child's side: prepare, squeeze, run, judge.
int run_case(const writer_case& c, limit_mode mode, const std::string& user_dir)
{
    if (mode == limit_mode::tmpfs && !mount_private_tmpfs(user_dir, "2m"))
        return NO_TMPFS;
    if (!c.setup())
        return SETUP_FAILED;
    pending = {&c, user_dir, read_text_file(user_dir + "/" + c.target)};
    if (mode == limit_mode::tmpfs) {
        if (!fill_leaving(user_dir, c.room))
            return SETUP_FAILED;
    } else {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        struct rlimit lim = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return SETUP_FAILED;
    }
    std::atexit(judge_at_exit);
    const bool reported = c.run_reports();
    pending.c = nullptr;
    judgement done = {&c, user_dir, pending.old_bytes};
    return done.faults(reported);
}

int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool on_screen(const std::string& text)
{
    return screen_dump().find(text) != std::string::npos;
}

// Keys typed into a dialog; true when all were used.
bool type(const std::string& keys, void (*procedure)(procedure_filing& filing),
          filing_way way = filing_way::journaled)
{
    console_set_test_keys(keys);
    run_as_choice(procedure, way);
    return console_test_keys_left() == 0;
}

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class FullDisk : public ::testing::Test {
protected:
    scratch_dir user, work, program;
    std::string saved_cwd;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        clock_flag = 0;
        debug_flag = 0;
        cancel_flag = 0;
        dev_cancel_flag = 0;
        out_of_memory_flag = 0;
        minimize_switch = 1;
        event_label_table.clear();
        clear_screen();
        saved_cwd = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);  // tmp.$$$ is staged here, not on the full disk
    }
    void TearDown() override
    {
        console_clear_test_keys();
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    std::string error_line(const std::string& file)
    {
        return "Error writing file: " + user.file(file);
    }
    bool old(const std::string& file) { write_text_file(user.file(file), "earlier result\n"); return true; }
    static bool put(const std::string& name, const des& d, int64_t init = 0)
    {
        return write_des_file(name, d, init) == 0;
    }
    // A DES whose reports run to many kilobytes, and control data to match.
    static bool put_large_inputs()
    {
        std::mt19937 rng(33);
        des g = random_des(rng, 400, 6, 0.5, 0.3);
        des ctrl = alloc_state_array(400);
        for (size_t s = 0; s < ctrl.size(); ++s)
            for (uint16_t e : {1, 3, 5, 7})
                ctrl[s].transitions.push_back({0, e});
        return put("G", g) && put("CTRL", ctrl, -1);
    }
    void check(const std::vector<writer_case>& cases)
    {
        for (const writer_case& c : cases) {
            for (limit_mode mode : {limit_mode::tmpfs, limit_mode::file_size}) {
                SCOPED_TRACE(std::string(c.name) + (mode == limit_mode::tmpfs ? " (tmpfs)" : " (file-size limit)"));
                int status = in_child([&] { return run_case(c, mode, user.path); });
                if (status == NO_TMPFS)
                    continue;  // the file-size limit still runs the case
                EXPECT_EQ(status, 0) << describe(status);
                fs::remove_all(user.path);
                fs::create_directory(user.path);
            }
        }
    }
};

TEST_F(FullDisk, PrintAndFileOutputsKeepTheEarlierFile)
{
    auto file_case = [&](const char* name, const std::string& target,
                         void (*procedure)(procedure_filing& filing), const std::string& keys) {
        return writer_case{name, target, 4096, 4096, [=, this] { return put_large_inputs() && old(target); },
                           [=, this] {
                               return type(keys, procedure) && on_screen(error_line(target)) &&
                                      !on_screen("has been copied");
                           }};
    };
    check({
        file_case("FILE DES as ADS", "OUT.ADS", file_des_procedure, "G\raOUT\ry\r"),
        file_case("FILE DES as text", "OUT.PDS", file_des_procedure, "G\rtOUT\ry\r"),
        file_case("FILE DAT as text", "OUT.PDT", file_dat_procedure, "CTRL\raOUT\ry\r"),
        file_case("FILE DAT as PostScript", "OUT.PST", file_dat_procedure, "CTRL\rpOUT\ry\r"),
        file_case("PRINT DES to a text file", "OUT.PDS", print_des_procedure, "G\rnOUT\ry\r"),
        file_case("PRINT DAT to a text file", "OUT.PDT", print_dat_procedure, "CTRL\rnOUT\ry\r"),
        {"ADS template of Create", "TPL.ADS", 0, 0, [&] { return old("TPL.ADS"); },
         [&] {
             console_set_test_keys("2\rtpl\ry\r");
             procedure_filing filing;  // as the menu arms it for Create
             return create_choose_entry_mode(filing) == 1 && console_test_keys_left() == 0 &&
                    on_screen(error_line("TPL.ADS")) && !on_screen("Now use your ASCII editor");
         }},
    });
}

TEST_F(FullDisk, ObservabilityTableKeepsTheEarlierTable)
{
    // Enough records to pass the room left: some thousands of lines.
    auto table_of = [](int pass) {
        return [pass] {
            std::vector<uncertainty_record> records(600);
            for (uncertainty_record& r : records)
                r.members.assign(3, uncertainty_member{1, 2, {1, 0, 1}, {0, 1, 1}});
            return !write_uncertainty_table(records, checked_event_list{1, 2, 3}, pass);
        };
    };
    check({
        {"RelObs table", "Table.txt", 4096, 4096, [&] { return old("Table.txt"); }, table_of(0)},
        {"Suprobs pass table", "Table2.txt", 4096, 4096, [&] { return old("Table2.txt"); }, table_of(2)},
    });
}

TEST_F(FullDisk, TextReportsOfTheChildKeepTheEarlierReport)
{
    program_path = install_kav_binary(program.path);
    write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    auto report_case = [&](const char* name, int code, const std::string& input) {
        return writer_case{name, "OUT.TXT", 8192, 8192,
                           [=, this] {
                               return put_large_inputs() && old("OUT.TXT") &&
                                      prm_write_file(code, {input, "OUT"}) == RESULT_OK;
                           },
                           [] { return run_child_procedure() == RESULT_OUTPUT_UNWRITABLE; }};
    };
    check({report_case("DES text report", 33, "G"), report_case("DAT text report", 34, "CTRL")});
}

TEST_F(FullDisk, DevelopmentReportsKeepTheEarlierReportAndSaySo)
{
    // Thirty components make a report line many times longer than a state of
    // the composed DES files, so those files fit in the room and the report
    // does not.
    const int n = 200;
    auto chain = [&](bool selfloop) {
        des d = alloc_state_array(n);
        for (int s = 0; s < n; ++s) {
            d[static_cast<size_t>(s)].flags = STATE_MARKED;
            if (s + 1 < n)
                add_transition_grow(d, s, 1, s + 1);
            if (selfloop)
                add_transition_grow(d, s, 3, s);
        }
        return d;
    };
    auto inputs = [=] {
        des one = alloc_state_array(1);
        one[0].flags = STATE_MARKED;
        return put("A", chain(false)) && put("P1", chain(true)) && put("SPEC", chain(false)) &&
               put("ONE", one);
    };
    // The keys end at the closing wait: the screen is judged there.
    const std::string ehsync_keys = "30\rA\r" + repeat("ONE\r", 29) + "R\r";
    const std::string supcon_keys = "PLANT\r30\rP1\r" + repeat("ONE\r", 29) + "SPEC\rSUPER\r";
    auto ends_at_wait = [](const std::string& keys, void (*procedure)(procedure_filing& filing),
                           filing_way way = filing_way::journaled) {
        return [=] {
            type(keys, procedure, way);
            return false;  // not reached: the program ends at the wait
        };
    };
    check({
        {"Ehsync", "R.TXT", 24576, 24576, [=, this] { return inputs() && old("R.TXT"); },
         ends_at_wait(ehsync_keys, ehsync_procedure),
         // The DES and its report are filed together: neither is, and
         // the file that did not fit is said.
         [this] {
             return screen_row_trimmed(MESSAGE_ROW).rfind("Error writing file: ", 0) == 0 &&
                    !on_screen("All detailed relations") && !file_exists(user.file("R.DES"));
         }},
        // Judged alone, with a plain filing, which files directly: the DAT
        // stays where the report does not fit.
        {"Supcon over plant components", "SUPER.TXT", 32768, 32768,
         [=, this] { return inputs() && old("SUPER.TXT"); },
         ends_at_wait(supcon_keys, supcon_components_procedure, filing_way::plain),
         [this] {
             return screen_row_trimmed(MESSAGE_ROW) == error_line("SUPER.TXT") &&
                    file_exists(user.file("SUPER.DAT"));
         }},
    });
}

// A procedure of the procedures menu whose child cannot write its result
// says so at its closing wait, logs nothing, and the earlier result stays.
TEST_F(FullDisk, AResultTheChildCannotWriteIsSaidAndNotLogged)
{
    program_path = install_kav_binary(program.path);
    write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    auto chain = [] {
        // A cycle, all of it in the result: many times the room left.
        des d = alloc_state_array(20000);
        for (int s = 0; s < 20000; ++s)
            add_transition_grow(d, s, 1, (s + 1) % 20000);
        d[0].flags = STATE_MARKED;
        return d;
    };
    check({
        {"Supcon", "SUPER.DES", 16384, 16384,
         [=, this] { return put("PLANT", chain()) && put("SPEC", chain()) && old("SUPER.DES"); },
         [] {
             // SUPER exists: its overwrite is agreed to with Enter; the keys
             // end at the closing wait.
             type("PLANT\rSPEC\rSUPER\r\r", supcon_procedure);
             return false;  // not reached: the program ends at the wait
         },
         [this] {
             return screen_row_trimmed(MESSAGE_ROW) == FAILURE_RESULT_UNWRITABLE &&
                    read_text_file(user.file("MAKEIT.TXT")).empty();
         }},
    });
}

TEST_F(FullDisk, LogAndLabelListAreCutBackToTheirLastWholeRecord)
{
    const std::string entry = "BIG = Sync(" + std::string(10000, 'X') + ")  (1,0)\n\n";
    auto entry_writer = [=](FILE* f) { std::fputs(entry.c_str(), f); };
    auto log_case = [&](const char* name, std::function<bool()> append) {
        return writer_case{name, "MAKEIT.TXT", 4096, 4096,
                           [=] {
                               write_text_file(makeit_path(), "A = Trim(B)  (1,0)\n\n");
                               return true;
                           },
                           append};
    };
    check({
        log_case("direct log entry",
                 [=] {
                     procedure_filing filing;
                     return !makeit_write_direct(filing, entry_writer);
                 }),
        log_case("staged log entry",
                 [=] {
                     procedure_filing filing;
                     return makeit_write_staged(filing, 4, entry_writer) != 0;
                 }),
        // A list that ends 6 bytes short of a page (and of the limit): only
        // the start of the next record fits.
        {"label list", "EVENTLIST.TXT", 0, 4096,
         [] {
             write_text_file(eventlist_path(), std::string(4089, '#') + "\n");
             return true;
         },
         [] { return !eventlist_append(12001, "GO"); }},
    });
}

TEST_F(FullDisk, ResultsReplaceALinkInsteadOfWritingThroughIt)
{
    scratch_dir elsewhere;
    ASSERT_TRUE(put_large_inputs());
    des a = alloc_state_array(2);
    add_transition_grow(a, 0, 1, 1);
    ASSERT_TRUE(put("A", a));
    struct {
        const char* name;
        std::string target;
        std::function<bool()> write;
    } cases[] = {
        {"FILE DES as ADS", "OUT.ADS", [] { return type("G\raOUT\ry\r", file_des_procedure); }},
        {"FILE DAT as PostScript", "OUT.PST", [] { return type("CTRL\rpOUT\ry\r", file_dat_procedure); }},
        {"DES file", "NEW.DES", [&] { return write_des_file("NEW", a, 0) == 0; }},
        {"Ehmeet report", "M.TXT", [] { return type("2\rA\rA\rM\r\r", ehmeet_procedure); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pointed = elsewhere.file(c.target);
        write_text_file(pointed, "not yours\n");
        fs::create_symlink(pointed, user.file(c.target));
        clear_screen();
        EXPECT_TRUE(c.write());
        EXPECT_EQ(read_text_file(pointed), "not yours\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user.file(c.target))));
        EXPECT_NE(read_text_file(user.file(c.target)), "not yours\n");
    }
}

}  // namespace
