// Supreduce end to end on files: the worked transfer-line case, random
// plant/specification pairs checked by language, every variant giving the
// same bytes, the work folder's clean-up, the result codes, and the selfloop
// clean-up of a reduced supervisor.
#include <sys/stat.h>

#include <functional>
#include <random>

#include "des/basic_ops.h"
#include "des/minimize.h"
#include "des/sets.h"
#include "des/des_fixtures.h"
#include "reduction_fixtures.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

des sync_of(des a, des b)
{
    des p;
    std::vector<int64_t> codes;
    sync_product_hashed(a, b, p, codes);
    return p;
}

// Two machines feeding through a one-slot buffer.
void transfer_case(des& plant, des& spec)
{
    des m1 = make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
    des m2 = make_des(2, {{0, 21, 1}, {1, 22, 0}}, {0});
    plant = sync_of(m1, m2);
    spec = make_des(2, {{0, 11, 0}, {0, 22, 0}, {0, 12, 1}, {1, 11, 1}, {1, 22, 1}, {1, 21, 0}}, {0});
}

// minimise(trim(meet(plant, d))): the language that d lets through, canonical.
des controlled(const des& plant, const des& d)
{
    des product;
    product_state_map map;
    meet_product(plant, d, product, nullptr, map);
    trim_des(product);
    minimize_des(product);
    return product;
}

des canonical(des d)
{
    trim_des(d);
    minimize_des(d);
    return d;
}

bool same_language(const des& a, const des& b)
{
    std::vector<int64_t> map;
    return a.size() == b.size() && isomorph_test(a, b, map);
}

// Two random components over the events 0..3 and 10..13.
des random_plant(std::mt19937& rng)
{
    des a = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 4, 0.6, 0.5, true);
    des b = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 4, 0.6, 0.5, true);
    for (des_state& st : b)
        for (des_transition& t : st.transitions)
            t.event = static_cast<uint16_t>(t.event + 10);
    return sync_of(a, b);
}

TEST(Supreduce, WorkedTransferLine)
{
    reduction_dir rd;
    des plant, spec;
    transfer_case(plant, spec);
    ASSERT_EQ(plant.size(), 4u);
    ASSERT_EQ(count_transitions(plant), 8);
    des super = save_supervisor(rd, plant, spec);
    ASSERT_EQ(super.size(), 6u);
    ASSERT_EQ(count_transitions(super), 8);

    reduce_outcome o = run_supreduce(rd);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.details.variant, 1);
    EXPECT_FLOAT_EQ(o.ratio, 3.0f);
    EXPECT_EQ(o.slb, 2);
    des red = rd.load("RED");
    ASSERT_EQ(red.size(), 2u);
    EXPECT_TRUE(red[0].flags & STATE_MARKED);
    EXPECT_FALSE(red[1].flags & STATE_MARKED);
    EXPECT_TRUE(verify_des(red));
    EXPECT_TRUE(same_language(controlled(plant, red), canonical(super)));

    // Without the estimate, slb stays 0; the in-memory driver agrees.
    o = run_supreduce(rd, "RED2", 0);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.slb, 0);
    o = run_supreduce(rd, "RED3", 1, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.slb, 2);
    EXPECT_EQ(read_text_file(rd.des_path("RED3")), read_text_file(rd.des_path("RED")));
}


// The hook settings that force each road through the variants.
struct variant_road {
    const char* name;
    supreduce_test_hooks hooks;
    int variant;
};
// `file_slots` slots per work file.
std::vector<variant_road> roads(int64_t file_slots)
{
    return {
        {"variant 1", {}, 1},
        {"variant 2 after a finished variant 1", {0, 0, 0, true}, 2},
        {"variant 2 alone", {0, 0, 2, false}, 2},
        {"variant 3 alone", {file_slots, 0, 3, false}, 3},
        {"variant 2 overflowing into variant 3", {file_slots, 2, 2, false}, 3},
        // After a finished variant 1 there may be nothing left to merge, so
        // the variant that ends the run is open here.
        {"variant 1, then 2 overflowing into 3", {file_slots, 4, 0, true}, 0},
    };
}

