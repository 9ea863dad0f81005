// The parameter-file writers: exact mola.prm lines per procedure code, the
// runner each one uses, and the failure to create the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "services/child_protocol.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// Each test gets a fresh scratch directory as the user directory and runs the program
// `answer_child` in place of the real child; the tests hand that child its answer through the
// KAV_ANSWER environment variable.
class PrmWriters : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        program_path = KAV_BUILD_DIR "/answer_child";
        debug_flag = 0;
        // With debug off and minimise on, every writer begins mola.prm with the header "0\n1\n";
        // HeaderCarriesTheFlagsInForce flips both and gets "1\n0\n".
        minimize_switch = 1;
        des1_name = "A";
        des2_name = "B";
        des3_name = "C";
        des4_name = "D";
        // Slot i holds "Si", so a writer given a count names that many slots in order: sync with 3
        // writes S0, S1, S2, and meet with 2 writes S0, S1.
        for (size_t i = 0; i < des_name_slots.size(); ++i)
            des_name_slots[i] = "S" + std::to_string(i);
        // The default answer's first line is 0, which the writers pass on as RESULT_OK; with "7"
        // they return RESULT_INPUT_UNREADABLE instead.
        answer("0\n");
        setenv("KAV_ANSWER_DIR", dir.path.c_str(), 1);
    }
    // setenv overwrites, so calling this in a test replaces the SetUp default before the writer
    // starts the child.
    void answer(const char* text) { setenv("KAV_ANSWER", text, 1); }
    // The whole file, so a case fails on any extra, missing or reordered line.
    std::string prm() { return read_text_file(workfile_prm_path()); }
};

// `name` becomes the test's name through the instantiation's lambda, so it must be a valid
// test-name identifier.
struct layout_case {
    const char* name;
    std::function<int()> write;
    const char* lines;  // the whole of mola.prm
};

class Layout : public PrmWriters, public ::testing::WithParamInterface<layout_case> {};

TEST_P(Layout, WritesHeaderAndLinesInOrder)
{
    EXPECT_EQ(GetParam().write(), RESULT_OK);
    EXPECT_EQ(prm(), GetParam().lines);
}

using ev = std::vector<uint16_t>;

