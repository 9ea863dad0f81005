// Supnorm, Supscop, Sup(s)qc, (S)Observable, Uncertmod, Suprobs and
// Supconrobs from the
// procedures menu of the real program, driven by -autotest scripts with the
// real child: each run checked by the files it leaves and the exact
// MAKEIT.TXT entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/event_labels.h"
#include "e2e_support.h"
#include "base/files.h"

namespace {

using e2e::script;
using rows = std::vector<std::vector<int64_t>>;

class ObservationMenus : public ::testing::Test {
protected:
    e2e::program prog;
    void SetUp() override { event_label_table.clear(); }
    void TearDown() override { event_label_table.clear(); }

    void expect_clean_exit(const e2e::run_result& r) { e2e::expect_clean_exit(prog, r); }
    bool user_file_exists(const std::string& name) { return file_exists(prog.user_file(name)); }
};

// Plant G and legal E: with 2 erased the plant's 2 1 looks like E's 1, so
// the supremal normal sublanguage keeps only 3.
void put_normality_case(e2e::program& prog)
{
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(5, {{0, 2, 1}, {1, 1, 3}, {0, 1, 2}, {0, 3, 4}},
                                                  {2, 3, 4})));
    ASSERT_TRUE(prog.write_des("E", e2e::make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1})));
}

TEST_F(ObservationMenus, SupnormAndSupscopWithANullAndAnImageList)
{
    put_normality_case(prog);
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("SN").line("G").line("E").line("R")
                                     .keys("n").line("2").line("-1").enter()
                                     // The image {1, 3} is the null list {2} over G and E.
                                     .keys("SN").line("G").line("E").line("R2")
                                     .keys("i").line("3").line("1").line("-1").enter()
                                     // Normality keeps 3; the uncontrollable 2 then
                                     // leaves the language at once: nothing is left.
                                     .keys("SS").line("G").line("E").line("S")
                                     .keys("n").line("2").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "R = Supnorm(G,E,Null[2])  (2,1)\n\n"
                             "R2 = Supnorm(G,E,Image[1,3])  (2,1)\n\n"
                             "S = Supscop(G,E,Null[2])  (0,0)\n\n");
    des res;
    ASSERT_TRUE(prog.read_des("R", res));
    EXPECT_EQ(e2e::des_triples(res), (rows{{0, 3, 1}}));
    EXPECT_EQ(e2e::des_marked(res), (std::vector<int64_t>{1}));
}

