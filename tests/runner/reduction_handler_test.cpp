// The Supreduce handler (code 8) through the real `kav -cmdline`, with
// mola.prm written by the parent's writer: the answer with its estimate and
// ratio, the copy of a supervisor with nothing to reduce, the empty plant,
// and the failures that must never read as success. Then the localization
// codes, Localize (11) and ExLocalize (35), which no parent writes: their
// controllers, checked against the monolithic supervisor, and their
// refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/des_fixtures.h"
#include "reduction/localize.h"
#include "services/names.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "child_fixture.h"
#include "test_support.h"

namespace {

des make(int64_t n, std::vector<std::array<int64_t, 3>> edges, std::vector<int64_t> marked)
{
    des d(static_cast<size_t>(n));
    for (auto [s, e, t] : edges)
        add_transition_grow(d, s, static_cast<uint16_t>(e), t);
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

class SupreduceHandler : public child_test {
public:
    void SetUp() override
    {
        child_test::SetUp();
        // Plant: machines 11/12 and 21/22; supervisor of the one-slot buffer.
        put("PLANT", make(4, {{0, 11, 1}, {0, 21, 2}, {1, 12, 0}, {1, 21, 3}, {2, 11, 3},
                              {2, 22, 0}, {3, 12, 2}, {3, 22, 1}},
                          {0}));
        des1_name = "PLANT";
        des2_name = "SUPER";
        des3_name = "SUPER";
        ASSERT_EQ(write_des_file("SPEC", make(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1},
                                                  {1, 22, 1}, {1, 21, 0}},
                                              {0}),
                                 0),
                  0);
        ASSERT_EQ(prm_write_supcon("SUPER", "PLANT", "SPEC"), RESULT_OK);
        ASSERT_EQ(prm_write_condat(), RESULT_OK);
        des4_name = "RED";
    }
    void put(const std::string& name, const des& d) { ASSERT_EQ(write_des_file(name, d, 0), 0); }
    bool load(const std::string& name, des& d)
    {
        int64_t init = 0;
        return read_des_file(name, d, init) == 1;
    }
};

TEST_F(SupreduceHandler, AnswersWithEstimateAndRatio)
{
    long slb = -7;
    float ratio = 0;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 1), RESULT_OK);
    EXPECT_EQ(slb, 2);
    EXPECT_FLOAT_EQ(ratio, 3.0f);
    des red;
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 2u);

    slb = -7;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    EXPECT_EQ(slb, 0);
    EXPECT_FALSE(std::filesystem::exists(user.file("mola.prm")));
    EXPECT_FALSE(std::filesystem::exists(user.file("mola.rst")));
}

TEST_F(SupreduceHandler, OutcomesOfTheEngineCodes)
{
    // One state with one transition: the supervisor is its own reduction.
    put("ONE", make(1, {{0, 11, 0}}, {0}));
    des2_name = "ONE";
    des3_name = "ONEDAT";
    ASSERT_EQ(write_des_file("ONEDAT", des(1), -1), 0);
    long slb = 0;
    float ratio = 0;
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    EXPECT_EQ(slb, 1);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    des red;
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 1u);

    // An empty plant: an empty result, reported as done.
    put("NONE", des{});
    des1_name = "NONE";
    des2_name = "SUPER";
    des3_name = "SUPER";
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OK);
    ASSERT_TRUE(load("RED", red));
    EXPECT_EQ(red.size(), 0u);

    // Control data that does not belong to the supervisor: a failure.
    des1_name = "PLANT";
    des3_name = "ONEDAT";
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_REDUCTION_FAILED);

    // The copy of a supervisor with nothing to reduce that cannot be
    // written is no success.
    des2_name = "ONE";
    des3_name = "ONEDAT";
    std::filesystem::remove(user.file("RED.DES"));
    std::filesystem::create_directory(user.file("RED.DES"));
    EXPECT_EQ(prm_write_supreduce(&slb, &ratio, 0), RESULT_OUTPUT_UNWRITABLE);
}

