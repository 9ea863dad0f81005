// Symbolic links in the user directory at the files that the program writes
// in place. In a shared directory of mode 0777 (not sticky) a second user
// replaces MAKEIT.TXT or EVENTLIST.TXT by a link to a private file of the
// user who runs kav, outside the directory (or puts one where the user's own
// link there leads, in a folder both may write to): nothing is appended through it,
// the procedure files nothing and row 22 names the link, also when the link
// is put there in the middle of a filing (between the program's look at
// the name and its write). The user's own EVENTLIST.TXT link to a list
// shared by several projects is followed throughout: the new labels reach
// the shared list and the link stays a link to it.
//
// The second user is a real one (useradd), who plants the links through
// setpriv; the runs whose screen is read run kav on a terminal of its own
// (tmux), its keys typed into a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fifo_terminal.h"
#include "torn_natobs.h"
#include "test_support.h"

namespace {

using e2e::script;
using torn_natobs::OLD_LOG;
using terminal = e2e::fifo_terminal;

const char* const OTHER = "kavtrust";
const std::string PRIVATE = "my private bytes\n";

std::string link_text(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

bool is_link(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Create of C typed by hand: two states, 0 marked, the transitions
// 0 -NEWA-> 1 -NEWB-> 0 with two labels new to the list, no control
// status set, no check.
script create_with_new_labels()
{
    return script()
        .keys("0").line("1").line("C").line("2").line("0").line("-1").line("-1")
        .line("0").line("NEWA").line("1")
        .line("1").line("NEWB").line("0")
        .line("-1").keys("n")
        .keys("n").enter();
}

class OtherUsersLink : public ::testing::Test {
protected:
    e2e::program prog;
    std::string outside = prog.root.file("private.txt");  // the running user's, outside the directory
    second_user other;

    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a second user is made and taken on by root alone";
        }
        if (!program_on_path("tmux") || !program_on_path("setpriv") || !program_on_path("useradd")) {
            GTEST_SKIP() << "tmux, setpriv or useradd is not installed";
        }
        ASSERT_TRUE(have_second_user(OTHER, other));
        ASSERT_EQ(chmod(prog.root.path.c_str(), 0755), 0);
        prepare();
    }

    // G and MAKEIT.TXT (OLD_LOG) in a directory that anyone may change
    // (0777, not sticky), and the private file outside it.
    void prepare()
    {
        torn_natobs::prepare(prog);
        ASSERT_EQ(chmod(prog.user_dir.c_str(), 0777), 0);
        write_text_file(outside, PRIVATE);
        ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
    }

    // The second user puts a link to the private file at `name`, in place
    // of what stands there; `further`: in a folder that both users may
    // write to, where the user's own link at `name` leads.
    void plant_link(const std::string& name, bool further = false)
    {
        const std::string shared = prog.root.file("shared");
        if (further) {
            mkdir(shared.c_str(), 0777);
            ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
            std::remove(prog.user_file(name).c_str());
            ASSERT_EQ(symlink("../shared/list", prog.user_file(name).c_str()), 0);
        }
        const std::string path = further ? shared + "/list" : prog.user_file(name);
        std::vector<std::string> rm = other.as_user(), ln = other.as_user();
        rm.insert(rm.end(), {"rm", "-f", path});
        ln.insert(ln.end(), {"ln", "-s", outside, path});
        ASSERT_EQ(run_quietly(rm), 0);
        ASSERT_EQ(run_quietly(ln), 0);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(st.st_uid, other.uid);
    }

    // Whatever a run did: the private file as it was, the links still the
    // same, G not trimmed, no C filed.
    void expect_nothing_through(const std::string& name, bool further = false)
    {
        EXPECT_EQ(read_text_file(outside), PRIVATE);
        EXPECT_TRUE(is_link(prog.user_file(name)));
        EXPECT_EQ(link_text(prog.user_file(name)), further ? "../shared/list" : outside);
        if (further) {
            EXPECT_EQ(link_text(prog.root.file("shared/list")), outside);
        }
        des g;
        ASSERT_TRUE(prog.read_des("G", g));
        EXPECT_EQ(g.size(), 3u) << "G was trimmed";
        EXPECT_FALSE(std::filesystem::exists(prog.user_file("C.DES")));
        if (name != "MAKEIT.TXT") {
            EXPECT_EQ(prog.makeit(), OLD_LOG);
        }
    }
};

// The link stands before the procedure: a Trim (its entry appended to the
// log) and a Create with new labels (appended to the label list) are
// stopped at their start with the link named on row 22.
TEST_F(OtherUsersLink, StandingAtTheLogOrTheLabelListItStopsTheProcedureAndIsNamed)
{
    struct link_case {
        const char* name;
        bool further;  // the other's link stands where the user's own link leads
        std::string file;
        std::string choice;  // from the procedures menu
        std::string prompt;  // the procedure's first prompt, shown when it is not stopped
        std::string rest;    // its keys after the choice
    };
    const std::vector<link_case> cases = {
        {"the log, by a Trim", false, "MAKEIT.TXT", "2", "Enter name of DES1 to be trimmed",
         script().line("G").keys("n").enter().bytes},
        {"the label list, by a Create with new labels", false, "EVENTLIST.TXT", "0",
         "Please choose Option 1 or 2", create_with_new_labels().bytes.substr(1)},
        {"behind the user's own link at the label list, by a Create with new labels", true, "EVENTLIST.TXT", "0",
         "Please choose Option 1 or 2", create_with_new_labels().bytes.substr(1)},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(plant_link(c.file, c.further));
        const std::string said =
            c.file + (c.further ? " leads to" : " is") + " another user's link (" + OTHER + ")";
        {
            terminal t(prog);
            ASSERT_TRUE(t.type(script().to_procedures().bytes));
            ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
            ASSERT_TRUE(t.type(c.choice));
            ASSERT_TRUE(e2e::within(60, [&] {
                return t.row(22).find(said) != std::string::npos || t.pane().find(c.prompt) != std::string::npos;
            })) << t.pane();
            const bool stopped = t.row(22).find(said) != std::string::npos;
            EXPECT_TRUE(stopped) << t.pane();
            // Not stopped, the procedure is answered to its end.
            ASSERT_TRUE(t.type(stopped ? "\r" : c.rest + "\r"));
            ASSERT_TRUE(t.wait_for(3, "KAV PROCEDURES")) << t.pane();
            ASSERT_TRUE(t.type(script().quit().bytes));
            EXPECT_TRUE(t.end());
        }
        expect_nothing_through(c.file, c.further);
    }
}

// The link is put at MAKEIT.TXT while a Trim stands between two steps of
// its filing (KAV_PAUSE_AT), after every look the program took at the name
// before: nothing reaches the private file, the Trim is not filed, and its
// close names the link.
TEST_F(OtherUsersLink, PutAtTheLogInTheMiddleOfAFilingItGetsNothing)
{
    const std::string counter = prog.root.file("steps.count"), flag = prog.root.file("go.flag");
    const std::string said = std::string("MAKEIT.TXT is another user's link (") + OTHER + ")";
    bool walked_past_the_last_step = false;
    for (long long n = 1; n <= 10 && !walked_past_the_last_step; ++n) {
        SCOPED_TRACE("paused at step " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(prepare());
        std::remove(counter.c_str());
        std::remove(flag.c_str());
        auto steps = [&] { return std::atoll(read_text_file(counter).c_str()); };
        terminal t(prog, std::string("KAV_PAUSE_AT=") + std::to_string(n) + ":" + counter + ":" + flag);
        ASSERT_TRUE(t.type(script().to_procedures().keys("2").line("G").keys("n").bytes));
        ASSERT_TRUE(e2e::within(60, [&] {
            return steps() >= n || t.row(23).find("Press <Enter>") != std::string::npos;
        })) << t.pane();
        if (steps() < n) {
            walked_past_the_last_step = true;
            ASSERT_GT(n, 1) << "the filing has no step";
            EXPECT_EQ(prog.makeit(), OLD_LOG + torn_natobs::TRIM_ENTRY);
            ASSERT_TRUE(t.type("\r" + script().quit().bytes));
            EXPECT_TRUE(t.end());
            break;
        }
        ASSERT_NO_FATAL_FAILURE(plant_link("MAKEIT.TXT"));
        write_text_file(flag, "");
        ASSERT_TRUE(t.wait_for(23, "Press <Enter>")) << t.pane();
        EXPECT_EQ(t.row(22), said) << t.pane();
        ASSERT_TRUE(t.type("\r" + script().quit().bytes));
        EXPECT_TRUE(t.end()) << t.pane();
        expect_nothing_through("MAKEIT.TXT");
    }
    EXPECT_TRUE(walked_past_the_last_step);
}

// One label list for several projects: EVENTLIST.TXT of the user directory
// is the user's own link to ../common/EVENTLIST.TXT. A Create with new
// labels appends them to the shared list and leaves the link as it was.
TEST(UserOwnLink, TheLabelListBehindTheUsersLinkTakesTheNewLabelsAndTheLinkStays)
{
    e2e::program prog;
    const std::string common = prog.root.file("common");
    ASSERT_EQ(mkdir(common.c_str(), 0755), 0);
    const std::string shared = common + "/EVENTLIST.TXT";
    const std::string before = "    SHARED: 12001\n";
    write_text_file(shared, before);
    ASSERT_EQ(symlink("../common/EVENTLIST.TXT", prog.user_file("EVENTLIST.TXT").c_str()), 0);
    const e2e::run_result r = prog.run(script().to_procedures().keys(create_with_new_labels().bytes).quit());
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(prog.makeit().find("C = Create(C"), std::string::npos) << prog.makeit();
    EXPECT_TRUE(is_link(prog.user_file("EVENTLIST.TXT")));
    EXPECT_EQ(link_text(prog.user_file("EVENTLIST.TXT")), "../common/EVENTLIST.TXT");
    EXPECT_EQ(read_text_file(shared), before + "      NEWA: 12003\n      NEWB: 12005\n");
    EXPECT_EQ(e2e::hidden_names(common), std::vector<std::string>{});
}

}  // namespace