// Every road gives the same bytes and leaves no work folder behind; returns
// the most work files a run made.
int64_t expect_same_bytes_on_every_road(reduction_dir& rd, int64_t file_slots)
{
    int64_t most_files = 0;
    set_supreduce_test_hooks({});
    reduce_outcome first = run_supreduce(rd, "RED");
    EXPECT_EQ(first.code, 0);
    const std::string bytes = read_text_file(rd.des_path("RED"));
    for (const variant_road& road : roads(file_slots)) {
        set_supreduce_test_hooks(road.hooks);
        reduce_outcome o = run_supreduce(rd, "ROAD");
        set_supreduce_test_hooks({});
        SCOPED_TRACE(road.name);
        EXPECT_EQ(o.code, 0);
        most_files = std::max(most_files, o.details.waitlist_files);
        if (road.variant != 0) {
            EXPECT_EQ(o.details.variant, road.variant);
        }
        EXPECT_EQ(read_text_file(rd.des_path("ROAD")), bytes);
        EXPECT_FLOAT_EQ(o.ratio, first.ratio);
        // slb only when variant 1 made the result.
        EXPECT_EQ(o.slb, o.details.variant == 1 ? first.slb : 0);
        EXPECT_FALSE(exists(rd.dir.file("TmpData")));
    }
    return most_files;
}

TEST(Supreduce, EveryVariantGivesTheSameBytes)
{
    reduction_dir rd;
    des plant, spec;
    transfer_case(plant, spec);
    save_supervisor(rd, plant, spec);
    // Files of 4 slots (2 pairs): the wait list spans several of them.
    EXPECT_GT(expect_same_bytes_on_every_road(rd, 4), 1);
}

// Random deterministic plants and specifications: the reduced supervisor
// lets through exactly the supervisor's language, it is no larger, slb does
// not exceed it, and every variant agrees byte for byte.
TEST(Supreduce, RandomCasesKeepTheControlledLanguage)
{
    std::mt19937 rng(2024);
    int reduced_cases = 0;
    for (int round = 0; round < 60; ++round) {
        reduction_dir rd;
        des plant = random_plant(rng);
        des spec = random_des(rng, 2 + static_cast<int64_t>(rng() % 3), 8, 0.6, 0.5, false);
        for (des_state& st : spec)
            for (des_transition& t : st.transitions)
                t.event = static_cast<uint16_t>(t.event < 4 ? t.event : t.event + 6);
        // Uncontrollable events the specification leaves open are allowed.
        for (size_t x = 0; x < spec.size(); ++x)
            for (uint16_t e : {0, 2, 10, 12})
                if (collect_state_events(static_cast<int64_t>(x), spec).size() < 8 &&
                    !find_event(collect_state_events(static_cast<int64_t>(x), spec), e))
                    add_transition_grow(spec, static_cast<int64_t>(x), e, static_cast<int64_t>(x));
        des super = save_supervisor(rd, plant, spec);
        if (super.size() < 2)
            continue;
        SCOPED_TRACE("round " + std::to_string(round));
        reduce_outcome o = run_supreduce(rd);
        ASSERT_EQ(o.code, 0);
        des red = rd.load("RED");
        ASSERT_FALSE(red.empty());
        EXPECT_LE(red.size(), super.size());
        EXPECT_LE(o.slb, static_cast<int64_t>(red.size()));
        EXPECT_GE(o.slb, 1);
        EXPECT_TRUE(same_language(controlled(plant, red), canonical(super)));
        if (red.size() < super.size())
            ++reduced_cases;
        if (round % 2 == 0)
            expect_same_bytes_on_every_road(rd, 2048);
    }
    EXPECT_GT(reduced_cases, 5);  // the cases do exercise merging
}


// Saves PLANT, SUPER and the DAT of SUPER under PLANT.
void save_pair(const reduction_dir& rd, const des& plant, const des& super)
{
    des product;
    product_state_map map;
    meet_product(plant, super, product, nullptr, map);
    des table;
    condat_table(plant, static_cast<int64_t>(super.size()), product, map, table);
    rd.save("PLANT", plant);
    rd.save("SUPER", super);
    rd.save("SUPER", table, -1);
}

