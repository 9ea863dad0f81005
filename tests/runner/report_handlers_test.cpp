// The child's conversion, dump and report codes through the real
// `kav -cmdline`, with mola.prm written by the parent's writer: the dump as
// a table, the text reports byte for byte against the report writers, and
// the failures each code answers with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "des/des.h"
#include "des/des_file.h"
#include "child_fixture.h"
#include "output/des_report.h"
#include "runner/dispatch.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the given writer against an in-memory stream and returns exactly the bytes it wrote, so a
// report writer's output can be compared with a file the child produced.
std::string capture(const std::function<void(FILE*)>& write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    write(f);
    // The stream must be closed before data and size are read, since open_memstream only updates
    // them on a flush or close.
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Builds a DES of n states from (source, event, target) triples, growing rows as needed, then sets
// the marked flag on each listed state.
des make(int64_t n, std::vector<std::tuple<int64_t, uint16_t, int64_t>> edges,
         std::vector<int64_t> marked = {})
{
    des d = alloc_state_array(n);
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, e, t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

// Builds control data with one state per entry, each holding the listed events; an empty list
// gives a state with no events, as in the report case without disabled events.
des control(std::vector<std::vector<uint16_t>> entries)
{
    des t = alloc_state_array(static_cast<int64_t>(entries.size()));
    for (size_t s = 0; s < entries.size(); ++s)
        for (uint16_t e : entries[s])
            t[s].transitions.push_back({0, e});
    return t;
}

// Every test runs from a fresh scratch directory with the current directory and PATH restored
// afterwards, because both are process-wide and ConvertToGif replaces PATH.
class report_handlers : public child_test {
protected:
    scratch_dir work;
    std::string saved_cwd, saved_path;
    void SetUp() override
    {
        child_test::SetUp();
        // The directory and PATH are saved before chdir so that TearDown can put both back even
        // after a test changes them.
        saved_cwd = current_directory();
        const char* p = std::getenv("PATH");
        saved_path = p ? p : "";
        ASSERT_EQ(chdir(work.path.c_str()), 0);  // no Graphviz folder here
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    void put(const std::string& name, const des& d, int64_t init = 0)
    {
        ASSERT_EQ(write_des_file(name, d, init), 0);
    }
    // The child's mola.rst as it stands (for the dump, which the parent's
    // reader of codes would only partly read).
    std::string run_raw(int code, const std::vector<std::string>& body)
    {
        // The answer is read raw and then removed, so each case in a loop starts without an
        // earlier case's mola.rst.
        EXPECT_EQ(prm_write_file(code, body), RESULT_OK);
        EXPECT_EQ(run_child_command(), 0);
        std::string rst = read_text_file(workfile_rst_path());
        std::remove(workfile_rst_path().c_str());
        file_results_of_answer(rst);
        return rst;
    }
};

// Each case compares the whole mola.rst line by line, covering a DES with no transitions, a
// nondeterministic DES with an empty event, and control data with and without an uncontrollable
// event.
TEST_F(report_handlers, DumpIsATable)
{
    put("NOTRANS", make(2, {}, {1}));
    put("NONDET", make(3, {{0, 2, 1}, {0, 2, 2}, {2, EMPTY_EVENT, 0}}, {0, 2}));
    put("CTRL", control({{1, 3}, {}, {5}}), -1);
    put("UNCTRL", control({{2}, {3}}), -1);
    struct {
        const char* name;
        std::vector<std::string> body;
        std::string rst;
    } cases[] = {
        {"DES without transitions", {"NOTRANS", "0"}, "0\n2\n0\n1\n0\n-1\n1\n\n"},
        {"nondeterministic DES: flags 0 and 0", {"NONDET", "5"},
         "0\n3\n3\n0\n0\n0\n2\n1\n0\n2\n2\n2\n10000\n0\n-1\n0\n2\n\n"},
        {"control data all controllable", {"CTRL", "-1"},
         "0\n3\n3\n1\n1\n0\n1\n0\n0\n3\n0\n2\n5\n0\n-1\n\n"},
        {"control data disabling an uncontrollable event", {"UNCTRL", "-1"},
         "0\n2\n2\n1\n0\n0\n2\n0\n1\n3\n0\n-1\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_raw(PROC_DES_DUMP, c.body), c.rst);
        // The child deletes mola.prm after each run, whatever it answered.
        EXPECT_FALSE(fs::exists(workfile_prm_path()));
    }
    // A name with no file is an unreadable input, while a missing second line is a missing
    // argument.
    EXPECT_EQ(write_run(PROC_DES_DUMP, {"MISSING", "0"}), RESULT_INPUT_UNREADABLE);
    EXPECT_EQ(write_run(PROC_DES_DUMP, {"CTRL"}), RESULT_MISSING_ARGUMENT);
}

// The expected text comes from calling the same report writers in process on the same data, so any
// byte that differs shows the handler passed other arguments or wrote differently.
TEST_F(report_handlers, TextReportsEqualTheReportWriters)
{
    des all = make(3, {{0, 1, 1}, {1, 2, 2}}, {0, 1, 2});
    des empty = make(0, {});
    des table = control({{1, 3}, {}, {4}});
    des none = control({{}, {}});
    put("ALL", all);
    put("EMPTY", empty);
    put("CTRL", table, -1);
    put("NONE", none, -1);
    struct {
        const char* name;
        int code;
        std::string input, output, expected;
    } cases[] = {
        {"all marked: the long form lists them", 33, "ALL", "R1",
         capture([&](FILE* f) { des_text_report(f, "ALL", all, 0, false); })},
        {"empty DES", 33, "EMPTY", "R2",
         capture([&](FILE* f) { des_text_report(f, "EMPTY", empty, 0, false); })},
        {"control data", 34, "CTRL", "R3",
         capture([&](FILE* f) { dat_text_report(f, "CTRL", table); })},
        {"control data without disabled events", 34, "NONE", "R4",
         capture([&](FILE* f) { dat_text_report(f, "NONE", none); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_run(c.code, {c.input, c.output}), RESULT_OK);
        EXPECT_EQ(read_text_file(user.file(c.output + ".TXT")), c.expected);
    }
    // A control table with no events at all must say it is empty.
    EXPECT_NE(read_text_file(user.file("R4.TXT")).find("empty.\n"), std::string::npos);
    // With every state marked, the long form lists the states instead of the short "all" line.
    EXPECT_EQ(read_text_file(user.file("R1.TXT")).find("marker states: all"), std::string::npos);
}

TEST_F(report_handlers, TextReportFailures)
{
    put("A", make(1, {}));
    put("CTRL", control({{1}}), -1);
    // A directory named DIR.TXT blocks the creation of report DIR, which exercises the
    // unwritable-output answer.
    ASSERT_EQ(mkdir(user.file("DIR.TXT").c_str(), 0755), 0);
    struct {
        const char* name;
        int code;
        std::vector<std::string> body;
        int result;
    } cases[] = {
        {"DES missing", 33, {"NOSUCH", "OUT"}, RESULT_INPUT_UNREADABLE},
        {"DAT missing", 34, {"A", "OUT"}, RESULT_INPUT_UNREADABLE},
        {"report name missing", 33, {"A"}, RESULT_MISSING_ARGUMENT},
        {"DES report cannot be created", 33, {"A", "DIR"}, RESULT_OUTPUT_UNWRITABLE},
        {"DAT report cannot be created", 34, {"CTRL", "DIR"}, RESULT_OUTPUT_UNWRITABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_run(c.code, c.body), c.result);
        // No case may leave a partial report behind.
        EXPECT_FALSE(fs::exists(user.file("OUT.TXT")));
    }
}

TEST_F(report_handlers, ConvertToGif)
{
    put("G", make(2, {{0, 1, 1}, {1, 2, 0}}, {0}));
    EXPECT_EQ(write_run(PROC_CONVERT_GIF, {"G", "PIC"}), RESULT_OK);
    // Every GIF file starts with the bytes GIF8, so this checks that a real image was written; an
    // empty work directory shows no temporary file was left in the current directory.
    EXPECT_EQ(read_text_file(user.file("PIC.GIF")).substr(0, 4), "GIF8");
    EXPECT_TRUE(fs::is_empty(work.path));
    // No DES: no answer at all.
    EXPECT_EQ(write_run(PROC_CONVERT_GIF, {"NOSUCH", "X"}), RESULT_NO_RST);
    // No dot to run: no answer, no image.
    setenv("PATH", work.path.c_str(), 1);
    // With PATH pointing only at the empty scratch directory, dot cannot be found, so the child
    // gives no answer.
    EXPECT_EQ(write_run(PROC_CONVERT_GIF, {"G", "NODOT"}), RESULT_NO_RST);
    EXPECT_FALSE(fs::exists(user.file("NODOT.GIF")));
    EXPECT_FALSE(fs::exists(workfile_rst_path()));
}

}  // namespace
