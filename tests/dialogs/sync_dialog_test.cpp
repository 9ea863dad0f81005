// The Sync dialog in this process with the real program as its child: the
// blocked events as the screen shows them (none, a short list, a long one
// deferred to the log) and in the log entry; the name prompts that Sync and
// Meet share, over more than one screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/dialogs.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"
#include "dialog_fixture.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

struct blocked_case {
    const char* name;
    int blocked;             // events 1, 3, 5, ... that G2 never enables
    std::string screen_row;  // row 21 afterwards
    std::string log_tail;    // the entry after "S = Sync(G1,G2)  (1,1)  "
};

class KWayDialog : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        program_path = install_kav_binary(program.path);
        write_text_file(program.file("mola.ini"), user.path + "\nCLOCK 0\n");
    }
};

class SyncScreen : public KWayDialog, public ::testing::WithParamInterface<blocked_case> {};

TEST_P(SyncScreen, BlockedEventsOnTheScreenAndInTheLog)
{
    const blocked_case& c = GetParam();
    // G1 loops on 20 and on every odd event below 2 * blocked; G2 loops on 20
    // and has those events only at a state that it never reaches.
    des g1 = alloc_state_array(1), g2 = alloc_state_array(2);
    add_transition_grow(g1, 0, 20, 0);
    add_transition_grow(g2, 0, 20, 0);
    for (int i = 0; i < c.blocked; ++i) {
        add_transition_grow(g1, 0, static_cast<uint16_t>(2 * i + 1), 0);
        add_transition_grow(g2, 1, static_cast<uint16_t>(2 * i + 1), 1);
    }
    ASSERT_EQ(write_des_file("G1", g1, 0), 0);
    ASSERT_EQ(write_des_file("G2", g2, 0), 0);
    console_set_test_keys("2\rG1\rG2\rS\r\r");
    run_as_choice(sync_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
    EXPECT_EQ(screen_row_trimmed(21), c.screen_row);
    EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")),
              "S = Sync(G1,G2)  (1,1)  " + c.log_tail + "\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SyncScreen,
    ::testing::Values(
        blocked_case{"none", 0, "Events blocked in S: None.", "Blocked_events = None  "},
        blocked_case{"seven", 7, "Events blocked in S: [  1,  3,  5,  7,  9, 11, 13]",
                     "Blocked_events = [1,3,5,7,9,11,13]  "},
        blocked_case{"eight", 8, "Events blocked in S: See MAKEIT.TXT file.",
                     "Blocked_events = [1,3,5,7,9,11,13,15]  "}),
    [](const auto& info) { return std::string(info.param.name); });

// Fifteen inputs push the name prompts to row 20: the screen is cleared and
// the banner drawn again before the fifteenth, and the names typed before it
// are not shown again. Both k-way dialogs share these prompts.
TEST_F(KWayDialog, ManyInputsRedrawTheBannerBeforeTheNextName)
{
    des g = alloc_state_array(1);
    g[0].flags = STATE_MARKED;
    add_transition_grow(g, 0, 1, 0);
    ASSERT_EQ(write_des_file("G", g, 0), 0);
    std::string keys = "15\r";
    std::string inputs;
    for (int i = 0; i < 15; ++i) {
        keys += "G\r";
        inputs += i ? ",G" : "G";
    }
    keys += "M\r\r";
    struct k_way {
        void (*procedure)(procedure_filing& filing);
        const char* title;
        std::string log;
    };
    for (const k_way& w : {k_way{meet_procedure, "MEET", "M = Meet(" + inputs + ")  (1,1)\n\n"},
                           k_way{sync_procedure, "SYNC",
                                 "M = Sync(" + inputs + ")  (1,1)  Blocked_events = None  \n\n"}}) {
        SCOPED_TRACE(w.title);
        std::remove(user.file("MAKEIT.TXT").c_str());
        std::remove(user.file("M.DES").c_str());
        clear_screen();
        console_set_test_keys(keys);
        run_as_choice(w.procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
        EXPECT_EQ(screen_row_trimmed(0), w.title);
        EXPECT_EQ(screen_row_trimmed(4), "Enter name of DES15 ........ G");
        EXPECT_EQ(screen_row_trimmed(5), "Enter name of DES ......... M");
        EXPECT_EQ(screen_dump().find("DES14"), std::string::npos);
        EXPECT_EQ(read_text_file(user.file("MAKEIT.TXT")), w.log);
    }
}

}  // namespace
