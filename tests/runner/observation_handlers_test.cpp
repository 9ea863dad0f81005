// The child's handlers of the observation codes (Supnorm, Supscop, Sup(s)qc,
// (S)Observable, Natobs, Uncertmod, Suprobs, Supconrobs), run through the
// real `kav -cmdline`; Supconrobs starts its nested Supcon children too.
// mola.prm is written with the parent's writers where the parent has one, so
// a line order that differs between writer and handler shows as a wrong
// result; the answers in mola.rst are checked byte for byte where they carry
// extra values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include "des/des.h"
#include "des/des_file.h"
#include "des/des_fixtures.h"
#include "services/names.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "child_fixture.h"
#include "test_support.h"

namespace {

using edge_list = std::vector<std::tuple<int64_t, int, int64_t>>;
using rows = std::vector<std::vector<std::pair<int, int64_t>>>;  // (event, target) per state

des make_des(int64_t n, edge_list edges, std::vector<int64_t> marked = {})
{
    des d(static_cast<size_t>(n));
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, static_cast<uint16_t>(e), t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

rows rows_of(const des& d)
{
    rows r;
    for (const des_state& s : d) {
        r.emplace_back();
        for (const des_transition& t : s.transitions)
            r.back().emplace_back(t.event, t.target);
    }
    return r;
}

std::vector<int64_t> marked_of(const des& d)
{
    std::vector<int64_t> m;
    for (size_t s = 0; s < d.size(); ++s)
        if (d[s].flags & STATE_MARKED)
            m.push_back(static_cast<int64_t>(s));
    return m;
}

constexpr int E = 10000;  // the empty event, as quotients show it
constexpr int M = 10001;  // the marker event of the failure DES

class ObservationHandlers : public child_test {
public:
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    std::optional<des> load(const std::string& name)
    {
        des d;
        int64_t init = 0;
        if (!read_des_file(name, d, init))
            return std::nullopt;
        return d;
    }
    // mola.prm and the child, leaving mola.rst in place: its text.
    std::string raw_answer(int code, const std::vector<std::string>& body)
    {
        EXPECT_EQ(prm_write_file(code, body), RESULT_OK);
        EXPECT_EQ(run_child_command(), 0);
        std::string text = read_text_file(user.file("mola.rst"));
        std::filesystem::remove(user.file("mola.rst"));
        // The results written under their work names, filed as a parent
        // files them once the answer reads as success.
        file_results_of_answer(text);
        return text;
    }
    static void names(const std::string& a, const std::string& b, const std::string& c = "")
    {
        des1_name = a;
        des2_name = b;
        des3_name = c;
    }
};

// The fixtures of the operations, each worked by hand.
void observation_inputs(ObservationHandlers& t)
{
    // Plant G and legal E: the plant's 2 1 looks like 1 when 2 is erased,
    // so normality keeps only 3; controllability then loses everything,
    // since the uncontrollable 2 leaves E at once.
    t.put("G", make_des(5, {{0, 2, 1}, {1, 1, 3}, {0, 1, 2}, {0, 3, 4}}, {2, 3, 4}));
    t.put("E", make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1}));
    // 1 then the unobservable 2 (marked): normal and controllable as it is.
    t.put("G2", make_des(4, {{0, 1, 1}, {1, 2, 2}, {0, 3, 3}}, {2, 3}));
    t.put("E2", make_des(4, {{0, 1, 1}, {1, 2, 2}, {0, 5, 3}}, {2}));
    // 0-1->2, 0-2->3, 1-1->2, 1-3->2, 3-3->2; 2 marked.
    t.put("D", make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2}));
    // Observability: with 2 erased, K's states 0 and 1 look alike, and the
    // plant's 1 at 1 is not in K there while K allows 1 at 0.
    t.put("OG", make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3}));
    t.put("OK", make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2}));
    // Observable, but not strongly: observer states {1,2} and {3} of K are
    // equivalent, and 7 is refused at K's 2 but allowed at 3.
    t.put("SG", make_des(7, {{0, 1, 1}, {0, 3, 3}, {1, 2, 2}, {2, 7, 6}, {3, 7, 5}}));
    t.put("SK", make_des(6, {{0, 1, 1}, {0, 3, 3}, {1, 2, 2}, {1, 7, 4}, {3, 7, 5}}));
    // A marker offence: 1 is marked in G and K, 0 in G only.
    t.put("MG", make_des(2, {{0, 2, 1}}, {0, 1}));
    t.put("MK", make_des(2, {{0, 2, 1}}, {0}));
    // Uncertmod: 0 and 1 are one observer state when 2 is erased.
    t.put("U", make_des(3, {{0, 2, 1}, {0, 1, 2}, {1, 3, 2}}, {2}));
    // Nondeterministic, no null event anywhere.
    t.put("N", make_des(3, {{0, 1, 1}, {0, 1, 2}}, {1}));
    // Suprobs against OG: a legal language without the unseen 2 has no
    // uncertainty to resolve, so its one string 1 stays.
    t.put("ET", make_des(2, {{0, 1, 1}}, {1}));
    // Supconrobs: 1, 3 controllable; 2 uncontrollable and null; 4
    // uncontrollable. After the unseen 2 the plant offers 1 as at the start,
    // where the legal language allows it; removal takes 1 at the start, and
    // Supcon then loses the uncontrollable 4 after it: only 2 3 is left.
    t.put("RG", make_des(7, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {3, 4, 4}, {2, 3, 5}, {1, 4, 6}},
                         {1, 4, 5, 6}));
    t.put("RE", make_des(5, {{0, 1, 1}, {0, 2, 2}, {2, 3, 3}, {1, 4, 4}}, {1, 3, 4}));
    t.put("EMPTY", des{});
}

