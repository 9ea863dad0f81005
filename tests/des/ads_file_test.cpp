// ADS text files: a table of files against the first-error reader (code and
// line), the same files against the all-errors reader, the writers' exact
// lines against golden files, and write -> read round trips of random DES.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/ads_file.h"
#include "des/des.h"
#include "des/sets.h"
#include "test_support.h"

namespace {

// Reads an expected file from the `ads` folder under KAV_TEST_DATA. The writers' output must match
// it byte for byte, and the "filled template" case edits a copy of it.
std::string golden(const std::string& name)
{
    return read_text_file(std::string(KAV_TEST_DATA) + "/ads/" + name);
}

// Puts `eol` after every line, or after all but the last when `last_eol` is false. For example,
// {"a", "b"} with "\r\n" and false gives "a\r\nb", which is how the unterminated and CRLF forms
// are built.
std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n",
                 bool last_eol = true)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || last_eol)
            text += eol;
    }
    return text;
}

// A file of `count` states whose marker, vocal and transition entries follow
// the keywords; line numbers: 1 name, 2 keyword, 3 count, 4 "Marker states:",
// then the markers, "Vocal states:", the vocal entries, "Transitions:", ...
std::vector<std::string> ads_lines(const std::string& count, const std::vector<std::string>& markers,
                                   const std::vector<std::string>& vocals,
                                   const std::vector<std::string>& transitions)
{
    // Uses the full keyword line here, but the cases that write only "State" show that this word
    // alone is enough to get past the keyword check.
    std::vector<std::string> lines = {"G", "State size (State set will be (0,1....,size-1)):", count,
                                      "Marker states:"};
    lines.insert(lines.end(), markers.begin(), markers.end());
    lines.push_back("Vocal states:");
    lines.insert(lines.end(), vocals.begin(), vocals.end());
    lines.push_back("Transitions:");
    lines.insert(lines.end(), transitions.begin(), transitions.end());
    return lines;
}

// The result of the first-error reader: the code (0 on success), the line it names, the earlier
// line for code 26, and the machine it read.
struct stream_result {
    int code;
    int32_t line;
    int32_t earlier;
    des d;
};

// Writes `text` to a scratch file and hands the file, opened "rb", to read_ads_stream, which stops
// at the first error. `earlier` starts at -1, and the table expects -1 for every code except 26.
stream_result read_stream(const std::string& text)
{
    scratch_dir dir;
    write_text_file(dir.file("f.ADS"), text);
    stream_result r{0, 0, -1, {}};
    r.code = read_ads_stream(r.line, r.earlier, r.d, open_file(dir.file("f.ADS"), "rb"));
    return r;
}

// Reads by path with read_ads_file, which collects every error instead of stopping. The tests
// below show that `d` stays as it was whenever errors are found, and that the call returns 1 on
// failure and 0 on success.
std::vector<ads_error> read_all(const std::string& text, des& d)
{
    scratch_dir dir;
    write_text_file(dir.file("f.ADS"), text);
    std::vector<ads_error> errors;
    read_ads_file(dir.file("f.ADS"), errors, d);
    return errors;
}

// One bad file, with the code and line that its first error must carry. `earlier` is the line of
// the conflicting transition seen before.
struct error_case {
    const char* name;
    std::string text;
    int code;
    int32_t line;
    int32_t earlier;  // code 26 only
};

