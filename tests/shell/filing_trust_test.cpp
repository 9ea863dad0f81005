// What the recovery of a torn filing trusts. A new file of the filing is
// its own only while it is as the filing left it: one written over by hand
// after a torn Natobs (in place, so it keeps its inode) is kept and the
// recovery stops there, naming it. A record that no filing of the program
// could have written (planted by hand or by another program) is set aside
// and said, and nothing it names is touched; another user's record (a
// shared sticky directory) is not obeyed, is said with its owner, and
// nothing is filed while it stands. The runs that leave files are
// `kav -autotest SCRIPT`; the runs whose screen is read run kav on a
// terminal of its own (tmux), its keys typed into a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "torn_natobs.h"
#include "fifo_terminal.h"
#include "test_support.h"

namespace {

using torn_natobs::mid_des;
using torn_natobs::old_qh_des;
using torn_natobs::old_imh_des;
using torn_natobs::trim_des;
using torn_natobs::ended_pid;
using torn_natobs::OLD_LOG;
using torn_natobs::TRIM_ENTRY;

using e2e::script;
using test_support::PrintTo;

const std::string RECORD = ".kavfiling";
const std::string UNREAD = ".kavfiling.unread";
const std::string SET_ASIDE_TEXT = "A filing record that could not be read is kept as .kavfiling.unread";
const std::string MINE = "a file of my own\n";

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

using terminal = e2e::fifo_terminal;

// The procedures menu on the terminal, then Trim chosen: true once the
// message ending on row 22 says `text` (the note at the choice's start),
// which is then left with Enter; the Trim of G over itself is answered, and
// the program ended.
void trim_saying(terminal& t, const std::string& text)
{
    ASSERT_TRUE(t.type(" T"));
    ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
    ASSERT_TRUE(t.type("2"));
    EXPECT_TRUE(t.wait_for_message(text)) << t.pane();
    ASSERT_TRUE(t.type("\rG\rn\r\rXX"));
    EXPECT_TRUE(t.end());
}

// The fields of a record: "<length>:<bytes> ".
std::string field(const std::string& text)
{
    return std::to_string(text.size()) + ":" + text + " ";
}

class FilingTrust : public ::testing::Test {
protected:
    e2e::program prog;
    std::string counter = prog.root.file("steps.count");
    std::string old_qh;

    void SetUp() override
    {
        if (!program_on_path("tmux")) {
            GTEST_SKIP() << "tmux is not installed";
        }
        prepare();
        old_qh = read_text_file(prog.user_file("QH.DES"));
    }

    void prepare()
    {
        torn_natobs::prepare(prog);
    }

    // The device and inode of a file of the user directory, as a record of
    // the earlier format gives a new file ("<device> <inode>").
    std::string identity(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(lstat(prog.user_file(name).c_str(), &st), 0) << name;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    }
    // The same with its size and modification time, as the present format
    // gives it.
    std::string stamp(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(lstat(prog.user_file(name).c_str(), &st), 0) << name;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
               std::to_string(st.st_mtim.tv_nsec);
    }