struct computation_case {
    const char* name;
    std::function<int()> run;  // sets the name buffers, writes mola.prm, runs the child
    const char* output;
    rows expected;
    std::vector<int64_t> marked;
};

TEST_F(ObservationHandlers, EachCodeComputesItsResult)
{
    observation_inputs(*this);
    std::vector<computation_case> cases = {
        {"supnorm: the legal DES goes first on the wire",
         [] { names("G", "E", "R"); return prm_write_supnorm({2}); }, "R", {{{3, 1}}, {}}, {1}},
        {"supnorm with nothing erased is the meet",
         [] { names("G", "E", "R"); return prm_write_supnorm({}); }, "R",
         {{{1, 1}, {3, 1}}, {}}, {1}},
        {"supscop: normality, then controllability removes the rest",
         [] { names("G", "E", "R"); return prm_write_supscop({2}); }, "R", {}, {}},
        {"supscop of a normal, controllable language: the language, minimised",
         [] { names("G2", "E2", "R"); return prm_write_supscop({2}); }, "R",
         {{{1, 1}}, {{2, 2}}, {}}, {2}},
        {"supnorm of an empty plant", [] { names("EMPTY", "E", "R"); return prm_write_supnorm({2}); },
         "R", {}, {}},
        {"uncertmod: the erased 2 selfloops the state it hides in",
         [] { names("U", "R"); return prm_write_uncertmod({2}); }, "R",
         {{{1, 1}, {2, 0}, {3, 1}}, {}}, {1}},
        {"uncertmod with an empty null list keeps DES1 as it is",
         [] { names("N", "R"); return prm_write_uncertmod({}); }, "R",
         {{{1, 1}, {1, 2}}, {}, {}}, {1}},
        {"suprobs: the plant's 1 after the unseen 2 leaves nothing of OK",
         [] { names("OG", "OK", "R"); return prm_write_suprobs({2}); }, "R", {}, {}},
        {"suprobs: a legal language that never meets the uncertainty stays",
         [] { names("OG", "ET", "R"); return prm_write_suprobs({2}); }, "R", {{{1, 1}}, {}}, {1}},
        {"supconrobs: removal, then the nested Supcon, until nothing changes",
         [] { names("RG", "RE", "R"); return prm_write_supconrobs({2}); }, "R",
         {{{2, 1}}, {{3, 2}}, {}}, {2}},
        {"natobs: the empty move between classes adds its event to the image",
         [] { return write_run(27, {"D", "R", "IMG", "1", "3"}); }, "IMG",
         {{{1, 0}, {2, 0}, {3, 0}}}, {0}},
    };
    for (const computation_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.run(), RESULT_OK);
        std::optional<des> got = load(c.output);
        ASSERT_TRUE(got);
        EXPECT_EQ(rows_of(*got), c.expected);
        EXPECT_EQ(marked_of(*got), c.marked);
        EXPECT_FALSE(exists("mola.prm"));
        EXPECT_FALSE(exists("mola.rst"));
        EXPECT_FALSE(exists("$$$$$$.DES"));
        std::filesystem::remove(user.file(std::string(c.output) + ".DES"));
    }
    // Natobs also leaves its observer, the quotient under the extended image.
    std::optional<des> observer = load("R");
    ASSERT_TRUE(observer);
    EXPECT_EQ(rows_of(*observer), (rows{{{1, 2}, {2, 3}}, {{1, 2}, {3, 2}}, {}, {{3, 2}}}));
}

