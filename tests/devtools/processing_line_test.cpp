// The processing line reaches the terminal before the computation it
// announces: a stand-in terminal records every screen sent to it, and the
// first one that shows the line on the status row must come while the
// computation's first effect (its parameter file or its result) is not yet
// there. Keys come from a script, which draws nothing on the terminal.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/dev_frame.h"
#include "e2e_support.h"
#include "base/files.h"
#include "services/terminal.h"

namespace {

class ProcessingLine : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        dev_cancel_flag = 0;
        // A child that leaves its parameter file as child.ran and answers a
        // code with no result; nothing after the checked point matters.
        std::string child = program.file("child.sh");
        write_text_file(child, "#!/bin/sh\ncd '" + user.path + "' || exit 9\nmv mola.prm child.ran\n"
                               "echo 7 > mola.rst\n");
        chmod(child.c_str(), 0755);
        program_path = child;
    }
    void TearDown() override
    {
        terminal_set_stand_in({});
        dialog_test::TearDown();
    }
};

TEST_F(ProcessingLine, ShownBeforeTheComputationStarts)
{
    const des two_events = e2e::make_des(2, {{0, 5, 1}, {1, 6, 0}}, {0});
    ASSERT_EQ(write_des_file("G", two_events, 0), 0);
    const des natobs_input =
        e2e::make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2});
    ASSERT_EQ(write_des_file("D", natobs_input, 0), 0);
    struct processing_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        const char* line;     // the status row while it runs
        std::vector<const char*> not_yet;  // files of the user directory the run makes
    } cases[] = {
        {"development frame: InvRelabel", invrelabel_procedure, "G\rR1\r5\r7\r-1\rn\r",
         "Processing:  Please wait...", {"R1.DES"}},
        {"procedure frame: Supcon, before its parameter file", supcon_procedure, "G\rG\rR2\r\r",
         "Processing:  Please wait...", {"mola.prm", "child.ran"}},
        {"Natobs", natobs_procedure, "D\re1\r3\r-1\rQ\rIM\r\r", "Processing: Please wait...",
         {"Q.DES"}},
    };
    for (const processing_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        bool before = false;
        terminal_set_stand_in([&](const std::string (&rows)[25], int, int) {
            if (rows[STATUS_ROW].rfind(c.line, 0) != 0)
                return;
            bool started = false;
            for (const char* file : c.not_yet)
                started = started || file_exists(user.file(file));
            before = before || !started;
        });
        console_set_test_keys(c.keys);
        run_as_choice(c.procedure);
        console_clear_test_keys();
        terminal_set_stand_in({});
        EXPECT_TRUE(before) << screen_dump();
    }
}

}  // namespace
