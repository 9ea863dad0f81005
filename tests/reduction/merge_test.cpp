// The merge engine on hand-made state records: the merge rules, the three
// variants agreeing cell for cell on random records, the cover they build
// being consistent and closed, and the wait list with its slot text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <random>
#include <string>

#include "reduction/merge.h"
#include "reduction/preparation.h"
#include "reduction/waitlist.h"
#include "test_support.h"

namespace {

struct state_spec {
    std::vector<std::pair<int64_t, int64_t>> transitions;  // (event, target)
    std::vector<int64_t> disabled;
    uint8_t plant_marked = 0;
    uint8_t supervisor_marked = 0;
};

using edge_list = std::vector<std::pair<int64_t, int64_t>>;
state_spec st(edge_list transitions, std::vector<int64_t> disabled = {}, int plant_marked = 0,
              int supervisor_marked = 0)
{
    return {std::move(transitions), std::move(disabled), static_cast<uint8_t>(plant_marked),
            static_cast<uint8_t>(supervisor_marked)};
}

// Records as the preparation leaves them (pads for states without transitions).
reduction_data records_of(const std::vector<state_spec>& states)
{
    reduction_data data;
    const int64_t n = static_cast<int64_t>(states.size());
    data.reduction_state_count = n;
    data.state_info.resize(states.size());
    for (int64_t x = 0; x < n; ++x) {
        const state_spec& s = states[static_cast<size_t>(x)];
        reduction_state_info& info = data.state_info[static_cast<size_t>(x)];
        info.rep = x;
        info.cell = {x};
        info.plant_marked = s.plant_marked;
        info.supervisor_marked = s.supervisor_marked;
        info.disabled = s.disabled;
        for (auto [e, t] : s.transitions)
            info.transitions.push_back({e, t});
        if (info.transitions.empty())
            info.transitions.push_back({SUPERVISOR_PAD_EVENT_BASE + x, x});
        for (const reduction_transition& t : info.transitions)
            if (!is_pad_event(t.event))
                info.by_event.push_back(t);
        std::stable_sort(info.by_event.begin(), info.by_event.end(),
                         [](const reduction_transition& a, const reduction_transition& b) { return a.event < b.event; });
        data.reduction_triple_count += static_cast<int64_t>(info.transitions.size());
    }
    build_event_filters(data);
    return data;
}

std::vector<int64_t> reps_of(const reduction_data& data)
{
    std::vector<int64_t> reps;
    for (const reduction_state_info& s : data.state_info)
        reps.push_back(s.rep);
    return reps;
}

// The representatives that each variant gives, in order 1, 2, 3.
std::vector<std::vector<int64_t>> reps_by_variant(const std::vector<state_spec>& states, scratch_dir& dir)
{
    std::vector<std::vector<int64_t>> out;
    reduction_data d1 = records_of(states);
    EXPECT_EQ(supreduce_merge_union_find(d1), merge_pass_status::done);
    out.push_back(reps_of(d1));
    reduction_data d2 = records_of(states);
    EXPECT_EQ(supreduce_merge_memory(d2, WAITLIST_MEMORY_SLOTS), merge_pass_status::done);
    out.push_back(reps_of(d2));
    reduction_data d3 = records_of(states);
    {
        waitlist_files files;
        EXPECT_TRUE(files.open(dir.path + "/", 6, 1000));
        EXPECT_EQ(supreduce_merge_files(d3, files), merge_pass_status::done);
    }
    out.push_back(reps_of(d3));
    return out;
}

TEST(MergeRules, Cases)
{
    struct rule_case {
        const char* name;
        std::vector<state_spec> states;
        std::vector<int64_t> reps;
    };
    const rule_case cases[] = {
        {"equal targets by the common event: one cell under the smaller",
         {st({{1, 2}}), st({{1, 2}, {3, 0}}), st({})}, {0, 0, 0}},
        {"plant-marked states with different supervisor marking never merge",
         {st({}, {}, 1, 1), st({}, {}, 1, 0)}, {0, 1}},
        {"plant-unmarked states with different supervisor marking never merge",
         {st({}, {}, 0, 1), st({}, {}, 0, 0)}, {0, 1}},
        {"a plant-marked and a plant-unmarked state merge whatever the marking",
         {st({}, {}, 1, 1), st({}, {}, 0, 0)}, {0, 0}},
        {"a disabled event the other enables keeps them apart", {st({{5, 0}}), st({}, {5})}, {0, 1}},
        {"pads never count as events", {st({}, {40001}), st({})}, {0, 0}},
        // 0 takes 1 in; 3 agrees with 0 but not with 1, so it goes with 2;
        // 4 joins them. 5 would join too, but 4 and 5 lead by 7 to 0 and 3,
        // whose cells are final once the pair starts at 2.
        {"successors in cells headed below the pair fail the pair",
         {st({}, {}, 0, 0), st({}, {}, 1, 1), st({}, {}, 0, 1), st({}, {}, 1, 0), st({{7, 0}}, {}, 0, 1),
          st({{7, 3}}, {}, 0, 1)},
         {0, 0, 2, 2, 2, 5}},
        {"induced pairs merge along", {st({{1, 1}}), st({{1, 2}}), st({{1, 0}})}, {0, 0, 0}},
        // 0-1 induces 1-2, and so 0 and 2 would share a cell: 0 disables 9,
        // which 2 enables, so the whole closure fails; 1-2 alone merge.
        {"an induced inconsistency fails the whole closure",
         {st({{4, 1}}, {9}), st({{4, 2}}), st({{9, 1}})}, {0, 1, 1}},
    };
    scratch_dir dir;
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<int64_t>& reps : reps_by_variant(c.states, dir)) {
            EXPECT_EQ(reps, c.reps);
        }
    }
}

