// The event-label table and EVENTLIST.TXT: lookup and numbering, the exact
// lines, loading (last ':', "\r\n", lines that give no record), the label
// range limit, saving that never loses the old list, print_event, and the
// merge of a file's labels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "des/core_hooks.h"
#include "des/event_labels.h"
#include "test_support.h"

namespace {

class EventLabels : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
        out_of_memory_flag = 0;
    }
    void TearDown() override { event_label_table.clear(); }
    std::string list_text() { return read_text_file(dir.file("EVENTLIST.TXT")); }
};

struct lookup_case {
    const char* text;
    uint16_t number;
    bool is_label;
};

TEST_F(EventLabels, LookupTellsNumbersFromLabels)
{
    std::vector<lookup_case> cases = {
        {"0042", 42, false}, {"", 0, false},      {"9999", 9999, false},
        {"7", 7, false},     {"12345", 12001, true}, {"GO", 12003, true},
        {"go", 12005, true}, {"GO", 12003, true},  {"12a", 12007, true},
    };
    for (const lookup_case& c : cases) {
        uint16_t index = 999;
        EXPECT_EQ(eventlist_lookup_or_add(c.text, index), c.number) << '"' << c.text << '"';
        if (c.is_label)
            EXPECT_EQ(event_label_table[index].name, c.text);
        else
            EXPECT_EQ(index, 999) << "a number leaves the index alone";
    }
    EXPECT_EQ(event_label_table.size(), 4u);
}

TEST_F(EventLabels, NewLabelsAreAppendedToTheListAtOnce)
{
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("GO", index), 12001);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(eventlist_lookup_or_add("STOP", index), 12003);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list_text(), "        GO: 12001\n      STOP: 12003\n");
    // A found label adds no line.
    EXPECT_EQ(eventlist_lookup_or_add("GO", index), 12001);
    EXPECT_EQ(list_text(), "        GO: 12001\n      STOP: 12003\n");
}

// Another session of the same user directory adds labels to EVENTLIST.TXT
// while it holds the directory; what it added is taken in before a number is
// given here, so no number stands for two labels.
TEST_F(EventLabels, ReloadTakesInWhatAnotherSessionAddedAndKeepsWhatTheFileLacks)
{
    event_label_table = {{"GO", 12001}, {"MINE", 12005}, {"CLASH", 12003}};
    write_text_file(dir.file("EVENTLIST.TXT"), "        GO: 12001\n      STOP: 12003\n");
    eventlist_reload();
    // The file's records as they stand, then the record it lacks whose name
    // and number are free; CLASH's number is STOP's now and goes.
    ASSERT_EQ(event_label_table.size(), 3u);
    EXPECT_EQ(event_label_table[0].name, "GO");
    EXPECT_EQ(event_label_table[1].name, "STOP");
    EXPECT_EQ(event_label_table[1].number, 12003);
    EXPECT_EQ(event_label_table[2].name, "MINE");
    EXPECT_EQ(event_label_table[2].number, 12005);

    // No list at all: the table stays as it was.
    std::remove(dir.file("EVENTLIST.TXT").c_str());
    eventlist_reload();
    EXPECT_EQ(event_label_table.size(), 3u);
}

TEST_F(EventLabels, ANewLabelIsNumberedAfterWhatAnotherSessionAdded)
{
    static std::string list_path;
    list_path = dir.file("EVENTLIST.TXT");
    // The program's hook takes the directory's lock and reloads the list;
    // here another session has just appended STOP when the lock is had.
    set_file_write_hook([](const std::string& path) {
        if (path == list_path && read_text_file(list_path).empty()) {
            write_text_file(list_path, "      STOP: 12001\n");
            eventlist_reload();
        }
        return true;
    });
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("GO", index), 12003);
    EXPECT_EQ(index, 1);
    // The label the other session added is found, not added again.
    EXPECT_EQ(eventlist_lookup_or_add("STOP", index), 12001);
    set_file_write_hook(nullptr);
    EXPECT_EQ(list_text(), "      STOP: 12001\n        GO: 12003\n");

    // A hook that refuses the write (the user gave up waiting) gives no number.
    set_file_write_hook([](const std::string&) { return false; });
    EXPECT_EQ(eventlist_lookup_or_add("NEW", index), EVENT_LOOKUP_FAILED);
    set_file_write_hook(nullptr);
    EXPECT_EQ(event_label_table.size(), 2u);
}

