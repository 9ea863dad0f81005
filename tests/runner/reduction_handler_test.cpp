// The Supreduce handler (code 8) through the real `kav -cmdline`, with
// mola.prm written by the parent's writer: the answer with its estimate and
// ratio, the copy of a supervisor with nothing to reduce, the empty plant,
// and the failures that must never read as success.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "des/des.h"
#include "des/des_file.h"
#include "services/names.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

des make(int64_t n, std::vector<std::array<int64_t, 3>> edges, std::vector<int64_t> marked)
{
    des d(static_cast<size_t>(n));
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, static_cast<uint16_t>(e), t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

class SupreduceHandler : public ::testing::Test {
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
        // Plant: machines 11/12 and 21/22; supervisor of the one-slot buffer.
        put("PLANT", make(4, {{0, 11, 1}, {0, 21, 2}, {1, 12, 0}, {1, 21, 3}, {2, 11, 3},
                              {2, 22, 0}, {3, 12, 2}, {3, 22, 1}},
                          {0}));
        des1_name = "PLANT";
        des2_name = "SUPER";
        des3_name = "SUPER";
        ASSERT_EQ(write_des_file("SPEC", make(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1},
                                                  {1, 22, 1}, {1, 21, 0}},
                                              {0}),
                                 0),
                  0);
        ASSERT_EQ(prm_write_supcon("SUPER", "PLANT", "SPEC"), RESULT_OK);
        ASSERT_EQ(prm_write_condat(), RESULT_OK);
        des4_name = "RED";
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    bool load(const std::string& name, des& d)
    {
        int64_t init = 0;
        return read_des_file(name, d, init) == 1;
    }
};

TEST_F(SupreduceHandler, AnswersWithEstimateAndRatio)
{
    long slb = -7;
    float ratio = 0;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 1), RESULT_OK);
    EXPECT_EQ(slb, 2);
    EXPECT_FLOAT_EQ(ratio, 3.0f);
    des red;
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 2u);

    slb = -7;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    EXPECT_EQ(slb, 0);
    EXPECT_FALSE(std::filesystem::exists(user.file("mola.prm")));
    EXPECT_FALSE(std::filesystem::exists(user.file("mola.rst")));
}

TEST_F(SupreduceHandler, OutcomesOfTheEngineCodes)
{
    // One state with one transition: the supervisor is its own reduction.
    put("ONE", make(1, {{0, 11, 0}}, {0}));
    des2_name = "ONE";
    des3_name = "ONEDAT";
    ASSERT_EQ(write_des_file("ONEDAT", des(1), -1), 0);
    long slb = 0;
    float ratio = 0;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    EXPECT_EQ(slb, 1);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    des red;
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 1u);

    // An empty plant: an empty result, reported as done.
    put("NONE", des{});
    des1_name = "NONE";
    des2_name = "SUPER";
    des3_name = "SUPER";
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 0u);

    // Control data that does not belong to the supervisor: a failure.
    des1_name = "PLANT";
    des3_name = "ONEDAT";
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_REDUCTION_FAILED);

    // The copy of a supervisor with nothing to reduce that cannot be
    // written is no success.
    des2_name = "ONE";
    des3_name = "ONEDAT";
    std::filesystem::remove(user.file("RED.DES"));
    std::filesystem::create_directory(user.file("RED.DES"));
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OUTPUT_UNWRITABLE);
}

}  // namespace
