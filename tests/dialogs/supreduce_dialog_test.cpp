// The Supreduce dialog in-process with a stand-in child: a Condat run that
// fails ends the dialog before the reduction runs on whatever DAT2 held, and
// nothing that may ask a question comes between Condat and the reduction.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "des/des_file.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "base/files.h"
#include "services/makeit.h"

namespace {

class SupreduceDialog : public dialog_test {};

TEST_F(SupreduceDialog, FailedCondatEndsTheDialogBeforeTheReduction)
{
    const des plant = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
    ASSERT_EQ(write_des_file("PLANT", plant, 0), 0);
    ASSERT_EQ(write_des_file("SUPER", plant, 0), 0);
    // DAT2 from an earlier run, which this run's Condat should have replaced.
    ASSERT_EQ(write_des_file("DAT2", des(2), -1), 0);
    // A child that notes the code of each run and answers "input unreadable".
    const std::string record = program.file("codes.record");
    const std::string child = program.file("child.sh");
    write_text_file(child, "#!/bin/sh\ncd '" + user.path + "' || exit 9\n"
                           "sed -n 3p mola.prm >> '" + record + "'\nrm -f mola.prm\n"
                           "echo 7 > mola.rst\n");
    chmod(child.c_str(), 0755);
    program_path = child;

    console_set_test_keys("PLANT\rSUPER\rDAT2\rRED\ry\r");
    run_as_choice(supreduce_procedure);
    console_clear_test_keys();
    EXPECT_EQ(read_text_file(record), "7\n");  // Condat only
    EXPECT_FALSE(file_exists(user.file("RED.DES")));
    EXPECT_EQ(read_text_file(makeit_path()), "");
}

// The inputs' event sets are read before Condat: a label question that the
// read may ask stands before the run, never between Condat and the
// reduction that reads its DAT2, where the lock is held. The Condat child
// here gives PLANT a label whose status differs from the list's: a read
// after it would ask, and Esc there would end the dialog before the
// reduction.
TEST_F(SupreduceDialog, NoQuestionComesBetweenCondatAndTheReduction)
{
    event_label_table = {{"X", 12000}};
    ASSERT_EQ(write_des_file("XPLANT", e2e::make_des(2, {{0, 12000, 1}, {1, 12, 0}}, {0}), 0), 0);
    event_label_table.clear();
    write_text_file(user.file("EVENTLIST.TXT"), "         X: 12001\n");
    const des plant = e2e::make_des(2, {{0, 11, 1}, {1, 12, 0}}, {0});
    ASSERT_EQ(write_des_file("PLANT", plant, 0), 0);
    ASSERT_EQ(write_des_file("SUPER", plant, 0), 0);
    ASSERT_EQ(write_des_file("DAT2", des(2), -1), 0);
    // The first run (Condat) succeeds and swaps PLANT; the second (the
    // reduction) answers "input unreadable".
    const std::string record = program.file("codes.record");
    const std::string child = program.file("child.sh");
    write_text_file(child, "#!/bin/sh\ncd '" + user.path + "' || exit 9\n"
                           "sed -n 3p mola.prm >> '" + record + "'\nrm -f mola.prm\n"
                           "if [ -f XPLANT.DES ]; then mv XPLANT.DES PLANT.DES; echo 0 > mola.rst;\n"
                           "else echo 7 > mola.rst; fi\n");
    chmod(child.c_str(), 0755);
    program_path = child;

    console_set_test_keys("PLANT\rSUPER\rDAT2\rRED\ry\x1b\r");
    run_as_choice(supreduce_procedure);
    console_clear_test_keys();
    const std::string codes = read_text_file(record);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), 2) << codes;  // Condat and the reduction
    EXPECT_EQ(read_text_file(makeit_path()), "");
}

}  // namespace
