// The observability answer in mola.rst names the failure DES the child left
// in the user directory; the reader reads and deletes it. A name that leads
// out of the user directory must neither be read nor cost a file there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

struct answer_case {
    const char* what;
    std::string name_line;  // the third line of mola.rst
    int result;
};

TEST(ObservableAnswer, FailureDesIsTakenFromTheUserDirectoryOnly)
{
    scratch_dir dir;
    const std::string user = dir.path + "/USER";
    ASSERT_EQ(mkdir(user.c_str(), 0777), 0);
    user_directory = user;
    user_directory_prefix = user + "/";
    des one(1);
    one[0].flags |= STATE_MARKED;

    std::vector<answer_case> cases = {
        {"the child's own name", "$$$", RESULT_OK},
        {"a parent folder", "../OUT", -1},
        {"an absolute path", dir.path + "/OUT", -1},
    };
    for (const answer_case& c : cases) {
        ASSERT_EQ(write_des_file("$$$", one, 0), 0);
        ASSERT_EQ(write_des_file("../OUT", one, 0), 0);
        write_text_file(workfile_rst_path(), "0\n1\n" + c.name_line + "\n");
        des fail;
        uint8_t verdict = 9;
        EXPECT_EQ(rst_read_observable(&fail, &verdict), c.result) << c.what;
        EXPECT_TRUE(file_exists(dir.path + "/OUT.DES")) << c.what << ": a file outside was deleted";
        EXPECT_FALSE(file_exists(workfile_rst_path())) << c.what;
        if (c.result == RESULT_OK) {
            EXPECT_EQ(verdict, 1);
            EXPECT_EQ(fail.size(), 1u);
            EXPECT_FALSE(file_exists(user + "/$$$.DES")) << "the failure DES is deleted once read";
        } else {
            EXPECT_TRUE(fail.empty()) << c.what;
        }
    }
    user_directory.clear();
    user_directory_prefix.clear();
}

}  // namespace
