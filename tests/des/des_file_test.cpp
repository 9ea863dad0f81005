// Binary DES/DAT files: exact bytes against golden files built from the
// layout, reading of every accepted form, round trips, a table of malformed
// files that must fail cleanly, write failures that keep the old file, and
// the label merge with its control-status question.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "des/binary_io.h"
#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/project.h"
#include "des_file_sections.h"
#include "des_fixtures.h"
#include "test_support.h"

namespace {

std::string golden(const std::string& name)
{
    return read_text_file(std::string(KAV_TEST_DATA) + "/des/" + name);
}

// The answers the question hook gives, in order, and what it was asked.
std::vector<label_answer> answers;
std::vector<std::vector<std::string>> questions;
label_answer next_answer(const std::vector<std::string>& labels)
{
    questions.push_back(labels);
    if (answers.empty())
        return label_answer::unanswered;
    label_answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}
// The messages of the core.
std::vector<std::pair<int, std::string>> messages;
void keep_message(int row, const std::string& text) { messages.push_back({row, text}); }

// Every test gets an empty user directory, an empty label table and hooks
// that answer the question from `answers` and keep the messages.
class DesFile : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
        out_of_memory_flag = 0;
        set_des_file_state_limit(0);
        answers.clear();
        questions.clear();
        messages.clear();
        core_hooks hooks;
        hooks.ask_label_status = next_answer;
        hooks.message = keep_message;
        install_core_hooks(hooks);
    }
    void TearDown() override
    {
        event_label_table.clear();
        set_des_file_state_limit(0);
        install_core_hooks(core_hooks{});
    }
    std::string bytes_of(const std::string& file) { return read_text_file(dir.file(file)); }
    void put_file(const std::string& file, const std::string& bytes)
    {
        write_text_file(dir.file(file), bytes);
    }
};

// Two generators are the same when flags (marker bit), outputs and lists agree.
void expect_same_des(const des& a, const des& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].flags & STATE_MARKED, b[i].flags & STATE_MARKED) << what << " state " << i;
        EXPECT_EQ(vocal_of(a[i]), vocal_of(b[i])) << what << " state " << i;
        EXPECT_EQ(edges_of(a, static_cast<int64_t>(i)), edges_of(b, static_cast<int64_t>(i)))
            << what << " state " << i;
    }
}

des two_state_des()
{
    des d = make_des(2, {{0, 1, 1}, {1, 12001, 0}}, {0});
    d[1].vocal_output = vocal_word(10);
    return d;
}

// ---------------------------------------------------------------------------
// Exact bytes

TEST_F(DesFile, TwoStateGeneratorGivesTheGoldenBytes)
{
    event_label_table = {{"GO", 12001}};
    ASSERT_EQ(write_des_file("TWO", two_state_des(), 0), 0);
    EXPECT_EQ(bytes_of("TWO.DES"), golden("two_state.DES"));
    EXPECT_FALSE(file_exists(dir.file("TWO.DAT")));
    EXPECT_EQ(bytes_of("EVENTLIST.TXT"), "        GO: 12001\n");
}

TEST_F(DesFile, EmptyGeneratorGivesTheGoldenBytesAndReadsBack)
{
    ASSERT_EQ(write_des_file("EMPTY", des{}, 0), 0);
    EXPECT_EQ(bytes_of("EMPTY.DES"), golden("empty.DES"));
    des d = make_des(3, {});
    int64_t init = 0;
    ASSERT_EQ(read_des_file("EMPTY", d, init), 1);
    EXPECT_TRUE(d.empty());
}

