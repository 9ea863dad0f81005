// Keys, line editors and the file-name prompt, driven by key strings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "services/console.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/names.h"
#include "services/prompts.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// Turns a case's description into a gtest parameter name by replacing every byte that is not a
// letter or digit with '_', so "21st character ignored" becomes "21st_character_ignored"; the cast
// to unsigned char keeps bytes above 127 out of the negative range that isalnum must not receive.
std::string case_name(const char* name)
{
    std::string s;
    for (const char* p = name; *p; ++p)
        s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// Text editors

enum editor_kind { NAME, PATH, EVENT_ENTRY, WORD };

// One editor run: the keys fed, the limit passed to the editor, and what dst and the returned key
// must be afterwards.
struct text_case {
    const char* name;
    editor_kind kind;
    // Length limit handed to read_name, read_path and read_word; read_event_entry takes none, so
    // its cases give 0 here.
    int max;
    std::string keys;
    std::string expected;  // dst afterwards (starts as "OLD")
    // Key that ended the edit: 13 for Enter, 27 for Esc.
    int last_key;
};

class TextEditor : public ::testing::TestWithParam<text_case> {};

// Each case starts from a cleared screen with dst preset to "OLD", so an Esc case can prove that a
// cancelled edit leaves the caller's string untouched.
TEST_P(TextEditor, ResultAndLastKey)
{
    const text_case& c = GetParam();
    clear_screen();
    move_cursor(10, 5);
    console_set_test_keys(c.keys);
    std::string dst = "OLD";
    int key = 0;
    switch (c.kind) {
    case NAME: key = read_name(dst, c.max); break;
    case PATH: key = read_path(dst, c.max); break;
    case EVENT_ENTRY: key = read_event_entry(dst); break;
    case WORD: key = read_word(dst, c.max); break;
    }
    EXPECT_EQ(dst, c.expected);
    EXPECT_EQ(key, c.last_key);
    // Every key string must be used up exactly, so a case cannot pass while the editor stopped
    // early and ignored keys meant to be tested.
    EXPECT_EQ(console_test_keys_left(), 0u) << "keys left unread";
    // Drops any leftover keys so they do not leak into the next parameterised case.
    console_clear_test_keys();
}

// Twenty-one letters, one more than the NAME limit of 20, so the final 'U' must be dropped while
// the Enter after it still ends the edit.
const std::string twenty_one = "ABCDEFGHIJKLMNOPQRSTU";

// Traces of the cases: "AX\bB\r" types A and X, removes X, adds B, giving "AB"; 80 'p' under
// PATH's limit of 79 keep 79; "openDoor12" under EVENT_ENTRY keeps nine characters, "openDoor1";
// "../X/Y" as a name drops both slashes, giving "..XY".
INSTANTIATE_TEST_SUITE_P(
    Keys, TextEditor,
    ::testing::Values(
        text_case{"blank first is refused", NAME, 20, " B\r", "B", 13},
        text_case{"blank after a character is kept", NAME, 20, "A B\r", "A B", 13},
        text_case{"keys are upper-cased", NAME, 20, "ab1\r", "AB1", 13},
        text_case{"21st character ignored", NAME, 20, twenty_one + "\r", twenty_one.substr(0, 20), 13},
        text_case{"backspace then retype", NAME, 20, "AX\bB\r", "AB", 13},
        text_case{"backspace on empty text", NAME, 20, "\b\bQ\r", "Q", 13},
        text_case{"Enter on empty text ignored", NAME, 20, "\r\rZ\r", "Z", 13},
        text_case{"Esc leaves dst unchanged", NAME, 20, "ABC\x1b", "OLD", 27},
        text_case{"slash refused in a name", NAME, 20, "../X/Y\r", "..XY", 13},
        text_case{"PgUp and PgDn type U and D", NAME, 20, "ud\r", "UD", 13},
        text_case{"control keys and high bytes ignored", NAME, 20, std::string("A\x01\x00\x90\xe0", 5) + "B\r", "AB", 13},
        text_case{"byte 127 is printable", WORD, 5, "a\x7f\r", "a\x7f", 13},
        text_case{"path keeps case and slashes", PATH, 79, "/home/Ann/Work\r", "/home/Ann/Work", 13},
        text_case{"path of 79 characters", PATH, 79, std::string(80, 'p') + "\r", std::string(79, 'p'), 13},
        text_case{"event entry keeps case, 9 characters", EVENT_ENTRY, 0, "openDoor12\r", "openDoor1", 13},
        text_case{"word keeps case", WORD, 3, "sqc\r", "sqc", 13}),
    [](const auto& info) { return case_name(info.param.name); });

// The prompt is 31 characters wide, and "ABCD" with two backspaces and then X leaves "ABX", so the
// cursor must stand at column 31 + 3 = 34 on the prompt's row.
TEST(TextEditor, RedrawsInPlaceAndLeavesTheCursorBehindTheText)
{
    clear_screen();
    move_cursor(0, 3);
    console_puts("Enter name of DES1 ..........  ");
    console_set_test_keys("ABCD\b\bX\r");
    std::string dst;
    read_name(dst, 20);
    console_clear_test_keys();
    // The trimmed row must end at X, so the erased C and D may not linger on screen after the
    // backspaces.
    EXPECT_EQ(screen_row_trimmed(3), "Enter name of DES1 ..........  ABX");
    EXPECT_EQ(cursor_col(), 34);
    EXPECT_EQ(cursor_row(), 3);
}

// Fifteen characters typed from column 70 run past the end of row 4 onto row 5; after fifteen
// backspaces and an 'a', row 4 may hold only the 'a' and row 5 must be blank, so erasing has to
// reach back across the wrap.
TEST(TextEditor, AWrappedPathIsErasedOnBothRows)
{
    clear_screen();
    move_cursor(70, 4);
    console_set_test_keys(std::string(15, 'q') + std::string(15, '\b') + "a\r");
    std::string dst;
    read_path(dst, 79);
    console_clear_test_keys();
    EXPECT_EQ(dst, "a");
    EXPECT_EQ(screen_row_trimmed(4), std::string(70, ' ') + "a");
    EXPECT_EQ(screen_row_trimmed(5), "");
}

// Number editors

enum number_kind { RANGE, STAR, EVENT_OR_E };

// One number-editor run: RANGE uses lo and hi, STAR uses only hi, and EVENT_OR_E uses neither.
struct number_case {
    const char* name;
    number_kind kind;
    // Inclusive bounds for RANGE; STAR cases read over -1 to hi.
    long lo, hi;
    std::string keys;
    long expected;
    // Compared against the key after its cast to unsigned char, so '*' and 'e' count as results
    // alongside 13 and 27.
    int last_key;
};

class NumberEditor : public ::testing::TestWithParam<number_case> {};

TEST_P(NumberEditor, ValueAndLastKey)
{
    const number_case& c = GetParam();
    clear_screen();
    move_cursor(20, 6);
    console_set_test_keys(c.keys);
    // The editors report their last key through this char, which is passed by pointer.
    char key = 0;
    // Starts at -99 so that a case expecting 0 proves the editor really returned 0; every Esc case
    // here expects 0.
    long value = -99;
    switch (c.kind) {
    case RANGE: value = read_int_range(&key, c.lo, c.hi); break;
    case STAR: value = read_int_or_star(&key, c.hi); break;
    case EVENT_OR_E: value = read_event_or_e(&key); break;
    }
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(static_cast<unsigned char>(key), c.last_key);
    EXPECT_EQ(console_test_keys_left(), 0u) << "keys left unread";
    // Each number editor leaves its cancel hint on row 23, and every case checks for it.
    EXPECT_EQ(screen_row_trimmed(23), "Press <ESC> to cancel");
    console_clear_test_keys();
}

// A refused Enter keeps the editor going, so the trailing Esc is what ends it.
INSTANTIATE_TEST_SUITE_P(
    Keys, NumberEditor,
    ::testing::Values(
        number_case{"00 refused", RANGE, 0, 1999999, "00\r\x1b", 0, 27},
        number_case{"0000 refused", RANGE, 0, 1999999, "0000\r\x1b", 0, 27},
        number_case{"minus zero refused", RANGE, 0, 1999999, "-0\r\x1b", 0, 27},
        number_case{"lone minus refused", RANGE, 0, 1999999, "-\r\x1b", 0, 27},
        number_case{"empty text refused", RANGE, 0, 1999999, "\r\x1b", 0, 27},
        number_case{"single zero accepted", RANGE, 0, 1999999, "0\r", 0, 13},
        number_case{"largest value", RANGE, 0, 1999999, "1999999\r", 1999999, 13},
        number_case{"eighth digit ignored", RANGE, 0, 1999999, "12345678\r", 1234567, 13},
        number_case{"refused then corrected", RANGE, 0, 1999999, "00\r\b\b0\r", 0, 13},
        number_case{"0 refused over [1,30]", RANGE, 1, 30, "0\r\x1b", 0, 27},
        number_case{"31 refused over [1,30]", RANGE, 1, 30, "31\r\x1b", 0, 27},
        number_case{"30 accepted over [1,30]", RANGE, 1, 30, "30\r", 30, 13},
        number_case{"minus inside refused", RANGE, -99, 99, "1-2\r\x1b", 0, 27},
        number_case{"letters ignored", RANGE, 0, 99, "4x2\r", 42, 13},
        number_case{"Esc cancels a typed number", RANGE, 0, 99, "42\x1b", 0, 27},
        number_case{"star alone", STAR, 0, 99, "*\r", 0, '*'},
        number_case{"star with digits refused", STAR, 0, 99, "5*\r\x1b", 0, 27},
        number_case{"minus one over [-1,hi]", STAR, 0, 99, "-1\r", -1, 13},
        number_case{"e alone is the empty event", EVENT_OR_E, 0, 0, "e\r", 10000, 'e'},
        number_case{"12e refused", EVENT_OR_E, 0, 0, "12e\r\x1b", 0, 27},
        number_case{"e1 refused", EVENT_OR_E, 0, 0, "e1\r\x1b", 0, 27},
        number_case{"minus one event", EVENT_OR_E, 0, 0, "-1\r", -1, 13},
        number_case{"largest event, fifth digit ignored", EVENT_OR_E, 0, 0, "99999\r", 9999, 13},
        number_case{"star not taken by the event editor", EVENT_OR_E, 0, 0, "*7\r", 7, 13}),
    [](const auto& info) { return case_name(info.param.name); });

// The bounds are inclusive: "5" passes over [1,5] and "6" does not. "00" and "-0" are refused
// although they equal 0, while "007" is taken. Empty text and a lone "-" are refused.
TEST(NumberText, Acceptance)
{
    struct { const char* text; long lo, hi; bool ok; } cases[] = {
        {"0", 0, 5, true},   {"0", 1, 5, false},  {"00", 0, 5, false}, {"-0", -5, 5, false},
        {"", 0, 5, false},   {"-", -5, 5, false}, {"5", 1, 5, true},   {"6", 1, 5, false},
        {"-1", -1, 9, true}, {"-2", -1, 9, false}, {"007", 0, 9, true},
    };
    // The text is streamed into the failure message so a failing row of the table can be told
    // apart from the others.
    for (const auto& c : cases)
        EXPECT_EQ(number_text_in_range(c.text, c.lo, c.hi), c.ok) << '"' << c.text << '"';
}

// Paths and file prompts

class FilePrompt : public ::testing::Test {
protected:
    // Scratch directory that the file prompts look into through user_directory_prefix.
    scratch_dir dir;
    // The global prefix as it stood before the test; TearDown restores it so later tests see the
    // directory they expect.
    std::string saved_prefix;
    void SetUp() override
    {
        saved_prefix = user_directory_prefix;
        // The trailing '/' matters: make_user_path appends the name straight after the prefix,
        // giving dir.path + "/X.DES".
        user_directory_prefix = dir.path + "/";
        // OLD.DES exists in every FilePrompt test, so "old" is a valid input and, as an output,
        // triggers the overwrite question.
        write_text_file(dir.file("OLD.DES"), "x");
        clear_screen();
        // The prompts begin on row 2, the row that MissingInputIsReportedAndAskedAgain reads back.
        move_cursor(0, 2);
    }
    void TearDown() override
    {
        // Clears unread keys first, so that a test which stops early cannot feed the next test.
        console_clear_test_keys();
        user_directory_prefix = saved_prefix;
    }
    // Searches the whole screen dump, for messages whose row depends on how many times a prompt
    // was repeated.
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
};

// Only two leading blanks are stripped, and the string passed in is changed itself: "   X" becomes
// " X" and the path ends in "/ X.DES"; a temporary is accepted as well.
TEST_F(FilePrompt, MakeUserPathStripsUpToTwoBlanksInPlace)
{
    std::string name = "   X";
    EXPECT_EQ(make_user_path(name, ".DES"), dir.path + "/ X.DES");
    EXPECT_EQ(name, " X");
    EXPECT_EQ(make_user_path(std::string("Y"), ".DAT"), dir.path + "/Y.DAT");
}

// "old" is upper-cased to OLD, which exists, so the overwrite question comes; 'x' is echoed after
// it, and the name is asked again, here as "new". The name starts as "STALE" to prove it is
// overwritten by what was typed.
TEST_F(FilePrompt, OutputThatExistsAnsweredWithOtherKeyAsksAgain)
{
    procedure_filing filing;
    console_set_test_keys("old\rxnew\r");
    std::string name = "STALE";
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES3 ..........  ", ".DES", name, true));
    EXPECT_EQ(name, "NEW");
    EXPECT_TRUE(screen_has("Filename OLD already exists.  OK to overwrite?  (*y/n)  x"));
    EXPECT_EQ(console_test_keys_left(), 0u);
}

TEST_F(FilePrompt, OutputThatExistsAcceptedWithEnterOrY)
{
    // Enter, 'y' and 'Y' each accept the existing OLD, each from a fresh screen and filing object.
    for (std::string keys : {"OLD\r\r", "OLD\ry", "OLD\rY"}) {
        clear_screen();
        console_set_test_keys(keys);
        procedure_filing filing;
        std::string name;
        EXPECT_FALSE(ask_file_name(filing, "Enter name of DES3 ..........  ", ".DES", name, true));
        EXPECT_EQ(name, "OLD");
        EXPECT_EQ(console_test_keys_left(), 0u);
    }
}

// The work DES of the procedures are written and deleted under names made
// of '$' and '#'; a result of such a name would be lost, so it is refused
// (even when no such file exists yet), while names that only hold such
// signs, and inputs, are taken.
TEST_F(FilePrompt, WorkFileNamesAreRefusedAsResults)
{
    procedure_filing filing;
    // $$$.DES exists, yet no overwrite question may appear: the reserved-name check comes before
    // the existence check, and #$# is refused though no such file exists.
    write_text_file(dir.file("$$$.DES"), "x");
    console_set_test_keys("$$$\r#$#\rA$\r");
    std::string name;
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES3 ..........  ", ".DES", name, true));
    EXPECT_EQ(name, "A$");
    EXPECT_TRUE(screen_has("Name $$$ is reserved for work files; please choose another."));
    EXPECT_TRUE(screen_has("Name #$# is reserved for work files; please choose another."));
    EXPECT_FALSE(screen_has("already exists"));
    EXPECT_EQ(console_test_keys_left(), 0u);

    // As an input (last argument false) the same "$$$" is taken, because the reserved-name refusal
    // applies only to results.
    console_set_test_keys("$$$\r");
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES1 ..........  ", ".DES", name, false));
    EXPECT_EQ(name, "$$$");
}

// The work names of the procedures, and names that only look like them.
TEST(WorkNames, EveryWorkNameIsReservedAndNoOtherName)
{
    // reserved_work_name returns the full refusal message for each of these names, and an empty
    // string for every name in the second list.
    for (const char* name : {"$$$", "$$$$$$", "$$$$$$$", "$$$$$$$$$$", "#######", "$", "#$#",
                             "$$$$$$$$1", "$$$$$$$$2", "AMBIENT$$$$0", "AMBIENT$$$$17",
                             "TEST4"})
        EXPECT_EQ(reserved_work_name(name),
                  std::string("Name ") + name + " is reserved for work files; please choose another.")
            << name;
    for (const char* name : {"", "A$", "$$$A", "$$$$$$$$3", "$$$$$$$1", "AMBIENT$$$$", "AMBIENT$$$$X",
                             "AMBIENT$$$1", "XAMBIENT$$$$1", "TEST", "TEST41", "TEST4A", "test4"})
        EXPECT_EQ(reserved_work_name(name), "") << name;
    // The dialog's own refusal comes after the reserved names.
    name_refusal own = [](const std::string& name) {
        // Refuses only "MINE", with its own text, so the order of the two checks can be seen.
        return name == "MINE" ? std::string("taken") : std::string();
    };
    // refusing_work_names wraps a dialog's refusal: a name that is not reserved is passed to it,
    // so "MINE" gets "taken"; "TEST4" gets the reserved message although the wrapped check would
    // allow it; with no argument it refuses only work names.
    EXPECT_EQ(refusing_work_names(own)("MINE"), "taken");
    // rfind with position 0 returns 0 only when the string starts with the text, so this is a
    // starts-with check.
    EXPECT_EQ(refusing_work_names(own)("TEST4").rfind("Name TEST4 is reserved", 0), 0u);
    EXPECT_EQ(refusing_work_names()("OTHER"), "");
}

// A result may not take the name of a file the directory keeps for itself,
// whatever the result's extension and in either case: its report
// <name>.TXT, or the file itself on a case-blind file system, would be that
// file. Inputs of those names are still taken.
TEST(WorkNames, AResultNameNeverNamesTheDirectorysOwnFiles)
{
    // reserved_result_name ignores case for MAKEIT, EVENTLIST and MOLA, refuses ".KAVNEW.R" with
    // or without an extension, and also includes the work names, since "$$$", "TEST4" and
    // "AMBIENT$$$$3" appear here.
    for (const char* name : {"MAKEIT", "EVENTLIST", "MOLA", "makeit", "EventList", "mola",
                             ".KAVNEW.R", ".kavnew.R.DES", "$$$", "TEST4", "AMBIENT$$$$3"})
        EXPECT_EQ(reserved_result_name(name),
                  std::string("Name ") + name + " is reserved for work files; please choose another.")
            << name;
    for (const char* name : {"MAKEIT2", "XMAKEIT", "EVENTLISTS", "MOLAR", "KAVNEW", ".KAVNEW",
                             "R", "A$", ""})
        EXPECT_EQ(reserved_result_name(name), "") << name;
    // The work names of the child are not widened: the log's name is no work DES.
    EXPECT_EQ(reserved_work_name("MAKEIT"), "");
}

// The three own names are refused one after another, each with the standard message, until "R" is
// accepted.
TEST_F(FilePrompt, TheDirectorysOwnNamesAreRefusedAsResultsOnly)
{
    procedure_filing filing;
    console_set_test_keys("MAKEIT\reventlist\rMOLA\rR\r");
    std::string name;
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES3 ..........  ", ".DES", name, true));
    EXPECT_EQ(name, "R");
    for (const char* refused : {"MAKEIT", "EVENTLIST", "MOLA"})
        EXPECT_TRUE(screen_has(std::string("Name ") + refused +
                               " is reserved for work files; please choose another."))
            << refused;
    EXPECT_EQ(console_test_keys_left(), 0u);

    // Once MAKEIT.DES exists, MAKEIT is taken as an input, because the own-name refusal covers
    // results only.
    write_text_file(dir.file("MAKEIT.DES"), "x");
    console_set_test_keys("MAKEIT\r");
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES1 ..........  ", ".DES", name, false));
    EXPECT_EQ(name, "MAKEIT");

    // A DES2 name preset to EVENTLIST is refused as well, and the new name "NEW" typed after the
    // message replaces it.
    des2_name = "EVENTLIST";
    console_set_test_keys("NEW\r");
    EXPECT_FALSE(confirm_des2_name(filing));
    EXPECT_EQ(des2_name, "NEW");
    EXPECT_TRUE(screen_has("Name EVENTLIST is reserved for work files; please choose another."));
}

// A result name that comes from the input's (FILE of one ADS file under its
// own name) is refused as a typed one is, and a new name is asked.
TEST_F(FilePrompt, ResultNameTakenFromTheInputIsRefusedWhenReserved)
{
    procedure_filing filing;
    // des2_name is a global that confirm_des2_name reads and rewrites in place.
    des2_name = "$$$";
    console_set_test_keys("NEW\r");
    EXPECT_FALSE(confirm_des2_name(filing));
    EXPECT_EQ(des2_name, "NEW");
    EXPECT_TRUE(screen_has("Name $$$ is reserved for work files; please choose another."));
    // After the refusal, confirm_des2_name prompts for a new name itself and echoes the typed
    // "NEW".
    EXPECT_TRUE(screen_has("Enter new name for DES2 ...............  NEW"));
    EXPECT_EQ(console_test_keys_left(), 0u);
}

// ask_file_name returns true for a cancel: Esc while typing a name, and Esc at the overwrite
// question after an existing output name.
TEST_F(FilePrompt, EscCancelsAtThePromptAndAtTheQuestion)
{
    procedure_filing filing;
    std::string name;
    console_set_test_keys("AB\x1b");
    EXPECT_TRUE(ask_file_name(filing, "Enter name of DES1 ..........  ", ".DES", name, false));
    console_set_test_keys("OLD\r\x1b");
    EXPECT_TRUE(ask_file_name(filing, "Enter name of DES3 ..........  ", ".DES", name, true));
}

// MISSING.DES does not exist, so the report appears and the name is asked again; row 2 still shows
// the first answer, so the repeated prompt is drawn on a later row.
TEST_F(FilePrompt, MissingInputIsReportedAndAskedAgain)
{
    procedure_filing filing;
    console_set_test_keys("missing\rold\r");
    std::string name;
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES1 ..........  ", ".DES", name, false));
    EXPECT_EQ(name, "OLD");
    EXPECT_TRUE(screen_has("Filename MISSING not in directory!"));
    EXPECT_EQ(screen_row_trimmed(2), "Enter name of DES1 ..........  MISSING");
    EXPECT_EQ(console_test_keys_left(), 0u);
}

// Existence is checked for the name plus the given extension: with OLD.DAT present, "old" is taken
// at once, leaving the four keys "OLD\r" unread.
TEST_F(FilePrompt, ExtensionDecidesExistence)
{
    procedure_filing filing;
    console_set_test_keys("old\rOLD\r");
    write_text_file(dir.file("OLD.DAT"), "x");
    std::string name;
    // OLD.DAT exists: an input is accepted at once; the keys after it stay unread.
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DAT1 ..........  ", ".DAT", name, false));
    EXPECT_EQ(console_test_keys_left(), 4u);
    // OLD.ADS does not: an output is accepted without a question.
    console_set_test_keys("old\r");
    // OLD.ADS does not exist, so an output of that name is taken without the overwrite question.
    EXPECT_FALSE(ask_file_name(filing, "Enter name of ADS ...........  ", ".ADS", name, true));
    EXPECT_FALSE(screen_has("already exists"));
}

// The cursor starts on row 23, and the screen is cleared first: row 0 is blank, the prompt lands
// on row 1, and the cursor ends on row 3.
TEST_F(FilePrompt, PromptBelowRow22StartsAClearScreen)
{
    procedure_filing filing;
    move_cursor(0, 23);
    console_puts("status");
    console_set_test_keys("old\r");
    std::string name;
    EXPECT_FALSE(ask_file_name(filing, "Enter name of DES1 ..........  ", ".DES", name, false));
    EXPECT_EQ(screen_row_trimmed(0), "");
    EXPECT_EQ(screen_row_trimmed(1), "Enter name of DES1 ..........  OLD");
    EXPECT_EQ(cursor_row(), 3);
}

TEST_F(FilePrompt, ConfirmDes2Name)
{
    // Cases: an empty start key set works because FRESH.DES does not exist, so no key is read;
    // "nold\rnfresh\r" shows that a new name of an existing file brings the question back.
    struct { const char* keys; std::string start; bool cancelled; std::string result; } cases[] = {
        {"", "FRESH", false, "FRESH"},         // no such file: no question
        {"\r", "OLD", false, "OLD"},
        {"y", "OLD", false, "OLD"},
        {"\x1b", "OLD", true, "OLD"},
        {"nnew\r", "OLD", false, "NEW"},
        {"nold\rnfresh\r", "OLD", false, "FRESH"},  // the new name is checked too
        {"nab\x1b", "OLD", true, "OLD"},
    };
    for (const auto& c : cases) {
        clear_screen();
        des2_name = c.start;
        console_set_test_keys(c.keys);
        procedure_filing filing;
        EXPECT_EQ(confirm_des2_name(filing), c.cancelled) << c.keys;
        EXPECT_EQ(des2_name, c.result) << c.keys;
        EXPECT_EQ(console_test_keys_left(), 0u) << c.keys;
    }
    // des2_name is global; clearing it keeps this test's last value out of later tests.
    des2_name.clear();
}

// The key rule's ends: status 255 at once.

TEST(DefaultYesAnswer, NoIsEchoedEscCancelsEveryOtherKeyIsYes)
{
    // Column 18 is the first column after the 18-character "Question? (*y/n)  ": it shows the
    // echoed key for a no and stays blank for a yes or a cancel.
    struct {
        const char* name;
        std::string key;
        default_yes_answer answer;
        std::string echo;  // the column after the prompt
        int cancel;
    } cases[] = {
        {"n", "n", default_yes_answer::no, "n", 0},
        {"N", "N", default_yes_answer::no, "N", 0},
        {"Enter", "\r", default_yes_answer::yes, " ", 0},
        {"y", "y", default_yes_answer::yes, " ", 0},
        {"another key", "q", default_yes_answer::yes, " ", 0},
        {"Esc", "\x1b", default_yes_answer::cancelled, " ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        // Esc sets cancel_flag, so it is reset before each case and again after the loop, so that
        // no case or later test starts with it set.
        cancel_flag = 0;
        console_puts("Question? (*y/n)  ");
        console_set_test_keys(c.key);
        EXPECT_EQ(read_default_yes_answer(), c.answer);
        EXPECT_EQ(screen_row_text(0).substr(18, 1), c.echo);
        EXPECT_EQ(cancel_flag, c.cancel);
        console_clear_test_keys();
    }
    cancel_flag = 0;
}

// In a child process: the script holds '5', byte 26 and '7'. The first read must give '5'; the
// second hits byte 26 and must end the process with AUTOTEST_EXIT_CODE, so reaching _Exit(2) means
// the read returned instead.
TEST(KeyRule, ScriptByte26EndsTheProgramAtTheNextRead)
{
    EXPECT_EXIT(
        {
            FILE* f = std::tmpfile();
            std::fputs("5\x1a" "7", f);
            std::rewind(f);
            autotest_script = f;
            autotest_flag = 1;
            if (read_key() != '5')
                std::_Exit(1);
            read_key();
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(AUTOTEST_EXIT_CODE), "");
}

// Esc and byte 224 come back from the script exactly as stored; the third read finds the end of
// the script and must exit with AUTOTEST_EXIT_CODE.
TEST(KeyRule, EndOfScriptEndsTheProgram)
{
    EXPECT_EXIT(
        {
            FILE* f = std::tmpfile();
            std::fputs("\x1b\xe0", f);
            std::rewind(f);
            autotest_script = f;
            autotest_flag = 1;
            // Script bytes pass untranslated, Esc and 224 included.
            if (read_key() != 27 || read_key() != 0xe0)
                std::_Exit(1);
            read_key();
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(AUTOTEST_EXIT_CODE), "");
}

// A script read from a pipe that holds no key yet: a look for Esc while
// something waits says "no Esc" after its time, instead of waiting for the
// next key; Esc in it is seen, any other key stays for the next read.
TEST(KeyRule, ALookForEscInAnEmptyPipedScriptEndsInTime)
{
    // alarm(10) kills the child if any look blocks, so exit code 0 proves each step returned. On
    // the empty pipe the look says no; after "a" and Esc are written, the first look says no and
    // leaves 'a' for read_key; the next look finds the Esc, and a further look does not report it
    // again.
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0)
                std::_Exit(3);
            FILE* f = fdopen(fds[0], "rb");
            std::setvbuf(f, nullptr, _IONBF, 0);  // as the program reads a piped script
            autotest_script = f;
            autotest_flag = 1;
            alarm(10);  // a look that waits for the next key ends the test here
            if (!script_is_pipe() || esc_key_typed(20, true))
                std::_Exit(1);
            if (write(fds[1], "a\x1b", 2) != 2)
                std::_Exit(3);
            if (esc_key_typed(20, true) || read_key() != 'a' || !esc_key_typed(20, true))
                std::_Exit(1);
            if (esc_key_typed(20, true))
                std::_Exit(1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// With stdin on /dev/null and no script, the first key read must end the process with
// AUTOTEST_EXIT_CODE rather than wait.
TEST(KeyRule, NoTerminalAndNoScriptEndsTheProgram)
{
    EXPECT_EXIT(
        {
            if (!std::freopen("/dev/null", "r", stdin))
                std::_Exit(3);
            autotest_flag = 0;
            console_init(false);
            read_key();
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(AUTOTEST_EXIT_CODE), "");
}

// "AB" has no Enter or Esc, so the editor runs out of test keys and must exit with
// AUTOTEST_EXIT_CODE; this is why every other key string here ends with Enter or Esc.
TEST(KeyRule, EditorEndsTheProgramWhenTheTestKeysRunOut)
{
    EXPECT_EXIT(
        {
            console_set_test_keys("AB");
            std::string dst;
            read_name(dst, 20);
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(AUTOTEST_EXIT_CODE), "");
}

}  // namespace