std::vector<error_case> error_cases()
{
    // One character over MAX_ADS_LINE_LENGTH, so any line that carries it is too long. Code 27
    // follows whether it is added to a transition or to a comment line.
    const std::string long_line(MAX_ADS_LINE_LENGTH + 1, ' ');
    return {
        {"nondeterministic pair", join(ads_lines("3", {}, {}, {"0 1 1", "0 1 2"})), 26, 8, 7},
        {"nondeterministic after a repeat names the latest line",
         join(ads_lines("3", {}, {}, {"0 1 1", "1 1 1", "0 1 1", "0 1 2"})), 26, 10, 9},
        {"entrance state out of range", join(ads_lines("3", {}, {}, {"0 1 3"})), 25, 7, -1},
        {"negative entrance", join(ads_lines("3", {}, {}, {"0 1 -1"})), 24, 7, -1},
        {"exit state too large", join(ads_lines("3", {}, {}, {"3 1 0"})), 23, 7, -1},
        {"negative exit first", join(ads_lines("3", {}, {}, {"-1 -1 -1"})), 22, 7, -1},
        {"event too large", join(ads_lines("3", {}, {}, {"0 10000 0"})), 17, 7, -1},
        {"negative event", join(ads_lines("3", {}, {}, {"0 -2 0"})), 16, 7, -1},
        {"two numbers only", join(ads_lines("3", {}, {}, {"0 1"})), 21, 7, -1},
        {"empty event without entrance", join(ads_lines("3", {}, {}, {"0 e"})), 21, 7, -1},
        {"e glued to a number is no event", join(ads_lines("3", {}, {}, {"0 e1 2"})), 21, 7, -1},
        {"empty event to a state out of range", join(ads_lines("3", {}, {}, {"0 e 3"})), 25, 7, -1},
        {"huge number saturates", join(ads_lines("3", {}, {}, {"0 1 99999999999999999999999"})),
         25, 7, -1},
        {"end of file after the marker keyword",
         join({"G", "State size", "3", "Marker states:"}), 2, 4, -1},
        {"end of file before the count", join({"# c", "G", "State"}), 2, 3, -1},
        {"state count too large", join(ads_lines("2000001", {}, {}, {})), 8, 3, -1},
        {"state count negative", join(ads_lines("-1", {}, {}, {})), 7, 3, -1},
        {"state count not a number", join(ads_lines("many", {}, {}, {})), 18, 3, -1},
        {"state count beyond 64 bits", join(ads_lines("99999999999999999999", {}, {}, {})), 8, 3, -1},
        {"no State keyword", join({"G", "Size 3", "3"}), 6, 2, -1},
        {"marker keyword with a trailing blank", join({"G", "State", "3", "Marker states: "}), 9, 4, -1},
        {"marker too large", join(ads_lines("3", {"3"}, {}, {})), 11, 5, -1},
        {"marker negative", join(ads_lines("3", {"-1"}, {}, {})), 10, 5, -1},
        {"marker not a number", join(ads_lines("3", {"x"}, {}, {})), 19, 5, -1},
        {"star needs the vocal keyword",
         join({"G", "State", "3", "Marker states:", "*", "1 10"}), 12, 6, -1},
        {"vocal output too small", join(ads_lines("3", {}, {"0 5"}, {})), 13, 6, -1},
        {"vocal output too large", join(ads_lines("3", {}, {"0 100"}, {})), 14, 6, -1},
        {"vocal state too large", join(ads_lines("3", {}, {"3 10"}, {})), 8, 6, -1},
        {"vocal state negative", join(ads_lines("3", {}, {"-3 10"}, {})), 7, 6, -1},
        {"vocal entry of one number", join(ads_lines("3", {}, {"1"}, {})), 20, 6, -1},
        {"over-long line", join(ads_lines("3", {}, {}, {"0 1 1" + long_line})), 27, 7, -1},
        {"over-long comment line counts too", join({"#" + long_line, "G"}), 27, 1, -1},
        {"comments count in line numbers",
         join({"# a", "G", "# b", "State", "3", "Marker states:", "# c", "Vocal states:",
               "Transitions:", "# d", "0 1 1", "", "0 1 2"}),
         26, 13, 11},
    };
}

// Every bad file goes through the stream reader, and no machine may come out of it.
TEST(AdsReadStream, FirstErrorCodeAndLine)
{
    for (const error_case& c : error_cases()) {
        SCOPED_TRACE(c.name);
        stream_result r = read_stream(c.text);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.earlier, c.earlier);
        EXPECT_TRUE(r.d.empty());
    }
}