TEST_F(DesFile, LabelSectionListsOnlyUsedLabelsAscending)
{
    event_label_table = {{"Z", 12003}, {"A", 12001}, {"UNUSED", 12005}};
    des d = make_des(1, {{0, 12003, 0}, {0, 12001, 0}, {0, 5, 0}});
    ASSERT_EQ(write_des_file("L", d, 0), 0);
    byte_buffer tail;
    put_i64(tail, -1);  // vocal terminator
    put_i64(tail, -1);  // label marker
    put_u16(tail, 2);
    put_u16(tail, 12001), put_u16(tail, 1), tail += "A";
    put_u16(tail, 12003), put_u16(tail, 1), tail += "Z";
    put_i32(tail, -1), put_i32(tail, 8), put_i64(tail, 0), put_i64(tail, 0);
    std::string bytes = bytes_of("L.DES");
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    // The block length counts from the state count to the end of the labels.
    EXPECT_EQ(get_u32(reinterpret_cast<const unsigned char*>(bytes.data()) + 41),
              bytes.size() - 45 - 24);
}

TEST_F(DesFile, OutputsAreWrittenSignExtendedWithoutTheTopBits)
{
    des d = make_des(3, {});
    d[1].vocal_output = static_cast<int16_t>(0xE000 | vocal_word(-5));  // top bits are noise
    d[2].vocal_output = static_cast<int16_t>(0xE000);                   // 13-bit value 0: no entry
    ASSERT_EQ(write_des_file("V", d, 0), 0);
    byte_buffer vocal;
    put_i64(vocal, 1), put_i16(vocal, -5), put_i64(vocal, -1), put_i64(vocal, -1);
    std::string bytes = bytes_of("V.DES");
    // header 45, count and init 16, marker and transition terminators 16
    EXPECT_EQ(bytes.substr(45 + 16 + 16, vocal.size()), vocal);
}

TEST_F(DesFile, ControlDataGoesToDatWithInitMinusOne)
{
    des table = make_des(3, {{0, 1, 0}, {2, 3, 0}, {2, 5, 0}});
    ASSERT_EQ(write_des_file("SUP", table, -1), 0);
    EXPECT_TRUE(file_exists(dir.file("SUP.DAT")));
    EXPECT_FALSE(file_exists(dir.file("SUP.DES")));
    std::string bytes = bytes_of("SUP.DAT");
    EXPECT_EQ(get_i64(reinterpret_cast<const unsigned char*>(bytes.data()) + 53), -1);

    des back;
    int64_t init = 0;
    EXPECT_EQ(read_des_file("SUP", back, init), 0) << "init 0 chooses SUP.DES, which is missing";
    init = -1;
    ASSERT_EQ(read_des_file("SUP", back, init), 1);
    EXPECT_EQ(init, -1);
    expect_same_des(back, table, "control data");
}

// ---------------------------------------------------------------------------
// Reading the accepted forms

struct golden_read_case {
    const char* name;
    const char* file;
    des expected;
};

TEST_F(DesFile, GoldenFilesReadAsTheirGenerators)
{
    des v1 = make_des(6, {{0, 3, 5}}, {2});
    v1[5].vocal_output = vocal_word(-5);
    des three = make_des(3, {{0, 2, 1}, {1, 4, 0}, {1, 5, 2}}, {1});
    std::vector<golden_read_case> cases = {
        {"version 2 with a label", "two_state.DES", two_state_des()},
        {"version 1 word 0x00C00005 is event 3, target 5", "v1_word.DES", v1},
        {"reduction writer's MOLA header", "mola.DES", three},
        {"older core writer's padding", "legacy.DES", three},
    };
    for (const golden_read_case& c : cases) {
        event_label_table = {{"GO", 12001}};
        put_file("IN.DES", golden(c.file));
        des d;
        int64_t init = 0;
        ASSERT_EQ(read_des_file("IN", d, init), 1) << c.name;
        EXPECT_EQ(init, 0) << c.name;
        expect_same_des(d, c.expected, c.name);
        EXPECT_TRUE(d[0].flags & STATE_REACHED) << c.name;
        EXPECT_EQ(bytes_of("IN.DES"), golden(c.file)) << c.name << ": nothing to rewrite";
    }
}

