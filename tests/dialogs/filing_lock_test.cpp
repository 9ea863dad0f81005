// The lock of the user directory while a dialog files its result: held from
// the first write of the result to its log entry, whichever way the result
// is filed (by the child in place, from memory after questions, inside a
// label step), so that no other instance files or logs between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "services/directory_lock.h"
#include "services/settings.h"

namespace {

// What a write into the user directory found: the file, and whether
// another instance could have taken the lock just before it.
struct write_seen {
    std::string name;
    bool lock_free;
};
std::vector<write_seen> writes;
file_write_hook program_hook = nullptr;

bool lock_free_for_another()
{
    int fd = open((user_directory_prefix + DIRECTORY_LOCK_NAME).c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

bool observing_hook(const std::string& path)
{
    if (path.rfind(user_directory_prefix, 0) == 0)
        writes.push_back({path.substr(user_directory_prefix.size()), lock_free_for_another()});
    return program_hook(path);
}

class FilingLock : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
        install_directory_lock_hook();
        program_hook = installed_file_write_hook();
        set_file_write_hook(observing_hook);
        writes.clear();
    }
    void TearDown() override
    {
        set_file_write_hook(nullptr);
        release_directory_lock();
        dialog_test::TearDown();
    }
};

struct filing_case {
    const char* name;
    void (*procedure)();
    std::string keys;   // from the dialog's first prompt to its closing wait
    std::string entry;  // MAKEIT.TXT afterwards
};

// The writes from the one of `result` to the entry's (MAKEIT.TXT) each
// found the lock held by this instance.
TEST_F(FilingLock, NoOtherInstanceCanTakeTheLockBetweenAResultAndItsEntry)
{
    const std::vector<filing_case> cases = {
        {"Relabel to a new label, filed in its label step", relabel_procedure,
         "R\rR2\r1\rUNC\r-1\ryu\r", "R2 = Relabel(R,[[1,UNC]])  (2,2)\n\n"},
        {"Relabel to a new controllable label", relabel_procedure, "R\rR2\r1\rGO\r-1\ryc\r",
         "R2 = Relabel(R,[[1,GO]])  (2,2)\n\n"},
        {"Relabel filed by the child", relabel_procedure, "R\rR2\r1\r3\r-1\r\r",
         "R2 = Relabel(R,[[1,3]])  (2,2)\n\n"},
        {"Trim over its input", trim_procedure, "R\rn\r", "R = Trim(R)  (2,2)\n\n"},
    };
    for (const filing_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(user.file("MAKEIT.TXT").c_str());
        std::remove(user.file("EVENTLIST.TXT").c_str());
        std::remove(user.file("R2.DES").c_str());
        event_label_table.clear();
        ASSERT_EQ(write_des_file("R", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}), 0), 0);
        writes.clear();
        console_set_test_keys(c.keys);
        {
            procedure_filing filing;  // as the menu arms it for a choice
            c.procedure();
        }
        EXPECT_EQ(console_test_keys_left(), 0u);
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), c.entry);
        const std::string result = c.entry.substr(0, c.entry.find(' ')) + ".DES";
        bool filing = false;
        bool entry_seen = false;
        for (const write_seen& w : writes) {
            if (w.name == "MAKEIT.TXT") {
                entry_seen = true;
                EXPECT_FALSE(w.lock_free) << "the lock was free just before the entry";
                break;
            }
            if (filing) {
                EXPECT_FALSE(w.lock_free) << "the lock was free before " << w.name;
            }
            filing = filing || w.name == result;
        }
        EXPECT_TRUE(entry_seen);
        EXPECT_TRUE(lock_free_for_another());  // the closing wait gave it back
    }
}

}  // namespace
