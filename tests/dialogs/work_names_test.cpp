// The work names of the procedures typed at the prompts of the procedures
// menu: refused as inputs and as results with the frame's message, and the
// user's file of that name left alone (no child is started).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "services/console.h"
#include "test_support.h"

namespace {

const std::string ESC(1, 27);

class WorkNames : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        des d(2);
        add_transition_grow(d, 0, 1, 1);
        d[1].flags = STATE_MARKED;
        for (const char* name : {"A", "$$$", "$$$$$$", "$$$$$$$$2", "TEST4", "AMBIENT$$$$0"})
            ASSERT_EQ(write_des_file(name, d, 0), 0) << name;
        program_path = program.file("no-child");  // a child started would fail visibly
    }
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
};

TEST_F(WorkNames, RefusedAtInputAndResultPrompts)
{
    struct prompt_case {
        const char* name;
        void (*procedure)();
        std::string keys;  // the work name typed, then Esc at the prompt asked again
        const char* refused;
    };
    const std::vector<prompt_case> cases = {
        {"an input of the frame", trim_procedure, "TEST4\r" + ESC, "TEST4"},
        {"a result of the frame", trim_procedure, "A\ryTEST4\r" + ESC, "TEST4"},
        // Supconrobs deletes its work DES $$$$$$ after the run.
        {"Supconrobs's plant", supconrobs_procedure, "$$$$$$\r" + ESC, "$$$$$$"},
        {"Supconrobs's legal language", supconrobs_procedure, "A\r$$$$$$$$2\r" + ESC,
         "$$$$$$$$2"},
        // (S)Observable writes its fail DES as $$$.
        {"(S)Observable's DES2", observable_procedure, "o\rA\r$$$\r" + ESC, "$$$"},
        {"Localize's plant", localize_procedure, "AMBIENT$$$$0\r" + ESC, "AMBIENT$$$$0"},
        // Allevents reads its source by a prompt of its own; after the
        // refusal the source question comes again.
        {"Allevents's DES1", allevents_procedure, "d$$$\r" + ESC, "$$$"},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        std::string before = read_text_file(user.file(std::string(c.refused) + ".DES"));
        console_set_test_keys(c.keys);
        c.procedure();
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
        EXPECT_TRUE(screen_has(std::string("Name ") + c.refused +
                               " is reserved for work files; please choose another."))
            << screen_dump();
        EXPECT_EQ(read_text_file(user.file(std::string(c.refused) + ".DES")), before);
        EXPECT_FALSE(file_exists(user.file("mola.prm")));
        EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
    }
}

}  // namespace