TEST_F(DesFile, ListsAreSortedAndDeduplicatedOnRead)
{
    byte_buffer b = "KAV DES file. Version 1.0\x1a";
    b.append(DES_FILE_MARK_V2, 7);
    put_u32(b, DES_FILE_TAG), put_i32(b, 0), put_i32(b, 0);
    put_i64(b, 3), put_i64(b, 0), put_i64(b, -1);
    put_i64(b, 1), put_u16(b, 4);
    for (auto [t, e] : std::vector<std::pair<int64_t, uint16_t>>{{2, 7}, {0, 7}, {1, 3}, {2, 7}}) {
        put_i64(b, t), put_u16(b, e);
        b.append("\x01\x02\x03\x04\x05\x06", 6);  // spare bytes carry nothing
    }
    put_i64(b, -1), put_i64(b, -1);
    put_file("U.DES", b);
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("U", d, init), 1);
    EXPECT_EQ(edges_of(d, 1), (std::vector<std::pair<int, int64_t>>{{3, 1}, {7, 0}, {7, 2}}));
    EXPECT_TRUE(verify_des(d));
}

TEST_F(DesFile, RandomGeneratorsRoundTripToIdenticalBytes)
{
    event_label_table = {{"GO", 12001}, {"STOP", 12002}, {"A:B", 12005}};
    std::mt19937 rng(20240501);
    const uint16_t events[] = {0, 1, 2, 9999, 10000, 12001, 12002, 12005, 12007};
    for (int round = 0; round < 40; ++round) {
        int64_t n = round == 0 ? 1 : 1 + static_cast<int64_t>(rng() % 60);
        des d(static_cast<size_t>(n));
        for (int64_t s = 0; s < n; ++s) {
            int k = static_cast<int>(rng() % 6);
            for (int j = 0; j < k; ++j)
                add_transition_grow(d, s, events[rng() % 9], static_cast<int64_t>(rng() % n));
            if (rng() % 3 == 0)
                d[s].flags |= STATE_MARKED;
            if (rng() % 4 == 0)  // any 13-bit value, top bits set as noise
                d[s].vocal_output = static_cast<int16_t>(rng() & 0xFFFF);
        }
        ASSERT_EQ(write_des_file("R", d, round % 2 ? -1 : 0), 0);
        std::string first = bytes_of(round % 2 ? "R.DAT" : "R.DES");
        des back;
        int64_t init = round % 2 ? -1 : 0;
        ASSERT_EQ(read_des_file("R", back, init), 1) << "round " << round;
        expect_same_des(back, d, "round " + std::to_string(round));
        ASSERT_EQ(write_des_file("R", back, init), 0);
        EXPECT_EQ(bytes_of(round % 2 ? "R.DAT" : "R.DES"), first) << "round " << round;
        std::filesystem::remove(dir.file("R.DES"));
        std::filesystem::remove(dir.file("R.DAT"));
    }
}

// ---------------------------------------------------------------------------
// Malformed files

TEST_F(DesFile, MalformedFilesFailCleanly)
{
    const std::vector<malformed_case> cases = malformed_des_files();
    for (const malformed_case& c : cases) {
        file_sections f;
        byte_buffer bytes = c.make(f);
        put_file("BAD.DES", bytes);
        des d = make_des(4, {{0, 1, 3}});
        int64_t init = 7;
        // No keys are given: a question asked here would end the test program.
        EXPECT_EQ(read_des_file("BAD", d, init), 0) << c.name;
        EXPECT_TRUE(d.empty()) << c.name;
        EXPECT_EQ(init, 7) << c.name;
        EXPECT_TRUE(event_label_table.empty()) << c.name;
        EXPECT_EQ(bytes_of("BAD.DES"), bytes) << c.name;
        EXPECT_FALSE(file_exists(dir.file("EVENTLIST.TXT"))) << c.name;
        EXPECT_EQ(out_of_memory_flag, 0) << c.name;
    }
}

