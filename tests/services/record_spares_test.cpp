// The files a standing filing record, or one set aside, spares from the
// sweeps of leftovers: exactly the names it holds, never a name that only
// contains one of them or is contained in one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "test_support.h"

// The journal of the filings these tests make by hand, outside any filing.
static filing_journal test_journal;

namespace {

class RecordSpares : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix;
    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
    }
    void TearDown() override { user_directory_prefix = saved_prefix; }

    // The names of the directory other than the record's.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != ".." && n.rfind(FILING_RECORD_NAME, 0) != 0)
                    out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }
};

TEST_F(RecordSpares, OnlyTheNamesTheRecordHolds)
{
    write_text_file(dir.file("AB.DES"), "earlier AB\n");
    write_text_file(dir.file(".staged.AB.DES"), "new AB\n");
    ASSERT_TRUE(record_filing_moves(test_journal, {{dir.file(".staged.AB.DES"), dir.file("AB.DES")}}));
    const std::vector<std::string> held = names();  // AB.DES, its staged file, its kept copy
    ASSERT_EQ(held.size(), 3u);
    const std::string record = read_text_file(dir.file(FILING_RECORD_NAME));
    std::string why;
    ASSERT_TRUE(undo_filing_record(test_journal, why)) << why;

    const char* others[] = {"B.DES", "AB.DE", "A", "XAB.DES", "AB.DESX", ".staged.AB", "DES"};
    struct {
        const char* name;
        std::string text;
    } records[] = {
        {FILING_RECORD_NAME, record},
        // One that cannot be read (set aside): its name fields still count.
        {FILING_RECORD_UNREAD_NAME, record + "not a record any more\n"},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        std::remove(dir.file(FILING_RECORD_NAME).c_str());
        std::remove(dir.file(FILING_RECORD_UNREAD_NAME).c_str());
        write_text_file(dir.file(r.name), r.text);
        for (const std::string& name : held)
            EXPECT_TRUE(filing_record_spares(dir.path, name)) << name;
        for (const char* name : others)
            EXPECT_FALSE(filing_record_spares(dir.path, name)) << name;
    }
}

}  // namespace