    // The Natobs of MID to `out` and `image` (over earlier files when
    // `replace`), killed at its 1st, 2nd, ... step until the directory is as
    // `torn` wants; false when no kill left it so.
    bool tear_natobs(const std::string& out, const std::string& image, bool replace,
                     const std::function<bool()>& torn)
    {
        script keys = script().to_procedures();
        keys.keys("NOMID\re1\r3\r-1\r").line(out);
        if (replace)
            keys.keys("y");
        keys.line(image);
        if (replace)
            keys.keys("y");
        keys.enter().quit();
        for (long long n = 1; n <= 60; ++n) {
            prepare();
            std::remove(counter.c_str());
            const std::string setting = std::to_string(n) + ":" + counter;
            prog.before_exec = [setting] { return setenv("KAV_KILL_AT", setting.c_str(), 1) == 0; };
            prog.run(keys);
            prog.before_exec = nullptr;
            if (std::atoll(read_text_file(counter).c_str()) < n)
                return false;  // the run went through unkilled
            if (torn())
                return true;
        }
        return false;
    }
};

// The user's own bytes put over a file, in place, as cp does: the file
// keeps its inode.
void write_in_place(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// After a Natobs to new names (QN, IN) torn where QN is in place and IN
// not yet: QN.DES written over by hand in place, or removed and made anew
// (ext4 may give the new file the same inode). The user's QN.DES stays,
// IN.DES does not come, and the Natobs is not logged; written over in
// place, the recovery stops there and says so, naming QN.DES.
TEST_F(FilingTrust, ANewFileWrittenOverByHandStaysAndStopsTheRecovery)
{
    struct hand_case {
        const char* name;
        bool in_place;
    };
    for (const hand_case& c : {hand_case{"written over in place", true}, hand_case{"removed and made anew", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tear_natobs("QN", "IN", false, [&] {
            return exists(prog.user_file(RECORD)) && exists(prog.user_file("QN.DES")) &&
                   !exists(prog.user_file("IN.DES")) && prog.makeit() == OLD_LOG;
        })) << "no kill left QN new and IN not yet";
        if (c.in_place) {
            ASSERT_NO_FATAL_FAILURE(write_in_place(prog.user_file("QN.DES"), MINE));
        } else {
            ASSERT_EQ(std::remove(prog.user_file("QN.DES").c_str()), 0);
            write_text_file(prog.user_file("QN.DES"), MINE);
        }
        {
            terminal t(prog);
            ASSERT_TRUE(t.type(" T"));
            ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
            ASSERT_TRUE(t.type("2"));
            if (c.in_place) {
                EXPECT_TRUE(t.wait_for(22, "QN.DES: changed, filing not undone")) << t.pane();
            }
            ASSERT_TRUE(t.type("\rG\rn\r\rXX"));
            EXPECT_TRUE(t.end());
        }
        EXPECT_EQ(read_text_file(prog.user_file("QN.DES")), MINE);
        EXPECT_FALSE(exists(prog.user_file("IN.DES")));
        EXPECT_EQ(prog.makeit().find("Natobs"), std::string::npos) << prog.makeit();
        if (c.in_place) {
            EXPECT_TRUE(exists(prog.user_file(RECORD)));
            EXPECT_EQ(prog.makeit(), OLD_LOG) << "a procedure filed while the record stood";
        }
    }
}

// After a Natobs over QH and IMH torn where QH is new: QH.DES written over
// in place by hand. The earlier QH is not put over the user's copy: both
// stay, and the recovery says so.
TEST_F(FilingTrust, AResultWrittenOverInPlaceIsNotReplacedByTheEarlierFile)
{
    ASSERT_TRUE(tear_natobs("QH", "IMH", true, [&] {
        return exists(prog.user_file(RECORD)) && exists(prog.user_file("QH.DES")) &&
               read_text_file(prog.user_file("QH.DES")) != old_qh && prog.makeit() == OLD_LOG;
    })) << "no kill left QH new";
    ASSERT_NO_FATAL_FAILURE(write_in_place(prog.user_file("QH.DES"), MINE));
    {
        terminal t(prog);
        trim_saying(t, "QH.DES (.QH.DES.tmp");
    }
    EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), MINE);
    EXPECT_TRUE(exists(prog.user_file(RECORD)));
    bool earlier_kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(prog.user_dir))
        earlier_kept = earlier_kept || read_text_file(entry.path().string()) == old_qh;
    EXPECT_TRUE(earlier_kept) << "the earlier QH is lost";
    EXPECT_EQ(prog.makeit(), OLD_LOG);
}