// The localization codes on the fixture's plant of two machines, M1 (11
// then 12) and M2 (21 then 22), and the supervisor of the one-slot buffer
// between them: M1 may not start (11) while the buffer is full, M2 may not
// take (21) while it is empty.
class LocalizeHandlers : public SupreduceHandler {
public:
    void SetUp() override
    {
        SupreduceHandler::SetUp();
        put("M1", make(2, {{0, 11, 1}, {1, 12, 0}}, {0}));
        put("M2", make(2, {{0, 21, 1}, {1, 22, 0}}, {0}));
    }
    int64_t states_of(const std::string& name)
    {
        des d;
        return load(name, d) ? static_cast<int64_t>(d.size()) : -1;
    }
    // Do M1 and M2 under these controllers behave as the plant under SUPER?
    bool control_equivalent(const std::string& c1, const std::string& c2)
    {
        const std::vector<std::string> components = {"M1", "M2"};
        const std::vector<std::string> controllers = {c1, c2};
        uint8_t verdict = 0;
        return localize_control_equ_check(2, "SUPER", components, controllers, verdict) &&
               verdict == 1;
    }
};

using rows = std::vector<std::vector<std::pair<int, int64_t>>>;  // (event, target) per state

rows rows_of(const des& d)
{
    rows r;
    for (const des_state& st : d) {
        r.emplace_back();
        for (const des_transition& t : st.transitions)
            r.back().emplace_back(t.event, t.target);
    }
    return r;
}

// Localize: one controller per component, its selfloops cleaned up (k = 2),
// the control data deleted; together they control as SUPER does.
TEST_F(LocalizeHandlers, LocalizeMakesOneControllerPerComponent)
{
    EXPECT_EQ(write_run(11, {"PLANT", "SUPER", "2", "M1", "M2", "2", "L1", "L2"}), RESULT_OK);
    EXPECT_FALSE(exists("mola.prm"));
    des l1, l2;
    ASSERT_TRUE(load("L1", l1));
    ASSERT_TRUE(load("L2", l2));
    // L1 refuses 11 while the buffer is full, L2 refuses 21 while it is empty.
    EXPECT_EQ(rows_of(l1), (rows{{{11, 0}, {12, 1}}, {{21, 0}}}));
    EXPECT_EQ(rows_of(l2), (rows{{{12, 1}}, {{21, 0}}}));
    EXPECT_FALSE(exists("L1.DAT"));
    EXPECT_FALSE(exists("L2.DAT"));
    EXPECT_TRUE(control_equivalent("L1", "L2"));
}

// ExLocalize, both algorithms: one controller per event (sub-mode 1, the
// i-th smallest event with the i-th name) or one for a whole list. The
// controller of the uncontrollable 12 disables nothing: one state.
TEST_F(LocalizeHandlers, ExlocalizeControllersOfEachForm)
{
    const rows buffer = {{{11, 0}, {12, 1}, {22, 0}}, {{21, 0}, {22, 1}}};
    for (const char* algorithm : {"1", "2"}) {
        SCOPED_TRACE(algorithm);
        EXPECT_EQ(write_run(35, {algorithm, "1", "PLANT", "SUPER", "3", "11", "X1", "12", "X2",
                                 "21", "X3"}),
                  RESULT_OK);
        EXPECT_FALSE(exists("mola.prm"));
        des x1, x2, x3, y;
        ASSERT_TRUE(load("X1", x1));
        ASSERT_TRUE(load("X2", x2));
        ASSERT_TRUE(load("X3", x3));
        EXPECT_EQ(rows_of(x1), buffer);
        EXPECT_EQ(x2.size(), 1u);
        EXPECT_EQ(rows_of(x3), buffer);
        EXPECT_TRUE(control_equivalent("X1", "X3"));

        EXPECT_EQ(write_run(35, {algorithm, "2", "PLANT", "SUPER", "Y", "11", "21"}), RESULT_OK);
        ASSERT_TRUE(load("Y", y));
        EXPECT_EQ(rows_of(y), buffer);
        // One controller of both events suffices for both machines.
        EXPECT_TRUE(control_equivalent("Y", "Y"));
        EXPECT_FALSE(exists("$$$$$$$.DAT"));
    }
    // The empty event: the original algorithm reduces by marking alone, the
    // quadratic one has nothing to make.
    EXPECT_EQ(write_run(35, {"1", "1", "PLANT", "SUPER", "1", "10000", "Z"}), RESULT_OK);
    EXPECT_TRUE(exists("Z.DES"));
    std::filesystem::remove(user.file("Z.DES"));
    EXPECT_EQ(write_run(35, {"2", "1", "PLANT", "SUPER", "1", "10000", "Z"}), RESULT_OK);
    EXPECT_FALSE(exists("Z.DES"));
}