TEST_F(ObservationHandlers, SupqcAnswersWithTheClassOfEveryState)
{
    observation_inputs(*this);
    struct supqc_case {
        const char* name;
        int mode;
        const char* input;
        std::vector<std::string> null_events;
        const char* answer;
        rows quotient;
        std::vector<int64_t> marked;
    } cases[] = {
        {"QC merges 0 and 1; the null 2 between classes stays as e", 1, "D", {"2"},
         "0\n0\n 0\n 2\n 3\n ", {{{1, 1}, {3, 1}, {E, 2}}, {}, {{3, 1}}}, {1}},
        {"SQC keeps them apart", 2, "D", {"2"}, "0\n0\n 1\n 2\n 3\n ",
         {{{1, 2}, {E, 3}}, {{1, 2}, {3, 2}}, {}, {{3, 2}}}, {2}},
        {"everything erased: one class, still one entry per state", 1, "D", {"1", "2", "3"},
         "0\n0\n 0\n 0\n 0\n ", {{}}, {}},
        {"an empty DES1: an empty quotient and no entries", 1, "EMPTY", {"2"}, "0\n", {}, {}},
    };
    for (const supqc_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> body = {std::to_string(c.mode), c.input, "Q"};
        body.insert(body.end(), c.null_events.begin(), c.null_events.end());
        EXPECT_EQ(raw_answer(23, body), c.answer);
        std::optional<des> q = load("Q");
        ASSERT_TRUE(q);
        EXPECT_EQ(rows_of(*q), c.quotient);
        EXPECT_EQ(marked_of(*q), c.marked);
    }

    // The parent's writer and reader of the same run.
    names("D", "Q");
    int64_t count = 0;
    std::vector<int64_t> map;
    ASSERT_EQ(prm_write_supqc({2}, &count, &map, 1), RESULT_OK);
    EXPECT_EQ(map, (std::vector<int64_t>{0, 0, 2, 3}));
    EXPECT_EQ(count, 4);
}

TEST_F(ObservationHandlers, ObservableAnswersWithVerdictAndFailureDes)
{
    observation_inputs(*this);
    struct observable_case {
        const char* name;
        int mode;
        const char* plant;
        const char* spec;
        const char* answer;
        rows fail;
    } cases[] = {
        {"not observable: 1 at K's state 1", 1, "OG", "OK", "0\n0\n$$$\n", {{}, {{1, 0}}, {}}},
        {"observable, so strongly too here", 2, "OG", "OG", "0\n1\n$$$\n", {{}, {}, {}, {}}},
        {"observable", 1, "SG", "SK", "0\n1\n$$$\n", rows(6)},
        {"but not strongly", 2, "SG", "SK", "0\n0\n$$$\n", {{}, {}, {{7, 0}}, {}, {}, {}}},
        {"a marker offence", 1, "MG", "MK", "0\n0\n$$$\n", {{}, {{M, 0}}}},
        {"an empty product: verdict 1, a failure DES of no states", 1, "OG", "EMPTY",
         "0\n1\n$$$\n", {}},
    };
    for (const observable_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_answer(26, {std::to_string(c.mode), c.plant, c.spec, "2"}), c.answer);
        std::optional<des> fail = load("$$$");
        ASSERT_TRUE(fail);
        EXPECT_EQ(rows_of(*fail), c.fail);
        EXPECT_EQ(marked_of(*fail), std::vector<int64_t>{});
    }

    // The parent's reader takes the failure DES and deletes it.
    ASSERT_EQ(prm_write_file(26, {"1", "OG", "OK", "2"}), RESULT_OK);
    ASSERT_EQ(run_child_command(), 0);
    des fail;
    uint8_t verdict = 9;
    EXPECT_EQ(rst_read_observable(&fail, &verdict), RESULT_OK);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(rows_of(fail), (rows{{}, {{1, 0}}, {}}));
    EXPECT_FALSE(exists("$$$.DES"));
    EXPECT_FALSE(exists("mola.rst"));
}

// A failure: the code and its lines, the answer, and a file that must not appear.
struct failure_case {
    const char* name;
    int code;
    std::vector<std::string> body;
    int result;
    const char* not_written;
};
using test_support::PrintTo;