// Brute-force check of a cover: states of one cell are pairwise consistent,
// and two states of one cell reach states of one cell by a common event.
void expect_consistent_and_closed(const reduction_data& data)
{
    const auto& info = data.state_info;
    for (size_t x = 0; x < info.size(); ++x)
        for (size_t y = x + 1; y < info.size(); ++y) {
            if (info[x].rep != info[y].rep)
                continue;
            EXPECT_FALSE(supreduce_inconsistent(info[x], info[y])) << x << " " << y;
            for (const reduction_transition& a : info[x].by_event)
                for (const reduction_transition& b : info[y].by_event) {
                    if (a.event == b.event) {
                        EXPECT_EQ(info[static_cast<size_t>(a.target)].rep,
                                  info[static_cast<size_t>(b.target)].rep);
                    }
                }
        }
}

// Random deterministic records; every variant gives the same cells, and
// the cover is consistent and closed.
TEST(MergeVariants, AgreeOnRandomRecords)
{
    std::mt19937 rng(7);
    scratch_dir dir;
    int merged = 0;
    for (int round = 0; round < 300; ++round) {
        const int n = 2 + static_cast<int>(rng() % 14);
        const int events = 1 + static_cast<int>(rng() % 4);
        std::vector<state_spec> states(static_cast<size_t>(n));
        for (state_spec& s : states) {
            for (int e = 0; e < events; ++e) {
                const unsigned roll = rng() % 10;
                if (roll < 5)
                    s.transitions.push_back({e, static_cast<int64_t>(rng() % static_cast<unsigned>(n))});
                else if (roll < 7)
                    s.disabled.push_back(e);
            }
            s.plant_marked = static_cast<uint8_t>(rng() % 2);
            s.supervisor_marked = static_cast<uint8_t>(rng() % 3 == 0);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const auto reps = reps_by_variant(states, dir);
        EXPECT_EQ(reps[1], reps[0]);
        EXPECT_EQ(reps[2], reps[0]);
        reduction_data d = records_of(states);
        supreduce_merge_union_find(d);
        expect_consistent_and_closed(d);
        for (int64_t x = 0; x < n; ++x)
            if (reps[0][static_cast<size_t>(x)] != x)
                ++merged;
    }
    EXPECT_GT(merged, 100);
}

// Variant 2 with a tiny wait list stops at the first overflow, keeping the
// cells merged so far; a later pass goes on from them.
TEST(MergeVariants, OverflowKeepsTheCellsSoFar)
{
    // 0-1 merge only with the induced pair (2, 3), which needs a second
    // pair of slots.
    const std::vector<state_spec> states = {st({{1, 2}}), st({{1, 3}}), st({}, {}, 0, 1), st({}, {}, 0, 1)};
    reduction_data d = records_of(states);
    // Room for the outer pair only: (0, 1) needs (2, 3) appended: full.
    EXPECT_EQ(supreduce_merge_memory(d, 2), merge_pass_status::full);
    EXPECT_EQ(reps_of(d), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(supreduce_merge_memory(d, 4), merge_pass_status::done);
    EXPECT_EQ(reps_of(d), (std::vector<int64_t>{0, 0, 2, 2}));
    // The result: cell 0 (0, 1) and cell 2 (2, 3), pads of 2 and 3 kept.
    ASSERT_EQ(d.reduced_triples.size(), 4u);
    EXPECT_EQ(d.reduced_triples[0].source, 0);
    EXPECT_EQ(d.reduced_triples[1].target, 2);
    EXPECT_EQ(d.supervisor_marker_list, (std::vector<int64_t>{2}));
}

// Out of memory in the middle of variant 3 unwinds through the file store,
// which takes its files and folder with it.
int consistency_calls = 0;
bool inconsistent_until_out_of_memory(const reduction_state_info& x, const reduction_state_info& y)
{
    if (++consistency_calls > 6)
        throw std::bad_alloc();
    return supreduce_inconsistent(x, y);
}

TEST(MergeVariants, OutOfMemoryInFilesRemovesThem)
{
    scratch_dir dir;
    const std::vector<state_spec> states = {st({{1, 1}}), st({{1, 2}}), st({{1, 3}}), st({{1, 0}}), st({})};
    reduction_data d = records_of(states);
    consistency_calls = 0;
    bool made_files = false;
    bool thrown = false;
    try {
        waitlist_files files;
        ASSERT_TRUE(files.open(dir.path + "/", 2, 1000));
        // Records whether files existed when the exception went through.
        struct watch {
            waitlist_files& f;
            bool& made;
            ~watch() { made = !f.made_files.empty(); }
        } w{files, made_files};
        supreduce_merge_files(d, files, inconsistent_until_out_of_memory);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(made_files);
    struct stat st_buf;
    EXPECT_NE(stat((dir.path + "/TmpData").c_str(), &st_buf), 0);
}

TEST(WaitList, SlotText)
{
    char slot[16];
    waitlist_encode_slot(12, slot);
    EXPECT_EQ(std::string(slot, 8), "      12");
    waitlist_encode_slot(99999999, slot);
    waitlist_encode_slot(7, slot + 8);
    EXPECT_EQ(std::string(slot, 16), "99999999       7");
    EXPECT_EQ(waitlist_decode_slot(slot), 99999999);
    EXPECT_EQ(waitlist_decode_slot(slot + 8), 7);
    const char zeros[8] = {};
    EXPECT_EQ(waitlist_decode_slot(zeros), -1);
    EXPECT_EQ(waitlist_decode_slot("  1x3456"), -1);
    EXPECT_EQ(waitlist_slot_location(4194304, WAITLIST_FILE_SLOTS).file, 1);
    EXPECT_EQ(waitlist_slot_location(4194304, WAITLIST_FILE_SLOTS).offset, 0);
    EXPECT_EQ(waitlist_slot_location(4194303, WAITLIST_FILE_SLOTS).offset, (4194303LL) * 8);
}

TEST(WaitList, PairsChainsAndFiles)
{
    scratch_dir dir;
    waitlist_files files;
    ASSERT_TRUE(files.open(dir.path + "/", 4, 3));
    wait_list in_memory, in_files;
    wait_list_init(in_memory, 10, 8, nullptr);
    wait_list_init(in_files, 10, 12, &files);
    for (wait_list* wl : {&in_memory, &in_files}) {
        wait_list_reset(*wl);
        EXPECT_EQ(wait_list_append(*wl, 3, 5), wait_append::ok);
        EXPECT_EQ(wait_list_append(*wl, 5, 7), wait_append::ok);
        EXPECT_EQ(wait_list_append(*wl, 2, 3), wait_append::ok);
        EXPECT_TRUE(wait_list_contains(*wl, 5, 3));
        EXPECT_TRUE(wait_list_contains(*wl, 3, 2));
        EXPECT_FALSE(wait_list_contains(*wl, 2, 5));
        // 3's partners in list order: 5, then 2.
        int64_t s = wait_list_first(*wl, 3);
        EXPECT_EQ(wait_list_slot(*wl, s ^ 1), 5);
        s = wait_list_next(*wl, s);
        EXPECT_EQ(wait_list_slot(*wl, s ^ 1), 2);
        EXPECT_EQ(wait_list_next(*wl, s), -1);
        EXPECT_EQ(wait_list_append(*wl, 8, 9), wait_append::ok);
        // Memory: 8 slots hold 4 pairs; the files allow 12 slots.
        EXPECT_EQ(wait_list_append(*wl, 1, 9), wl->files ? wait_append::ok : wait_append::full);
        wait_list_reset(*wl);
        EXPECT_FALSE(wait_list_contains(*wl, 3, 5));
        EXPECT_EQ(wait_list_first(*wl, 3), -1);
    }
    // Slot 4 (pair 2) went to the second file, at its start, as text.
    ASSERT_GE(files.made_files.size(), 2u);
    files.waitlist_map_file(1);
    EXPECT_EQ(std::string(files.view, 16), "       2       3");
    // Beyond the files allowed: failed, not written past.
    EXPECT_EQ(files.slot_bytes(12), nullptr);
    EXPECT_TRUE(files.failed);
    const std::string first = files.made_files[0];
    files.release();
    struct stat st;
    EXPECT_NE(stat(first.c_str(), &st), 0);
    EXPECT_NE(stat((dir.path + "/TmpData").c_str(), &st), 0);
}

}  // namespace

// The work folder TmpData and its files in a directory that others may
// write to: a link of another user's at TmpData is not followed, a link at
// a waitlist file is not written through (whoever made it), and the user's
// own link to a folder elsewhere is followed.
TEST(WaitList, WritesNoFileThroughAnotherUsersLink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link is made by root alone";
    }
    struct link_case {
        const char* name;
        bool others_folder_link;  // TmpData: a link to `away`, another user's
        bool own_folder_link;     // TmpData: a link to `away`, the user's own
        bool file_link;           // TmpData/waitlist0.dat: a link to `away`/private
        bool opens, maps;
    };
    const link_case cases[] = {
        {"TmpData another user's link to a folder elsewhere", true, false, false, false, false},
        {"TmpData the user's own link to a folder elsewhere", false, true, false, true, true},
        {"a link at waitlist0.dat in TmpData", false, false, true, true, false},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string away = dir.file("away"), folder = dir.file("TmpData");
        ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
        write_text_file(away + "/private", "kept\n");
        if (c.others_folder_link || c.own_folder_link) {
            ASSERT_EQ(symlink(away.c_str(), folder.c_str()), 0);
            if (c.others_folder_link) {
                ASSERT_EQ(lchown(folder.c_str(), 65534, 65534), 0);
            }
        } else {
            ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        }
        if (c.file_link) {
            ASSERT_EQ(symlink((away + "/private").c_str(), (folder + "/waitlist0.dat").c_str()), 0);
        }
        {
            waitlist_files files;
            EXPECT_EQ(files.open(dir.path + "/", 4, 3), c.opens);
            if (c.opens) {
                EXPECT_EQ(files.slot_bytes(0) != nullptr, c.maps);
            }
            if (c.own_folder_link) {
                EXPECT_EQ(access((away + "/waitlist0.dat").c_str(), F_OK), 0);
            }
        }
        EXPECT_EQ(read_text_file(away + "/private"), "kept\n");
        EXPECT_NE(access((away + "/waitlist0.dat").c_str(), F_OK), 0) << "a waitlist file was left elsewhere";
        struct stat st;
        EXPECT_TRUE(lstat(folder.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)));
    }
}
