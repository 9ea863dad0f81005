// The start of a test that runs the real `kav -cmdline`: a program directory
// holding the binary and a mola.ini that names a scratch user directory,
// which is in force in this process too (the parent's writers put mola.prm
// there), and the run-time flags as the program starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/child_protocol.h"
#include "services/child_results.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

class child_test : public ::testing::Test {
public:
    scratch_dir program;
    scratch_dir user;
    void SetUp() override
    {
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        debug_flag = 0;
        minimize_switch = 1;
    }
    bool exists(const std::string& file) { return std::filesystem::exists(user.file(file)); }
};

// After a child run by hand (run_process): its results filed, as a parent
// does once the answer (`rst`, the text of mola.rst) reads as success, or
// deleted.
inline void file_results_of_answer(const std::string& rst)
{
    take_child_results();
    settle_child_results(rst.rfind("0\n", 0) == 0 ? RESULT_OK : RESULT_NO_RST);
}

// mola.prm of `code` with the lines `body` (for a code without a writer of
// its own, or to write a broken one), then the child; its plain result code.
inline int write_run(int code, const std::vector<std::string>& body)
{
    int rc = prm_write_file(code, body);
    return rc != RESULT_OK ? rc : run_child_procedure();
}