TEST_F(DesFile, SectionEndsThatStillRead)
{
    event_label_table = {{"GO", 12001}};
    struct ok_case {
        const char* name;
        std::function<byte_buffer(file_sections&)> make;
        size_t labels_expected;
    };
    std::vector<ok_case> cases = {
        {"complete file", [](file_sections& f) { return f.bytes(); }, 1},
        {"ends after the vocal terminator",
         [](file_sections& f) { return f.cut_inside(f.label_marker, 0); }, 0},
        {"cut inside the label marker",
         [](file_sections& f) { return f.cut_inside(f.label_marker, 5); }, 0},
        {"no label marker after the vocal section",
         [](file_sections& f) { f.label_marker = byte_buffer(8, '\0'); return f.bytes(); }, 0},
        {"empty label section",
         [](file_sections& f) { f.labels = byte_buffer(2, '\0'); return f.bytes(); }, 0},
    };
    for (const ok_case& c : cases) {
        file_sections f;
        put_file("OK.DES", c.make(f));
        des d;
        int64_t init = 0;
        ASSERT_EQ(read_des_file("OK", d, init), 1) << c.name;
        ASSERT_EQ(d.size(), 2u) << c.name;
        EXPECT_EQ(edges_of(d, 0), (std::vector<std::pair<int, int64_t>>{{12001, 1}})) << c.name;
        EXPECT_EQ(vocal_of(d[1]), 10) << c.name;
        EXPECT_TRUE(d[1].flags & STATE_MARKED) << c.name;
    }
}

TEST_F(DesFile, StateLimitRefusesLargerCounts)
{
    set_des_file_state_limit(2);
    file_sections f;
    put_file("OK.DES", f.bytes());
    des d;
    int64_t init = 0;
    EXPECT_EQ(read_des_file("OK", d, init), 1);
    set_des_file_state_limit(1);
    EXPECT_EQ(read_des_file("OK", d, init), 0);
    EXPECT_TRUE(d.empty());
}

// A file whose last state (of 10^8) is marked needs gigabytes for its states.
byte_buffer huge_marked_file()
{
    file_sections f;
    f.count = i64_bytes(100000000);
    f.markers = i64_bytes(99999999) + i64_bytes(-1);
    return f.bytes();
}

// Run `body` in a child limited to 1 GB of address space; its exit status.
int run_with_address_limit(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim = {rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &lim);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DesFile, OutOfMemoryWhileReadingFollowsTheRule)
{
#ifdef KAV_SANITIZED
    GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#endif
    put_file("BIG.DES", huge_marked_file());
    // Interactive: the read fails with the flag set.
    EXPECT_EQ(run_with_address_limit([] {
                  des d;
                  int64_t init = 0;
                  int r = read_des_file("BIG", d, init);
                  return r == 0 && d.empty() && out_of_memory_flag == 1 ? 0 : 1;
              }),
              0);
    // With a reaction installed (the child's writes mola.rst and ends the
    // process: tests/runner/child_failures_test.cpp) it runs after the flag.
    EXPECT_EQ(run_with_address_limit([] {
                  set_out_of_memory_reaction([] { _exit(out_of_memory_flag == 1 ? 5 : 6); });
                  des d;
                  int64_t init = 0;
                  read_des_file("BIG", d, init);
                  return 9;  // not reached
              }),
              5);
}

// ---------------------------------------------------------------------------
// Write failures

TEST_F(DesFile, UncreatableFileIsReportedAndNothingIsSaved)
{
    event_label_table = {{"GO", 12001}};
    set_core_directory_prefix(dir.path + "/missing/");
    EXPECT_EQ(write_des_file("X", two_state_des(), 0), 1);
    // At the cursor: the child prints it on standard output, the dialogs on
    // the screen (tests/runner/child_failures_test.cpp, tests/services).
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, -1);
    EXPECT_EQ(messages[0].second, "Could not create file: " + dir.path + "/missing/X.DES\n");
    EXPECT_FALSE(file_exists(dir.path + "/missing/EVENTLIST.TXT"));
}

