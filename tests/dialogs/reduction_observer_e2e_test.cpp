// Supreduce (key 8), Localize (keys 1 1) and Natobs (keys N O) from the
// procedures menu of the real
// program, driven by -autotest scripts with the real child: the files each
// run leaves and the exact MAKEIT.TXT entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "e2e_support.h"
#include "base/files.h"
#include "services/settings.h"

namespace {

using e2e::script;
using rows = std::vector<std::vector<int64_t>>;

class ReductionObserverMenu : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override { event_label_table.clear(); }
    void TearDown() override { event_label_table.clear(); }

    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }

    // Two machines M1 and M2 feeding through a one-slot buffer: PLANT, the
    // buffer specification SPEC and SUPER = Supcon(PLANT, SPEC) (6 states).
    void write_buffer_case()
    {
        des m1 = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        des plant;
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant, codes);
        ASSERT_TRUE(prog.write_des("M1", m1));
        ASSERT_TRUE(prog.write_des("M2", m2));
        ASSERT_TRUE(prog.write_des("PLANT", plant));
        ASSERT_TRUE(prog.write_des(
            "SPEC", e2e::make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1},
                                      {1, 21, 0}},
                                  {0})));
        e2e::run_result r = prog.run(script().to_procedures()
                                         .keys("5").line("PLANT").line("SPEC").line("SUPER")
                                         .enter().quit());
        expect_clean_exit(r);
        des super;
        ASSERT_TRUE(prog.read_des("SUPER", super));
        ASSERT_EQ(super.size(), 6u);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        write_text_file(prog.user_file("DAT2.DAT"), "");
    }
};

// Supreduce with the slb question and the clean-up question: the clean-up
// drops the selfloop of the uncontrollable 22 that nothing needs.
TEST_F(ReductionObserverMenu, SupreduceOfTheBufferCase)
{
    write_buffer_case();
    struct row {
        const char* name;
        const char* slb_key;
        const char* cleanup_key;
        std::string entry;
        int64_t transitions;
    };
    const std::vector<row> cases = {
        {"slb, clean-up", "y", "y", "RED = Supreduce(PLANT,SUPER,DAT2)  (2,3;slb=2)\n\n", 3},
        {"no slb, no clean-up", "n", "n", "RED = Supreduce(PLANT,SUPER,DAT2)  (2,5)\n\n", 5},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        std::remove(prog.user_file("RED.DES").c_str());
        e2e::run_result r = prog.run(script().to_procedures()
                                         .keys("8").line("PLANT").line("SUPER").line("DAT2")
                                         .line("RED").keys(c.slb_key).keys(c.cleanup_key)
                                         .enter().quit());
        expect_clean_exit(r);
        EXPECT_EQ(prog.makeit(), c.entry);
        des red;
        ASSERT_TRUE(prog.read_des("RED", red));
        EXPECT_EQ(red.size(), 2u);
        EXPECT_EQ(static_cast<int64_t>(e2e::des_triples(red).size()), c.transitions);
    }
}

// Esc at the clean-up question files nothing: DAT2, computed for the
// reduction, is filed only with DES3, so both stay as they were and the log
// keeps no entry.
TEST_F(ReductionObserverMenu, SupreduceEscAtTheCleanUpQuestionLeavesDat2AndDes3)
{
    write_buffer_case();
    write_text_file(prog.user_file("DAT2.DAT"), "earlier control data\n");
    write_text_file(prog.user_file("RED.DES"), "earlier reduction\n");
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("8").line("PLANT").line("SUPER").line("DAT2")
                                     .line("RED").keys("y").keys("y").esc().quit());
    expect_clean_exit(r);
    EXPECT_EQ(read_text_file(prog.user_file("DAT2.DAT")), "earlier control data\n");
    EXPECT_EQ(read_text_file(prog.user_file("RED.DES")), "earlier reduction\n");
    EXPECT_EQ(read_text_file(prog.user_file("MAKEIT.TXT")), "");
}

