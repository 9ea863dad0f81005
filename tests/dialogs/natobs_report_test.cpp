// The natural observer's report drawn by its dialog on the console screen:
// the lists below what is there, a fresh screen with the banner of its type
// low on the screen, the list wrapping and going on at the top.
#include <gtest/gtest.h>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/natobs_dialog.h"
#include "observation/natobs.h"
#include "services/console.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

des worked_example()
{
    // 0-1->2, 0-2->3, 1-1->2, 1-3->2, 3-3->2; 2 marked.
    des d = alloc_state_array(4);
    d[2].flags = STATE_MARKED;
    for (auto [x, e, y] : std::vector<std::tuple<int64_t, uint16_t, int64_t>>{
             {0, 1, 2}, {0, 2, 3}, {1, 1, 2}, {1, 3, 2}, {3, 3, 2}})
        insert_transition_sorted(d[static_cast<size_t>(x)].transitions, e, y);
    return d;
}

class NatobsReport : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        user_directory = dir.path;
        user_directory_prefix = dir.path + "/";
        set_core_directory_prefix(user_directory_prefix);
        event_label_table.clear();
        ASSERT_EQ(write_des_file("G", worked_example(), 0), 0);
    }
    void TearDown() override { set_core_directory_prefix(""); }
    int run(const event_set& seed, event_set& out, std::vector<int64_t>& map, bool show = false,
            int banner = NATOBS_BANNER_EVENTLIST)
    {
        event_set null_events;
        for (uint16_t e : {1, 2, 3})
            if (!find_event(seed, e))
                null_events.push_back(e);
        event_set image(seed);
        natobs_report report;
        if (show)
            report = natobs_screen_report({"OBS", "IMG", "G", "SEED", banner});
        des quotient;
        return natobs_compute(quotient, "G", null_events, image, out, map, 1, report);
    }
};

TEST_F(NatobsReport, ReportOnTheScreen)
{
    event_set out;
    std::vector<int64_t> map;

    // Room on the screen: the lists go below what is there.
    clear_screen();
    move_cursor(0, 3);
    ASSERT_EQ(run({1, 3}, out, map, true), NATOBS_OK);
    EXPECT_EQ(screen_row_trimmed(3), "DES2 (Seed) image:");
    EXPECT_EQ(screen_row_trimmed(5), "     1      3");
    EXPECT_EQ(screen_row_trimmed(7), "DES4 (Natural observer) image:");
    EXPECT_EQ(screen_row_trimmed(9), "     1      2      3");

    // Low on the screen: cleared, with the banner of the type first.
    struct banner_case {
        int type;
        std::string formula;
    };
    for (const banner_case& c : std::vector<banner_case>{{1, "(OBS,IMG) = NATOBS (G, SEED)"},
                                                         {3, "(OBS,IMG) = NATOBS (G, [EVENTLIST])"},
                                                         {0, ""}}) {
        SCOPED_TRACE(c.type);
        clear_screen();
        move_cursor(0, 18);
        ASSERT_EQ(run({1, 2, 3}, out, map, true, c.type), NATOBS_OK);
        EXPECT_EQ(screen_row_trimmed(0), "NATURAL OBSERVER");
        EXPECT_EQ(screen_row_trimmed(2), c.formula);
        EXPECT_EQ(screen_row_trimmed(4), "DES2 (Seed) image:");
        EXPECT_EQ(screen_row_trimmed(6), "     1      2      3");
        EXPECT_EQ(screen_row_trimmed(8), "DES4 (Natural observer) image:");
    }

    // Without the show flag nothing is drawn.
    clear_screen();
    ASSERT_EQ(run({1, 3}, out, map, false), NATOBS_OK);
    EXPECT_EQ(screen_dump(), std::string(25, '\n'));
}

TEST(NatobsScreen, ImageListWrapsAndContinues)
{
    event_set many;
    for (uint16_t e = 1; e <= 12; ++e)
        many.push_back(e);
    clear_screen();
    print_image_list(many);
    EXPECT_EQ(screen_row_trimmed(1),
              "     1      2      3      4      5      6      7      8      9      10     11");
    EXPECT_EQ(screen_row_trimmed(2), "     12");

    // Reaching the bottom rows, the list goes on at the top of a fresh screen.
    event_set longer;
    for (uint16_t e = 100; e < 130; ++e)
        longer.push_back(e);
    clear_screen();
    move_cursor(0, 18);
    print_image_list(longer);
    EXPECT_EQ(screen_row_trimmed(0), "Extended event label list is:");
    EXPECT_EQ(screen_row_trimmed(2).substr(0, 8), "     122");
    EXPECT_EQ(screen_row_trimmed(2).substr(screen_row_trimmed(2).size() - 3), "129");
}

}  // namespace
