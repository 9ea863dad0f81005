// ExLocalize (development menu 1, key 3) and SupQC&LCC (key 4) driven by
// -autotest scripts through the whole program: the controller or quotient
// each writes, its exact MAKEIT.TXT entry, Esc at any prompt writing and
// logging nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "e2e_support.h"

namespace {

using e2e::script;

class LocalizeQcDev : public ::testing::Test {
protected:
    e2e::program prog;
    des plant_as_written;

    void SetUp() override
    {
        event_label_table.clear();
        // Two machines feeding through a one-slot buffer: PLANT, the buffer
        // specification and SUPER = Supcon(PLANT, SPEC) of 6 states.
        des m1 = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
        des m2 = e2e::make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
        std::vector<int64_t> codes;
        sync_product_hashed(m1, m2, plant_as_written, codes);
        des spec = e2e::make_des(
            2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}}, {0});
        des super;
        supcon_des(plant_as_written, spec, super);
        ASSERT_EQ(super.size(), 6u);
        ASSERT_TRUE(prog.write_des("PLANT", plant_as_written));
        ASSERT_TRUE(prog.write_des("SUPER", super));
        // 1 reaches 2 directly or after the unobservable 2; 3 is marked.
        ASSERT_TRUE(prog.write_des(
            "D", e2e::make_des(4, {{0, 2, 1}, {0, 1, 2}, {1, 1, 2}, {2, 3, 3}}, {3})));
    }
    void TearDown() override { event_label_table.clear(); }

    void expect_clean_exit(const e2e::run_result& r)
    {
        e2e::expect_clean_exit(prog, r);
        for (const char* work : {"$$$$$$$.DES", "$$$$$$$.DAT", "#######.DES", "SUPER.DAT"}) {
            EXPECT_FALSE(exists(work)) << work;
        }
    }
    bool exists(const std::string& file) const { return file_exists(prog.user_file(file)); }
    e2e::run_result run_menu_1(const script& keys)
    {
        return prog.run(script().to_procedures().keys("Z1").keys(keys.bytes).keys("X").quit());
    }
};

TEST_F(LocalizeQcDev, ExLocalizeOptions)
{
    struct row {
        const char* name;
        script keys;  // from the option on, up to and with the closing Enter
        std::string entry;
        size_t states;
    };
    const std::vector<row> cases = {
        {"original over M1's events",
         script().line("1").line("PLANT").line("SUPER").line("LOC").line("11").line("12")
             .line("-1").enter(),
         "LOC = Localize(PLANT,SUPER,[11,12])  (2,5)  deterministic\n\n", 2},
        {"original with no events: by marking alone",
         script().line("1").line("PLANT").line("SUPER").line("LOC").line("-1").enter(),
         "LOC = Localize(PLANT,SUPER,[])  (3,7)  deterministic\n\n", 3},
        {"partial observation with a null list",
         script().line("2").line("PLANT").line("SUPER").line("LOC").line("11").line("12")
             .line("-1").keys("n").line("22").line("-1").enter(),
         "LOC = NewLocalize(PLANT,SUPER,[11,12],NULL[22])  (2,5)  deterministic\n\n", 2},
        {"partial observation with an image list, logged as typed",
         script().line("2").line("PLANT").line("SUPER").line("LOC").line("11").line("12")
             .line("-1").keys("i").line("21").line("12").line("11").line("-1").enter(),
         "LOC = NewLocalize(PLANT,SUPER,[11,12],Image[11,12,21])  (2,5)  deterministic\n\n", 2},
        {"quadratic; DES3 may not be the plant",
         script().line("3").line("PLANT").line("SUPER").line("PLANT").line("LOC").line("11")
             .line("12").line("-1").enter(),
         "LOC = NewLocalize(PLANT,SUPER,[11,12])  (2,5)  deterministic\n\n", 2},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        std::remove(prog.user_file("LOC.DES").c_str());
        e2e::run_result r = run_menu_1(script().keys("3").keys(c.keys.bytes));
        expect_clean_exit(r);
        EXPECT_EQ(prog.makeit(), c.entry);
        des loc, plant;
        ASSERT_TRUE(prog.read_des("LOC", loc));
        EXPECT_EQ(loc.size(), c.states);
        ASSERT_TRUE(prog.read_des("PLANT", plant));
        EXPECT_EQ(e2e::des_triples(plant), e2e::des_triples(plant_as_written));
    }
}

