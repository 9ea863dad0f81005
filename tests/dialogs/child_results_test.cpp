// The results of a procedure computed in a child are filed together with its
// entry in MAKEIT.TXT, or not at all: the dialogs in this process with the
// real program as their child. The child's answer that cannot be written (its
// mola.rst failing as on a full disk) leaves every earlier result as it was,
// byte for byte, and nothing logged; a result that the write hook refuses
// when it is to be put in place is not filed, and says so; a successful run
// files the same bytes under the same names as ever, and leaves no work file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des.h"
#include "des/des_file.h"
#include "dialogs/dialogs.h"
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
    std::function<void()> procedure;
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
                                                  GetParam().procedure));
    }
    void run()
    {
        const procedure_case& c = GetParam();
        console_set_test_keys(c.keys + "\r");
        c.procedure();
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

}  // namespace
