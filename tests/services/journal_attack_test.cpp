// Planted filing records of shapes that no filing of the program writes,
// each of whose obedience would harm a file: a kept copy that is a second
// name of the log or the lock (undone, the result would become that file),
// a name that on a file system which ignores case (exFAT, FAT) is the log
// or the lock, two members for one target, a staged file that is also the
// kept copy. Each is set aside and nothing it names is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "services/filing_record.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";

std::string field(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text + " ";
}

// A process id that no process has now: a child's, once reaped.
pid_t ended_pid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class JournalAttack : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string saved_prefix;
    std::string dead = std::to_string(ended_pid());

    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        user_directory_prefix = dir.path + "/";
    }
    void TearDown() override { user_directory_prefix = saved_prefix; }

    void prepare()
    {
        for (const char* name : {"A.DES", "MAKEIT.TXT", "mola.lck", FILING_RECORD_NAME, FILING_RECORD_UNREAD_NAME})
            std::remove(dir.file(name).c_str());
        for (const std::string& name : {kept("A.DES"), kept("A.DES", "other")})
            std::remove(dir.file(name).c_str());
        write_text_file(dir.file("A.DES"), "the user's A\n");
        write_text_file(dir.file("MAKEIT.TXT"), OLD_LOG);
        write_text_file(dir.file("mola.lck"), "");
    }

    // A name in the form of a dead writer's replacement temporary of `target`.
    std::string kept(const std::string& target, const char* six = "abc123") const
    {
        return "." + target + ".tmp" + dead + "-" + six;
    }

    // "<device> <inode> <size> <mtime s> <mtime ns>" of a file of the directory.
    std::string stamp(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(lstat(dir.file(name).c_str(), &st), 0) << name;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
               " " + std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec);
    }

    // A "file" line: target, staged file, kept copy, whether there was an
    // earlier file, whether it was kept by a rename, and the new files.
    static std::string file_line(const std::string& target, const std::string& staged, const std::string& kept_copy,
                                 bool had_old, bool by_rename, const std::vector<std::string>& made)
    {
        std::string line = "file " + field(target) + field(staged) + field(kept_copy) + (had_old ? "1 " : "0 ") +
                           (by_rename ? "1 " : "0 ") + std::to_string(made.size());
        for (const std::string& m : made)
            line += " " + m;
        return line + "\n";
    }
    std::string head() const { return "KAV filing record 3\nwriter " + dead + "\n"; }
};

TEST_F(JournalAttack, ARecordNoFilingWritesIsSetAsideAndNothingItNamesIsTouched)
{
    struct attack {
        const char* name;
        std::function<std::string()> plant;  // readies the files, gives the record's text
    };
    const std::vector<attack> attacks = {
        {"a kept copy that is a second name of MAKEIT.TXT",
         [&] {
             EXPECT_EQ(link(dir.file("MAKEIT.TXT").c_str(), dir.file(kept("A.DES")).c_str()), 0);
             return head() + file_line("A.DES", "", kept("A.DES"), true, false, {stamp("A.DES")}) + "end\n";
         }},
        {"a kept copy that is a second name of mola.lck",
         [&] {
             EXPECT_EQ(link(dir.file("mola.lck").c_str(), dir.file(kept("A.DES")).c_str()), 0);
             return head() + file_line("A.DES", "", kept("A.DES"), true, true, {stamp("A.DES")}) + "end\n";
         }},
        {"the log named in other letters (the log itself where case is ignored)",
         [&] { return head() + file_line("makeit.txt", "", "", false, false, {stamp("MAKEIT.TXT")}) + "end\n"; }},
        {"the lock named in other letters",
         [&] { return head() + file_line("MOLA.LCK", "", "", false, false, {stamp("mola.lck")}) + "end\n"; }},
        {"two members for one target",
         [&] {
             EXPECT_EQ(link(dir.file("A.DES").c_str(), dir.file(kept("A.DES")).c_str()), 0);
             return head() + file_line("A.DES", "", "", false, false, {stamp("A.DES")}) +
                    file_line("A.DES", "", kept("A.DES"), true, false, {}) + "end\n";
         }},
        {"a staged file that is the kept copy too",
         [&] {
             write_text_file(dir.file(kept("A.DES")), "the earlier A\n");
             return head() + file_line("A.DES", kept("A.DES"), kept("A.DES"), true, true, {stamp(kept("A.DES"))}) +
                    "end\n";
         }},
    };
    for (const attack& a : attacks) {
        SCOPED_TRACE(a.name);
        prepare();
        const std::string record = a.plant();
        write_text_file(dir.file(FILING_RECORD_NAME), record);
        const std::string kept_text = read_text_file(dir.file(kept("A.DES")));
        struct stat before;
        ASSERT_EQ(lstat(dir.file("A.DES").c_str(), &before), 0);
        std::vector<std::string> changed;
        std::string why;
        EXPECT_EQ(recover_filing_record(true, changed, why), recovery_outcome::set_aside) << why;
        struct stat after;
        ASSERT_EQ(lstat(dir.file("A.DES").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "A.DES was replaced";
        EXPECT_EQ(read_text_file(dir.file("A.DES")), "the user's A\n");
        EXPECT_EQ(read_text_file(dir.file("MAKEIT.TXT")), OLD_LOG);
        EXPECT_TRUE(file_exists(dir.file("mola.lck")));
        EXPECT_EQ(read_text_file(dir.file(kept("A.DES"))), kept_text);
        EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), record);
    }
}

// A second record that cannot be read, while one set aside earlier stands:
// the first is not replaced, since the earlier files it names would then be
// swept as leftovers; the recovery stops, says why, and both stay, with
// every file they name, until the user has looked.
TEST_F(JournalAttack, ASecondUnreadableRecordNeverReplacesTheOneSetAside)
{
    prepare();
    write_text_file(dir.file(kept("A.DES")), "the earlier A\n");
    const std::string first = head() + "file " + field("A.DES") + field("") + field(kept("A.DES")) + "garbled\n";
    write_text_file(dir.file(FILING_RECORD_UNREAD_NAME), first);
    EXPECT_TRUE(filing_record_spares(dir.path, kept("A.DES")));
    const std::string second = "not a record at all\n";
    write_text_file(dir.file(FILING_RECORD_NAME), second);
    std::vector<std::string> changed;
    std::string why;
    EXPECT_EQ(recover_filing_record(true, changed, why), recovery_outcome::stopped);
    EXPECT_NE(why.find(FILING_RECORD_UNREAD_NAME), std::string::npos) << why;
    EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), first);
    EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_NAME)), second);
    EXPECT_TRUE(filing_record_spares(dir.path, kept("A.DES")));
    EXPECT_EQ(read_text_file(dir.file(kept("A.DES"))), "the earlier A\n");
    EXPECT_EQ(read_text_file(dir.file("A.DES")), "the user's A\n");
    // Once the user has moved the first away, the second is set aside.
    ASSERT_EQ(std::rename(dir.file(FILING_RECORD_UNREAD_NAME).c_str(), dir.file("looked-at").c_str()), 0);
    EXPECT_EQ(recover_filing_record(true, changed, why), recovery_outcome::set_aside) << why;
    EXPECT_EQ(read_text_file(dir.file(FILING_RECORD_UNREAD_NAME)), second);
}

}  // namespace
