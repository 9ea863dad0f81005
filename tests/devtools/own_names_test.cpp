// The names of the user directory's own files typed at the result prompts
// of every kind (the procedures frame, the development frame with and
// without a report, the editor, the output dialogs, FD): each is refused
// with the reserved-name message and asked again, and nothing is written:
// MAKEIT.TXT keeps its entries, EVENTLIST.TXT its labels.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dev_frame.h"
#include "dialogs/dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "services/console.h"
#include "services/input.h"
#include "test_support.h"

namespace {

const std::string ESC(1, 27);

// A result prompt: `keys` lead to it, `prompt` is its text.
struct result_prompt {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;
    std::string prompt;
};

const result_prompt prompts[] = {
    {"Supcon's DES3", supcon_procedure, "A\rA\r", "controllable sublanguage generator DES3"},
    {"Trim's new name", trim_procedure, "A\ry", "Enter new name for DES2 ....  "},
    {"Create's DES", create_procedure, "1\r", "Enter name of DES ....  "},
    {"Condat's DAT", condat_procedure, "A\rA\r", "Enter name of control data file DES3 ....  "},
    {"Ehmeet's DES and its report", ehmeet_procedure, "2\rA\rA\r", "Enter name of DES ......... "},
    {"Ehsync's DES and its report", ehsync_procedure, "2\rA\rA\r", "Enter name of DES ......... "},
    {"the Supcon over plant components' PLANT", supcon_components_procedure, "",
     "Enter name of PLANT ......... "},
    {"the Supcon over plant components' DES3 and its report", supcon_components_procedure,
     "P\r1\rA\rA\r", "controllable sublanguage generator DES3"},
    {"Edit's DES2", edit_procedure, "A\ry", "Enter new name of DES2 ....  "},
    {"FD's DES2", file_ads_procedure, "1\rG\rn", "Enter new name for DES2 ....  "},
    {"FILE DES as text", file_des_procedure, "A\rt", "Enter ASCII text file name ....  "},
    {"PRINT DES to a file", print_des_procedure, "A\rn", "ASCII text file name .... "},
    {"CE's GIF", convert_des_procedure, "A\ry", "Enter name of GIF ....."},
};

// Typed as the user types them; the editor turns them to upper case.
const char* const reserved_names[] = {"MAKEIT", "EVENTLIST", "MOLA", "makeit", "$$$$$$",
                                      "AMBIENT$$$$1", ".KAVNEW.R"};

class OwnNames : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        des d(2);
        add_transition_grow(d, 0, 1, 1);
        d[1].flags = STATE_MARKED;
        ASSERT_EQ(write_des_file("A", d, 0), 0);
        write_text_file(user.file("G.ADS"),
                        "# test\nG\nState size (State set will be (0,1....,size-1)):\n1\n\n"
                        "Marker states:\n0\n\nVocal states:\n\nTransitions:\n0 1 0\n");
        write_text_file(user.file("MAKEIT.TXT"), "A = Trim(A)  (2,1)\n\n");
        write_text_file(user.file("EVENTLIST.TXT"), "        GO: 12001\n");
        program_path = program.file("no-child");  // a child started would fail visibly
    }
    // Every file of the user directory with its bytes.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> found;
        if (DIR* d = opendir(user.path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    found[name] = read_text_file(user.file(name));
            }
            closedir(d);
        }
        return found;
    }
};

TEST_F(OwnNames, EveryResultPromptRefusesThemAndAsksAgain)
{
    const std::map<std::string, std::string> before = files();
    for (const result_prompt& p : prompts) {
        for (const char* name : reserved_names) {
            SCOPED_TRACE(std::string(p.name) + ", " + name);
            std::string shown = name;
            for (char& c : shown)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            clear_screen();
            cancel_flag = 0;
            dev_cancel_flag = 0;
            console_set_test_keys(p.keys + name + "\r" + ESC);
            run_as_choice(p.procedure);
            EXPECT_EQ(console_test_keys_left(), 0u);
            console_clear_test_keys();
            const std::string screen = screen_dump();
            const size_t refused =
                screen.find("Name " + shown + " is reserved for work files; please choose another.");
            ASSERT_NE(refused, std::string::npos) << screen;
            // The screen's rows end at their last mark: the prompt without its blanks.
            const std::string prompt = p.prompt.substr(0, p.prompt.find_last_not_of(' ') + 1);
            EXPECT_NE(screen.find(prompt, refused), std::string::npos)
                << "not asked again:\n" << screen;
            EXPECT_EQ(files(), before);
        }
    }
}

// A reserved name that comes from the input's (FD of MAKEIT.ADS under its
// own name) is refused as a typed one is, and a new name is asked.
TEST_F(OwnNames, AResultNamedAfterItsInputIsRefusedToo)
{
    write_text_file(user.file("MAKEIT.ADS"), read_text_file(user.file("G.ADS")));
    const std::map<std::string, std::string> before = files();
    console_set_test_keys("1\rMAKEIT\r\r" + ESC);
    run_as_choice(file_ads_procedure);
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
    const std::string screen = screen_dump();
    const size_t refused = screen.find("Name MAKEIT is reserved for work files; please choose another.");
    ASSERT_NE(refused, std::string::npos) << screen;
    EXPECT_NE(screen.find("Enter new name for DES2", refused), std::string::npos) << screen;
    EXPECT_EQ(files(), before);
}

}  // namespace
