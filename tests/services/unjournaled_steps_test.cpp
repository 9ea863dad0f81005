// Several renames outside a journaled filing (a group's, a child's results):
// whichever point fails, every earlier file comes back and no kept copy
// stays. Where links are refused nothing can keep an earlier file outside a
// journal (a rename to a kept name that no record names would lose it to a
// kill): each target is then its earlier file or its new one, never gone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/child_results.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

struct links_case {
    const char* name;
    bool refused;  // KAV_NO_HARD_LINKS: links fail as on exFAT
};

void PrintTo(const links_case& c, std::ostream* os)
{
    *os << c.name;
}

class UnjournaledStep : public ::testing::TestWithParam<links_case> {
protected:
    scratch_dir dir;
    std::string counter = dir.path + ".steps";  // outside the directory looked at
    std::string saved_prefix;

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
        if (GetParam().refused)
            setenv(NO_HARD_LINKS_VARIABLE, "1", 1);
        install_earlier_files_keeper();
    }
    void TearDown() override
    {
        unsetenv(FAIL_STEP_VARIABLE);
        unsetenv(NO_HARD_LINKS_VARIABLE);
        set_earlier_files_keeper({});
        std::remove(counter.c_str());
        user_directory_prefix = saved_prefix;
    }
    // The Nth point (write or rename, the keeping's renames and the undo's
    // among them) from now on fails.
    void fail_step(int n)
    {
        std::remove(counter.c_str());
        setenv(FAIL_STEP_VARIABLE, (std::to_string(n) + ":" + counter).c_str(), 1);
    }
    // Every name of the directory that is not one of `names`.
    std::vector<std::string> others(const std::vector<std::string>& names) const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                bool known = name == "." || name == "..";
                for (const std::string& n : names)
                    known = known || n == name;
                if (!known)
                    found.push_back(name);
            }
            closedir(d);
        }
        return found;
    }
};