// A label event (12000 and up) is an event like a numbered one: its
// controller keeps the control of that event, with either algorithm.
TEST_F(LocalizeHandlers, ExlocalizeControlsALabelEvent)
{
    const uint16_t label = LABEL_EVENT_BASE + 1;  // the first controllable label
    for (const char* name : {"PLANT", "SUPER", "M1"}) {
        des d;
        ASSERT_TRUE(load(name, d));
        for (des_state& st : d) {
            for (des_transition& t : st.transitions)
                if (t.event == 11)
                    t.event = label;
            std::sort(st.transitions.begin(), st.transitions.end(),
                      [](const des_transition& a, const des_transition& b) {
                          return a.event != b.event ? a.event < b.event : a.target < b.target;
                      });
        }
        put(name, d);
    }
    const rows buffer = {{{12, 1}, {22, 0}, {label, 0}}, {{21, 0}, {22, 1}}};
    for (const char* algorithm : {"1", "2"}) {
        SCOPED_TRACE(algorithm);
        std::filesystem::remove(user.file("X1.DES"));
        EXPECT_EQ(write_run(35, {algorithm, "1", "PLANT", "SUPER", "2", "21", "X3",
                                 std::to_string(label), "X1"}),
                  RESULT_OK);
        des x1;
        ASSERT_TRUE(load("X1", x1));
        EXPECT_EQ(rows_of(x1), buffer);
        EXPECT_TRUE(control_equivalent("X1", "X3"));
    }
}

// The first controller that cannot be made decides: no answer, although the
// one after it could be made (and is not). The one made before it is not
// filed either: a child without an answer files no result.
TEST_F(LocalizeHandlers, ExlocalizeFirstFailureDecides)
{
    std::filesystem::create_directories(user.file("A2.DES/in_the_way"));
    EXPECT_EQ(write_run(35, {"1", "1", "PLANT", "SUPER", "3", "11", "A1", "12", "A2", "21", "A3"}),
              RESULT_NO_RST);
    EXPECT_FALSE(exists("A1.DES"));
    EXPECT_FALSE(exists(std::string(CHILD_RESULT_PREFIX) + "A1.DES"));
    EXPECT_FALSE(exists("A3.DES"));
    EXPECT_FALSE(exists("mola.prm"));
    EXPECT_FALSE(exists("mola.rst"));
}

// A refusal or failure of Localize or Exlocalize: the code and its lines and
// the answer; no input changes and no controller appears.
struct localize_refusal_case {
    const char* name;
    int code;
    std::vector<std::string> body;
    int result;
};
using test_support::PrintTo;