// The same table goes through the all-errors reader. Its first listed error must agree with the
// stream reader, and the two-state machine passed in must keep its size.
TEST(AdsReadFile, EveryCaseListsItsErrorFirst)
{
    for (const error_case& c : error_cases()) {
        SCOPED_TRACE(c.name);
        des d = alloc_state_array(2);  // left alone on errors
        std::vector<ads_error> errors = read_all(c.text, d);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_EQ(errors[0].line, c.line);
        EXPECT_EQ(errors[0].earlier_line, c.earlier);
        EXPECT_EQ(d.size(), 2u);
    }
}

TEST(AdsReadFile, ListsEveryFailingCheckInFileOrder)
{
    // line 6: output too small; line 7: state too large and output too large;
    // lines 9/10: a nondeterministic pair; line 11: exit and entrance bad.
    std::string text = join(ads_lines("3", {}, {"1 5", "9 100"}, {"0 1 1", "0 1 2", "7 1 8"}));
    des d;
    std::vector<ads_error> errors = read_all(text, d);
    std::vector<std::vector<int>> got;
    for (const ads_error& e : errors)
        got.push_back({e.code, e.line, e.earlier_line});
    std::vector<std::vector<int>> want = {
        {13, 6, -1}, {8, 7, -1}, {14, 7, -1}, {26, 10, 9}, {23, 11, -1}, {25, 11, -1}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(d.empty());
}

TEST(AdsReadFile, BadKeywordLinesRepeatUntilTheSectionIsSatisfied)
{
    des d;
    std::vector<ads_error> errors =
        read_all(join({"G", "Size", "three", "State", "3", "Marker states:"}), d);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].code, 6);
    EXPECT_EQ(errors[0].line, 2);
    EXPECT_EQ(errors[1].code, 6);
    EXPECT_EQ(errors[1].line, 3);
    EXPECT_EQ(errors[2].code, 2);  // the file stops in the marker entries
    EXPECT_EQ(errors[2].line, 6);
}

// A file that cannot be opened gives a return of 1 and a single code 4 with line -1. The message
// table is also pinned for codes 26 and 2.
TEST(AdsReadFile, MissingFileIsCodeFourWithoutLine)
{
    des d;
    std::vector<ads_error> errors;
    EXPECT_EQ(read_ads_file("/nonexistent/dir/X.ADS", errors, d), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 4);
    EXPECT_EQ(errors[0].line, -1);
    EXPECT_STREQ(ads_message_table[26], "Nondeterministic transition");
    EXPECT_STREQ(ads_message_table[2], "Unexpected end of file");
}

