// Procedures that read their own child's answer, run two children, compute
// in this process, or only show and print: each failure cause is said on row
// 22 at the closing wait, with no log entry and an earlier result of the
// same name left as it was. One row per cause and kind of procedure.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "output/print_file.h"
#include "output/show_text.h"
#include "screen_capture.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

const std::string EARLIER = "earlier result\n";

// What stands in for the child, if one runs.
enum class child { none, killed, no_result };

// No write of a byte more may succeed; the limit is lifted again at exit so
// that the screen can still be saved.
void lift_file_size_limit()
{
    struct rlimit lim = {RLIM_INFINITY, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_FSIZE, &lim);
}

void no_more_file_space()
{
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    struct rlimit lim = {0, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &lim);
    std::atexit(lift_file_size_limit);  // runs before the screen is saved
}

struct failure_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;     // up to the closing wait
    child stand_in;
    bool prm_blocked;     // a folder stands where mola.prm goes
    bool disk_full;       // no file can grow (file-size limit)
    const char* earlier;  // a result file that exists before and must stay as it was
    const char* message;  // row 22 at the wait; "%s" the user directory prefix
};

class FailureCauses : public dialog_test, public ::testing::WithParamInterface<failure_case> {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        clear_procedure_failure();
        ASSERT_EQ(write_des_file("G", e2e::make_des(3, {{0, 1, 1}, {0, 2, 2}, {1, 3, 2}}, {2}), 0), 0);
        ASSERT_EQ(write_des_file("E", e2e::make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1}), 0), 0);
        des control = alloc_state_array(3);
        ASSERT_EQ(write_des_file("D", control, -1), 0);
        write_text_file(user.file("BAD.DES"), "not a DES file");
        write_text_file(user.file("BAD.DAT"), "not a DAT file");
    }
    void set_child(child c)
    {
        std::string script = program.file("child.sh");
        std::string text = "#!/bin/sh\ncd '" + user.path + "' || exit 9\nrm -f mola.prm\n";
        text += c == child::killed ? "kill -9 $$\n" : "echo 0 > mola.rst\n";
        write_text_file(script, text);
        chmod(script.c_str(), 0755);
        program_path = script;
    }
};

TEST_P(FailureCauses, SaidAtTheWaitWithoutLogEntry)
{
    const failure_case& c = GetParam();
    set_child(c.stand_in);
    if (c.prm_blocked) {
        ASSERT_EQ(mkdir(user.file("mola.prm").c_str(), 0755), 0);
    }
    if (c.earlier)
        write_text_file(user.file(c.earlier), EARLIER);

    const std::string dump = screen_when_keys_run_out(program.file("screen.txt"), c.keys, [&] {
        if (c.disk_full)
            no_more_file_space();
        run_as_choice(c.procedure);
    });
    const std::vector<std::string> rows = dump_rows(dump);
    std::string message = c.message;
    const size_t at = message.find("%s");
    if (at != std::string::npos)
        message.replace(at, 2, user_directory_prefix);
    ASSERT_EQ(rows.size(), static_cast<size_t>(SCREEN_ROWS)) << dump;
    EXPECT_EQ(rows[22], message) << dump;
    EXPECT_EQ(rows[23], "Press <Enter> to return to KAV Procedures") << dump;
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
    if (c.earlier) {
        EXPECT_EQ(read_text_file(user.file(c.earlier)), EARLIER);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, FailureCauses,
    ::testing::Values(
        // Dialogs that start their child and read its answer themselves.
        failure_case{"own_answer_child_killed", observable_procedure, "o\rG\rE\rn2\r-1\r",
                     child::killed, false, false, nullptr, "The procedure ended by signal 9"},
        failure_case{"own_answer_no_parameter_file", isomorph_procedure, "G\rE\r", child::none,
                     true, false, nullptr, "mola.prm cannot be written in the user directory"},
        // Two child runs: the first one (the control data) killed.
        failure_case{"two_runs_first_child_killed", supreduce_procedure, "G\rE\rD\rR\ry\r",
                     child::killed, false, false, "R.DES", "The procedure ended by signal 9"},
        // A result the dialog reads back itself, missing after success.
        failure_case{"result_missing_after_success", condat_procedure, "G\rE\rR\r",
                     child::no_result, false, false, nullptr, "R.DAT cannot be read"},
        // Inputs read in this process before any child runs, or for an
        // in-process computation.
        failure_case{"input_read_by_the_dialog", force_procedure, "BAD\rR\ry", child::none, false,
                     false, "R.DES", "BAD.DES cannot be read"},
        failure_case{"k_way_input", sync_procedure, "2\rG\rBAD\r", child::none, false, false,
                     nullptr, "BAD.DES cannot be read"},
        failure_case{"development_input", shortestpath_procedure, "BAD\rR\ry", child::none, false,
                     false, "R.DES", "BAD.DES cannot be read"},
        failure_case{"in_process_input", natobs_procedure, "BAD\re-1\rR3\rR4\r", child::none,
                     false, false, nullptr, "BAD.DES cannot be read"},
        failure_case{"editor_input", edit_procedure, "BAD\r", child::none, false, false, nullptr,
                     "BAD.DES cannot be read"},
        // An in-process result that cannot be written keeps the earlier file.
        failure_case{"in_process_result_disk_full", natobs_procedure, "G\re-1\rR3\ryR4\r",
                     child::none, false, true, "R3.DES", "Error writing file: %sR3.DES"},
        // Output procedures.
        failure_case{"print_input", print_des_procedure, "BAD\r", child::none, false, false,
                     nullptr, "BAD.DES cannot be read"},
        failure_case{"show_input", show_dat_procedure, "BAD\r", child::none, false, false, nullptr,
                     "BAD.DAT cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// Esc stays silent: back to the menu with no message and no wait.
TEST_F(FailureCauses, EscNamesNoCause)
{
    set_child(child::killed);
    console_set_test_keys("o\rG\r\x1b");
    run_as_choice(observable_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    EXPECT_EQ(procedure_failure(), "");
    EXPECT_EQ(screen_row_trimmed(22), "");
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
}

}  // namespace