// One case a test, so that the children of the cases run side by side.
const failure_case failure_cases[] = {
    {"supnorm: a name missing", 20, {"E", "G"}, RESULT_MISSING_ARGUMENT, "R.DES"},
    {"supnorm: the legal DES unreadable", 20, {"NONE", "G", "R"}, RESULT_INPUT_UNREADABLE, "R.DES"},
    {"supscop: the plant unreadable", 21, {"E", "NONE", "R"}, RESULT_INPUT_UNREADABLE, "R.DES"},
    {"supnorm: a result that cannot be written", 20, {"E", "G", "BLOCKED"},
     RESULT_OUTPUT_UNWRITABLE, "R.DES"},
    {"supqc: the mode missing", 23, {}, RESULT_MISSING_ARGUMENT, "Q.DES"},
    {"supqc: DES1 unreadable", 23, {"1", "NONE", "Q"}, RESULT_INPUT_UNREADABLE, "Q.DES"},
    {"supqc: a quotient that cannot be written leaves no answer", 23, {"1", "D", "BLOCKED"},
     RESULT_NO_RST, "Q.DES"},
    {"observable: DES2 missing", 26, {"1", "OG"}, RESULT_MISSING_ARGUMENT, "$$$.DES"},
    {"observable: the plant unreadable", 26, {"1", "NONE", "OK"}, RESULT_INPUT_UNREADABLE,
     "$$$.DES"},
    {"observable: the specification unreadable", 26, {"1", "OG", "NONE"},
     RESULT_INPUT_UNREADABLE, "$$$.DES"},
    {"natobs: no progress on a nondeterministic image leaves no answer", 27,
     {"N", "OBS", "IMG", "1"}, RESULT_NO_RST, "IMG.DES"},
    {"natobs: DES1 unreadable", 27, {"NONE", "OBS", "IMG", "1"}, RESULT_INPUT_UNREADABLE,
     "IMG.DES"},
    {"uncertmod: DES1 unreadable", 32, {"NONE", "R", "2"}, RESULT_INPUT_UNREADABLE, "R.DES"},
    {"suprobs: a number other than 1 computes nothing and says so", 28,
     {"OG", "ET", "R", "2", "2"}, RESULT_MISSING_ARGUMENT, "R.DES"},
    {"suprobs: the number missing", 28, {"OG", "ET", "R"}, RESULT_MISSING_ARGUMENT, "R.DES"},
    {"suprobs: DES1 unreadable", 28, {"NONE", "ET", "R", "1", "2"}, RESULT_INPUT_UNREADABLE,
     "R.DES"},
    {"suprobs: the legal DES unreadable leaves no answer", 28, {"OG", "NONE", "R", "1", "2"},
     RESULT_NO_RST, "R.DES"},
    {"suprobs: a result that cannot be written leaves no answer", 28,
     {"OG", "ET", "BLOCKED", "1", "2"}, RESULT_NO_RST, "R.DES"},
    {"supconrobs: DES3 missing", 22, {"RG", "RE"}, RESULT_MISSING_ARGUMENT, "R.DES"},
    {"supconrobs: DES1 unreadable", 22, {"NONE", "RE", "R", "2"}, RESULT_INPUT_UNREADABLE,
     "R.DES"},
    {"supconrobs: the nested Supcon cannot read DES2: no answer", 22, {"RG", "NONE", "R", "2"},
     RESULT_NO_RST, "$$$$$$.DES"},
    {"uncertmod: a result that cannot be written", 32, {"U", "BLOCKED", "2"},
     RESULT_OUTPUT_UNWRITABLE, "R.DES"},
};

class ObservationHandlersFailure : public ObservationHandlers,
                                   public ::testing::WithParamInterface<failure_case> {};

TEST_P(ObservationHandlersFailure, AnswersWithItsCode)
{
    observation_inputs(*this);
    // A directory where the result file would go: no result can be written.
    std::filesystem::create_directory(user.file("BLOCKED.DES"));
    const failure_case& c = GetParam();
    EXPECT_EQ(write_run(c.code, c.body), c.result);
    EXPECT_FALSE(exists(c.not_written));
    EXPECT_FALSE(exists("mola.prm"));
    EXPECT_FALSE(exists("mola.rst"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ObservationHandlersFailure, ::testing::ValuesIn(failure_cases),
                         test_support::case_name());

#ifndef KAV_SANITIZED
// The meet of the crossed cycles is far more than the address-space limit
// allows.
TEST_F(ObservationHandlers, OutOfMemoryAnswersThree)
{
    des plant, legal;
    crossed_cycles(2000, 1, 3, plant, legal);
    put("P", plant);
    put("L", legal);
    // Supconrobs runs out of memory in its nested Supcon child, which
    // inherits the limit; its answer 3 becomes the answer of the run.
    for (const char* prm : {"0\n1\n20\nL\nP\nR\n", "0\n1\n26\n1\nP\nL\n1\n",
                            "0\n1\n28\nP\nL\nR\n1\n", "0\n1\n22\nP\nL\nR\n"}) {
        SCOPED_TRACE(prm);
        write_text_file(user.file("mola.prm"), prm);
        process_result r =
            run_process({program_path, "-cmdline"}, user.path, "", 128LL * 1024 * 1024);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(read_text_file(user.file("mola.rst")), "3\n");
        EXPECT_FALSE(exists("R.DES"));
        EXPECT_FALSE(exists("$$$.DES"));
        EXPECT_FALSE(exists("$$$$$$.DES"));
        EXPECT_FALSE(exists("mola.prm"));
    }
}
#endif

}  // namespace