// The accepted forms: what each reads as.
TEST(AdsRead, AcceptedForms)
{
    // What one accepted file must read as: the number of states, the marked states in ascending
    // order, the transitions in stored order as (source, event, target), and every state whose
    // output is not zero, with that output.
    struct accepted {
        const char* name;
        std::string text;
        size_t states;
        std::vector<int64_t> marked;
        std::vector<std::vector<int64_t>> triples;  // source, event, target
        std::vector<std::pair<int64_t, int>> vocal;
    };
    // Three states, with state 2 marked, state 1 giving output 10, and two transitions. The first
    // four cases write this same content with different line endings.
    const std::vector<std::string> base = ads_lines("3", {"2"}, {"1 10"}, {"0 1 1", "1 0 2"});
    const std::vector<accepted> cases = {
        {"plain", join(base), 3, {2}, {{0, 1, 1}, {1, 0, 2}}, {{1, 10}}},
        {"CRLF lines", join(base, "\r\n"), 3, {2}, {{0, 1, 1}, {1, 0, 2}}, {{1, 10}}},
        {"unterminated last line", join(base, "\n", false), 3, {2}, {{0, 1, 1}, {1, 0, 2}}, {{1, 10}}},
        {"unterminated CRLF last line", join(base, "\r\n", false), 3, {2},
         {{0, 1, 1}, {1, 0, 2}}, {{1, 10}}},
        {"star marks all, then the vocal keyword",
         join({"G", "State", "3", "Marker states:", " *", "", "Vocal states:", "2 99", "Transitions:"}),
         3, {0, 1, 2}, {}, {{2, 99}}},
        {"repeated identical transition adds nothing, text after numbers ignored",
         join(ads_lines("2", {}, {}, {"0 1 1 # go", "0 1 1", "  1  2  0"})), 2, {},
         {{0, 1, 1}, {1, 2, 0}}, {}},
        {"a later vocal entry replaces the output", join(ads_lines("2", {}, {"1 10", "1 20"}, {})),
         2, {}, {}, {{1, 20}}},
        {"zero states", join(ads_lines("0", {}, {}, {})), 0, {}, {}, {}},
        {"filled template", [] {
             // Inserts "1" after the line that ends "on line below." in the golden template. The
             // result is one state with nothing else, so this line is where the reader takes the
             // state count.
             std::string t = golden("template_G.ADS");
             const std::string key = "on line below.\n";
             return t.insert(t.find(key) + key.size(), "1\n");
         }(), 1, {}, {}, {}},
    };
    for (const accepted& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is read both ways. `all` uses read_all and expects no errors; otherwise
        // read_stream must return code 0. The same expectations then apply to both results.
        for (bool all : {false, true}) {
            des d;
            if (all) {
                EXPECT_TRUE(read_all(c.text, d).empty());
            } else {
                stream_result r = read_stream(c.text);
                EXPECT_EQ(r.code, 0);
                d = std::move(r.d);
            }
            ASSERT_EQ(d.size(), c.states);
            std::vector<int64_t> marked;
            std::vector<std::vector<int64_t>> triples;
            std::vector<std::pair<int64_t, int>> vocal;
            for (size_t s = 0; s < d.size(); ++s) {
                if (d[s].flags & STATE_MARKED)
                    marked.push_back(static_cast<int64_t>(s));
                // A state with no vocal entry reads as output 0, so only states given an output
                // are listed.
                if (vocal_of(d[s]) != 0)
                    vocal.emplace_back(static_cast<int64_t>(s), vocal_of(d[s]));
                for (const des_transition& t : d[s].transitions)
                    triples.push_back({static_cast<int64_t>(s), t.event, t.target});
            }
            EXPECT_EQ(marked, c.marked);
            EXPECT_EQ(triples, c.triples);
            EXPECT_EQ(vocal, c.vocal);
        }
    }
}

// Writes a template and a generated machine, compares both files line for line with the golden
// copies, then feeds the generated file back to the reader.
TEST(AdsWrite, TemplateAndGeneratedLinesExactly)
{
    scratch_dir dir;
    const std::string des1_name = "G";
    {
        unique_file t = open_file(dir.file("t.ADS"), "w");
        ASSERT_EQ(write_ads_template(t.get(), des1_name), 0);
    }
    EXPECT_EQ(read_text_file(dir.file("t.ADS")), golden("template_G.ADS"));

    des d = alloc_state_array(3);
    d[0].flags = STATE_MARKED;
    // State 2 also carries STATE_REACHED, but the golden file holds only the marker, so any other
    // flag bit in the output would break the match.
    d[2].flags = STATE_MARKED | STATE_REACHED;  // only the marker bit shows
    d[1].vocal_output = vocal_word(10);
    // Only state 1's output of 10 may appear in the file.
    d[2].vocal_output = vocal_word(-5);  // negative outputs are not written
    insert_transition_sorted(d[0].transitions, 1, 1);
    insert_transition_sorted(d[0].transitions, 3, 2);
    insert_transition_sorted(d[1].transitions, 0, 2);
    // Event 12001 is at or above 10000, which the "event too large" case shows the readers refuse
    // with code 17. The golden file is therefore written but not readable, and it fails where this
    // transition appears.
    insert_transition_sorted(d[2].transitions, 12001, 0);
    {
        unique_file f = open_file(dir.file("g.ADS"), "w");
        ASSERT_EQ(write_ads_file(f.get(), d, des1_name), 0);
    }
    EXPECT_EQ(read_text_file(dir.file("g.ADS")), golden("written_G.ADS"));
    // Labelled events are written as numbers that the readers refuse.
    stream_result r = read_stream(golden("written_G.ADS"));
    EXPECT_EQ(r.code, 17);
    EXPECT_EQ(r.line, 33);
}