// A step works on the list as the file holds it, even when the file looks
// as this process left it (rewritten in place, same size, same time).
TEST_F(EventLabels, AStepReloadsTheListWhateverItsStampSays)
{
    const std::string path = dir.file("EVENTLIST.TXT");
    write_text_file(path, "         X: 12001\n");
    eventlist_load();
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fputs("         X: 12000\n", f);
        std::fclose(f);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    eventlist_reload();  // the shortcut: unchanged as far as it can tell
    EXPECT_EQ(event_label_table[0].number, 12001);
    bool ran = false;
    EXPECT_TRUE(eventlist_step([&] {
        ran = true;
        EXPECT_EQ(event_label_table[0].number, 12000);
        return false;
    }));
    EXPECT_TRUE(ran);
}

// The program's hooks around a step: begin says whether the lock was held
// before, end hears it; a step that cannot begin changes nothing; a step
// inside another does not reload, so the outer change not saved yet stays.
int ends_heard = 0;
bool end_held_before = false;
bool begin_allowed = true;
TEST_F(EventLabels, StepHooksBeginEndAndNesting)
{
    ends_heard = 0;
    begin_allowed = true;
    eventlist_step_hooks hooks;
    hooks.begin = [](bool& held_before) {
        held_before = true;
        return begin_allowed;
    };
    hooks.end = [](bool held_before) {
        ++ends_heard;
        end_held_before = held_before;
    };
    set_eventlist_step_hooks(hooks);
    write_text_file(dir.file("EVENTLIST.TXT"), "        GO: 12001\n");

    ASSERT_TRUE(eventlist_step([] {
        event_label_table[0].number = 12000;  // not saved yet
        EXPECT_TRUE(eventlist_step([] {
            EXPECT_EQ(event_label_table[0].number, 12000) << "the inner step reloaded";
            return false;
        }));
        return true;
    }));
    EXPECT_EQ(ends_heard, 1);
    EXPECT_TRUE(end_held_before);
    EXPECT_EQ(list_text(), "        GO: 12000\n");

    begin_allowed = false;
    bool ran = false;
    EXPECT_FALSE(eventlist_step([&] { return ran = true; }));
    EXPECT_FALSE(ran);
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("NEW", index), EVENT_LOOKUP_FAILED);
    EXPECT_EQ(ends_heard, 1);
    set_eventlist_step_hooks(eventlist_step_hooks{});
    EXPECT_EQ(list_text(), "        GO: 12000\n");
}

// The merge of a file's labels from a stale table: a label that another
// session filed is found with its number, not numbered again.
TEST_F(EventLabels, MergeNumbersFromTheListAsItIsNow)
{
    write_text_file(dir.file("EVENTLIST.TXT"), "         P: 12001\n         Q: 12003\n");
    std::vector<state_pair> pairs;
    event_set conflicts;
    ASSERT_EQ(merge_file_labels({{"Q", 12003}, {"R", 12000}}, pairs, conflicts), 1);
    EXPECT_TRUE(conflicts.empty());
    ASSERT_EQ(pairs.size(), 1u);  // only R is new: record 2, uncontrollable
    EXPECT_EQ(pairs[0].first, 12000);
    EXPECT_EQ(pairs[0].second, 12004);
    EXPECT_EQ(list_text(), "         P: 12001\n         Q: 12003\n         R: 12004\n");
}

TEST_F(EventLabels, SavedListReloadsAsItself)
{
    event_label_table = {{"A:B", 12001}, {"NINECHARS", 12002}, {"x", 12005}, {"LOW", 12006}};
    std::vector<event_label> saved = event_label_table;
    ASSERT_TRUE(eventlist_save());
    EXPECT_EQ(list_text(),
              "       A:B: 12001\n NINECHARS: 12002\n         x: 12005\n       LOW: 12006\n");
    event_label_table.clear();
    eventlist_load();
    ASSERT_EQ(event_label_table.size(), saved.size());
    for (size_t k = 0; k < saved.size(); ++k) {
        EXPECT_EQ(event_label_table[k].name, saved[k].name);
        EXPECT_EQ(event_label_table[k].number, saved[k].number);
    }
}

TEST_F(EventLabels, LoadingTakesGoodLinesAndSkipsTheRest)
{
    write_text_file(dir.file("EVENTLIST.TXT"),
                    "        GO: 12001\r\n"        // CRLF
                    "      STOP:12003\n"           // no blank after the colon
                    "TENCHARSXX: 12005\n"          // label too long
                    "     EMPTY: \n"               // no number
                    "          : 12007\n"          // no label
                    "      HUGE: 70000\n"          // beyond uint16
                    "       PAD: 30000\n"          // in the reduction engine's pad range
                    "no colon here\n"
                    "      KEPT: 12011 \n"         // trailing blank
                    "      LAST: 12013");          // no final line feed
    event_label_table = {{"OLD", 12001}};
    eventlist_load();
    std::vector<std::pair<std::string, uint16_t>> got;
    for (const event_label& rec : event_label_table)
        got.emplace_back(rec.name, rec.number);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint16_t>>{
                       {"GO", 12001}, {"STOP", 12003}, {"KEPT", 12011}, {"LAST", 12013}}));

    std::remove(dir.file("EVENTLIST.TXT").c_str());
    eventlist_load();
    EXPECT_TRUE(event_label_table.empty()) << "a missing list leaves the table empty";
}

