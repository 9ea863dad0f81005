// Generator views of DES files: an open view stands for exactly the
// generator that read_des gives (every accepted form, unsorted lists,
// outputs, labels that make the reader relabel), refuses every file that
// read_des refuses, and never reads a list that changed since it was opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>

#include "base/oom.h"
#include "des/binary_io.h"
#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/des_file_view.h"
#include "des/event_labels.h"
#include "des_file_sections.h"
#include "des_fixtures.h"
#include "test_support.h"

namespace {

class DesFileView : public ::testing::Test {
protected:
    scratch_dir dir;
    void SetUp() override
    {
        set_core_directory_prefix(dir.path + "/");
        event_label_table.clear();
        out_of_memory_flag = 0;
        install_core_hooks(core_hooks{});
    }
    void TearDown() override
    {
        event_label_table.clear();
        set_core_directory_prefix("");
    }
    void put_file(const std::string& file, const std::string& bytes) { write_text_file(dir.file(file), bytes); }
    std::string bytes_of(const std::string& file) { return read_text_file(dir.file(file)); }
};

// Every state of the view against the generator read_des gives: marking,
// lists, and the whole generator with its flags and outputs.
void expect_view_is(des_file_view& view, const des& want, const std::string& what)
{
    ASSERT_EQ(view.size(), want.size()) << what;
    std::vector<des_transition> scratch;
    for (size_t q = 0; q < want.size(); ++q) {
        EXPECT_EQ(view.marked(q), (want[q].flags & STATE_MARKED) != 0) << what << " state " << q;
        const std::vector<des_transition>& list = view.row(q, scratch);
        ASSERT_EQ(list.size(), want[q].transitions.size()) << what << " state " << q;
        for (size_t k = 0; k < list.size(); ++k) {
            EXPECT_EQ(list[k].event, want[q].transitions[k].event) << what << " state " << q;
            EXPECT_EQ(list[k].target, want[q].transitions[k].target) << what << " state " << q;
        }
    }
    const des& whole = view.whole();
    ASSERT_EQ(whole.size(), want.size()) << what;
    for (size_t q = 0; q < want.size(); ++q) {
        EXPECT_EQ(whole[q].flags, want[q].flags) << what << " state " << q;
        EXPECT_EQ(whole[q].vocal_output, want[q].vocal_output) << what << " state " << q;
        EXPECT_EQ(edges_of(whole, static_cast<int64_t>(q)), edges_of(want, static_cast<int64_t>(q)))
            << what << " state " << q;
    }
}

TEST_F(DesFileView, StandsForWhatReadDesGives)
{
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    for (const char* golden : {"two_state.DES", "v1_word.DES", "mola.DES", "legacy.DES", "empty.DES"})
        files.emplace_back(golden, read_text_file(std::string(KAV_TEST_DATA) + "/des/" + golden));
    // A list stored out of order with a repeated record, and outputs given twice.
    byte_buffer b = "KAV DES file. Version 1.0\x1a";
    b.append(DES_FILE_MARK_V2, 7);
    put_u32(b, DES_FILE_TAG), put_i32(b, 0), put_i32(b, 0);
    put_i64(b, 4), put_i64(b, 0), put_i64(b, 3), put_i64(b, 1), put_i64(b, -1);
    put_i64(b, 1), put_u16(b, 4);
    for (auto [t, e] : std::vector<std::pair<int64_t, uint16_t>>{{2, 7}, {0, 7}, {1, 3}, {2, 7}})
        put_i64(b, t), put_u16(b, e), b.append(6, '\0');
    put_i64(b, 3), put_u16(b, 1), put_i64(b, 0), put_u16(b, 2), b.append(6, '\0');
    put_i64(b, -1);
    put_i64(b, 2), put_i16(b, 11), put_i64(b, 2), put_i16(b, -12), put_i64(b, -1);
    files.emplace_back("unsorted", b);
    for (int seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        des d = random_des(rng, 1 + seed * 7, 6, 0.6, 0.3);
        for (size_t q = 0; q < d.size(); q += 3)
            d[q].vocal_output = vocal_word(static_cast<int>(10 + q % 90));
        ASSERT_EQ(write_des_file("RANDOM", d, 0), 0);
        files.emplace_back("random seed " + std::to_string(seed), bytes_of("RANDOM.DES"));
    }
    for (const auto& [what, bytes] : files) {
        event_label_table = {{"GO", 12001}};
        put_file("IN.DES", bytes);
        des want;
        int64_t init = 0;
        ASSERT_EQ(read_des_file("IN", want, init), 1) << what;
        des_file_view view;
        ASSERT_EQ(view.open("IN").status, des_read_status::ok) << what;
        EXPECT_EQ(bytes_of("IN.DES"), bytes) << what << ": nothing rewritten";
        expect_view_is(view, want, what);
    }
}

TEST_F(DesFileView, RefusesWhatReadDesRefuses)
{
    for (const malformed_case& c : malformed_des_files()) {
        file_sections f;
        const byte_buffer bytes = c.make(f);
        put_file("BAD.DES", bytes);
        des_file_view view;
        EXPECT_EQ(view.open("BAD").status, des_read_status::unreadable) << c.name;
        EXPECT_EQ(view.size(), 0u) << c.name;
        EXPECT_TRUE(view.whole().empty()) << c.name;
        EXPECT_TRUE(event_label_table.empty()) << c.name;
        EXPECT_EQ(bytes_of("BAD.DES"), bytes) << c.name;
        EXPECT_EQ(out_of_memory_flag, 0) << c.name;
    }
    des_file_view view;
    EXPECT_EQ(view.open("MISSING").status, des_read_status::unreadable);
}

// A label that the table numbers differently makes the reader relabel and
// rewrite the file: the view then holds the relabelled generator itself.
TEST_F(DesFileView, RelabellingOnOpeningKeepsTheRelabelledGenerator)
{
    event_label_table = {{"A", 12001}, {"B", 12002}};
    write_labelled_file(dir.file("F.DES"), "NEW", 12001);
    struct stat before;
    ASSERT_EQ(stat(dir.file("F.DES").c_str(), &before), 0);
    des_file_view view;
    ASSERT_EQ(view.open("F").status, des_read_status::ok);
    std::vector<des_transition> scratch;
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.row(0, scratch).at(0).event, 12005);
    EXPECT_EQ(view.row(1, scratch).at(0).event, 12005);
    struct stat after;
    ASSERT_EQ(stat(dir.file("F.DES").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten";
    des again;
    int64_t init = 0;
    ASSERT_EQ(read_des_file("F", again, init), 1);
    expect_view_is(view, again, "relabelled");
}

// A file replaced whole after opening (as this program writes files) leaves
// the view on the old one; bytes overwritten in place are refused, never
// read as a list.
TEST_F(DesFileView, ChangedFileAfterOpening)
{
    const des first = make_des(3, {{0, 1, 1}, {1, 2, 2}, {2, 4, 0}}, {0});
    ASSERT_EQ(write_des_file("F", first, 0), 0);
    des_file_view replaced;
    ASSERT_EQ(replaced.open("F").status, des_read_status::ok);
    ASSERT_EQ(write_des_file("F", make_des(1, {{0, 9, 0}}), 0), 0);
    des want = first;
    want[0].flags |= STATE_REACHED;
    expect_view_is(replaced, want, "replaced whole");

    ASSERT_EQ(write_des_file("G", first, 0), 0);
    des_file_view overwritten;
    ASSERT_EQ(overwritten.open("G").status, des_read_status::ok);
    // State 1's record: after the header (61 bytes), the marker section
    // (16), state 0's record (8 + 2 + 16) and state 1's number and count.
    const long target_of_state_1 = 61 + 16 + 26 + 10;
    FILE* f = std::fopen(dir.file("G.DES").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, target_of_state_1, SEEK_SET), 0);
    byte_buffer out_of_range;
    put_i64(out_of_range, 3);
    ASSERT_EQ(std::fwrite(out_of_range.data(), 1, 8, f), 8u);
    std::fclose(f);
    std::vector<des_transition> scratch;
    EXPECT_EQ(overwritten.row(0, scratch).size(), 1u);
    EXPECT_THROW(overwritten.row(1, scratch), des_file_view_error);
    EXPECT_THROW(overwritten.whole(), des_file_view_error);
}

}  // namespace