// Run `body` in a child whose files may not grow past `limit` bytes; its
// exit status is the child's result.
int run_with_file_size_limit(rlim_t limit, const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        struct rlimit lim = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DesFile, FailedWriteKeepsTheOldFileAndTheLabelList)
{
    event_label_table = {{"GO", 12001}};
    ASSERT_EQ(write_des_file("OLD", two_state_des(), 0), 0);
    std::string old_bytes = bytes_of("OLD.DES");
    event_label_table.push_back({"NEWER", 12003});

    std::mt19937 rng(7);
    des big = random_des(rng, 200, 20, 0.5, 0.2);  // far more than 4 KB of records
    EXPECT_EQ(run_with_file_size_limit(4096, [&] { return write_des_file("OLD", big, 0); }), 1);
    EXPECT_EQ(bytes_of("OLD.DES"), old_bytes);
    EXPECT_EQ(bytes_of("EVENTLIST.TXT"), "        GO: 12001\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_TRUE(entry.path().filename() == "OLD.DES" || entry.path().filename() == "EVENTLIST.TXT")
            << "left behind: " << entry.path();

    // A list longer than the uint16 count field can hold is refused as well.
    des wide(2);
    for (int e = 0; e < 33000; ++e) {
        wide[0].transitions.push_back({0, static_cast<uint16_t>(e)});
        wide[0].transitions.push_back({1, static_cast<uint16_t>(e)});
    }
    EXPECT_EQ(write_des_file("OLD", wide, 0), 1);
    EXPECT_EQ(bytes_of("OLD.DES"), old_bytes);
}

TEST_F(DesFile, ReplacedFileKeepsTheUsualMode)
{
    mode_t old_mask = umask(022);
    ASSERT_EQ(write_des_file("M", two_state_des(), 0), 0);
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(dir.file("M.DES").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// ---------------------------------------------------------------------------
// Labels brought by a file

std::vector<uint16_t> events_of(const des& d)
{
    event_set s;
    collect_event_set(d, s);
    return s;
}

// The question's screen and keys are those of the program's hook
// (tests/services/core_screens_test.cpp); here the hook's answers.
TEST_F(DesFile, ConflictingControlStatusAsksTheHookAndFollowsTheAnswer)
{
    struct answer_case {
        const char* name;
        label_answer answer;
        uint16_t event_after;  // in the generator and in the rewritten file
    } cases[] = {
        {"refused", label_answer::keep_file, 12000},
        {"accepted", label_answer::keep_global, 12001},
    };
    for (const answer_case& c : cases) {
        event_label_table = {{"GO", 12001}};
        write_labelled_file(dir.file("F.DES"), "GO", 12000);
        std::string before = bytes_of("F.DES");
        answers = {c.answer};
        questions.clear();
        des d;
        int64_t init = 0;
        des_read_outcome outcome = read_des("F", d, init);
        ASSERT_EQ(outcome.status, des_read_status::ok) << c.name;
        EXPECT_FALSE(outcome.label_question_unanswered) << c.name;
        ASSERT_EQ(questions.size(), 1u) << c.name;
        EXPECT_EQ(questions[0], std::vector<std::string>{"GO"}) << c.name;
        EXPECT_EQ(events_of(d), std::vector<uint16_t>{c.event_after}) << c.name;
        // The table keeps its number either way.
        ASSERT_EQ(event_label_table.size(), 1u);
        EXPECT_EQ(event_label_table[0].number, 12001);
        if (c.event_after == 12000) {
            EXPECT_EQ(bytes_of("F.DES"), before) << c.name << ": refused, not rewritten";
        } else {
            des again;
            int64_t init2 = 0;
            questions.clear();
            ASSERT_EQ(read_des_file("F", again, init2), 1) << c.name << ": no question now";
            EXPECT_TRUE(questions.empty()) << c.name;
            EXPECT_EQ(events_of(again), std::vector<uint16_t>{12001}) << c.name;
            EXPECT_EQ(vocal_of(again[1]), 10) << c.name;
        }
    }
}

// The table is the one EVENTLIST.TXT holds, which other instances change:
// an instance whose table is stale (here: empty) numbers a file's labels as
// the list does, so a file that agrees with the list is neither relabelled
// nor rewritten.
TEST_F(DesFile, AStaleTableNeitherRenumbersNorRewritesAFile)
{
    write_text_file(dir.file("EVENTLIST.TXT"), "         P: 12001\n         Q: 12003\n");
    write_labelled_file(dir.file("DQ.DES"), "Q", 12003);
    const std::string before = bytes_of("DQ.DES");
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des("DQ", d, init).status, des_read_status::ok);
    EXPECT_EQ(events_of(d), std::vector<uint16_t>{12003});
    EXPECT_EQ(bytes_of("DQ.DES"), before);
    EXPECT_EQ(read_text_file(dir.file("EVENTLIST.TXT")), "         P: 12001\n         Q: 12003\n");
    EXPECT_TRUE(questions.empty());
}

// The label steps of one read, as the program's hooks see them.
int steps_begun = 0;
int steps_running = 0;
bool asked_inside_a_step = false;
std::string appended_meanwhile;  // what "another instance" appends while the question waits
std::string meanwhile_path;

TEST_F(DesFile, TheQuestionComesBetweenStepsAndTheRewriteUsesTheListAsItIsThen)
{
    steps_begun = steps_running = 0;
    asked_inside_a_step = false;
    eventlist_step_hooks steps;
    steps.begin = [](bool& held_before) {
        held_before = false;
        ++steps_begun;
        ++steps_running;
        return true;
    };
    steps.end = [](bool) { --steps_running; };
    set_eventlist_step_hooks(steps);
    core_hooks hooks = installed_core_hooks();
    hooks.ask_label_status = [](const std::vector<std::string>& labels) {
        asked_inside_a_step = steps_running != 0;
        questions.push_back(labels);
        // Another instance adds a label while this user thinks.
        std::FILE* f = std::fopen(meanwhile_path.c_str(), "ab");
        std::fputs(appended_meanwhile.c_str(), f);
        std::fclose(f);
        return label_answer::keep_global;
    };
    install_core_hooks(hooks);

    write_text_file(dir.file("EVENTLIST.TXT"), "        GO: 12001\n");
    appended_meanwhile = "     OTHER: 12003\n";
    meanwhile_path = dir.file("EVENTLIST.TXT");
    write_labelled_file(dir.file("F.DES"), "GO", 12000);
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des("F", d, init).status, des_read_status::ok);
    set_eventlist_step_hooks(eventlist_step_hooks{});

    EXPECT_EQ(questions, (std::vector<std::vector<std::string>>{{"GO"}}));
    EXPECT_FALSE(asked_inside_a_step) << "the question waited inside a label step";
    EXPECT_EQ(steps_begun, 2);  // the merge, then the relabelling and the rewrite
    EXPECT_EQ(steps_running, 0);
    EXPECT_EQ(events_of(d), std::vector<uint16_t>{12001});
    EXPECT_EQ(read_text_file(dir.file("EVENTLIST.TXT")), "        GO: 12001\n     OTHER: 12003\n");
    // The file was rewritten with the list's number, and reads without a question.
    questions.clear();
    install_core_hooks(core_hooks{});
    des again;
    ASSERT_EQ(read_des("F", again, init).status, des_read_status::ok);
    EXPECT_EQ(events_of(again), std::vector<uint16_t>{12001});
}

// What another instance files as F.DES while the question waits: once.
std::string filed_meanwhile;
std::string filed_meanwhile_path;

// The answer is applied to the file as it is when the answer comes, not to
// the copy read before the question: a file replaced meanwhile is read again
// under the lock and settled as it is then, without asking again about the
// labels answered, but about a label that conflicts anew. Both readers give
// the new file.
TEST_F(DesFile, AFileReplacedWhileTheQuestionWaitsIsSettledAsItIsThen)
{
    scratch_dir other;
    auto other_file = [&](const std::function<void(const std::string&)>& write) {
        write(other.file("N.DES"));
        return read_text_file(other.file("N.DES"));
    };
    struct replaced_case {
        const char* name;
        std::string bytes;  // the new F.DES
        std::vector<std::vector<std::string>> questions;
        std::vector<uint16_t> events;  // of the read, and of F.DES read again
        bool rewritten;
    };
    const std::vector<replaced_case> cases = {
        {"without labels",
         other_file([](const std::string& path) {
             file_sections f;
             f.transitions.clear();
             put_i64(f.transitions, 0), put_u16(f.transitions, 1);
             put_i64(f.transitions, 1), put_u16(f.transitions, 5), f.transitions.append(6, '\0');
             put_i64(f.transitions, -1);
             f.label_marker.clear();
             f.labels.clear();
             write_text_file(path, f.bytes());
         }),
         {{"GO"}}, {5}, false},
        {"GO again, and a label of the list", other_file([](const std::string& path) {
             write_labelled_file(path, "GO", 12000, 12004, "MORE");
         }),
         {{"GO"}}, {12001, 12004}, true},
        {"GO again, and a label in conflict", other_file([](const std::string& path) {
             write_labelled_file(path, "GO", 12000, 12002, "NEW");
         }),
         {{"GO"}, {"GO", "NEW"}}, {12001, 12003}, true},
    };
    for (const bool indexed : {false, true})
        for (const replaced_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed" : ""));
            ASSERT_FALSE(c.bytes.empty());
            core_hooks hooks = installed_core_hooks();
            hooks.ask_label_status = [](const std::vector<std::string>& labels) {
                questions.push_back(labels);
                if (!filed_meanwhile.empty()) {
                    write_text_file(filed_meanwhile_path + ".new", filed_meanwhile);
                    std::rename((filed_meanwhile_path + ".new").c_str(), filed_meanwhile_path.c_str());
                    filed_meanwhile.clear();
                }
                return label_answer::keep_global;
            };
            install_core_hooks(hooks);
            write_text_file(dir.file("EVENTLIST.TXT"),
                            "        GO: 12001\n       NEW: 12003\n      MORE: 12004\n");
            write_labelled_file(dir.file("F.DES"), "GO", 12000);
            filed_meanwhile = c.bytes;
            filed_meanwhile_path = dir.file("F.DES");
            questions.clear();
            des d;
            des_row_index index;
            int64_t init = 0;
            const des_read_outcome outcome =
                indexed ? read_des_rows("F", d, init, index) : read_des("F", d, init);
            ASSERT_EQ(outcome.status, des_read_status::ok);
            EXPECT_FALSE(outcome.rewrite_failed);
            EXPECT_EQ(questions, c.questions);
            EXPECT_EQ(index.file.data, nullptr) << "an index of the file read before";
            EXPECT_EQ(events_of(d), c.events);
            if (!c.rewritten) {
                EXPECT_EQ(bytes_of("F.DES"), c.bytes) << "the new file was rewritten";
            } else {
                questions.clear();
                des again;
                ASSERT_EQ(read_des("F", again, init).status, des_read_status::ok);
                EXPECT_TRUE(questions.empty());
                EXPECT_EQ(events_of(again), c.events);
            }
        }
}

TEST_F(DesFile, CancelledQuestionFailsTheRead)
{
    event_label_table = {{"GO", 12001}};
    write_labelled_file(dir.file("F.DES"), "GO", 12000);
    std::string before = bytes_of("F.DES");
    answers = {label_answer::cancelled};
    des d = make_des(2, {});
    int64_t init = 7;
    EXPECT_EQ(read_des("F", d, init).status, des_read_status::cancelled);
    EXPECT_TRUE(d.empty());
    EXPECT_EQ(init, 7);
    EXPECT_EQ(bytes_of("F.DES"), before);
}

// With no question hook installed (a program that uses the core alone) the
// file's numbers are kept, as for "n", and the read says that the merge
// still needs an answer.
TEST_F(DesFile, UnansweredQuestionKeepsTheFileNumbersAndSaysSo)
{
    install_core_hooks(core_hooks{});
    event_label_table = {{"GO", 12001}};
    write_labelled_file(dir.file("F.DES"), "GO", 12000);
    std::string before = bytes_of("F.DES");
    des d;
    int64_t init = 0;
    des_read_outcome outcome = read_des("F", d, init);
    ASSERT_EQ(outcome.status, des_read_status::ok);
    EXPECT_TRUE(outcome.label_question_unanswered);
    EXPECT_EQ(events_of(d), std::vector<uint16_t>{12000});
    EXPECT_EQ(bytes_of("F.DES"), before);
    ASSERT_EQ(event_label_table.size(), 1u);
    EXPECT_EQ(event_label_table[0].number, 12001);
    // A file without conflicts reads without the note.
    write_labelled_file(dir.file("G.DES"), "GO", 12001);
    EXPECT_FALSE(read_des("G", d, init).label_question_unanswered);
}

TEST_F(DesFile, ConflictNamesGoToTheQuestionInFileOrder)
{
    // Eight labels the table knows as controllable, all uncontrollable in the file.
    file_sections f;
    f.transitions.clear();
    put_i64(f.transitions, 0), put_u16(f.transitions, 8);
    for (int k = 0; k < 8; ++k) {
        event_label_table.push_back({"L" + std::to_string(k), static_cast<uint16_t>(12001 + 2 * k)});
        put_i64(f.transitions, 1), put_u16(f.transitions, static_cast<uint16_t>(12000 + 2 * k));
        f.transitions.append(6, '\0');
    }
    put_i64(f.transitions, -1);
    f.labels.clear();
    put_u16(f.labels, 8);
    for (int k = 0; k < 8; ++k) {
        put_u16(f.labels, static_cast<uint16_t>(12000 + 2 * k)), put_u16(f.labels, 2);
        f.labels += "L" + std::to_string(k);
    }
    put_file("F.DES", f.bytes());
    answers = {label_answer::keep_file};
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("F", d, init), 1);
    ASSERT_EQ(questions.size(), 1u);
    std::vector<std::string> names;
    for (int k = 0; k < 8; ++k)
        names.push_back("L" + std::to_string(k));
    EXPECT_EQ(questions[0], names);
}

