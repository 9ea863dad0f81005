// The NULL/IMAGE/IMAGE_DES event-list dialog driven by key strings: the form
// question, the entry cells and their wrapping, label resolution without
// creation, the rejection message, the redrawn headers and Esc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialogs/event_list_dialog.h"
#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/names.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

class EventListDialog : public ::testing::Test {
protected:
    scratch_dir user;
    event_set image, null;
    int64_t kind = 0;
    void SetUp() override
    {
        user_directory = user.path;
        user_directory_prefix = user.path + "/";
        cancel_flag = 0;
        out_of_memory_flag = 0;
        // Exactly two labels exist, so a test can check that the table size stays 2 and that no
        // label was created.
        event_label_table = {{"AB", 12001}, {"open", 12002}};
        des1_name = "IN";
        des2_name = "OUT";
        des3_name = "RES";
        clear_screen();
    }
    void TearDown() override
    {
        console_clear_test_keys();
        event_label_table.clear();
    }
    // Feeds `keys` to one run of the dialog with a fresh filing, then requires that every key was
    // read: a key left over means the dialog ended earlier than the test assumed. The keys are
    // cleared so that none spills into the next run.
    void run(const std::string& keys, int purpose = EVENT_LIST_FOR_PROJECT)
    {
        console_set_test_keys(keys);
        procedure_filing filing;  // as the menu arms it for a choice
        read_event_list_choice(filing, image, null, kind, purpose);
        EXPECT_EQ(console_test_keys_left(), 0u) << "keys left unread";
        console_clear_test_keys();
    }
    // The row that holds `text`, -1 when none does.
    int row_of(const std::string& text) const
    {
        for (int r = 0; r < SCREEN_ROWS; ++r)
            if (screen_row_text(r).find(text) != std::string::npos)
                return r;
        return -1;
    }
};

TEST_F(EventListDialog, NullListIsSortedOnceAndTakesOnlyNumbersAndKnownLabels)
{
    // "0000" is event 0; "ab" is not the label "AB"; "10000" and "-5" are
    // label names that do not exist.
    run("n9999\r3\rAB\r3\r0000\rab\r10000\r-5\ropen\r-1\r");
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(kind, EVENT_LIST_NULL);
    // Each event is kept once and in ascending order: the second 3 adds nothing, while ab, 10000
    // and -5 are rejected rather than created.
    EXPECT_EQ(null, (event_set{0, 3, 9999, 12001, 12002}));
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(event_label_table.size(), 2u) << "no label is created here";
}

