// mola.lck removed (a user clearing the work files) while the real program
// stands between two steps of a filing (KAV_PAUSE_AT): a Natobs over earlier
// QH and IMH, an FD over an earlier BIG.DES. Whether another instance takes
// a new lock file and recovers the filing meanwhile, or the next instance
// does after it, the paused one says why at its close and logs nothing, and
// the files and MAKEIT.TXT agree: as before the filing, with the other
// instance's own entry.
//
// The paused instance runs on a terminal of its own (tmux) so that its
// row 22 can be read; its keys come from a FIFO.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fifo_terminal.h"
#include "services/filing_record.h"
#include "test_support.h"

namespace {

using e2e::script;

const std::string OLD_LOG = "OLD = Entry(BEFORE)\n\n";
const std::string TRIM_ENTRY = "G = Trim(G)  (2,2)\n\n";

// Row 22 as the terminal shows it: the whole text, which fits the row's 79
// columns (a longer one would be cut there, its end unsaid).
std::string said()
{
    static_assert(std::char_traits<char>::length(FAILURE_LOCK_REMOVED) < 80);
    return FAILURE_LOCK_REMOVED;
}

using terminal = e2e::fifo_terminal;

using e2e::hidden_names;

// A filing procedure of the case table: its keys from the procedures menu
// up to its closing wait, and the files it replaces.
struct filing_case {
    const char* name;
    std::string keys;
    std::vector<std::string> results;
};

class LockRemoved : public ::testing::TestWithParam<filing_case> {
protected:
    e2e::program prog;
    std::string counter = prog.root.file("steps.count");
    std::string flag = prog.root.file("go.flag");
    std::string first_dir = prog.root.file("first");  // the paused instance's current directory
    std::vector<std::string> earlier;                 // the results' earlier bytes

    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        mkdir(first_dir.c_str(), 0755);
    }

    // The user directory before the filing.
    void prepare()
    {
        if (DIR* d = opendir(prog.user_dir.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
            for (const std::string& name : names)
                ASSERT_EQ(std::remove(prog.user_file(name).c_str()), 0) << name;
        }
        event_label_table.clear();
        ASSERT_TRUE(prog.write_des("MID", e2e::make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2})));
        ASSERT_TRUE(prog.write_des("QH", e2e::make_des(5, {{0, 1, 1}, {1, 3, 2}, {2, 2, 3}, {3, 1, 4}, {4, 3, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("IMH", e2e::make_des(1, {{0, 2, 0}}, {0})));
        ASSERT_TRUE(prog.write_des("BIG", e2e::cycle_des(3)));
        ASSERT_TRUE(prog.write_des("G", e2e::make_des(3, {{0, 1, 1}, {1, 2, 0}, {0, 3, 2}}, {0})));
        write_text_file(prog.user_file("BIG.ADS"),
                        "# test\nBIG\nState size (State set will be (0,1....,size-1)):\n1\n\n"
                        "Marker states:\n0\n\nVocal states:\n\nTransitions:\n0 1 0\n");
        write_text_file(prog.user_file("MAKEIT.TXT"), OLD_LOG);
        earlier.clear();
        for (const std::string& result : GetParam().results)
            earlier.push_back(read_text_file(prog.user_file(result)));
        std::remove(counter.c_str());
        std::remove(flag.c_str());
    }
    long long steps_counted() const { return std::atoll(read_text_file(counter).c_str()); }

    // Another instance: Trim of G, which takes the lock (and recovers what
    // stands) and logs TRIM_ENTRY; or one that only starts and ends.
    void another_instance(bool trim)
    {
        script keys = script().to_procedures();
        if (trim)
            keys.keys("2").line("G").keys("n").enter();
        const e2e::run_result r = prog.run(keys.quit());
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(r.timed_out);
    }
};

// For each step N of the filing in turn: the instance stands at its Nth
// step, mola.lck is removed, another instance may run meanwhile, then the
// paused one goes on.
TEST_P(LockRemoved, TheFilingStopsSaysWhyAndTheFilesAgreeWithTheLog)
{
    const filing_case& c = GetParam();
    bool walked_past_the_last_step = false;
    for (long long n = 1; n <= 10 && !walked_past_the_last_step; ++n) {
        for (const bool another_meanwhile : {true, false}) {
            SCOPED_TRACE("paused at step " + std::to_string(n) +
                         (another_meanwhile ? ", another instance meanwhile" : ", none meanwhile"));
            ASSERT_NO_FATAL_FAILURE(prepare());
            terminal t(prog,
                       std::string(PAUSE_AT_VARIABLE) + "=" + std::to_string(n) + ":" + counter + ":" + flag,
                       first_dir);
            ASSERT_TRUE(t.type(script().to_procedures().keys(c.keys).bytes));
            // Paused at step N, or at the closing wait when it has fewer.
            ASSERT_TRUE(e2e::within(60, [&] {
                return steps_counted() >= n || t.row(23).find("Press <Enter>") != std::string::npos;
            })) << t.pane();
            if (steps_counted() < n) {
                walked_past_the_last_step = true;
                ASSERT_GT(n, 1) << "the filing has no step";
                break;
            }
            ASSERT_EQ(std::remove(prog.user_file(DIRECTORY_LOCK_NAME).c_str()), 0);
            if (another_meanwhile)
                another_instance(true);
            write_text_file(flag, "");
            ASSERT_TRUE(t.wait_for(23, "Press <Enter>")) << t.pane();
            EXPECT_EQ(t.row(22), said()) << t.pane();
            ASSERT_TRUE(t.type("\r" + script().quit().bytes));
            EXPECT_TRUE(t.end()) << t.pane();
            // Whatever the paused one left is taken up by the next instance.
            another_instance(false);
            for (size_t i = 0; i < c.results.size(); ++i)
                EXPECT_TRUE(read_text_file(prog.user_file(c.results[i])) == earlier[i])
                    << c.results[i] << " is not the earlier file";
            EXPECT_EQ(prog.makeit(), another_meanwhile ? OLD_LOG + TRIM_ENTRY : OLD_LOG);
            EXPECT_EQ(hidden_names(prog.user_dir), std::vector<std::string>{});
        }
    }
    EXPECT_TRUE(walked_past_the_last_step);
}

using test_support::PrintTo;
INSTANTIATE_TEST_SUITE_P(
    Filings, LockRemoved,
    ::testing::Values(
        // (QH,IMH) = Natobs(MID,[1,3]), both replacing earlier files.
        filing_case{"Natobs over QH and IMH", "NOMID\re1\r3\r-1\rQH\ryIMH\ry", {"QH.DES", "IMH.DES"}},
        // BIG = FD(BIG.ADS) over an earlier BIG.DES.
        filing_case{"FD over BIG", "FD1\rBIG\r\ry", {"BIG.DES"}}),
    test_support::case_name());

}  // namespace