TEST_F(DesFile, NewLabelsAreNumberedByTheTableAndTheFileIsRewritten)
{
    event_label_table = {{"A", 12001}, {"B", 12002}};
    // NEW comes as 12001, which is A's number here; it must become 12005.
    write_labelled_file(dir.file("F.DES"), "NEW", 12001);
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("F", d, init), 1);
    EXPECT_EQ(events_of(d), std::vector<uint16_t>{12005});
    ASSERT_EQ(event_label_table.size(), 3u);
    EXPECT_EQ(event_label_table[2].name, "NEW");
    EXPECT_EQ(event_label_table[2].number, 12005);
    EXPECT_EQ(bytes_of("EVENTLIST.TXT"), "         A: 12001\n         B: 12002\n       NEW: 12005\n");
    des again;
    ASSERT_EQ(read_des_file("F", again, init), 1);
    EXPECT_EQ(events_of(again), std::vector<uint16_t>{12005});

    // An uncontrollable new label keeps its status; the file is rewritten even
    // when its number already agrees with the one the table gives.
    write_labelled_file(dir.file("G.DES"), "UNC", 12006);
    struct stat before;
    ASSERT_EQ(stat(dir.file("G.DES").c_str(), &before), 0);
    ASSERT_EQ(read_des_file("G", d, init), 1);
    EXPECT_EQ(event_label_table[3].number, 12006);
    struct stat after;
    ASSERT_EQ(stat(dir.file("G.DES").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file was replaced by its rewrite";
}

TEST_F(DesFile, RelabellingThatMergesEventsIsMadeDeterministic)
{
    // The table knows A and B under one number (as a hand-edited list may);
    // the file's B moves onto A's number, so state 1 gets two transitions of
    // one event to different states. The reader works from the list as the
    // file holds it, so the list says so.
    write_text_file(dir.file("EVENTLIST.TXT"), "         A: 12001\n         B: 12001\n");
    eventlist_load();
    write_labelled_file(dir.file("F.DES"), "A", 12001, 12003, "B");
    des d;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("F", d, init), 1);
    EXPECT_TRUE(is_deterministic(d));
    EXPECT_EQ(events_of(d), std::vector<uint16_t>{12001});
    des again;
    ASSERT_EQ(read_des_file("F", again, init), 1);
    expect_same_des(again, d, "rewritten file");
}

}  // namespace