// Records planted in the user directory in the format of the program's
// earlier version (which the recovery still reads), each naming a writer
// that is gone, each followed by one Trim of G: the record is set aside and
// said, nothing it names is touched, and the Trim files as usual.
TEST_F(FilingTrust, ARecordNoFilingCouldHaveWrittenIsSetAsideAndNothingItNamesIsTouched)
{
    scratch_dir outside;
    const std::string head = "KAV filing record 2\nwriter " + std::to_string(ended_pid()) + "\n";
    const std::string dead = std::to_string(ended_pid());
    // A "file" line of that format: target, staged file, kept copy, whether
    // there was an earlier file, and the new files' identities.
    auto file_line = [](const std::string& target, const std::string& staged, const std::string& kept,
                        bool had_old, const std::string& identity) {
        return "file " + field(target) + field(staged) + field(kept) + (had_old ? "1 1 " : "0 1 ") + identity +
               "\n";
    };
    struct forged_case {
        const char* name;
        std::function<std::string()> plant;  // readies what the record needs, gives its text
        bool needs_root = false;
    };
    const std::vector<forged_case> cases = {
        {"MAKEIT.TXT named as a new file",
         [&] { return head + file_line("MAKEIT.TXT", "", "", false, identity("MAKEIT.TXT")) + "end\n"; }},
        {"an entry with log size -1",
         [&] { return head + "entry -1 0 0 0 " + field(OLD_LOG + "X = Y(Z)\n\n") + "\nend\n"; }},
        {"a kept copy that is a symbolic link, over MAKEIT.TXT",
         [&] {
             const std::string kept = ".MAKEIT.TXT.tmp" + dead + "-abc123";
             write_text_file(outside.file("elsewhere.txt"), "not in the user directory\n");
             EXPECT_EQ(symlink(outside.file("elsewhere.txt").c_str(), prog.user_file(kept).c_str()), 0);
             return head + file_line("MAKEIT.TXT", "", kept, true, identity("MAKEIT.TXT")) + "end\n";
         }},
        {"a kept copy that is a symbolic link, over QH.DES",
         [&] {
             const std::string kept = ".QH.DES.tmp" + dead + "-abc123";
             write_text_file(outside.file("elsewhere.txt"), "not in the user directory\n");
             EXPECT_EQ(symlink(outside.file("elsewhere.txt").c_str(), prog.user_file(kept).c_str()), 0);
             return head + file_line("QH.DES", "", kept, true, identity("QH.DES")) + "end\n";
         }},
        {"mola.lck named as QH's kept copy",
         [&] {
             write_text_file(prog.user_file("mola.lck"), "");
             return head + file_line("QH.DES", "", "mola.lck", true, identity("QH.DES")) + "end\n";
         }},
        {"the record itself named as QH's kept copy",
         [&] { return head + file_line("QH.DES", "", RECORD, true, identity("QH.DES")) + "end\n"; }},
        {"a kept copy of another file's name",
         [&] {
             const std::string kept = ".G.DES.tmp" + dead + "-abc123";
             write_text_file(prog.user_file(kept), "not QH\n");
             return head + file_line("QH.DES", "", kept, true, identity("QH.DES")) + "end\n";
         }},
        {"a kept copy of another user's",
         [&] {
             const std::string kept = ".QH.DES.tmp" + dead + "-abc123";
             write_text_file(prog.user_file(kept), "not QH\n");
             EXPECT_EQ(chown(prog.user_file(kept).c_str(), 65534, 65534), 0);
             return head + file_line("QH.DES", "", kept, true, identity("QH.DES")) + "end\n";
         },
         true},
        {"another of the user's files named as QH's staged file",
         [&] { return head + file_line("QH.DES", "MID.DES", "", false, identity("MID.DES")) + "end\n"; }},
        {"a log size past the log as it stands",
         [&] {
             struct stat log;
             EXPECT_EQ(lstat(prog.user_file("MAKEIT.TXT").c_str(), &log), 0);
             return head + file_line("QH.DES", "", "", false, identity("QH.DES")) + "entry " +
                    std::to_string(log.st_size + 1000) + " " + identity("MAKEIT.TXT") + " 0 " + field("X") +
                    "\nend\n";
         }},
    };
    for (const forged_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0)
            continue;  // only root gives a file to another user
        prepare();
        const std::string record = c.plant();
        write_text_file(prog.user_file(RECORD), record);
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& entry : std::filesystem::directory_iterator(prog.user_dir)) {
            const std::string name = entry.path().filename().string();
            if (name != RECORD && name != "G.DES" && name != "MAKEIT.TXT" && name != "EVENTLIST.TXT")
                before.push_back({name, read_text_file(entry.path().string())});
        }
        {
            terminal t(prog);
            trim_saying(t, SET_ASIDE_TEXT);
        }
        EXPECT_EQ(prog.makeit(), OLD_LOG + TRIM_ENTRY);
        struct stat st;
        EXPECT_TRUE(lstat(prog.user_file("MAKEIT.TXT").c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_TRUE(lstat(prog.user_file("QH.DES").c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_EQ(read_text_file(prog.user_file("QH.DES")), old_qh);
        for (const auto& [name, text] : before) {
            EXPECT_EQ(read_text_file(prog.user_file(name)), text) << name;
        }
        if (exists(outside.file("elsewhere.txt"))) {
            EXPECT_EQ(read_text_file(outside.file("elsewhere.txt")), "not in the user directory\n");
        }
        EXPECT_FALSE(exists(prog.user_file(RECORD)));
        EXPECT_EQ(read_text_file(prog.user_file(UNREAD)), record);
    }
}

// A shared directory (mode 1777, a group's project folder): a second user,
// who may not remove the first user's MAKEIT.TXT, plants a record that
// names it as a new file. The first user's Trim obeys none of it: the log
// stays, the record is said with its owner, and nothing is filed while it
// stands.
TEST_F(FilingTrust, AnotherUsersRecordInAStickyDirectoryIsSaidWithItsOwnerAndNotObeyed)
{
    const char* const other = "kavtrust";
    if (geteuid() != 0) {
        GTEST_SKIP() << "a second user is made and taken on by root alone";
    }
    if (!program_on_path("setpriv") || !program_on_path("useradd")) {
        GTEST_SKIP() << "setpriv or useradd is not installed";
    }
    second_user user;
    ASSERT_TRUE(have_second_user(other, user));
    ASSERT_EQ(chmod(prog.root.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(prog.user_dir.c_str(), 01777), 0);
    struct stat log;
    ASSERT_EQ(lstat(prog.user_file("MAKEIT.TXT").c_str(), &log), 0);
    const std::string record = "KAV filing record 2\nwriter " + std::to_string(ended_pid()) + "\nfile " +
                               field("MAKEIT.TXT") + field("") + field("") + "0 1 " +
                               std::to_string(log.st_dev) + " " + std::to_string(log.st_ino) + "\nend\n";
    const std::string planted = prog.root.file("planted");
    write_text_file(planted, record);
    ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
    // The second user may not remove the first user's log here.
    std::vector<std::string> rm = user.as_user(), cp = user.as_user();
    rm.insert(rm.end(), {"rm", "-f", prog.user_file("MAKEIT.TXT")});
    cp.insert(cp.end(), {"cp", planted, prog.user_file(RECORD)});
    ASSERT_NE(run_quietly(rm), 0);
    ASSERT_EQ(run_quietly(cp), 0);
    struct stat st;
    ASSERT_EQ(lstat(prog.user_file(RECORD).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, user.uid);
    {
        terminal t(prog);
        trim_saying(t, "A filing record of another user (" + std::string(other) + ") stands as .kavfiling");
    }
    EXPECT_EQ(prog.makeit(), OLD_LOG);
    des g;
    ASSERT_TRUE(prog.read_des("G", g));
    EXPECT_EQ(g.size(), 3u) << "G was trimmed while the record stood";
    EXPECT_EQ(read_text_file(prog.user_file(RECORD)), record);
    EXPECT_FALSE(exists(prog.user_file(UNREAD)));
}

}  // namespace