// One case a test, so that the children of the cases run side by side.
const localize_refusal_case localize_refusal_cases[] = {
    {"localize: more controllers than components", 11,
     {"PLANT", "SUPER", "1", "M1", "2", "L1", "L2"}, RESULT_MISSING_ARGUMENT},
    {"localize: a controller name missing", 11, {"PLANT", "SUPER", "2", "M1", "M2", "2", "L1"},
     RESULT_MISSING_ARGUMENT},
    {"localize: no controllers", 11, {"PLANT", "SUPER", "2", "M1", "M2", "0"},
     RESULT_MISSING_ARGUMENT},
    {"localize: a component unreadable leaves no answer", 11,
     {"PLANT", "SUPER", "2", "M1", "NONE", "2", "L1", "L2"}, RESULT_NO_RST},
    {"exlocalize: an unknown algorithm", 35, {"3", "2", "PLANT", "SUPER", "L1", "11"},
     RESULT_MISSING_ARGUMENT},
    {"exlocalize: no controllers", 35, {"1", "1", "PLANT", "SUPER", "0"},
     RESULT_MISSING_ARGUMENT},
    {"exlocalize: an event given twice", 35,
     {"1", "1", "PLANT", "SUPER", "2", "11", "L1", "11", "L2"}, RESULT_MISSING_ARGUMENT},
    {"exlocalize: fewer pairs than the count", 35, {"1", "1", "PLANT", "SUPER", "2", "11", "L1"},
     RESULT_MISSING_ARGUMENT},
    {"exlocalize: an event beyond 16 bits", 35, {"1", "1", "PLANT", "SUPER", "1", "70000", "L1"},
     RESULT_MISSING_ARGUMENT},
    {"exlocalize: the supervisor unreadable leaves no answer", 35,
     {"2", "2", "PLANT", "NONE", "L1", "11"}, RESULT_NO_RST},
    // A controller named like an input would replace or delete it.
    {"localize: a controller named like the plant", 11,
     {"PLANT", "SUPER", "2", "M1", "M2", "2", "L1", "PLANT"}, RESULT_MISSING_ARGUMENT},
    {"localize: a controller named like the supervisor", 11,
     {"PLANT", "SUPER", "2", "M1", "M2", "2", "SUPER", "L2"}, RESULT_MISSING_ARGUMENT},
    {"localize: a controller named like a component", 11,
     {"PLANT", "SUPER", "2", "M1", "M2", "2", "L1", "M1"}, RESULT_MISSING_ARGUMENT},
    {"exlocalize: a controller named like the plant", 35,
     {"1", "2", "PLANT", "SUPER", "PLANT", "11"}, RESULT_MISSING_ARGUMENT},
    {"exlocalize: a controller named like the supervisor", 35,
     {"2", "1", "PLANT", "SUPER", "2", "11", "L1", "21", "SUPER"}, RESULT_MISSING_ARGUMENT},
};

class LocalizeHandlersRefusal : public LocalizeHandlers,
                                public ::testing::WithParamInterface<localize_refusal_case> {};

TEST_P(LocalizeHandlersRefusal, AnswersAndChangesNothing)
{
    const localize_refusal_case& c = GetParam();
    const int64_t plant_states = states_of("PLANT"), super_states = states_of("SUPER"),
                  m1_states = states_of("M1");
    EXPECT_EQ(write_run(c.code, c.body), c.result);
    EXPECT_EQ(states_of("PLANT"), plant_states);
    EXPECT_EQ(states_of("SUPER"), super_states);
    EXPECT_EQ(states_of("M1"), m1_states);
    EXPECT_FALSE(exists("L1.DES"));
    EXPECT_FALSE(exists("L2.DES"));
    EXPECT_FALSE(exists("mola.prm"));
    EXPECT_FALSE(exists("mola.rst"));
}

INSTANTIATE_TEST_SUITE_P(Codes, LocalizeHandlersRefusal, ::testing::ValuesIn(localize_refusal_cases),
                         test_support::case_name());

#ifndef KAV_SANITIZED
// The meet of the crossed cycles is far more than the address-space limit
// allows: the localization library's allocation failure must end the child
// with the code 3.
TEST_F(LocalizeHandlers, OutOfMemoryAnswersThree)
{
    des plant, super;
    crossed_cycles(2000, 11, 21, plant, super);
    put("P", plant);
    put("S", super);
    for (const char* prm : {"0\n1\n11\nP\nS\n1\nP\n1\nL1\n", "0\n1\n35\n1\n2\nP\nS\nL1\n11\n",
                            "0\n1\n35\n2\n1\nP\nS\n1\n11\nL1\n"}) {
        SCOPED_TRACE(prm);
        write_text_file(user.file("mola.prm"), prm);
        process_result r =
            run_process({program_path, "-cmdline"}, user.path, "", 128LL * 1024 * 1024);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(read_text_file(user.file("mola.rst")), "3\n");
        EXPECT_FALSE(exists("L1.DES"));
        EXPECT_FALSE(exists("mola.prm"));
    }
}
#endif

}  // namespace