// A group of A and C (earlier files there), B (none), an adopted work file
// for D and E: each point failing in turn leaves every target as it was
// and nothing beside them; the run where no point fails files all five.
TEST_P(UnjournaledStep, AGroupFailingAtAnyPointPutsEveryEarlierFileBack)
{
    bool committed = false;
    for (int n = 1; n < 40 && !committed; ++n) {
        SCOPED_TRACE("point " + std::to_string(n) + " fails");
        write_text_file(dir.file("A"), "old A");
        std::remove(dir.file("B").c_str());
        write_text_file(dir.file("C"), "old C");
        std::remove(dir.file("D").c_str());
        write_text_file(dir.file("E"), "old E");
        write_text_file(dir.file("WORK"), "new D");
        fail_step(n);
        replacement_group g;
        for (const char* name : {"A", "B", "C"})
            std::fprintf(g.add(dir.file(name)), "new %s", name);
        g.adopt(dir.file("WORK"), dir.file("D"));
        std::fprintf(g.add(dir.file("E")), "new E");
        committed = g.commit();
        unsetenv(FAIL_STEP_VARIABLE);
        if (committed) {
            for (const char* name : {"A", "B", "C", "D", "E"})
                EXPECT_EQ(read_text_file(dir.file(name)), std::string("new ") + name);
            EXPECT_EQ(others({"A", "B", "C", "D", "E"}), std::vector<std::string>{});
            // Four writes and five renames failed in turn before.
            EXPECT_EQ(n, 10);
            break;
        }
        EXPECT_FALSE(g.failed_path.empty());
        // The work file goes once renamed; before its rename it stays.
        std::remove(dir.file("WORK").c_str());
        if (GetParam().refused) {
            for (const char* name : {"A", "C", "E"}) {
                const std::string text = read_text_file(dir.file(name));
                EXPECT_TRUE(text == std::string("old ") + name || text == std::string("new ") + name)
                    << name << ": " << text;
            }
            std::remove(dir.file("B").c_str());
            std::remove(dir.file("D").c_str());
            EXPECT_EQ(others({"A", "C", "E"}), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(read_text_file(dir.file("A")), "old A");
        EXPECT_FALSE(file_exists(dir.file("B")));
        EXPECT_EQ(read_text_file(dir.file("C")), "old C");
        EXPECT_FALSE(file_exists(dir.file("D")));
        EXPECT_EQ(read_text_file(dir.file("E")), "old E");
        EXPECT_EQ(others({"A", "C", "E"}), std::vector<std::string>{});
    }
    EXPECT_TRUE(committed);
}

// A rename that fails for good (the last target is a directory) brings back
// the earlier files of the members renamed before it and removes the new
// ones.
TEST_P(UnjournaledStep, AGroupWhoseLastRenameFailsPutsTheEarlierMembersBack)
{
    write_text_file(dir.file("A"), "old A");
    write_text_file(dir.file("C"), "old C");
    ASSERT_EQ(mkdir(dir.file("E").c_str(), 0755), 0);
    write_text_file(dir.file("E/inside"), "kept");
    replacement_group g;
    for (const char* name : {"A", "B", "C"})
        std::fprintf(g.add(dir.file(name)), "new %s", name);
    std::fprintf(g.add(dir.file("E")), "new E");
    EXPECT_FALSE(g.commit());
    EXPECT_EQ(g.failed_path, dir.file("E"));
    if (GetParam().refused)
        GTEST_SKIP() << "where links are refused the members renamed before E stay new";
    EXPECT_EQ(read_text_file(dir.file("A")), "old A");
    EXPECT_FALSE(file_exists(dir.file("B")));
    EXPECT_EQ(read_text_file(dir.file("C")), "old C");
    EXPECT_EQ(read_text_file(dir.file("E/inside")), "kept");
    EXPECT_EQ(others({"A", "C", "E"}), std::vector<std::string>{});
}

// A child's three results (two with earlier files) filed outside a
// journaled filing: each point failing in turn leaves the earlier files and
// no work file or kept copy; the run where none fails files all three.
TEST_P(UnjournaledStep, ChildResultsFailingAtAnyPointPutEveryEarlierFileBack)
{
    const std::string prefix = CHILD_RESULT_PREFIX;
    bool filed = false;
    for (int n = 1; n < 40 && !filed; ++n) {
        SCOPED_TRACE("point " + std::to_string(n) + " fails");
        write_text_file(dir.file("A.DES"), "old A");
        std::remove(dir.file("B.DES").c_str());
        write_text_file(dir.file("C.DAT"), "old C");
        for (const char* name : {"A.DES", "B.DES", "C.DAT"})
            write_text_file(dir.file(prefix + name), std::string("new ") + name[0]);
        take_child_results();
        fail_step(n);
        std::string failed;
        filed = file_child_results(failed);
        unsetenv(FAIL_STEP_VARIABLE);
        if (filed) {
            EXPECT_EQ(read_text_file(dir.file("A.DES")), "new A");
            EXPECT_EQ(read_text_file(dir.file("B.DES")), "new B");
            EXPECT_EQ(read_text_file(dir.file("C.DAT")), "new C");
            EXPECT_EQ(others({"A.DES", "B.DES", "C.DAT"}), std::vector<std::string>{});
            // Three renames failed in turn before.
            EXPECT_EQ(n, 4);
            break;
        }
        EXPECT_FALSE(failed.empty());
        EXPECT_FALSE(child_results_held());
        if (GetParam().refused) {
            for (const char* name : {"A.DES", "C.DAT"}) {
                const std::string text = read_text_file(dir.file(name));
                EXPECT_TRUE(text == std::string("old ") + name[0] || text == std::string("new ") + name[0])
                    << name << ": " << text;
            }
            std::remove(dir.file("B.DES").c_str());
            EXPECT_EQ(others({"A.DES", "C.DAT"}), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "old A");
        EXPECT_FALSE(file_exists(dir.file("B.DES")));
        EXPECT_EQ(read_text_file(dir.file("C.DAT")), "old C");
        EXPECT_EQ(others({"A.DES", "C.DAT"}), std::vector<std::string>{});
    }
    EXPECT_TRUE(filed);
}

INSTANTIATE_TEST_SUITE_P(Links, UnjournaledStep,
                         ::testing::Values(links_case{"HardLinks", false}, links_case{"LinksRefused", true}),
                         [](const ::testing::TestParamInfo<links_case>& info) { return info.param.name; });

}  // namespace
