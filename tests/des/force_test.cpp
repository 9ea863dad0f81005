// Force: the transformation worked from its rules, and the file round trip
// with its three outcomes (success, unreadable input, failed write).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/force.h"
#include "des_fixtures.h"
#include "test_support.h"

namespace {

using E = std::vector<std::pair<int, int64_t>>;

struct force_case {
    const char* name;
    int64_t n;
    std::vector<std::tuple<int64_t, int, int64_t>> edges;
    event_set forcible;
    event_set preemptible;
    std::vector<E> expected;  // per result state
};

TEST(ForceTransform, Cases)
{
    // The timeout event labels each new transition from a state into its timed-out copy. In the
    // first case, state 0 gains (99, 5), and copy 5 holds the preemptible events 12 and 14 plus a
    // duplicate of event 20.
    const uint16_t timeout = 99;
    const std::vector<force_case> cases = {
        {"forcible 11, preemptible 12 and 14, other 20",
         5, {{0, 11, 1}, {0, 12, 2}, {0, 14, 3}, {0, 20, 4}}, {11}, {12, 14},
         {E{{11, 1}, {20, 4}, {99, 5}}, E{}, E{}, E{}, E{}, E{{12, 2}, {14, 3}, {20, 4}}}},
        {"forcible events without a preemptible one add nothing",
         3, {{0, 11, 1}, {0, 20, 2}}, {11}, {12},
         {E{{11, 1}, {20, 2}}, E{}, E{}}},
        {"an event in both lists counts as forcible only",
         3, {{0, 11, 1}, {0, 12, 2}}, {11, 12}, {12},
         {E{{11, 1}, {12, 2}}, E{}, E{}}},
        {"a selfloop of another event becomes a selfloop of the copy",
         2, {{0, 11, 1}, {0, 12, 1}, {0, 20, 0}}, {11}, {12},
         {E{{11, 1}, {20, 0}, {99, 2}}, E{}, E{{12, 1}, {20, 2}}}},
        {"a preemptible selfloop leads from the copy back to the state",
         2, {{0, 11, 1}, {0, 12, 0}}, {11}, {12},
         {E{{11, 1}, {99, 2}}, E{}, E{{12, 0}}}},
        {"unreachable states are dropped and the copy renumbered",
         4, {{0, 11, 1}, {0, 12, 2}, {1, 13, 0}, {3, 11, 0}, {3, 12, 0}}, {11}, {12},
         {E{{11, 1}, {99, 3}}, E{{13, 0}}, E{}, E{{12, 2}}}},
        {"each state gets its own timed-out copy",
         3, {{0, 11, 1}, {0, 12, 1}, {1, 11, 2}, {1, 14, 0}}, {11}, {12, 14},
         {E{{11, 1}, {99, 3}}, E{{11, 2}, {99, 4}}, E{}, E{{12, 1}}, E{{14, 0}}}},
    };
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.name);
        // State 0 is passed as marked, so the checks on the new states below show that a copy
        // never inherits that mark.
        des d = make_des(c.n, c.edges, {0});
        force_transform(d, c.forcible, c.preemptible, timeout);
        // verify_des runs before any edges are read, so a malformed result fails its case at once
        // instead of producing a confusing edge mismatch.
        ASSERT_TRUE(verify_des(d));
        ASSERT_EQ(d.size(), c.expected.size());
        for (size_t s = 0; s < d.size(); ++s)
            EXPECT_EQ(edges_of(d, static_cast<int64_t>(s)), c.expected[s]) << "state " << s;
        // States numbered from n up are the copies the transform appended; each must be unmarked
        // and silent.
        for (size_t s = static_cast<size_t>(c.n); s < d.size(); ++s) {
            EXPECT_EQ(d[s].flags & STATE_MARKED, 0) << "new state " << s << " is unmarked";
            EXPECT_EQ(vocal_of(d[s]), 0);
        }
    }
}

class ForceFiles : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
    }
    void TearDown() override { event_label_table.clear(); }
};

TEST_F(ForceFiles, ReadsTransformsAndWritesTheResult)
{
    des in = make_des(3, {{0, 11, 1}, {0, 12, 2}}, {0});
    // write_des_file reports success with 0, while read_des_file below reports it with 1.
    ASSERT_EQ(write_des_file("IN", in, 0), 0);
    // With timeout 21 the result has four states: state 0 keeps 11 and gains (21, 3), and copy 3
    // takes the preemptible event 12 on to state 2.
    ASSERT_EQ(force_des({11}, {12}, 21, "IN", "OUT"), FORCE_OK);
    des out;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("OUT", out, init), 1);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(edges_of(out, 0), (E{{11, 1}, {21, 3}}));
    EXPECT_EQ(edges_of(out, 3), (E{{12, 2}}));
}

TEST_F(ForceFiles, FailuresAreReported)
{
    EXPECT_EQ(force_des({11}, {12}, 21, "MISSING", "OUT"), FORCE_INPUT_UNREADABLE);
    // An unreadable input stops the run before anything is written, so no OUT file may appear.
    EXPECT_FALSE(file_exists(des_file_path("OUT", 0)));

    // A directory where the result file should go: the write fails, and that
    // is no success.
    des in = make_des(2, {{0, 11, 1}, {0, 12, 1}});
    ASSERT_EQ(write_des_file("IN", in, 0), 0);
    // A directory at the result file's own path lets the input be read and transformed but makes
    // the final write fail.
    ASSERT_EQ(mkdir(des_file_path("OUT", 0).c_str(), 0755), 0);
    EXPECT_EQ(force_des({11}, {12}, 21, "IN", "OUT"), FORCE_WRITE_FAILED);
}

}  // namespace