// Forty machines from a fixed seed (7), so every run checks the same files. Each machine is
// written and read back, and every state's flags, output and transitions are compared in order.
TEST(AdsWrite, RandomGeneratorsRoundTrip)
{
    std::mt19937 rng(7);
    scratch_dir dir;
    const std::string des1_name = "ROUND";
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // The count can be 0. The state loop then never runs, so `rng() % n` is never computed
        // with n equal to 0.
        const int64_t n = std::uniform_int_distribution<int64_t>(0, 60)(rng);
        des d = alloc_state_array(n);
        for (int64_t s = 0; s < n; ++s) {
            des_state& st = d[static_cast<size_t>(s)];
            if (rng() % 3 == 0)
                st.flags = STATE_MARKED;
            // Outputs from 10 to 99 stay inside the range the readers accept: 5 is too small and
            // 100 too large.
            if (rng() % 4 == 0)
                st.vocal_output = vocal_word(10 + static_cast<int>(rng() % 90));
            for (int k = 0; k < 4; ++k) {
                // one target per event keeps the generator deterministic
                const uint16_t event = static_cast<uint16_t>((rng() % 20) * 499);
                bool used = false;
                for (const des_transition& t : st.transitions)
                    used = used || t.event == event;
                if (!used)
                    insert_transition_sorted(st.transitions, event, static_cast<int64_t>(rng() % n));
            }
        }
        {
            unique_file f = open_file(dir.file("r.ADS"), "w");
            write_ads_file(f.get(), d, des1_name);
        }
        des back;
        std::vector<ads_error> errors;
        ASSERT_EQ(read_ads_file(dir.file("r.ADS"), errors, back), 0);
        ASSERT_EQ(back.size(), d.size());
        for (size_t s = 0; s < d.size(); ++s) {
            // Only STATE_MARKED is ever set here, so comparing the whole flags word checks exactly
            // what the file carries.
            EXPECT_EQ(back[s].flags, d[s].flags);
            EXPECT_EQ(vocal_of(back[s]), vocal_of(d[s]));
            ASSERT_EQ(back[s].transitions.size(), d[s].transitions.size());
            for (size_t k = 0; k < d[s].transitions.size(); ++k)
                EXPECT_TRUE(transition_equal(back[s].transitions[k], d[s].transitions[k]));
        }
    }
}

// Silent moves must survive both readers.
TEST(AdsWrite, EmptyEventRoundTrips)
{
    // The empty event is written as "e" and read back as the empty event;
    // silent moves from one state to several states are no conflict.
    scratch_dir dir;
    des d = alloc_state_array(3);
    insert_transition_sorted(d[0].transitions, 1, 1);
    insert_transition_sorted(d[0].transitions, EMPTY_EVENT, 1);
    insert_transition_sorted(d[0].transitions, EMPTY_EVENT, 2);
    insert_transition_sorted(d[2].transitions, EMPTY_EVENT, 0);
    {
        unique_file f = open_file(dir.file("s.ADS"), "w");
        ASSERT_EQ(write_ads_file(f.get(), d, "SILENT"), 0);
    }
    const std::string text = read_text_file(dir.file("s.ADS"));
    // Each silent move is written as exit, "e" and entrance, in padded columns. The stream output
    // is printed if the text is missing.
    EXPECT_NE(text.find("\n0     e   1    \n0     e   2    \n2     e   0    \n"), std::string::npos)
        << text;
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every error" : "first error");
        des back;
        if (all) {
            ASSERT_TRUE(read_all(text, back).empty());
        } else {
            stream_result r = read_stream(text);
            ASSERT_EQ(r.code, 0) << r.line;
            back = std::move(r.d);
        }
        ASSERT_EQ(back.size(), d.size());
        for (size_t s = 0; s < d.size(); ++s) {
            ASSERT_EQ(back[s].transitions.size(), d[s].transitions.size());
            for (size_t k = 0; k < d[s].transitions.size(); ++k)
                EXPECT_TRUE(transition_equal(back[s].transitions[k], d[s].transitions[k]));
        }
    }
}

}  // namespace
