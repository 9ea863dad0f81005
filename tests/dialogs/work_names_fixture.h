// The work names of the procedures typed at a prompt: a user DES of each
// work name, and the check that the name is refused with the frame's
// message, its file left alone and no child started.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "dialog_fixture.h"
#include "services/console.h"
#include "test_support.h"

// A work name typed at a prompt of `procedure`: `keys` types it, then Esc at
// the prompt asked again.
struct work_name_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;
    const char* refused;
};
// The case prints as its name.
inline void PrintTo(const work_name_case& c, std::ostream* os) { test_support::PrintTo(c, os); }

class work_names_test : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        des d(2);
        add_transition_grow(d, 0, 1, 1);
        d[1].flags = STATE_MARKED;
        for (const char* name : {"A", "$$$", "$$$$$$", "$$$$$$$$", "$$$$$$$$2", "TEST4", "AMBIENT$$$$0"})
            ASSERT_EQ(write_des_file(name, d, 0), 0) << name;
        program_path = program.file("no-child");  // a child started would fail visibly
    }
    void expect_refused(const work_name_case& c)
    {
        clear_screen();
        const std::string file = user.file(std::string(c.refused) + ".DES");
        const std::string before = read_text_file(file);
        console_set_test_keys(c.keys);
        run_as_choice(c.procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
        EXPECT_NE(screen_dump().find(std::string("Name ") + c.refused +
                                     " is reserved for work files; please choose another."),
                  std::string::npos)
            << screen_dump();
        EXPECT_EQ(read_text_file(file), before);
        EXPECT_FALSE(file_exists(user.file("mola.prm")));
        EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
    }
};
