// The in-process state a dialog test starts from: a scratch user directory
// in force, the run-time flags cleared, an empty label table and screen, and
// the current directory in a scratch folder (tmp.$$$ is staged there).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "choice_support.h"
#include "des/event_labels.h"
#include "services/console.h"
#include "services/core_screens.h"
#include "services/input.h"
#include "services/settings.h"
#include "test_support.h"

class dialog_test : public ::testing::Test {
protected:
    scratch_dir user, program, work;
    std::string saved_cwd;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        clock_flag = 0;
        debug_flag = 0;
        cancel_flag = 0;
        out_of_memory_flag = 0;
        event_label_table.clear();
        saved_cwd = current_directory();
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        clear_screen();
        install_interactive_core_hooks();  // as the program's start-up does
    }
    void TearDown() override
    {
        console_clear_test_keys();
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // A stand-in child that moves mola.prm to `record` and answers `answer`.
    void use_recording_child(const std::string& record, const std::string& answer)
    {
        std::string child = program.file("child.sh");
        write_text_file(child, "#!/bin/sh\ncd '" + user.path + "' || exit 9\nmv mola.prm '" +
                                   record + "'\necho " + answer + " > mola.rst\n");
        chmod(child.c_str(), 0755);
        program_path = child;
    }
};
