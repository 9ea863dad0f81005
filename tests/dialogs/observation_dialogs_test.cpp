// The observation dialogs in-process, with a stand-in child that keeps
// mola.prm and answers a fixed code: the parameter lines each dialog writes
// (names in their protocol order, an image turned into the null list) and
// how each treats a failed run.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "des/des_file.h"
#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "e2e_support.h"
#include "screen_capture.h"
#include "base/files.h"
#include "services/makeit.h"

namespace {

class ObservationDialogs : public dialog_test {
protected:
    std::string record;
    void SetUp() override
    {
        dialog_test::SetUp();
        record = program.file("prm.record");
        // G uses 1, 2 and 3; E uses 1 and 3.
        ASSERT_EQ(write_des_file("G", e2e::make_des(3, {{0, 1, 1}, {0, 2, 2}, {1, 3, 2}}, {2}), 0), 0);
        ASSERT_EQ(write_des_file("E", e2e::make_des(2, {{0, 1, 1}, {0, 3, 1}}, {1}), 0), 0);
    }
    // Run `procedure` on `keys`; every key must be used, and none more.
    void run(void (*procedure)(procedure_filing& filing), const std::string& keys)
    {
        console_set_test_keys(keys);
        run_as_choice(procedure);
        EXPECT_EQ(console_test_keys_left(), 0u);
        console_clear_test_keys();
    }
    // The lines of the recorded mola.prm after its code line.
    std::string prm_after(const std::string& code_line)
    {
        std::string prm = read_text_file(record);
        size_t at = prm.find("\n" + code_line + "\n");
        EXPECT_NE(at, std::string::npos) << prm;
        return at == std::string::npos ? prm : prm.substr(at + code_line.size() + 2);
    }
    bool screen_has(const std::string& text) { return screen_dump().find(text) != std::string::npos; }
    std::string makeit() { return read_text_file(makeit_path()); }
};

TEST_F(ObservationDialogs, ParameterLinesOfEachDialog)
{
    struct prm_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;
        const char* code;
        const char* lines;
    } cases[] = {
        {"supnorm: DES2 first, the image {1} made the null list over both", supnorm_procedure,
         "G\rE\rR\ri1\r-1\r", "20", "E\nG\nR\n2\n3\n"},
        {"supscop: the same order", supscop_procedure, "G\rE\rR\rn2\r-1\r", "21", "E\nG\nR\n2\n"},
        {"sup(s)qc: the mode before the names", supqc_procedure, "sqc\rG\rQ\ri2\r-1\rn", "23",
         "2\nG\nQ\n1\n3\n"},
        {"(s)observable: the mode before the names", observable_procedure,
         "so\rG\rE\rn3\r1\r-1\r", "26", "2\nG\nE\n1\n3\n"},
        {"uncertmod", uncertmod_procedure, "G\rU\rn-1\r", "32", "G\nU\n"},
        {"suprobs: the mode line 1 after the names, the image {1} made the null list over G",
         suprobs_procedure, "G\rE\rR\ri1\r-1\r", "28", "G\nE\nR\n1\n2\n3\n"},
        {"supconrobs: an empty null list", supconrobs_procedure, "G\rE\rR\rn-1\r", "22",
         "G\nE\nR\n"},
    };
    for (const prm_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        // Code 7: no result; its cause waits for Enter.
        use_recording_child(record, "7");
        run(c.procedure, c.keys + "\r");
        EXPECT_EQ(prm_after(c.code), c.lines);
        EXPECT_FALSE(screen_has("out of memory"));
        EXPECT_EQ(makeit(), "");
    }
}

// The screen at the moment the keys run out: with the message, the entry
// is waiting for Enter below it; a silent return ends with status 0 instead.
TEST_F(ObservationDialogs, OutOfMemoryInTheChild)
{
    struct oom_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        std::string keys;  // up to the end of the dialog
        bool message;
    } cases[] = {
        {"(s)observable: an answer of only the code", observable_procedure, "o\rG\rE\rn2\r-1\r",
         true},
        {"supnorm reports it", supnorm_procedure, "G\rE\rR\rn2\r-1\r", true},
        {"sup(s)qc reports it", supqc_procedure, "qc\rG\rQ\rn2\r-1\ry", true},
        {"uncertmod reports it", uncertmod_procedure, "G\rU\rn2\r-1\r", true},
        {"suprobs reports it", suprobs_procedure, "G\rE\rR\rn2\r-1\r", true},
        {"supconrobs reports it", supconrobs_procedure, "G\rE\rR\rn2\r-1\r", true},
    };
    for (const oom_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        use_recording_child(record, "3");
        std::string dump = screen_when_keys_run_out(program.file("screen.txt"), c.keys,
                                                    as_choice(c.procedure),
                                                    c.message ? AUTOTEST_EXIT_CODE : 0);
        EXPECT_EQ(dump.find("\nProblem too large -- out of memory!\n"
                            "Press <Enter> to return to KAV Procedures\n") != std::string::npos,
                  c.message)
            << dump;
        EXPECT_EQ(makeit(), "");
        EXPECT_FALSE(file_exists(user.file("mola.rst")));
    }
    // After the message the flag is cleared and the program goes on.
    use_recording_child(record, "3");
    run(observable_procedure, "o\rG\rE\rn2\r-1\r\r");
    EXPECT_EQ(out_of_memory_flag, 0);
}