TEST_F(ObservationMenus, ObservabilityVerdictsAndTheirFailures)
{
    // With 2 erased, K's states 0 and 1 look alike; the plant's 1 at K's
    // state 1 is not in K, while K allows 1 at 0.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3})));
    ASSERT_TRUE(prog.write_des("K", e2e::make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("OB").line("o").line("G").line("K")
                                     .keys("n").line("2").line("-1").enter()
                                     // "x" is asked again; "sO" is the strong test.
                                     .keys("OB").line("x").line("sO").line("G").line("K")
                                     .keys("n").line("2").line("-1").enter()
                                     // Nothing erased: observable.
                                     .keys("OB").line("O").line("G").line("K")
                                     .keys("i").line("1").line("2").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "false = Obs(G,K,Null[2])\n"
                             "        FailObs(G,K[1,1])\n\n"
                             "false = Sobs(G,K,Null[2])\n"
                             "        FailSobs(G,K[1,1])\n\n"
                             "true = Obs(G,K,Image[1,2])\n\n");
    EXPECT_FALSE(user_file_exists("$$$.DES"));
}

TEST_F(ObservationMenus, SupqcWithAndWithoutThePartition)
{
    ASSERT_TRUE(prog.write_des("D", e2e::make_des(4, {{0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2},
                                                      {3, 3, 2}},
                                                  {2})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("QC").line("QC").line("D").line("Q")
                                     .keys("n").line("2").line("-1").keys("y").enter()
                                     // "Qc" is asked again.
                                     .keys("QC").line("Qc").line("qc").line("D").line("Q1")
                                     .keys("n").line("2").line("-1").keys("n").enter()
                                     .keys("QC").line("sqc").line("D").line("Q2")
                                     .keys("n").line("2").line("-1").keys("y").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "Q = Supqc(D,Null[2],QC[[0,1]])  (3,4)  Nondeterministic.\n\n"
                             "Q1 = Supqc(D,Null[2],QC[omitted])  (3,4)  Nondeterministic.\n\n"
                             "Q2 = Supsqc(D,Null[2],SQC[])  (4,5)  Nondeterministic.\n\n");
    des q;
    ASSERT_TRUE(prog.read_des("Q", q));
    EXPECT_EQ(e2e::des_triples(q), (rows{{0, 1, 1}, {0, 3, 1}, {0, 10000, 2}, {2, 3, 1}}));
}

TEST_F(ObservationMenus, UncertmodWithAndWithoutNullEvents)
{
    // With 2 erased, states 0 and 1 are one observer state, which keeps 2 as
    // a selfloop.
    ASSERT_TRUE(prog.write_des("U", e2e::make_des(3, {{0, 2, 1}, {0, 1, 2}, {1, 3, 2}}, {2})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("UM").line("U").line("O")
                                     .keys("n").line("2").line("-1").enter()
                                     .keys("UM").line("U").line("O2")
                                     .keys("n").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "O = Uncertmod(U,Null[2])  (2,3)\n\n"
                             "O2 = Uncertmod(U,Null[])  (3,3)\n\n");
    des o;
    ASSERT_TRUE(prog.read_des("O", o));
    EXPECT_EQ(e2e::des_triples(o), (rows{{0, 1, 1}, {0, 2, 0}, {0, 3, 1}}));
    EXPECT_EQ(e2e::des_marked(o), (std::vector<int64_t>{1}));
}

TEST_F(ObservationMenus, SuprobsWithANullAndAnImageList)
{
    // G: after the unseen 2 the plant offers 1 as at the start. E allows 1
    // at the start and the unseen 2, so relative observability takes 1
    // away; E1 never meets the uncertainty and keeps its string 1.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(4, {{0, 1, 2}, {0, 2, 1}, {1, 1, 3}}, {2, 3})));
    ASSERT_TRUE(prog.write_des("E", e2e::make_des(3, {{0, 1, 2}, {0, 2, 1}}, {2})));
    ASSERT_TRUE(prog.write_des("E1", e2e::make_des(2, {{0, 1, 1}}, {1})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("SR").line("G").line("E1").line("R")
                                     .keys("n").line("2").line("-1").enter()
                                     // The image {1} is the null list {2} over G.
                                     .keys("SR").line("G").line("E").line("R2")
                                     .keys("i").line("1").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "R = Suprobs(G,E1,Null[2])  (2,1)\n\n"
                             "R2 = Suprobs(G,E,Image[1])  (0,0)\n\n");
    des res;
    ASSERT_TRUE(prog.read_des("R", res));
    EXPECT_EQ(e2e::des_triples(res), (rows{{0, 1, 1}}));
    EXPECT_EQ(e2e::des_marked(res), (std::vector<int64_t>{1}));
}

TEST_F(ObservationMenus, SupconrobsWithItsNestedSupconChildren)
{
    // 1, 3 controllable; 2 uncontrollable and null; 4 uncontrollable.
    // Removal takes 1 at the start, as after the unseen 2 the plant offers
    // it again; Supcon, in a nested child, keeps 2 3.
    ASSERT_TRUE(prog.write_des("G", e2e::make_des(7, {{0, 1, 1}, {0, 2, 2}, {2, 1, 3}, {3, 4, 4},
                                                      {2, 3, 5}, {1, 4, 6}},
                                                  {1, 4, 5, 6})));
    ASSERT_TRUE(prog.write_des("E", e2e::make_des(5, {{0, 1, 1}, {0, 2, 2}, {2, 3, 3}, {1, 4, 4}},
                                                  {1, 3, 4})));
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("RR").line("G").line("E").line("K")
                                     .keys("n").line("2").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "K = Supconrobs(G,E,Null[2])  (3,2)\n\n");
    des k;
    ASSERT_TRUE(prog.read_des("K", k));
    EXPECT_EQ(e2e::des_triples(k), (rows{{0, 2, 1}, {1, 3, 2}}));
    EXPECT_EQ(e2e::des_marked(k), (std::vector<int64_t>{2}));
    EXPECT_FALSE(user_file_exists("$$$$$$.DES"));
}

TEST_F(ObservationMenus, WorkFileNameRefusedAsAResult)
{
    put_normality_case(prog);
    e2e::run_result r = prog.run(script().to_procedures()
                                     .keys("SN").line("G").line("E").line("$$$").line("R")
                                     .keys("n").line("2").line("-1").enter()
                                     .quit());
    expect_clean_exit(r);
    EXPECT_EQ(prog.makeit(), "R = Supnorm(G,E,Null[2])  (2,1)\n\n");
    EXPECT_FALSE(user_file_exists("$$$.DES"));
}

}  // namespace