// A controller that cannot be made over an earlier file of its name, its
// overwrite accepted with Enter: X takes events that PLANT never offers, so
// every reduction fails ("KEEP.DES cannot be generated"). The earlier
// KEEP.DES, removed before the reduction, comes back byte for byte, and
// nothing is logged.
TEST_F(LocalizeQcDev, AFailedExLocalizeKeepsTheEarlierResult)
{
    ASSERT_TRUE(prog.write_des("X", e2e::make_des(2, {{0, 99, 1}, {1, 98, 0}}, {0})));
    ASSERT_TRUE(prog.write_des("KEEP", e2e::make_des(1, {{0, 11, 0}}, {0})));
    const std::string earlier = read_text_file(prog.user_file("KEEP.DES"));
    const struct {
        const char* name;
        script keys;  // from the option on, up to and with the closing Enter
    } cases[] = {
        {"original", script().line("1").line("PLANT").line("X").line("KEEP").enter().line("11")
                         .line("-1").enter()},
        {"original by marking alone",
         script().line("1").line("PLANT").line("X").line("KEEP").enter().line("-1").enter()},
        {"partial observation", script().line("2").line("PLANT").line("X").line("KEEP").enter()
                                    .line("11").line("-1").keys("n").line("22").line("-1").enter()},
        {"quadratic", script().line("3").line("PLANT").line("X").line("KEEP").enter().line("11")
                          .line("-1").enter()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::run_result r = run_menu_1(script().keys("3").keys(c.keys.bytes));
        expect_clean_exit(r);
        EXPECT_EQ(read_text_file(prog.user_file("KEEP.DES")), earlier);
        EXPECT_FALSE(exists("MAKEIT.TXT"));
    }
    // Made, the controller replaces the earlier file, logged as ever.
    expect_clean_exit(run_menu_1(script().keys("3").line("1").line("PLANT").line("SUPER").line("KEEP")
                                     .enter().line("11").line("12").line("-1").enter()));
    EXPECT_EQ(prog.makeit(), "KEEP = Localize(PLANT,SUPER,[11,12])  (2,5)  deterministic\n\n");
    des keep;
    ASSERT_TRUE(prog.read_des("KEEP", keep));
    EXPECT_EQ(keep.size(), 2u);
}

TEST_F(LocalizeQcDev, SupqcLccWithAndWithoutItsClasses)
{
    struct row {
        const char* name;
        script keys;  // from DES1 on, up to and with the closing Enter
        std::string entry;
        std::vector<std::vector<int64_t>> quotient;
    };
    const std::vector<row> cases = {
        {"null list, classes omitted",
         script().line("D").line("Q").keys("n").line("2").line("-1").keys("n").enter(),
         "Q = Supqc&lcc(D,Null[2],QC[omitted])  (3,2)  Deterministic.\n\n",
         {{0, 1, 1}, {1, 3, 2}}},
        {"null list, classes reported",
         script().line("D").line("Q").keys("n").line("2").line("-1").keys("y").enter(),
         "Q = Supqc&lcc(D,Null[2],QC[[0,1]])  (3,2)  Deterministic.\n\n",
         {{0, 1, 1}, {1, 3, 2}}},
        {"image list, every class of one state",
         script().line("D").line("Q").keys("i").line("3").line("2").line("1").line("-1")
             .keys("Y").enter(),
         "Q = Supqc&lcc(D,Image[1,2,3],QC[])  (4,4)  Deterministic.\n\n",
         {{0, 1, 2}, {0, 2, 1}, {1, 1, 2}, {2, 3, 3}}},
        // Nothing observable: one class of all four states, not four singletons.
        {"every event nulled, one class reported",
         script().line("D").line("Q").keys("n").line("1").line("2").line("3").line("-1")
             .keys("y").enter(),
         "Q = Supqc&lcc(D,Null[1,2,3],QC[[0,1,2,3]])  (1,0)  Deterministic.\n\n",
         {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(prog.user_file("MAKEIT.TXT").c_str());
        std::remove(prog.user_file("Q.DES").c_str());
        e2e::run_result r = run_menu_1(script().keys("4").keys(c.keys.bytes));
        expect_clean_exit(r);
        EXPECT_EQ(prog.makeit(), c.entry);
        des q;
        ASSERT_TRUE(prog.read_des("Q", q));
        EXPECT_EQ(e2e::des_triples(q), c.quotient);
    }
}

TEST_F(LocalizeQcDev, EscAtAnyPromptWritesAndLogsNothing)
{
    const std::vector<std::pair<const char*, script>> cases = {
        {"exlocalize: option", script().keys("3").esc()},
        {"exlocalize: DES1", script().keys("3").line("1").esc()},
        {"exlocalize: DES3", script().keys("3").line("1").line("PLANT").line("SUPER").esc()},
        // Esc in the checked events still ends with the wait for Enter.
        {"exlocalize: checked events",
         script().keys("3").line("1").line("PLANT").line("SUPER").line("LOC").line("11").esc()
             .enter()},
        {"exlocalize: null or image",
         script().keys("3").line("2").line("PLANT").line("SUPER").line("LOC").line("-1").esc()},
        {"exlocalize: null list",
         script().keys("3").line("2").line("PLANT").line("SUPER").line("LOC").line("-1")
             .keys("n").line("22").esc()},
        {"supqc&lcc: DES2", script().keys("4").line("D").esc()},
        {"supqc&lcc: null or image", script().keys("4").line("D").line("Q").esc()},
        {"supqc&lcc: report question",
         script().keys("4").line("D").line("Q").keys("n").line("-1").esc()},
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name);
        e2e::run_result r = run_menu_1(keys);
        expect_clean_exit(r);
        for (const char* f : {"LOC.DES", "Q.DES", "MAKEIT.TXT"}) {
            EXPECT_FALSE(exists(f)) << f;
        }
    }
}

// Two cycles of coprime lengths meet in 4000 x 3999 states: far more than
// the program can hold under the address-space limit. The failure is
// reported, nothing is logged, and the next procedure still runs.
TEST_F(LocalizeQcDev, ExLocalizeOutOfMemoryIsReported)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "an address-space limit cannot be applied under the sanitizers";
#endif
    ASSERT_TRUE(e2e::write_coprime_cycles(prog));
    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("Z1")
                                     .keys("3").line("1").line("BIG1").line("BIG2").line("LOC")
                                     .line("1").line("-1")
                                     .keys("x").enter()  // only Enter leaves the message
                                     .keys("4").line("D").line("Q").keys("n").line("2")
                                     .line("-1").keys("n").enter()
                                     .keys("X")
                                     .quit(),
                                 120, 256LL << 20);
    expect_clean_exit(r);
    EXPECT_FALSE(exists("LOC.DES"));
    EXPECT_EQ(prog.makeit(), "Q = Supqc&lcc(D,Null[2],QC[omitted])  (3,2)  Deterministic.\n\n");
}

}  // namespace
