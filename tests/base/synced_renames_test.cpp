// What is renamed into place is on the disk first: in the test builds,
// before_renames aborts on a source that this process did not sync, and the
// replacement paths (a replacement_file, replace_file_with, a group with
// written and adopted members) pass it with their content in place. A
// child's results filed by its parent: tests/services/child_results_sync_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "base/files.h"
#include "base/replace_file.h"
#include "test_support.h"

namespace {

constexpr const char* UNSYNCED = "renamed into place as .* without having been synced";

struct unsynced_case {
    const char* name;
    // Puts the file `source` in place as `target` in a way that skips its
    // sync; the check must end the process.
    std::function<void(const scratch_dir& dir)> rename;
};

void PrintTo(const unsynced_case& c, std::ostream* os)
{
    *os << c.name;
}

class SyncedRenames : public ::testing::TestWithParam<unsynced_case> {
protected:
    scratch_dir dir;
    void SetUp() override
    {
#ifdef NDEBUG
        GTEST_SKIP() << "the check is in the test builds only";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_P(SyncedRenames, AnUnsyncedSourceEndsTheProcess)
{
    EXPECT_DEATH(GetParam().rename(dir), UNSYNCED);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SyncedRenames,
    ::testing::Values(
        unsynced_case{"plain_file",
                      [](const scratch_dir& dir) {
                          write_text_file(dir.file("staged"), "new");
                          before_renames({{dir.file("staged"), dir.file("RESULT.DES")}});
                      }},
        unsynced_case{"replacement_not_durable",
                      [](const scratch_dir& dir) {
                          replacement_file out;
                          out.durable = false;
                          if (!out.open(dir.file("RESULT.DES")))
                              return;
                          std::fputs("new", out.stream);
                          out.commit();
                      }},
        // The sync is of a file, not of a name: another file under the
        // synced one's name is not synced (the first is kept under a second
        // name, so that its inode number is not given to the new one).
        unsynced_case{"other_file_under_a_synced_name",
                      [](const scratch_dir& dir) {
                          write_text_file(dir.file("staged"), "synced");
                          if (!sync_file_at(dir.file("staged")) ||
                              std::rename(dir.file("staged").c_str(), dir.file("aside").c_str()) != 0)
                              return;
                          write_text_file(dir.file("staged"), "not synced");
                          before_renames({{dir.file("staged"), dir.file("RESULT.DES")}});
                      }}),
    [](const ::testing::TestParamInfo<unsynced_case>& info) { return std::string(info.param.name); });

// The ways the program puts files in place pass the check, each leaving its
// content under the target's name.
TEST(SyncedRenamesPass, ReplacementsAndGroupsSyncWhatTheyRename)
{
    scratch_dir dir;
    {
        replacement_file out;
        ASSERT_TRUE(out.open(dir.file("ONE.DES")));
        std::fputs("one", out.stream);
        ASSERT_TRUE(out.commit());
    }
    ASSERT_TRUE(replace_file_with(dir.file("TWO.TXT"), [](FILE* f) { std::fputs("two", f); }));
    write_text_file(dir.file("ONE.DES"), "old one");
    write_text_file(dir.file("WORK"), "adopted");  // written plainly: the group syncs it
    {
        replacement_group group;
        std::fputs("three", group.add(dir.file("THREE.DES")));
        std::fputs("new one", group.add(dir.file("ONE.DES")));
        group.adopt(dir.file("WORK"), dir.file("FOUR.DAT"));
        ASSERT_TRUE(group.commit()) << group.failed_path;
    }
    EXPECT_EQ(read_text_file(dir.file("ONE.DES")), "new one");
    EXPECT_EQ(read_text_file(dir.file("TWO.TXT")), "two");
    EXPECT_EQ(read_text_file(dir.file("THREE.DES")), "three");
    EXPECT_EQ(read_text_file(dir.file("FOUR.DAT")), "adopted");
    EXPECT_FALSE(file_exists(dir.file("WORK")));
}

}  // namespace