// A DAT2 that does not exist yet is refused; a failing Condat ends the
// dialog before anything is reduced or logged.
TEST_F(ReductionObserverMenu, SupreduceRefusalsAndFailures)
{
    write_buffer_case();
    // A DAT2 that does not exist is refused; Esc then ends the dialog.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("8").line("PLANT").line("SUPER").line("NEWDAT")
                                     .esc().quit());
    expect_clean_exit(r);
    EXPECT_FALSE(file_exists(prog.user_file("NEWDAT.DAT")));
    EXPECT_EQ(read_text_file(prog.user_file("MAKEIT.TXT")), "");

    // A DES2 that exists but cannot be read: Condat fails, nothing is
    // reduced or logged, and no result appears.
    write_text_file(prog.user_file("BROKEN.DES"), "not a DES");
    r = prog.run(script().to_procedures()
                     .keys("8").line("PLANT").line("BROKEN").line("DAT2").line("RED2").keys("y")
                     .enter().quit());
    expect_clean_exit(r);
    EXPECT_EQ(read_text_file(prog.user_file("MAKEIT.TXT")), "");
    EXPECT_FALSE(file_exists(prog.user_file("RED2.DES")));
}

// Localize with k = 2: one controller of 2 states per machine, logged with
// its counts, and the ControlEqu line of the confirmed check.
TEST_F(ReductionObserverMenu, LocalizeOfTheBufferCase)
{
    write_buffer_case();
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("11").line("PLANT").line("2").line("M1").line("M2")
                                     .line("SUPER").line("LOC1").line("LOC2").keys("y").keys("y")
                                     .enter().quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "LOC1 = Localize(PLANT,M1,SUPER)  (2,3)\n\n"
                             "LOC2 = Localize(PLANT,M2,SUPER)  (2,3)\n\n"
                             "true = ControlEqu(PLANT,(LOC1,LOC2), SUPER)\n\n");
    for (const char* loc : {"LOC1", "LOC2"}) {
        SCOPED_TRACE(loc);
        des d;
        ASSERT_TRUE(prog.read_des(loc, d));
        EXPECT_EQ(d.size(), 2u);
        EXPECT_FALSE(file_exists(prog.user_file(std::string(loc) + ".DAT")));
    }
    EXPECT_FALSE(file_exists(prog.user_file("$$$$$$$$$$.DES")));
}

// The DES of the quasi-congruence case.
des qc_case()
{
    return e2e::make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}}, {2});
}

TEST_F(ReductionObserverMenu, NatobsWithEachSeedKind)
{
    ASSERT_TRUE(prog.write_des("D", qc_case()));
    ASSERT_TRUE(prog.write_des("S", e2e::make_des(1, {{0, 1, 0}, {0, 3, 0}}, {0})));
    // Control data disabling 1 and 3 (the same seed from a DAT).
    {
        std::string saved = user_directory_prefix;
        user_directory_prefix = prog.user_dir + "/";
        des table = e2e::make_des(1, {{0, 1, 0}, {0, 3, 0}}, {});
        ASSERT_EQ(write_des_file("C", table, -1), 0);
        user_directory_prefix = saved;
    }
    struct row {
        const char* name;
        script seed;
        const char* seed_text;
    };
    const std::vector<row> cases = {
        {"event list", script().keys("e").line("1").line("3").line("-1"), "[1,3]"},
        {"DES2", script().enter().line("S"), "S.DES"},
        {"DAT2", script().keys("a").line("C"), "C.DAT"},
        // A missing DAT2 brings the seed question back.
        {"missing DAT2, then DES2", script().keys("a").line("NOSUCH").keys("d").line("S"),
         "S.DES"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        std::remove(prog.user_file("Q.DES").c_str());
        std::remove(prog.user_file("IM.DES").c_str());
        script s = script().to_procedures().keys("NO").line("D");
        s.keys(c.seed.bytes).line("Q").line("IM").enter().quit();
        e2e::run_result r = prog.run(s);
        expect_clean_exit(r);
        EXPECT_EQ(prog.makeit(),
                  std::string("(Q,IM) = Natobs(D,") + c.seed_text + ")  ((4,5);(1,3))\n\n");
        des im;
        ASSERT_TRUE(prog.read_des("IM", im));
        EXPECT_EQ(e2e::des_triples(im), (rows{{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}));
        EXPECT_EQ(e2e::des_marked(im), std::vector<int64_t>{0});
    }
}

TEST_F(ReductionObserverMenu, NatobsRefusesResultsNamedLikeItsInputs)
{
    ASSERT_TRUE(prog.write_des("D", qc_case()));
    // DES3 typed as DES1 is refused and asked again; DES4 typed as DES3 too.
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("NO").line("D").keys("e").line("1").line("3")
                                     .line("-1").line("D").line("Q").line("Q")
                                     .line("IM").enter().quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "(Q,IM) = Natobs(D,[1,3])  ((4,5);(1,3))\n\n");
    des d;
    ASSERT_TRUE(prog.read_des("D", d));
    EXPECT_EQ(e2e::des_triples(d), e2e::des_triples(qc_case()));
}

}  // namespace