TEST(Supreduce, ResultSizes)
{
    struct size_case {
        const char* name;
        des plant;
        des super;
        int64_t reduced;
        float ratio;
        int64_t marked_state;  // the one marked reduced state
    };
    const des ring = make_des(3, {{0, 1, 1}, {1, 1, 2}, {2, 1, 0}, {0, 3, 0}, {1, 3, 1}, {2, 3, 2}}, {0});
    const size_case cases[] = {
        // State 0 enables 3, which 1 and 2 disable; 1 and 2 agree but lead
        // to 2 and 0, which do not: nothing merges.
        {"irreducible", ring, make_des(3, {{0, 1, 1}, {1, 1, 2}, {2, 1, 0}, {0, 3, 0}}, {0}), 3, 1.0f, 0},
        // Nothing disabled, marking consistent: one state.
        {"all merge", ring, ring, 1, 3.0f, 0},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        reduction_dir rd;
        save_pair(rd, c.plant, c.super);
        reduce_outcome o = run_supreduce(rd);
        ASSERT_EQ(o.code, 0);
        EXPECT_FLOAT_EQ(o.ratio, c.ratio);
        des red = rd.load("RED");
        ASSERT_EQ(static_cast<int64_t>(red.size()), c.reduced);
        EXPECT_TRUE(red[static_cast<size_t>(c.marked_state)].flags & STATE_MARKED);
        EXPECT_TRUE(same_language(controlled(c.plant, red), canonical(c.super)));
        EXPECT_LE(o.slb, c.reduced);
    }
}

TEST(Supreduce, Codes)
{
    const des one_loop = make_des(1, {{0, 1, 0}}, {0});
    const des chain = make_des(2, {{0, 1, 1}, {1, 1, 0}}, {0});
    struct code_case {
        const char* name;
        std::function<void(const reduction_dir&)> setup;
        int code;
        bool in_memory;
    };
    auto standard = [&](const reduction_dir& rd) { save_pair(rd, chain, chain); };
    const code_case cases[] = {
        {"one state with one selfloop", [&](const reduction_dir& rd) { save_pair(rd, one_loop, one_loop); }, -2, false},
        {"plant without states", [&](const reduction_dir& rd) { standard(rd); rd.save("PLANT", des{}); }, -1, false},
        {"supervisor without states", [&](const reduction_dir& rd) { standard(rd); rd.save("SUPER", des{}); }, -1, false},
        {"plant missing", [&](const reduction_dir& rd) { standard(rd); std::remove(rd.des_path("PLANT").c_str()); }, 1, false},
        {"supervisor missing", [&](const reduction_dir& rd) { standard(rd); std::remove(rd.des_path("SUPER").c_str()); }, 11, false},
        {"supervisor with a bad mark", [&](const reduction_dir& rd) { standard(rd); write_text_file(rd.des_path("SUPER"), "x\x1aZ8^0L;3"); }, 19, false},
        // Control data that cannot be used fails the run instead of
        // reducing on marking alone.
        {"control data missing", [&](const reduction_dir& rd) { standard(rd); std::remove(rd.dat_path("SUPER").c_str()); }, 21, false},
        {"control data of another size", [&](const reduction_dir& rd) { standard(rd); rd.save("SUPER", des(3), -1); }, 21, false},
        {"control data with a bad mark", [&](const reduction_dir& rd) { standard(rd); write_text_file(rd.dat_path("SUPER"), "x\x1aZ8^0L;0"); }, 29, false},
        {"result cannot be written", [&](const reduction_dir& rd) { standard(rd); mkdir(rd.des_path("RED").c_str(), 0777); }, SUPREDUCE_RESULT_UNWRITABLE, false},
        // State 2 is not reached from 0: the strict map of the in-memory
        // driver has no plant path for it; the other driver reduces.
        {"no plant path, in memory",
         [&](const reduction_dir& rd) {
             standard(rd);
             rd.save("SUPER", make_des(3, {{0, 1, 1}, {1, 1, 0}, {2, 1, 0}}, {0}));
             rd.save("SUPER", des(3), -1);
         },
         40, true},
        {"no plant path, iterative",
         [&](const reduction_dir& rd) {
             standard(rd);
             rd.save("SUPER", make_des(3, {{0, 1, 1}, {1, 1, 0}, {2, 1, 0}}, {0}));
             rd.save("SUPER", des(3), -1);
         },
         0, false},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.name);
        reduction_dir rd;
        c.setup(rd);
        reduce_outcome o = run_supreduce(rd, "RED", 1, c.in_memory);
        EXPECT_EQ(o.code, c.code);
        if (c.code != 0 && c.code != 1 && c.code != SUPREDUCE_RESULT_UNWRITABLE) {
            EXPECT_FALSE(exists(rd.des_path("RED")));  // the engine writes only results
        }
        EXPECT_FALSE(exists(rd.dir.file("TmpData")));
    }
    {
        // In memory there is no fallback: no room for the result is code 30.
        reduction_dir rd;
        standard(rd);
        set_supreduce_test_hooks({0, 0, 0, true});
        EXPECT_EQ(run_supreduce(rd, "RED", 1, true).code, 30);
        EXPECT_FALSE(exists(rd.des_path("RED")));
    }
}

