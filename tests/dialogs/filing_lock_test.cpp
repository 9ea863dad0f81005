// The lock of the user directory while a dialog files its result: held from
// the first write of the result to its log entry, whichever way the result
// is filed (by the child in place, from memory after questions, inside a
// label step), so that no other instance files or logs between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des_file.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "screen_capture.h"
#include "base/replace_file.h"
#include "services/child_protocol.h"
#include "services/child_results.h"
#include "services/filing_record.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "e2e_support.h"
#include "services/directory_lock.h"
#include "services/filing.h"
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

    // The user directory before each cut filing: no log, no event list, no
    // R2; R written fresh, earlier A.DES and A.TXT; the lock free. `r_before`
    // is R.DES as written.
    void set_up_earlier_files(std::string& r_before)
    {
        for (const char* name : {"MAKEIT.TXT", "EVENTLIST.TXT", "R2.DES"})
            std::remove(user.file(name).c_str());
        event_label_table.clear();
        ASSERT_EQ(write_des_file("R", e2e::make_des(2, {{0, 1, 1}, {1, 2, 0}}, {0}), 0), 0);
        write_text_file(user.file("A.DES"), "earlier A.DES");
        write_text_file(user.file("A.TXT"), "earlier A.TXT");
        r_before = read_text_file(user.file("R.DES"));
        release_directory_lock();  // the writes above took it
    }
};

struct filing_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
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
            c.procedure(filing);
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

// A result prompt of the test dialog: the name noted as the prompts note it.
void prompted(procedure_filing& filing, const std::string& name, const char* ext = ".DES")
{
    const std::string path = make_user_path(name, ext);
    filing.note_premise(path, identify_file(path));
    filing.note_result(path);
}

struct cut_case {
    const char* name;
    // The dialog's filing, up to the key read inside it.
    std::function<void(procedure_filing& filing)> files;
};

// Three ways of filing: a result written in the program, a child's result
// held for the entry, and a pair over earlier files filed together.
std::vector<cut_case> filing_cases()
{
    return {
        {"a result written in the program",
         [](procedure_filing& filing) {
             prompted(filing, "R2");
             filing.begin_result();
             if (write_des_file("R2", e2e::make_des(1, {{0, 1, 0}}, {0}), 0) != 0)
                 cancel_flag = 1;
         }},
        {"a child's result held for the entry",
         [](procedure_filing& filing) {
             des1_name = "R";
             des2_name = "R2";
             prompted(filing, "R2");
             if (run_timed_child(filing, [] { return prm_write_trim(); }) != RESULT_OK)
                 cancel_flag = 1;
         }},
        {"a pair filed together over earlier files",
         [](procedure_filing& filing) {
             prompted(filing, "A");
             filing.begin_result();
             replacement_group files;
             if (!add_des_file(files, "A", e2e::make_des(1, {{0, 1, 0}}, {0}), 0))
                 cancel_flag = 1;
             if (FILE* f = files.add(make_user_path("A", ".TXT")))
                 std::fputs("a report\n", f);
             if (!files.commit())
                 cancel_flag = 1;
         }},
    };
}

// With the key check off, as in ordinary use, a key read in the middle of a
// filing cuts it: the procedure ends as a failure said on row 22, every
// earlier file is as it was, nothing is logged and no work file is left.
TEST_F(FilingLock, AKeyReadInsideAFilingWithoutTheCheckFilesAndLogsNothing)
{
    const char* check = std::getenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    const std::string saved_check = check ? check : "";
    unsetenv(KEY_UNDER_LOCK_CHECK_VARIABLE);
    const std::vector<cut_case> cases = filing_cases();
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string r_before;
        ASSERT_NO_FATAL_FAILURE(set_up_earlier_files(r_before));
        // The key read inside the filing, then the closing wait: the keys run out there.
        const std::vector<std::string> rows = dump_rows(screen_when_keys_run_out(
            work.file("screen.txt"), "x", [&] {
                procedure_filing filing;  // as the menu arms it for a choice
                run_procedure(filing,
                    [&](procedure_filing& filing, des&) {
                        c.files(filing);
                        if (!cancel_flag)
                            read_key();
                    },
                    [](procedure_filing& filing, const des&) {
                        makeit_write_direct(filing, [](FILE* f) { std::fputs("R2 = Test(R)\n\n", f); });
                    });
            }));
        ASSERT_GT(rows.size(), static_cast<size_t>(MESSAGE_ROW));
        EXPECT_EQ(rows[MESSAGE_ROW].substr(0, std::string(FAILURE_FILING_INTERRUPTED).size()),
                  FAILURE_FILING_INTERRUPTED);
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
        EXPECT_FALSE(file_exists(user.file("R2.DES")));
        EXPECT_EQ(read_text_file(user.file("R.DES")), r_before);
        EXPECT_EQ(read_text_file(user.file("A.DES")), "earlier A.DES");
        EXPECT_EQ(read_text_file(user.file("A.TXT")), "earlier A.TXT");
        if (DIR* d = opendir(user.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                EXPECT_FALSE(is_replacement_temporary(name) || name.rfind(CHILD_RESULT_PREFIX, 0) == 0 ||
                             name.rfind(FILING_RECORD_NAME, 0) == 0 ||
                             (name.rfind("mola.", 0) == 0 && name != "mola.lck"))
                    << "left behind: " << name;
            }
            closedir(d);
        }
    }
    if (!saved_check.empty())
        setenv(KEY_UNDER_LOCK_CHECK_VARIABLE, saved_check.c_str(), 1);
}

}  // namespace