// Each expected file is header, procedure code, then names and arguments. For example, force with
// timeout 7, forcible {1, 3} and {5} writes "12 A B 7 1 3 -1 5": the timeout first, then -1
// between the two lists; with both lists empty only "9 -1" follows. supnorm and supscop write B
// before A. suprobs writes a 1 before its events. mutex's 40000000000 does not fit in 32 bits, and
// is still written in full.
INSTANTIATE_TEST_SUITE_P(
    Codes, Layout,
    ::testing::Values(
        layout_case{"selfloop_empty", [] { return prm_write_selfloop({}); }, "0\n1\n1\nA\nB\n"},
        layout_case{"selfloop", [] { return prm_write_selfloop(ev{3, 10000, 12001}); },
                    "0\n1\n1\nA\nB\n3\n10000\n12001\n"},
        layout_case{"trim", [] { return prm_write_trim(); }, "0\n1\n2\nA\nB\n"},
        layout_case{"sync", [] { return prm_write_sync("$$$$$$$$$$", 3); },
                    "0\n1\n3\n$$$$$$$$$$\n3\nS0\nS1\nS2\n"},
        layout_case{"meet", [] { return prm_write_meet(2); }, "0\n1\n4\nC\n2\nS0\nS1\n"},
        layout_case{"supcon_result_last", [] { return prm_write_supcon("R", "P", "E"); },
                    "0\n1\n5\nP\nE\nR\n"},
        layout_case{"mutex",
                    [] { return prm_write_mutex({{0, 1}, {2, 40000000000}}); },
                    "0\n1\n6\nA\nB\nC\n0 1\n2 40000000000\n"},
        layout_case{"condat", [] { return prm_write_condat(); }, "0\n1\n7\nA\nB\nC\n"},
        layout_case{"minstate", [] { return prm_write_minstate(); }, "0\n1\n9\nA\nB\n"},
        layout_case{"complement", [] { return prm_write_complement(ev{5}); },
                    "0\n1\n10\nA\nB\n5\n"},
        layout_case{"force_timeout_first",
                    [] { return prm_write_force(ev{1, 3}, ev{5}, 7); },
                    "0\n1\n12\nA\nB\n7\n1\n3\n-1\n5\n"},
        layout_case{"force_no_forcible", [] { return prm_write_force({}, {}, 9); },
                    "0\n1\n12\nA\nB\n9\n-1\n"},
        layout_case{"project", [] { return prm_write_project(ev{2, 4}); },
                    "0\n1\n13\nA\nB\n2\n4\n"},
        layout_case{"relabel", [] { return prm_write_relabel({{1, 3}}); },
                    "0\n1\n14\nA\nB\n1 3\n"},
        layout_case{"vocalize",
                    [] { return prm_write_vocalize({{4, 3, 5, 12}, {6, 1, 0, -1}}); },
                    "0\n1\n15\nA\nB\n4 3 5 12\n6 1 0 -1\n"},
        layout_case{"outconsis", [] { return prm_write_outconsis(); }, "0\n1\n16\nA\nB\n"},
        layout_case{"hiconsis", [] { return prm_write_hiconsis(1); }, "0\n1\n17\nA\nB\n1\n"},
        layout_case{"higen", [] { return prm_write_higen(); }, "0\n1\n18\nA\nB\n"},
        layout_case{"allevents", [] { return prm_write_allevents(3, ev{1, 2}); },
                    "0\n1\n19\nA\nB\n3\n1\n2\n"},
        layout_case{"supnorm_des2_first", [] { return prm_write_supnorm(ev{2}); },
                    "0\n1\n20\nB\nA\nC\n2\n"},
        layout_case{"supscop_des2_first", [] { return prm_write_supscop({}); },
                    "0\n1\n21\nB\nA\nC\n"},
        layout_case{"supconrobs", [] { return prm_write_supconrobs(ev{4}); },
                    "0\n1\n22\nA\nB\nC\n4\n"},
        layout_case{"suprobs", [] { return prm_write_suprobs(ev{4, 6}); },
                    "0\n1\n28\nA\nB\nC\n1\n4\n6\n"},
        layout_case{"recode", [] { return prm_write_recode(); }, "0\n1\n29\nA\nB\n"},
        layout_case{"uncertmod", [] { return prm_write_uncertmod(ev{8}); },
                    "0\n1\n32\nA\nB\n8\n"}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

TEST_F(PrmWriters, HeaderCarriesTheFlagsInForce)
{
    debug_flag = 1;
    minimize_switch = 0;
    EXPECT_EQ(prm_write_trim(), RESULT_OK);
    EXPECT_EQ(prm(), "1\n0\n2\nA\nB\n");
}

// The three writers with out-parameters use the runner whose reader fills them.
TEST_F(PrmWriters, SupreduceReturnsEstimateAndRatio)
{
    // The line after the result code carries the estimate and the ratio that the runner reads back
    // into `slb` and `ratio`.
    answer("0\n4 0.500000\n");
    long slb = -1;
    float ratio = -1;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 1), RESULT_OK);
    EXPECT_EQ(prm(), "0\n1\n8\nA\nB\nC\nD\n1\n1\n");
    EXPECT_EQ(slb, 4);
    EXPECT_FLOAT_EQ(ratio, 0.5f);
}

TEST_F(PrmWriters, SupqcWritesModeFirstAndReturnsTheMap)
{
    answer("0\n0\n 0\n 2\n ");
    int64_t count = 0;
    std::vector<int64_t> map;
    EXPECT_EQ(prm_write_supqc(ev{2, 10000}, &count, &map, 2), RESULT_OK);
    EXPECT_EQ(prm(), "0\n1\n23\n2\nA\nB\n2\n10000\n");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 0, 2}));
}

TEST_F(PrmWriters, NonconflictReturnsTheVerdict)
{
    // A 1 on the line after the result code becomes the verdict.
    answer("0\n1\n\n");
    uint8_t verdict = 0;
    EXPECT_EQ(prm_write_nonconflict(&verdict), RESULT_OK);
    EXPECT_EQ(prm(), "0\n1\n25\nA\nB\n");
    EXPECT_EQ(verdict, 1);
}

TEST_F(PrmWriters, ChildResultIsPassedOn)
{
    answer("7\n");
    EXPECT_EQ(prm_write_trim(), RESULT_INPUT_UNREADABLE);
    // A program path that does not exist gives RESULT_CHILD_FAILED, which is distinct from the
    // child's own answer.
    program_path = dir.path + "/no_such_program";
    EXPECT_EQ(prm_write_trim(), RESULT_CHILD_FAILED);
}

TEST_F(PrmWriters, UncreatablePrmStartsNoChild)
{
    // The prefix names a subdirectory that does not exist, so mola.prm cannot be created there.
    user_directory_prefix = dir.path + "/missing/";
    // The answering child would write into the real directory if it ran.
    EXPECT_EQ(prm_write_trim(), RESULT_PRM_NOT_CREATED);
    EXPECT_EQ(prm_write_supqc({}, nullptr, nullptr, 1), RESULT_PRM_NOT_CREATED);
    // Since no mola.rst appears in the scratch directory, neither writer started the answering
    // child.
    EXPECT_FALSE(std::filesystem::exists(dir.file("mola.rst")));
}

}  // namespace
