// Supreduce end to end on files: the worked transfer-line case, random
// plant/specification pairs checked by language, every variant giving the
// same bytes, the work folder's clean-up, the result codes, and the selfloop
// clean-up of a reduced supervisor.
#include <sys/stat.h>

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

}  // namespace
