// The shared reader of the handlers, in-process: a missing or unreadable
// line ends the child with RESULT_MISSING_ARGUMENT after deleting mola.prm;
// lists become sorted duplicate-free sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <unistd.h>

#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "services/child_results.h"
#include "services/settings.h"
#include "services/workfiles.h"
#include "test_support.h"

namespace {

class HandlerArgs : public ::testing::Test {
protected:
    scratch_dir dir;
    unique_file prm;
    void SetUp() override { user_directory_prefix = dir.path + "/"; }
    void open(const std::string& text)
    {
        write_text_file(workfile_prm_path(), text);
        prm = open_file(workfile_prm_path(), "r");
        ASSERT_TRUE(prm);
    }
    // The child was ended with `code` and mola.prm is gone.
    void expect_ended_missing()
    {
        EXPECT_FALSE(prm);
        EXPECT_FALSE(std::filesystem::exists(workfile_prm_path()));
        EXPECT_EQ(read_text_file(workfile_rst_path()), "2\n");
    }
};

TEST_F(HandlerArgs, NameSlotsAndTheirCount)
{
    open("2\nA\nB\nrest\n");
    EXPECT_EQ(prm_need_name_slots(prm), 2);
    EXPECT_EQ(child_name_slots[0], "A");
    EXPECT_EQ(child_name_slots[1], "B");
    std::string next;
    prm_need_name(prm, next);
    EXPECT_EQ(next, "rest");
}

TEST_F(HandlerArgs, UnreadableOrOutOfRangeSlotCountsAreMissing)
{
    for (const char* text : {"0\nA\n", "31\nA\n", "-1\nA\n", "x\nA\n", "", "3\nA\nB\n"}) {
        SCOPED_TRACE(text);
        open(text);
        EXPECT_THROW(prm_need_name_slots(prm), child_process_end);
        expect_ended_missing();
    }
}

TEST_F(HandlerArgs, EmptyNameLineAfterANumberIsALineOfItsOwn)
{
    // Reading the number must not swallow the empty line that follows it:
    // that line is the name, and an empty name is missing.
    open("1\r\n\nB\n");
    EXPECT_EQ(prm_need_number(prm), 1);
    std::string first;
    EXPECT_THROW(prm_need_name(prm, first), child_process_end);
    expect_ended_missing();

    open("1\r\n\nB\n");
    EXPECT_EQ(prm_need_number(prm), 1);
    std::string raw, second;
    ASSERT_TRUE(prm_read_name(prm.get(), raw));
    prm_need_name(prm, second);
    EXPECT_EQ(raw, "");
    EXPECT_EQ(second, "B");
}

TEST_F(HandlerArgs, UnreadableNumberIsMissing)
{
    open("A\n");
    EXPECT_THROW(prm_need_number(prm), child_process_end);
    expect_ended_missing();
}

TEST_F(HandlerArgs, NamesLoseOnlyTheirLineEnd)
{
    open("AB\r\nC D\n..\n$$$\nLAST");
    std::string a, b, c, d, e, f;
    prm_need_name(prm, a);
    prm_need_name(prm, b);
    prm_need_name(prm, c);
    prm_need_name(prm, d);
    prm_need_name(prm, e);
    EXPECT_EQ(a, "AB");
    EXPECT_EQ(b, "C D");  // blanks are part of a name
    EXPECT_EQ(c, "..");   // names the file "...DES" of the user directory
    EXPECT_EQ(d, "$$$");
    EXPECT_EQ(e, "LAST");
    EXPECT_THROW(prm_need_name(prm, f), child_process_end);
    expect_ended_missing();
}

// Names that would lead out of the user directory or cut a path short.
TEST_F(HandlerArgs, NamesThatAreNoPlainFileNamesAreMissing)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"parent", "../X\n"},
        {"two parents", "../../X\n"},
        {"absolute", "/abs/X\n"},
        {"subfolder", "A/B\n"},
        {"trailing slash", "A/\n"},
        {"nul inside", std::string("A\0B\n", 4)},
        {"nul alone", std::string("\0\n", 2)},
        {"empty", "\n"},
        {"empty crlf", "\r\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        open(text + "NEXT\n");
        std::string read;
        EXPECT_THROW(prm_need_name(prm, read), child_process_end);
        expect_ended_missing();
    }
}

TEST_F(HandlerArgs, ListsAreSortedSetsToTheEnd)
{
    // Force's layout: the forcible events end at -1, the rest at the end.
    open("7\n3\n1\n3\n-1\n12001\n5\n5\n");
    EXPECT_EQ(prm_read_events(prm.get(), true), (std::vector<uint16_t>{1, 3, 7}));
    EXPECT_EQ(prm_read_events(prm.get()), (std::vector<uint16_t>{5, 12001}));

    open("4 1\n0 2\n4 1\n40000000000 3\n");
    std::vector<state_pair> pairs = prm_read_pairs(prm.get());
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, 0);
    EXPECT_EQ(pairs[2].first, 40000000000);

    open("6 1 0 -1\n4 3 5 12\n6 1 0 -1\n");
    std::vector<vocal_quad> quads = prm_read_quads(prm.get());
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].exit, 4);
    EXPECT_EQ(quads[1].output, -1);
}

TEST_F(HandlerArgs, InputsAndOutputsEndTheChildWithTheirCodes)
{
    des d;
    EXPECT_THROW(child_load("NOFILE", d), child_process_end);
    EXPECT_EQ(read_text_file(workfile_rst_path()), "7\n");
    std::filesystem::create_directory(dir.file("OUT.DES"));
    EXPECT_THROW(child_save("OUT", d), child_process_end);
    EXPECT_EQ(read_text_file(workfile_rst_path()), "8\n");
    // A child of the program writes under the work name (its write path, as
    // the child installs it), for the program to file with the entry; one
    // run by hand has nobody to file it.
    install_child_write_paths();
    setenv(PARENT_PID_VARIABLE, std::to_string(getppid()).c_str(), 1);
    EXPECT_NO_THROW(child_save("GOOD", d));
    unsetenv(PARENT_PID_VARIABLE);
    EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(CHILD_RESULT_PREFIX) + "GOOD.DES")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("GOOD.DES")));
    EXPECT_NO_THROW(child_save("BYHAND", d));
    EXPECT_TRUE(std::filesystem::exists(dir.file("BYHAND.DES")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(CHILD_RESULT_PREFIX) + "BYHAND.DES")));
    set_write_path_map(nullptr);
}

}  // namespace