TEST_F(EventLabels, TableRefusesNumbersPastTheLabelRange)
{
    // Records 0..8998 exist; record 8999 gets 29999, the last number below 30000.
    for (int k = 0; k < 8999; ++k)
        event_label_table.push_back({"L" + std::to_string(k), static_cast<uint16_t>(12001 + 2 * k)});
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("LAST", index), 29999);
    EXPECT_EQ(index, 8999);
    EXPECT_EQ(eventlist_lookup_or_add("ONEMORE", index), EVENT_LOOKUP_FAILED);
    EXPECT_EQ(index, 8999);
    EXPECT_EQ(event_label_table.size(), 9000u);
    EXPECT_EQ(out_of_memory_flag, 0) << "a full range is no memory failure";
    EXPECT_EQ(eventlist_lookup_or_add("L5", index), 12011) << "known labels are still found";

    std::vector<state_pair> pairs;
    event_set conflicts;
    EXPECT_EQ(merge_file_labels({{"LAST", 29999}, {"FRESH", 12000}}, pairs, conflicts), 255);
    EXPECT_EQ(event_label_table.size(), 9000u);
}

TEST_F(EventLabels, TextsThatCannotBeLabelsAreRefused)
{
    uint16_t index = 0;
    EXPECT_EQ(eventlist_lookup_or_add("TENCHARSXX", index), EVENT_LOOKUP_FAILED);
    EXPECT_EQ(eventlist_lookup_or_add("A\nB", index), EVENT_LOOKUP_FAILED);
    EXPECT_TRUE(event_label_table.empty());
    EXPECT_EQ(list_text(), "");
}

// Run `body` in a child whose files may not grow past `limit` bytes.
int run_with_file_size_limit(rlim_t limit, const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EventLabels, FailedSaveKeepsTheOldList)
{
    event_label_table = {{"GO", 12001}};
    ASSERT_TRUE(eventlist_save());
    for (int k = 1; k < 500; ++k)
        event_label_table.push_back({"L" + std::to_string(k), static_cast<uint16_t>(12001 + 2 * k)});
    EXPECT_EQ(run_with_file_size_limit(1024, [] { return eventlist_save() ? 0 : 1; }), 1);
    EXPECT_EQ(list_text(), "        GO: 12001\n");

    set_core_directory_prefix(dir.path + "/missing/");
    EXPECT_FALSE(eventlist_save());
    EXPECT_FALSE(eventlist_append(12001, "GO"));
}

TEST_F(EventLabels, PrintEventWritesNamesNumbersAndE)
{
    event_label_table = {{"GO", 12001}, {"TWIN", 12001}, {"LOW", 12002}};
    struct print_case {
        uint16_t number;
        const char* text;
    };
    std::vector<print_case> cases = {
        {10001, "10001"}, {10000, "e"}, {0, "0"},        {9999, "9999"},
        {12001, "GO"},    {12002, "LOW"}, {12003, ""},   {11999, "11999"},
    };
    for (const print_case& c : cases) {
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        print_event(f, c.number);
        std::rewind(f);
        char buf[32] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), c.text) << c.number;
    }
}

TEST_F(EventLabels, MergeFindsConflictsAndPairs)
{
    event_label_table = {{"GO", 12001}, {"STOP", 12002}, {"SAME", 12005}};
    std::vector<event_label> file = {
        {"STOP", 12003},  // other parity: conflict, pair to the table's number
        {"SAME", 12005},  // same number: nothing
        {"NEWC", 12001},  // new, controllable: record 3, 12007
        {"GO", 12009},    // same parity, other number: pair only
        {"NEWU", 12000},  // new, uncontrollable: record 4, 12008
    };
    std::vector<state_pair> pairs;
    event_set conflicts;
    ASSERT_EQ(merge_file_labels(file, pairs, conflicts), 1);
    EXPECT_EQ(conflicts, (event_set{0}));
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const state_pair& p : pairs)
        got.emplace_back(p.first, p.second);
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{
                       {12000, 12008}, {12001, 12007}, {12003, 12002}, {12009, 12001}}));
    EXPECT_EQ(list_text(), "        GO: 12001\n      STOP: 12002\n      SAME: 12005\n"
                           "      NEWC: 12007\n      NEWU: 12008\n");
}

}  // namespace
