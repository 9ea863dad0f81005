// The viewers reached through the procedures menu of the real program: a
// script that walks SHOW DES, SHOW DAT, SHOW TXT and the directory listing
// must end the program normally: a viewer that wanted a key more than its
// part of the script gives would run into the script's end (status 255).
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {

using e2e::script;

TEST(ViewersFromTheMenu, EachViewerTakesExactlyItsKeys)
{
    e2e::program prog;
    ASSERT_TRUE(prog.write_des("PLANT", e2e::make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 3, 0}}, {0})));
    {
        // Control data disabling event 3 in state 1.
        std::string saved = user_directory_prefix;
        user_directory_prefix = prog.user_dir + "/";
        des table = alloc_state_array(2);
        table[1].transitions.push_back({0, 3});
        ASSERT_EQ(write_des_file("CTRL", table, -1), 0);
        user_directory_prefix = saved;
    }
    std::string log;
    for (int i = 1; i <= 45; ++i)
        log += "entry " + std::to_string(i) + "\n";
    write_text_file(prog.user_file("MAKEIT.TXT"), log);
    write_text_file(prog.user_file("NOTES.TXT"), "one line\r\n");

    e2e::run_result r = prog.run(script()
                                     .to_procedures()
                                     .keys("SE").line("PLANT").keys("V").enter()  // jump, then leave
                                     .keys("sa").line("CTRL").enter()
                                     .keys("SX").line("notes").keys("d").enter()
                                     .keys("SX").line("MAKEIT").keys("uu").keys("dd").enter()
                                     .keys("UD").keys("du").enter()
                                     .quit());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // Viewers write nothing: the log is as it was.
    EXPECT_EQ(prog.makeit(), log);
}

}  // namespace