// The work folder: gone after a run that made it, whatever the outcome; a
// folder that was there stays with the user's files in it.
TEST(Supreduce, WorkFolderCleanUp)
{
    des plant, spec;
    transfer_case(plant, spec);
    const supreduce_test_hooks files_only{4, 0, 3, false};
    {
        // A failure after variant 3 ran: the result cannot be written.
        reduction_dir rd;
        save_supervisor(rd, plant, spec);
        mkdir(rd.des_path("RED").c_str(), 0777);
        set_supreduce_test_hooks(files_only);
        reduce_outcome o = run_supreduce(rd);
        EXPECT_EQ(o.code, SUPREDUCE_RESULT_UNWRITABLE);
        EXPECT_GT(o.details.waitlist_files, 1);
        EXPECT_FALSE(exists(rd.dir.file("TmpData")));
    }
    {
        reduction_dir rd;
        save_supervisor(rd, plant, spec);
        mkdir(rd.dir.file("TmpData").c_str(), 0777);
        write_text_file(rd.dir.file("TmpData/notes.txt"), "mine");
        set_supreduce_test_hooks(files_only);
        reduce_outcome o = run_supreduce(rd);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(read_text_file(rd.dir.file("TmpData/notes.txt")), "mine");
        EXPECT_FALSE(exists(rd.dir.file("TmpData/waitlist0.dat")));
        EXPECT_FALSE(exists(rd.dir.file("TmpData/waitlist1.dat")));
    }
    {
        // TmpData that cannot be a folder: no room, the file untouched.
        reduction_dir rd;
        save_supervisor(rd, plant, spec);
        write_text_file(rd.dir.file("TmpData"), "a file");
        set_supreduce_test_hooks(files_only);
        EXPECT_EQ(run_supreduce(rd).code, 30);
        EXPECT_EQ(read_text_file(rd.dir.file("TmpData")), "a file");
        EXPECT_FALSE(exists(rd.des_path("RED")));
    }
}

TEST(Supreduce, CleanupSelfloops)
{
    // Selfloop 1 at 0: never disabled, no transition between two states
    // uses it: removed. Selfloop 3: disabled at state 1: stays. Selfloop 5:
    // 5 also leads from 0 to 1: stays. Selfloop 1 at 1 goes as well.
    des d = make_des(2, {{0, 1, 0}, {0, 3, 0}, {0, 5, 0}, {0, 5, 1}, {1, 7, 0}, {1, 1, 1}}, {0});
    des control = make_des(2, {{1, 3, 0}});
    supreduce_cleanup_selfloops(d, control);
    EXPECT_EQ(edges_of(d, 0), (std::vector<std::pair<int, int64_t>>{{3, 0}, {5, 0}, {5, 1}}));
    EXPECT_EQ(edges_of(d, 1), (std::vector<std::pair<int, int64_t>>{{7, 0}}));
    EXPECT_TRUE(d[0].flags & STATE_MARKED);
}

}  // namespace