// A child that answers 0 but leaves the result missing or unreadable: no
// log entry either way, and the result named at the wait for Enter.
TEST_F(ObservationDialogs, ResultMissingOrUnreadableAfterSuccess)
{
    struct result_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        const char* result_text;  // nullptr: no result file
    } cases[] = {
        {"suprobs, result missing", suprobs_procedure, nullptr},
        {"supconrobs, result missing", supconrobs_procedure, nullptr},
        {"suprobs, result unreadable", suprobs_procedure, "not a DES"},
        {"supconrobs, result unreadable", supconrobs_procedure, "not a DES"},
    };
    for (const result_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        std::string child = program.file("child.sh");
        std::string body = "#!/bin/sh\ncd '" + user.path + "' || exit 9\nrm -f mola.prm\n";
        if (c.result_text)
            body += std::string("echo '") + c.result_text + "' > R.DES\n";
        body += "echo 0 > mola.rst\n";
        write_text_file(child, body);
        chmod(child.c_str(), 0755);
        program_path = child;
        std::string dump = screen_when_keys_run_out(program.file("screen.txt"),
                                                    "G\rE\rR\rn2\r-1\r", as_choice(c.procedure));
        EXPECT_NE(dump.find("\nR.DES cannot be read\n"
                            "Press <Enter> to return to KAV Procedures\n"),
                  std::string::npos)
            << dump;
        EXPECT_EQ(dump.find("out of memory"), std::string::npos);
        EXPECT_EQ(makeit(), "");
        std::remove(user.file("R.DES").c_str());
    }
}

// The two-line result prompts: after n to the overwrite question only the
// second line is asked again.
TEST_F(ObservationDialogs, TwoLineResultPromptAskedAgainWithoutItsFirstLine)
{
    ASSERT_EQ(write_des_file("R", e2e::make_des(1, {}, {}), 0), 0);
    struct prompt_case {
        const char* name;
        void (*procedure)(procedure_filing& filing);
        const char* first_line;
        const char* second_line;
    } cases[] = {
        {"suprobs", suprobs_procedure, "Enter name of supremal",
         " relatively observable sublanguage generator DES3 ..."},
        {"supconrobs", supconrobs_procedure, "Enter name of supremal controllable and",
         " relatively observable sublanguage generator DES3 ..."},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        // R exists: n, and the keys run out at the name asked again (the
        // dump drops the blanks that end a row).
        std::string dump =
            screen_when_keys_run_out(program.file("screen.txt"), "G\rE\rR\rn", as_choice(c.procedure));
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = dump.find(text); at != std::string::npos; at = dump.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(std::string(c.first_line) + "\n"), 1u) << dump;
        EXPECT_EQ(count(c.second_line), 2u) << dump;
    }
}

// Supconrobs reads the plant again after each step has written DES3, so
// DES3 may not be DES1: refused, and only the second line asked again.
TEST_F(ObservationDialogs, SupconrobsRefusesThePlantAsItsResult)
{
    clear_screen();
    std::string dump =
        screen_when_keys_run_out(program.file("screen.txt"), "G\rE\rG\r",
                                 as_choice(supconrobs_procedure));
    EXPECT_NE(dump.find("Filename G is the name of DES1!"), std::string::npos) << dump;
    const std::string second = " relatively observable sublanguage generator DES3 ...";
    EXPECT_NE(dump.find(second, dump.find("Filename G is the name of DES1!")), std::string::npos)
        << dump;
    EXPECT_FALSE(file_exists(record));
}

}  // namespace

// The false verdict's second sentence runs over two rows, each starting at
// column 0 (the text's own line feed is a new line).
TEST_F(ObservationDialogs, FalseVerdictRowsStartAtColumnZero)
{
    struct verdict_case {
        const char* name;
        const char* mode;
        const char* verdict;
        const char* second_line;
    } cases[] = {
        {"observability", "o", "E is not observable with respect to G",
         "observability fails are reported in MAKEIT.TXT"},
        {"strong observability", "so", "E is not strongly observable with respect to G",
         "strong observability fails are reported in MAKEIT.TXT"},
    };
    // A child that answers code 0 and verdict 0 with no failure DES.
    std::string child = program.file("child.sh");
    write_text_file(child, "#!/bin/sh\ncd '" + user.path + "' || exit 9\nprintf '0\\n0\\n' > mola.rst\n");
    chmod(child.c_str(), 0755);
    program_path = child;
    for (const verdict_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_screen();
        std::string dump = screen_when_keys_run_out(
            program.file("screen.txt"), std::string(c.mode) + "\rG\rE\rn2\r-1\r",
            as_choice(observable_procedure));
        std::vector<std::string> rows = dump_rows(dump);
        size_t at = 0;
        while (at < rows.size() && rows[at] != c.verdict)
            ++at;
        ASSERT_LT(at + 4, rows.size()) << dump;
        EXPECT_EQ(rows[at + 1], "");
        EXPECT_EQ(rows[at + 2], "");
        EXPECT_EQ(rows[at + 3], "States and corresponding events at which") << dump;
        EXPECT_EQ(rows[at + 4], c.second_line) << dump;
    }
}
