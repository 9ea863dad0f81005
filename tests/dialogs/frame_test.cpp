// The procedure dialog frame through its three members Selfloop, Trim and
// Supcon, driven by key strings, with a scripted stand-in for the child that
// records mola.prm and answers with a chosen result code (and result file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "screen_capture.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"
#include "test_support.h"

namespace {

using test_support::PrintTo;

// A generator given as (source, event, target) triples and marked states.
des make_des(int64_t states, const std::vector<std::array<int64_t, 3>>& transitions,
             const std::vector<int64_t>& marked)
{
    // Builds the generator by allocating every state first, so triples and marks may name any
    // index below states. Each event is narrowed to uint16_t, which wraps values above 65535.
    des d = alloc_state_array(states);
    for (const auto& t : transitions)
        add_transition_grow(d, t[0], static_cast<uint16_t>(t[1]), t[2]);
    // Marking ORs the flag, so listing a state twice changes nothing.
    for (int64_t m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

// Describes how the scripted child behaves, and is read only by set_child. Aggregate order
// matters: {"0", "RES", "SUP", 1} sets code, result_from, result_to and then exit_status.
struct child_answer {
    // The shell echo writes a bare newline for "''", which gives the empty-result case, distinct
    // from "" where no mola.rst exists at all.
    std::string code = "0";     // text written into mola.rst ("" writes none)
    // Both names are given without ".DES". The copy is written into the script only when
    // result_from is not empty.
    std::string result_from{};  // DES copied to the result before answering
    std::string result_to{};
    int exit_status = 0;
    // The kill ends the shell before its exit line, so exit_status is ignored whenever signal is
    // set.
    int signal = 0;             // the child ends by this signal instead
};

// Fixture for the frame tests. A has 3 states and 2 transitions, while RES has 2 states and 3
// transitions; each logged "(2,3)" therefore shows that the counts come from RES copied over the
// result, not from the input A.
class Frame : public dialog_test {
protected:
    void SetUp() override
    {
        dialog_test::SetUp();
        ASSERT_EQ(write_des_file("A", make_des(3, {{0, 1, 1}, {1, 2, 0}}, {0}), 0), 0);
        ASSERT_EQ(write_des_file("RES", make_des(2, {{0, 1, 1}, {1, 2, 0}, {1, 4, 1}}, {0}), 0), 0);
    }
    // The base teardown runs first; clearing the label table afterwards stops labels created by
    // one test, such as OPEN as 12001, from leaking into the next.
    void TearDown() override
    {
        dialog_test::TearDown();
        event_label_table.clear();
    }

    // The child copies mola.prm here, so the file's absence shows that no child ran.
    std::string prm_record() const { return program.file("prm.record"); }

    // The child: records mola.prm, deletes it, and answers as told.
    void set_child(const child_answer& a)
    {
        // Writes the child as a shell script in the program directory. It exits 9 unless its first
        // argument is -cmdline, works in the user directory, and removes mola.prm after copying
        // it.
        std::string script = program.file("child.sh");
        std::string text = "#!/bin/sh\n"
                           "[ \"$1\" = -cmdline ] || exit 9\n"
                           "cd '" + user.path + "' || exit 9\n"
                           "cp mola.prm '" + prm_record() + "' && rm mola.prm\n";
        if (!a.result_from.empty())
            text += "cp '" + a.result_from + ".DES' '" + a.result_to + ".DES'\n";
        if (!a.code.empty())
            text += "echo " + a.code + " > mola.rst\n";
        if (a.signal)
            text += "kill -" + std::to_string(a.signal) + " $$\n";
        text += "exit " + std::to_string(a.exit_status) + "\n";
        write_text_file(script, text);
        // Without the execute bits the script could not be started as the child.
        chmod(script.c_str(), 0755);
        // The frame starts whatever program_path names, so this must come after the script is
        // written.
        program_path = script;
    }

    // Clearing the keys after the check keeps leftovers from a run with unread keys away from a
    // second run in the same test.
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u) << "keys left unread";
        console_clear_test_keys();
    }

    std::string makeit() const { return read_text_file(user.file("MAKEIT.TXT")); }

    // Checks that after a run no exchange file is left in the user directory and no tmp.$$$ in the
    // work directory.
    void expect_no_work_files() const
    {
        for (const char* name : {"mola.prm", "mola.rst", "mola.out", "mola.err"})
            EXPECT_FALSE(file_exists(user.file(name))) << name;
        EXPECT_FALSE(file_exists(work.file("tmp.$$$")));
    }
};

// "n" keeps the name, so input and result are both A. The third parameter line is 2 here, 5 for
// Supcon and 1 for Selfloop.
TEST_F(Frame, TrimOverTheInputLogsTheSameNameTwice)
{
    set_child({"0", "RES", "A"});
    run(trim_procedure, "A\rn\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n2\nA\nA\n");
    EXPECT_EQ(makeit(), "A = Trim(A)  (2,3)\n\n");
    EXPECT_EQ(cancel_flag, 0);
    EXPECT_EQ(screen_row_trimmed(0), "TRIM");
    EXPECT_EQ(screen_row_trimmed(2), "DES2 = TRIM (DES1)");
    EXPECT_EQ(screen_row_trimmed(4), "Enter name of DES1 to be trimmed ....  A");
    EXPECT_EQ(screen_row_trimmed(5), "Assign new name to A?   (*y/n)");
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
    expect_no_work_files();
}

// The head ends after the first digit of the seconds, so the log is exactly three characters
// longer: one more digit and the closing "\n\n".
TEST_F(Frame, TrimUnderANewNameWithClockingLogsTheComputingTime)
{
    clock_flag = 1;
    set_child({"0", "RES", "TRIMMED"});
    run(trim_procedure, "A\ryTRIMMED\r\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n2\nA\nTRIMMED\n");
    // The time is in whole seconds of a clock that may tick during the run.
    std::string log = makeit();
    std::string head = "TRIMMED = Trim(A)  (2,3)\n          Computing time = 00:00:0";
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_EQ(log.size(), head.size() + 3) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
    EXPECT_EQ(screen_row_trimmed(5), "Assign new name to A?   (*y/n)   y");
    EXPECT_EQ(screen_row_trimmed(7), "Enter new name for DES2 ....  TRIMMED");
}

// The refused name is reported two rows below its prompt, and the prompt is then repeated two rows
// further down.
TEST_F(Frame, MissingInputNameIsReportedAndAskedAgain)
{
    set_child({"0", "RES", "A"});
    run(trim_procedure, "NOPE\rA\rn\r");
    EXPECT_EQ(screen_row_trimmed(4), "Enter name of DES1 to be trimmed ....  NOPE");
    EXPECT_EQ(screen_row_trimmed(6), "Filename NOPE not in directory!");
    EXPECT_EQ(screen_row_trimmed(8), "Enter name of DES1 to be trimmed ....  A");
    EXPECT_EQ(makeit(), "A = Trim(A)  (2,3)\n\n");
}

// The name becomes the test-name suffix through the lambda below, so it must stay a valid gtest
// identifier.
struct esc_case {
    const char* name;
    void (*procedure)(procedure_filing& filing);
    std::string keys;
};

class EscAtPrompt : public Frame, public ::testing::WithParamInterface<esc_case> {};

// Whatever prompt gets Esc, the entry sets cancel_flag, runs no child, logs nothing and still
// shows the freeing message.
TEST_P(EscAtPrompt, ReturnsWithoutChildOrLog)
{
    set_child({"0", "RES", "A"});
    run(GetParam().procedure, GetParam().keys);
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_FALSE(file_exists(prm_record())) << "no child may run";
    EXPECT_EQ(makeit(), "");
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
    expect_no_work_files();
}

// Each key string stops at the prompt its name gives. The overwrite question is reached because
// the result name A already exists.
INSTANTIATE_TEST_SUITE_P(
    Prompts, EscAtPrompt,
    ::testing::Values(
        esc_case{"trim_input", trim_procedure, "\x1b"},
        esc_case{"trim_assign_question", trim_procedure, "A\r\x1b"},
        esc_case{"trim_new_name", trim_procedure, "A\r\r\x1b"},
        esc_case{"selfloop_input", selfloop_procedure, "\x1b"},
        esc_case{"selfloop_new_name", selfloop_procedure, "A\ry\x1b"},
        esc_case{"selfloop_event_list", selfloop_procedure, "A\rn12\r\x1b"},
        esc_case{"supcon_plant", supcon_procedure, "\x1b"},
        esc_case{"supcon_spec", supcon_procedure, "A\r\x1b"},
        esc_case{"supcon_result", supcon_procedure, "A\rA\r\x1b"},
        esc_case{"supcon_overwrite_question", supcon_procedure, "A\rA\rA\r\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct outcome_case {
    const char* name;
    child_answer answer;
    const char* message;  // row 22 while the entry waits for Enter
};

class ChildOutcome : public Frame, public ::testing::WithParamInterface<outcome_case> {};

// Only a run that succeeded logs; every other one says why it failed and
// waits for Enter, so that an older result of the same name is not taken
// for this run's.
TEST_P(ChildOutcome, OnlySuccessLogsAndEveryFailureIsSaid)
{
    // The entry runs twice. The first run checks the parameter file, the empty log and the flags;
    // the second stops when its keys run out, so the dump holds the screen while the message waits
    // for Enter.
    const outcome_case& c = GetParam();
    set_child(c.answer);
    run(supcon_procedure, "A\rA\rSUP\rx\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n5\nA\nA\nSUP\n");
    EXPECT_EQ(makeit(), "");
    // Even code 3 leaves out_of_memory_flag at 0, and no failure text is left after the entry
    // returns.
    EXPECT_EQ(out_of_memory_flag, 0);
    EXPECT_EQ(procedure_failure(), "");
    // The message stands while the entry waits for Enter.
    std::remove(user.file("SUP.DES").c_str());  // asked as new again
    std::string dump = screen_when_keys_run_out(program.file("screen.txt"), "A\rA\rSUP\r",
                                                as_choice(supcon_procedure));
    EXPECT_NE(dump.find("\n" + std::string(c.message) + "\n"
                        "Press <Enter> to return to KAV Procedures\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
}

// child_failed writes code 0 and a result file, yet the exit status 1 decides the message.
// child_killed writes no mola.rst and ends by signal 9.
INSTANTIATE_TEST_SUITE_P(
    Codes, ChildOutcome,
    ::testing::Values(
        outcome_case{"out_of_memory", {"3"}, "Problem too large -- out of memory!"},
        outcome_case{"input_unreadable", {"7"}, "An input file cannot be read"},
        outcome_case{"result_unwritable", {"8"}, "The result cannot be written in the user directory"},
        outcome_case{"missing_argument", {"2"}, "mola.prm lacks a line the procedure needs"},
        outcome_case{"success_without_result_file", {"0"}, "SUP.DES cannot be read"},
        outcome_case{"no_rst", {""}, "The procedure gave no result (mola.rst)"},
        outcome_case{"empty_rst", {"''"}, "The procedure gave no result (mola.rst)"},
        outcome_case{"unknown_code", {"42"}, "The procedure failed with result code 42"},
        outcome_case{"child_failed", {"0", "RES", "SUP", 1}, "The procedure failed with exit status 1"},
        outcome_case{"child_killed", {"", "", "", 0, 9}, "The procedure ended by signal 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The child answers success after copying a file that cannot be parsed as a DES, so only reading
// the result can fail.
TEST_F(Frame, UnreadableResultIsSaid)
{
    write_text_file(user.file("BAD.DES"), "not a DES file");
    set_child({"0", "BAD", "SUP"});
    run(supcon_procedure, "A\rA\rSUP\r\r");
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(makeit(), "");
    std::remove(user.file("SUP.DES").c_str());  // asked as new again
    std::string dump = screen_when_keys_run_out(program.file("screen.txt"), "A\rA\rSUP\r",
                                                as_choice(supcon_procedure));
    EXPECT_EQ(dump_rows(dump).at(22), "SUP.DES cannot be read") << dump;
}

// SPEC has one marked state and no transitions. The keys are plant A, spec SPEC, result A, Enter
// on the overwrite question, and a final Enter. The log names the result, then the plant, then the
// spec.
TEST_F(Frame, SupconLogsResultPlantAndSpecificationAfterOverwriteAnswer)
{
    ASSERT_EQ(write_des_file("SPEC", make_des(1, {}, {0}), 0), 0);
    set_child({"0", "RES", "A"});
    // A exists: the overwrite question is answered with Enter.
    run(supcon_procedure, "A\rSPEC\rA\r\r\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n5\nA\nSPEC\nA\n");
    EXPECT_EQ(makeit(), "A = Supcon(A,SPEC)  (2,3)\n\n");
    EXPECT_EQ(screen_row_trimmed(0), "SUPCON");
    EXPECT_EQ(screen_row_trimmed(2), "DES3 = SUPCON (DES1, DES2)");
    EXPECT_EQ(screen_row_trimmed(4), "Enter name of plant generator DES1 .............  A");
    EXPECT_EQ(screen_row_trimmed(5), "Enter name of legal language generator DES2 ....  SPEC");
    EXPECT_EQ(screen_row_trimmed(6), "Enter name of supremal");
    EXPECT_EQ(screen_row_trimmed(7), "  controllable sublanguage generator DES3 ......  A");
}

// A directory at the path of mola.prm makes creating the parameter file fail, so no child may
// start.
TEST_F(Frame, SupconWithoutParameterFileRunsNoChild)
{
    ASSERT_EQ(mkdir(user.file("mola.prm").c_str(), 0755), 0);  // cannot be created as a file
    set_child({"0", "RES", "SUP"});
    run(supcon_procedure, "A\rA\rSUP\r\r");
    EXPECT_FALSE(file_exists(prm_record()));
    EXPECT_EQ(cancel_flag, 1);
    EXPECT_EQ(makeit(), "");
    std::remove(user.file("SUP.DES").c_str());  // asked as new again
    std::string dump = screen_when_keys_run_out(program.file("screen.txt"), "A\rA\rSUP\r",
                                                as_choice(supcon_procedure));
    EXPECT_EQ(dump_rows(dump).at(22), "mola.prm cannot be written in the user directory") << dump;
}

// Enter at the assign question takes the starred default y. The screen shows the entries as typed,
// duplicate included. The parameter file keeps each event once in ascending order, 3, 12 and then
// 12001, the number given to the new label OPEN; the log names OPEN by its label.
TEST_F(Frame, SelfloopListKeepsEachEventOnceSortedAndLogsLabels)
{
    set_child({"0", "RES", "B"});
    run(selfloop_procedure, "A\r\rB\r12\rOPEN\r12\r3\r-1\r\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n1\nA\nB\n3\n12\n12001\n");
    EXPECT_EQ(makeit(), "B = Selfloop(A,[3,12,OPEN])  (2,3)\n\n");
    EXPECT_EQ(screen_row_trimmed(7), "Enter new name for DES2 ...............  B");
    EXPECT_EQ(screen_row_trimmed(9),
              "Enter list of events to be adjoined.  Terminate list with -1.");
    EXPECT_EQ(screen_row_trimmed(11), "     12        OPEN      12        3         -1");
    expect_no_work_files();
}

// A text that gives no event (here one holding the byte 127, which no label
// may hold) is typed again in the same cell, so the cells stay in place.
TEST_F(Frame, SelfloopEntryWithoutEventIsTypedAgainInItsCell)
{
    // Only the valid 3 and the closing -1 appear in row 9, so the refused text leaves no cell
    // behind.
    set_child({"0", "RES", "A"});
    run(selfloop_procedure, "A\rnX\x7f\r3\r-1\r\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n1\nA\nA\n3\n");
    EXPECT_EQ(screen_row_trimmed(9), "     3         -1");
    EXPECT_EQ(makeit(), "A = Selfloop(A,[3])  (2,3)\n\n");
}

// The second run appends to the log, so the text after the first "\n\n" is the second entry. Its
// first line breaks after 74 characters ("A = Selfloop(A,[" is 16, fourteen "1xx," are 56, then
// "12"), and the rest follows under a four-space indent.
TEST_F(Frame, SelfloopEmptyListAndLongListWrapping)
{
    set_child({"0", "RES", "A"});
    run(selfloop_procedure, "A\rn-1\r\r");
    EXPECT_EQ(read_text_file(prm_record()), "0\n1\n1\nA\nA\n");
    EXPECT_EQ(makeit(), "A = Selfloop(A,[])  (2,3)\n\n");

    // Seven cells to a row, then column 5 of the next row; a staged entry
    // longer than the log's width is wrapped under the indent.
    std::string keys = "A\rn";
    std::string cells;
    // Fifteen events, 100 to 128, fill two full rows of seven and one cell of the third.
    for (int e = 100; e < 130; e += 2)
        keys += std::to_string(e) + "\r";
    keys += "-1\r\r";
    run(selfloop_procedure, keys);
    EXPECT_EQ(screen_row_trimmed(9),
              "     100       102       104       106       108       110       112");
    EXPECT_EQ(screen_row_trimmed(10),
              "     114       116       118       120       122       124       126");
    EXPECT_EQ(screen_row_trimmed(11), "     128       -1");
    std::string log = makeit();
    std::string second = log.substr(log.find("\n\n") + 2);
    EXPECT_EQ(second,
              "A = Selfloop(A,[100,102,104,106,108,110,112,114,116,118,120,122,124,126,12\n"
              "    8])  (2,3)\n\n");
}

// Events 0 to 188 in steps of 2; 91 cells fill rows 9 to 21, and 182 to 188 with -1 land on row 2
// of the fresh screen.
TEST_F(Frame, SelfloopListContinuesOnAFreshScreen)
{
    set_child({"0", "RES", "A"});
    std::string keys = "A\rn";
    for (int e = 0; e < 95; ++e)  // 13 rows of 7 cells from row 9, then 4 more
        keys += std::to_string(e * 2) + "\r";
    keys += "-1\r\r";
    run(selfloop_procedure, keys);
    EXPECT_EQ(screen_row_trimmed(0),
              "Continue to enter list of events to be adjoined.  Terminate list with -1.");
    EXPECT_EQ(screen_row_trimmed(2), "     182       184       186       188       -1");
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
    std::string prm = read_text_file(prm_record());
    // Five header lines plus one line for each of the 95 distinct events.
    EXPECT_EQ(std::count(prm.begin(), prm.end(), '\n'), 5 + 95);
}

// An allocation that fails inside a dialog of the interactive process is
// reported like a child that ran out of memory; it does not end the program.
TEST_F(Frame, AllocationFailureInsideADialogIsReported)
{
    // Calls run_procedure directly, with a compute step that throws std::bad_alloc and a log step
    // that only records whether it ran.
    bool logged = false;
    console_set_test_keys("\r");  // the wait for Enter after the message
    procedure_filing filing;
    run_procedure(
        filing, [](procedure_filing&, des&) { throw std::bad_alloc(); },
        [&](procedure_filing&, const des&) { logged = true; });
    EXPECT_EQ(console_test_keys_left(), 0u);
    console_clear_test_keys();
    EXPECT_FALSE(logged);
    EXPECT_EQ(out_of_memory_flag, 0);
    EXPECT_EQ(screen_row_trimmed(23), "Freeing memory:  Please wait...");
    // No log file is created at all, not even an empty one.
    EXPECT_FALSE(file_exists(user.file("MAKEIT.TXT")));
}

}  // namespace