namespace {

// Whatever ends without its commit is rolled back: a procedure that fails
// after its results were put in place files nothing (every earlier file as
// it was, no record, nothing logged) and says its own failure; one that
// files without an entry commits so explicitly and keeps its file.
TEST_F(FilingLock, AFilingThatEndsWithoutItsCommitIsRolledBack)
{
    for (const cut_case& c : filing_cases()) {
        SCOPED_TRACE(c.name);
        std::string r_before;
        ASSERT_NO_FATAL_FAILURE(set_up_earlier_files(r_before));
        const std::vector<std::string> rows = dump_rows(screen_when_keys_run_out(
            work.file("screen.txt"), "", [&] {
                procedure_filing filing;
                run_procedure(filing,
                    [&](procedure_filing& filing, des&) {
                        c.files(filing);
                        set_procedure_failure("The made-up step failed");
                    },
                    [](procedure_filing& filing, const des&) {
                        makeit_write_direct(filing, [](FILE* f) { std::fputs("R2 = Test(R)\n\n", f); });
                    });
            }));
        ASSERT_GT(rows.size(), static_cast<size_t>(MESSAGE_ROW));
        EXPECT_EQ(rows[MESSAGE_ROW].substr(0, 23), "The made-up step failed");
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), "");
        EXPECT_FALSE(file_exists(user.file("R2.DES")));
        EXPECT_EQ(read_text_file(user.file("R.DES")), r_before);
        EXPECT_EQ(read_text_file(user.file("A.DES")), "earlier A.DES");
        EXPECT_EQ(read_text_file(user.file("A.TXT")), "earlier A.TXT");
        EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
    }
    // Filed without an entry, explicitly: the file stays.
    write_text_file(user.file("A.TXT"), "earlier A.TXT");
    release_directory_lock();
    {
        procedure_filing filing;
        prompted(filing, "A");
        filing.begin();
        ASSERT_TRUE(replace_file_with(make_user_path("A", ".TXT"), [](FILE* f) { std::fputs("new\n", f); }));
        EXPECT_EQ(filing.phase(), filing_phase::staged);
        EXPECT_TRUE(filing.commit_without_entry());
        EXPECT_EQ(filing.phase(), filing_phase::committed);
    }
    EXPECT_EQ(read_text_file(user.file("A.TXT")), "new\n");
    EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
}

}  // namespace

namespace {

// Inside a filing the record's kept copies are the one way back: a group
// whose second rename fails keeps no second names of its own (every hidden
// copy there is one the record names), and the filing's rollback puts both
// targets back.
TEST_F(FilingLock, AGroupInAFilingHasTheRecordAsItsOneWayBack)
{
    const std::string counter = work.file("steps.count");
    bool seen = false;
    // The step that fails walks on until it is the group's second rename:
    // the first member new, the second not.
    for (int n = 1; n <= 16 && !seen; ++n) {
        write_text_file(user.file("A.DES"), "earlier A.DES");
        write_text_file(user.file("A.TXT"), "earlier A.TXT");
        release_directory_lock();
        {
            procedure_filing filing;
            prompted(filing, "A");
            filing.begin_result();
            replacement_group files;
            if (FILE* f = files.add(make_user_path("A", ".DES")))
                std::fputs("new A.DES", f);
            if (FILE* f = files.add(make_user_path("A", ".TXT")))
                std::fputs("new A.TXT", f);
            std::remove(counter.c_str());
            setenv(FAIL_STEP_VARIABLE, (std::to_string(n) + ":" + counter).c_str(), 1);
            const bool committed = files.commit();
            unsetenv(FAIL_STEP_VARIABLE);
            ASSERT_FALSE(committed && std::atoi(read_text_file(counter).c_str()) >= n);
            seen = !committed && read_text_file(user.file("A.DES")) == "new A.DES" &&
                   read_text_file(user.file("A.TXT")) == "earlier A.TXT";
            if (seen) {
                SCOPED_TRACE("step " + std::to_string(n) + " fails");
                const std::string record = read_text_file(user.file(FILING_RECORD_NAME));
                ASSERT_FALSE(record.empty());
                if (DIR* d = opendir(user.path.c_str())) {
                    while (dirent* e = readdir(d)) {
                        const std::string name = e->d_name;
                        if (is_replacement_temporary(name)) {
                            EXPECT_NE(record.find(name), std::string::npos)
                                << name << " is no copy of the record's";
                        }
                    }
                    closedir(d);
                }
            }
        }
        // Rolled back, whichever step failed.
        EXPECT_EQ(read_text_file(user.file("A.DES")), "earlier A.DES");
        EXPECT_EQ(read_text_file(user.file("A.TXT")), "earlier A.TXT");
        EXPECT_FALSE(file_exists(user.file(FILING_RECORD_NAME)));
    }
    EXPECT_TRUE(seen);
}

}  // namespace