TEST_F(EventListDialog, QuestionRepeatsUntilAFormLetterAndPgDnChoosesImageDes)
{
    des d = alloc_state_array(1);
    add_transition_grow(d, 0, 7, 0);
    add_transition_grow(d, 0, 12001, 0);
    ASSERT_EQ(write_des_file("IMG", d, 0), 0);
    // Cleared after the file is written, so that row 0 onward holds only the dialog's own output.
    clear_screen();
    // Enter (not echoed), a function key, another letter, then PgDn as 'd'.
    run(std::string("\r") + '\0' + "xdIMG\r");
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(kind, EVENT_LIST_IMAGE_DES);
    EXPECT_EQ(image_des_name, "IMG");
    // The IMAGE list is read from the named file: its events are the two selfloop labels, 7 and
    // 12001.
    EXPECT_EQ(image, (event_set{7, 12001}));
    // The question is printed two rows below the previous one each time. Enter and the function
    // key leave the answer blank, x is echoed and refused, and only d ends the question.
    const std::vector<std::string> expected = {
        "",
        "Enter either",
        "",
        "  NULL (list of event labels erased by projection)",
        "",
        "or",
        "",
        "  IMAGE (event labels retained)",
        "",
        "or",
        "",
        "  IMAGE_DES (single-state, marked, selflooped) DES representing list",
        "           of event labels retained)",
        "",
        "NULL/IMAGE/IMAGE_DES ? (n/i/d)",
        "",
        "NULL/IMAGE/IMAGE_DES ? (n/i/d)",
        "",
        "NULL/IMAGE/IMAGE_DES ? (n/i/d) x",
        "",
        "NULL/IMAGE/IMAGE_DES ? (n/i/d) d",
        "",
        "Enter name of IMAGE_DES  .........  IMG"};
    for (size_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(screen_row_trimmed(static_cast<int>(r)), expected[r]) << "row " << r;
    std::string log_path = user.file("fragment.txt");
    FILE* f = std::fopen(log_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    write_event_list_fragment(f, kind, image, null);
    std::fclose(f);
    // For IMAGE_DES the log fragment is just the file's name, with no list.
    EXPECT_EQ(read_text_file(log_path), "IMG");
}

struct page_case {
    const char* name;
    char form;
    // The form letter picks NULL or IMAGE, and the rows are what the last screen shows after the
    // overflow.
    std::vector<std::string> rows;  // rows 0 to 12 of the last screen
};

class EventListPages : public EventListDialog, public ::testing::WithParamInterface<page_case> {};

// Seven cells a row from row 19 on, so the 22nd entry starts a new screen
// under the header that names the kind; a rejected entry follows there.
TEST_P(EventListPages, CellsWrapAfterSevenAndAFullScreenRedrawsTheHeaderWithTheKind)
{
    std::string keys(1, GetParam().form);
    for (int e = 1; e <= 22; ++e)
        keys += std::to_string(e) + "\r";
    // NOPE is rejected, so the list ends with the 22 numbered entries plus 23, which makes 23
    // events.
    keys += "NOPE\r23\r-1\r";
    run(keys, EVENT_LIST_FOR_SUPQC);
    EXPECT_EQ((GetParam().form == 'n' ? null : image).size(), 23u);
    const std::vector<std::string>& expected = GetParam().rows;
    for (size_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(screen_row_trimmed(static_cast<int>(r)), expected[r]) << "row " << r;
}

// The header names the kind through des2_name and des1_name from SetUp. After the rejection, the
// null form repeats the terminate line and the image form does not, so their rows from 10 on
// differ.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventListPages,
    ::testing::Values(
        page_case{"null", 'n',
                  {"SUPREMAL QUASI-CONGRUENCE", "", "OUT = SUPQC (IN, NULL)", "",
                   "Enter list of event labels to be nulled;", "terminate list with -1.", "",
                   "     22        NOPE", "",
                   "Event [NOPE] does not exist; please re-enter and continue the list:",
                   "terminate list with -1.", "", "     23        -1"}},
        page_case{"image", 'i',
                  {"SUPREMAL QUASI-CONGRUENCE", "", "OUT = SUPQC (IN, IMAGE)", "",
                   "Enter list of event labels to be retained;", "terminate list with -1.", "",
                   "     22        NOPE", "",
                   "Event [NOPE] does not exist; please re-enter and continue the list:", "",
                   "     23        -1", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventListDialog, LogFragmentsOfTheTypedLists)
{
    image = {2, 12001};
    null = {0, 10000, 12002};
    std::string path = user.file("fragment.txt");
    // A fragment writes only the list that matches its kind: the image set is ignored for NULL,
    // and the null set for IMAGE.
    for (int64_t k : {EVENT_LIST_NULL, EVENT_LIST_IMAGE}) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        write_event_list_fragment(f, k, image, null);
        std::fclose(f);
        // Events are written in ascending order as numbers or labels. The expected text shows
        // 12002 as open, 12001 as AB and 10000 as e.
        EXPECT_EQ(read_text_file(path), k == EVENT_LIST_NULL ? "Null[0,e,open]" : "Image[2,AB]");
    }
}

struct esc_case {
    const char* name;
    std::string keys;
};

class EscInEventList : public EventListDialog, public ::testing::WithParamInterface<esc_case> {};

// Because run also requires every key to be read, Esc must end the dialog at once at each prompt,
// with nothing read after it.
TEST_P(EscInEventList, SetsTheCancelFlag)
{
    run(GetParam().keys);
    EXPECT_EQ(cancel_flag, 1);
}

// Esc arrives at the form question, inside a NULL list after one entry, at the first IMAGE entry,
// and at the IMAGE_DES name prompt.
INSTANTIATE_TEST_SUITE_P(Prompts, EscInEventList,
                         ::testing::Values(esc_case{"form_question", "\x1b"},
                                           esc_case{"null_entry", "n3\r\x1b"},
                                           esc_case{"image_entry", "i\x1b"},
                                           esc_case{"image_des_name", "d\x1b"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
