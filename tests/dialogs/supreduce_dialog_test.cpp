// The Supreduce dialog in-process with a stand-in child: a Condat run that
// fails ends the dialog before the reduction runs on whatever DAT2 held.
#include <sys/stat.h>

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
    supreduce_procedure();
    console_clear_test_keys();
    EXPECT_EQ(read_text_file(record), "7\n");  // Condat only
    EXPECT_FALSE(file_exists(user.file("RED.DES")));
    EXPECT_EQ(read_text_file(makeit_path()), "");
}

}  // namespace
