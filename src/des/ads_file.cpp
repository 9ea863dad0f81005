// ADS text files: the shared section machine of both readers, the template
// and the writer. The readers differ only in what they do with an error:
// read_ads_file lists every one and goes on, read_ads_stream stops.

#include "des/ads_file.h"

#include <cctype>
#include <climits>
#include <map>
#include <new>
#include <utility>

#include "base/oom.h"
#include "des/sets.h"

// Reads ADS text files into a des and writes them back out, with this table giving each ads_error
// code its message. Both readers split the file with read_ads_line and feed each line to an
// ads_parser, a state machine over `section` that walks from the name line through the state
// count, markers and vocal outputs to the transitions, building the des and collecting errors as
// it goes. read_ads_file keeps every error of every line and hands back the des only when there
// are none; read_ads_stream stops at the first error and returns its code. The template and the
// writer share write_ads_body, so both put out the keywords that the parser waits for.
const char* const ads_message_table[ADS_MESSAGE_COUNT] = {
    "ok",
    "File does not exist",
    "Unexpected end of file",
    "Internal error",
    "No file name present",
    "File name too long",
    "Expecting string 'State size'",
    "State out of range",
    "State number too large",
    "Expecting string 'Marker states:'",
    "Marker state out of range",
    "Marker state too large",
    "Expecting string 'Vocal states:'",
    "Vocal output too small",
    "Vocal output too large",
    "Expecting string 'Transitions:'",
    "Transition label out of range",
    "Transition label too large",
    "Invalid state number",
    "Invalid marker state",
    "Invalid vocal output",
    "Invalid transition label",
    "Exit state out of range",
    "Exit state too large",
    "Entrance state out of range",
    "Entrance state too large",
    "Nondeterministic transition",
    "Line too long",
};

namespace {

// The order of the values matters: finish treats every section declared before transition_keyword
// as an unfinished file, so a file that reaches the transition entries is complete even when it
// lists none.
enum class section {
    name,
    state_keyword,
    state_count,
    marker_keyword,
    marker_entries,
    vocal_keyword,
    vocal_entries,
    transition_keyword,
    transition_entries,
};

// One line of the file: false at the end. Keeps at most
// MAX_ADS_LINE_LENGTH + 1 characters, so `too_long` is told without holding
// a huge line; "\r\n" and "\n" end a line, and so does the end of the file.
bool read_ads_line(FILE* f, std::string& line, bool& too_long)
{
    line.clear();
    too_long = false;
    size_t length = 0;
    bool any = false;
    int c;
    // A '\r' is held back one character because it ends the line only when a '\n' follows it:
    // "ab\r\n" gives "ab", while "a\rb\n" gives "a\rb".
    bool cr_pending = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (cr_pending) {  // a '\r' that was not the end of the line
            ++length;
            // `length` counts every character, but the string stops growing at MAX_ADS_LINE_LENGTH
            // + 1, which is just enough to tell a line that is too long.
            if (line.size() <= MAX_ADS_LINE_LENGTH)
                line.push_back('\r');
        }
        cr_pending = (c == '\r');
        if (cr_pending)
            continue;
        ++length;
        if (line.size() <= MAX_ADS_LINE_LENGTH)
            line.push_back(static_cast<char>(c));
    }
    if (cr_pending && c == EOF) {  // a lone '\r' at the very end is content
        ++length;
        if (line.size() <= MAX_ADS_LINE_LENGTH)
            line.push_back('\r');
    }
    // A line of exactly MAX_ADS_LINE_LENGTH characters is still accepted; one character more sets
    // too_long.
    too_long = length > MAX_ADS_LINE_LENGTH;
    // An empty line in the middle ("\n") still counts because its '\n' was read, but nothing after
    // a final '\n' makes no extra line.
    return any;
}

// Only spaces and tabs count as blank, so a line holding a lone '\r' is not blank; an empty line
// is.
bool is_blank_line(const std::string& line)
{
    for (char c : line)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// The first word ("%s"): the text up to the first white space after any
// leading white space.
std::string first_word(const std::string& line)
{
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])))
        ++j;
    return line.substr(i, j - i);
}

// Up to `wanted` integers read like "%d %d %d" from the start of the line;
// returns how many were read. Values beyond the 64-bit range saturate.
int scan_integers(const std::string& line, int wanted, int64_t* out)
{
    // Stops at the first text that is not an integer: "12 -3 x" asked for 3 values gives 2. A sign
    // with no digit after it also stops the scan, and text right after the digits ("12abc") is not
    // checked.
    size_t i = 0;
    int got = 0;
    while (got < wanted) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        bool negative = false;
        if (i < line.size() && (line[i] == '-' || line[i] == '+')) {
            negative = line[i] == '-';
            ++i;
        }
        if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i])))
            return got;
        int64_t value = 0;
        for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
            int digit = line[i] - '0';
            // Checked before the multiply so the value never overflows; past the limit it stays at
            // INT64_MAX, and a '-' then gives -INT64_MAX.
            if (value > (INT64_MAX - digit) / 10)
                value = INT64_MAX;
            else
                value = value * 10 + digit;
        }
        out[got++] = negative ? -value : value;
    }
    return got;
}

// "exit e entrance": a transition with the empty event, written with the
// letter e as every report prints it. True with v[0] and v[2] set.
bool scan_empty_event_transition(const std::string& line, int64_t* v)
{
    // "3 e 5" fails the three-integer scan after one value. Here the first integer goes to v[0],
    // the scan skips past it by hand, wants a lone 'e' ("3 ex 5" is refused), and reads the
    // entrance into v[2]. v[1] is left for the caller to set.
    if (scan_integers(line, 1, v) < 1)
        return false;
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        ++i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    if (i >= line.size() || line[i] != 'e')
        return false;
    ++i;
    if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        return false;
    return scan_integers(line.substr(i), 1, &v[2]) == 1;
}

struct transition_record {
    int64_t entrance;
    int32_t line;  // the most recent accepted line of this exit state and event
};

// The section machine of both readers. feed() takes one line and appends the
// errors it finds (all of them for the entries of one line when `all_checks`,
// else only the first).
struct ads_parser {
    // True for read_ads_file, which records every failing check of a line; false for
    // read_ads_stream, where each check stops at its first error.
    bool all_checks;
    section at = section::name;
    des d;
    // The declared number of states, the upper bound for every marker, vocal and transition state;
    // it stays 0 until the state count line is accepted.
    int64_t count = 0;
    // Keyed by exit state and event, so two lines with the same pair and different entrances are
    // caught even when they are far apart in the file.
    std::map<std::pair<int64_t, uint16_t>, transition_record> accepted;
    std::vector<ads_error> found;

    explicit ads_parser(bool all) : all_checks(all) {}

    // Appends one error; false when the caller should stop checking the line.
    bool fail(int32_t code, int32_t line, int32_t earlier = -1)
    {
        // Returns all_checks, so a check that can record several errors goes on only in the
        // all-checks mode.
        found.push_back({code, line, earlier});
        return all_checks;
    }

    void feed(const std::string& text, int32_t line)
    {
        // Only a '#' in the first column marks a comment; " # x" is fed like any other line.
        if (!text.empty() && text[0] == '#')
            return;
        const bool blank = is_blank_line(text);
        int64_t v[3];
        switch (at) {
        case section::name:
            if (blank)
                return;
            // Blank lines have already returned, so the first word can be empty only when other
            // white space fills the line, such as a lone "\r" at the end of the file.
            if (first_word(text).empty()) {
                fail(ADS_NO_NAME, line);
                return;
            }
            at = section::state_keyword;
            return;
        case section::state_keyword:
            if (blank)
                return;
            // Only the first word is compared, so any text may follow "State" on that line.
            if (first_word(text) == "State")
                at = section::state_count;
            else
                fail(ADS_EXPECT_STATE_SIZE, line);
            return;
        case section::state_count:
            if (blank)
                return;
            // Only the first integer is read; trailing text is ignored, and a line with no integer
            // is ADS_INVALID_STATE.
            if (scan_integers(text, 1, v) < 1)
                fail(ADS_INVALID_STATE, line);
            else if (v[0] < 0)
                fail(ADS_STATE_OUT_OF_RANGE, line);
            else if (v[0] > MAX_STATE_COUNT)
                fail(ADS_STATE_TOO_LARGE, line);
            else {
                count = v[0];
                d = alloc_state_array(count);
                at = section::marker_keyword;
            }
            return;
        case section::marker_keyword:
            if (blank)
                return;
            // Compared as whole lines, so trailing spaces or a missing colon are reported as a
            // wrong keyword.
            if (text == "Marker states:")
                at = section::marker_entries;
            else
                fail(ADS_EXPECT_MARKER, line);
            return;
        case section::marker_entries:
            if (blank)
                return;
            // Blank lines are skipped here, so the marker list ends only at "Vocal states:", which
            // moves straight to the vocal entries, or at "*".
            if (text == "Vocal states:") {
                at = section::vocal_entries;
            } else if (text == "*" || text == " *") {
                for (des_state& s : d)
                    s.flags |= STATE_MARKED;
                at = section::vocal_keyword;
            } else if (scan_integers(text, 1, v) < 1) {
                fail(ADS_INVALID_MARKER, line);
            } else if (v[0] < 0) {
                fail(ADS_MARKER_OUT_OF_RANGE, line);
            } else if (v[0] >= count) {
                fail(ADS_MARKER_TOO_LARGE, line);
            } else {
                d[static_cast<size_t>(v[0])].flags |= STATE_MARKED;
            }
            return;
        case section::vocal_keyword:
            if (blank)
                return;
            if (text == "Vocal states:")
                at = section::vocal_entries;
            else
                fail(ADS_EXPECT_VOCAL, line);
            return;
        case section::vocal_entries:
            feed_vocal(text, blank, line);
            return;
        case section::transition_keyword:
            if (blank)
                return;
            if (text == "Transitions:")
                at = section::transition_entries;
            else
                fail(ADS_EXPECT_TRANSITIONS, line);
            return;
        case section::transition_entries:
            feed_transition(text, blank, line);
            return;
        }
    }

    void feed_vocal(const std::string& text, bool blank, int32_t line)
    {
        if (blank)
            return;
        if (text == "Transitions:") {
            at = section::transition_entries;
            return;
        }
        int64_t v[2];
        if (scan_integers(text, 2, v) < 2) {
            fail(ADS_INVALID_VOCAL, line);
            return;
        }
        // All four range checks run in the all-checks mode. With count 3, "7 x" yields
        // ADS_STATE_TOO_LARGE, and the output is then checked on its own. Nothing is stored unless
        // every check passes.
        bool ok = true;
        if (v[0] < 0) {
            ok = false;
            if (!fail(ADS_STATE_OUT_OF_RANGE, line))
                return;
        }
        if (v[0] >= count) {
            ok = false;
            if (!fail(ADS_STATE_TOO_LARGE, line))
                return;
        }
        if (v[1] < VOCAL_OUTPUT_MIN) {
            ok = false;
            if (!fail(ADS_VOCAL_TOO_SMALL, line))
                return;
        }
        if (v[1] > VOCAL_OUTPUT_MAX) {
            ok = false;
            if (!fail(ADS_VOCAL_TOO_LARGE, line))
                return;
        }
        if (ok) {
            // A second line for the same state replaces the earlier output in the lower bits.
            des_state& s = d[static_cast<size_t>(v[0])];
            // the top 3 bits of the output word are kept
            s.vocal_output = static_cast<int16_t>((s.vocal_output & ~0x1FFF) |
                                                  vocal_word(static_cast<int>(v[1])));
        }
    }

    void feed_transition(const std::string& text, bool blank, int32_t line)
    {
        if (blank)
            return;
        int64_t v[3];
        bool empty_event = false;
        // The numeric form is tried first; only when it yields fewer than three values is the
        // "exit e entrance" form tried, and its event is then EMPTY_EVENT.
        if (scan_integers(text, 3, v) < 3) {
            empty_event = scan_empty_event_transition(text, v);
            if (!empty_event) {
                fail(ADS_INVALID_TRANSITION, line);
                return;
            }
            v[1] = EMPTY_EVENT;
        }
        const int64_t exit = v[0], event = v[1], entrance = v[2];
        bool ok = true;
        // Checked in this order. In the all-checks mode every failing row is recorded: with count
        // 4, "5 2 -1" gives ADS_EXIT_TOO_LARGE and ADS_ENTRANCE_OUT_OF_RANGE. In the stream mode
        // only the first failing row is kept.
        const std::pair<bool, int32_t> checks[] = {
            {exit < 0, ADS_EXIT_OUT_OF_RANGE},         {exit >= count, ADS_EXIT_TOO_LARGE},
            {event < 0, ADS_LABEL_OUT_OF_RANGE},
            {!empty_event && event > MAX_NUMERIC_EVENT, ADS_LABEL_TOO_LARGE},
            {entrance < 0, ADS_ENTRANCE_OUT_OF_RANGE}, {entrance >= count, ADS_ENTRANCE_TOO_LARGE},
        };
        for (const auto& check : checks) {
            if (!check.first)
                continue;
            ok = false;
            if (!fail(check.second, line))
                return;
        }
        if (!ok)
            return;
        // Silent moves to several states are the normal case of the empty
        // event, not a conflict.
        if (empty_event) {
            insert_transition_sorted(d[static_cast<size_t>(exit)].transitions, EMPTY_EVENT,
                                     entrance);
            return;
        }
        const auto key = std::make_pair(exit, static_cast<uint16_t>(event));
        auto it = accepted.find(key);
        if (it != accepted.end() && it->second.entrance != entrance) {
            fail(ADS_NONDETERMINISTIC, line, it->second.line);
            return;
        }
        // Moves the record to the newest accepted line, so a later conflict points at the most
        // recent repeat.
        accepted[key] = {entrance, line};
        insert_transition_sorted(d[static_cast<size_t>(exit)].transitions,
                                 static_cast<uint16_t>(event), entrance);
    }

    // The end of the file: sections before the transitions keyword are unfinished.
    void finish(int32_t last_line)
    {
        if (at < section::transition_keyword)
            fail(ADS_UNEXPECTED_EOF, last_line);
    }
};

}  // namespace

int read_ads_file(const std::string& path, std::vector<ads_error>& errors, des& d)
{
    errors.clear();
    unique_file f = open_file(path, "rb");
    if (!f) {
        // A file that cannot be opened is reported as one ADS_NO_NAME error with line -1.
        errors.push_back({ADS_NO_NAME, -1, -1});
        return 1;
    }
    ads_parser parser(true);
    int32_t line_number = 0;
    try {
        std::string line;
        bool too_long = false;
        while (read_ads_line(f.get(), line, too_long)) {
            ++line_number;
            // A line that is too long is reported and not fed, so it neither moves the sections
            // forward nor adds any data.
            if (too_long)
                parser.fail(ADS_LINE_TOO_LONG, line_number);
            else
                parser.feed(line, line_number);
        }
        parser.finish(line_number);
    } catch (const std::bad_alloc&) {
        parser.d = des();
        handle_out_of_memory();
        parser.found.push_back({ADS_INTERNAL, line_number, -1});
    }
    errors = std::move(parser.found);
    // `d` is replaced only when the whole file read without error; otherwise the caller's des is
    // left as it was.
    if (errors.empty())
        d = std::move(parser.d);
    // The number of errors found; 0 means success.
    return static_cast<int>(errors.size());
}

int read_ads_stream(int32_t& line_count, int32_t& earlier_line, des& d, unique_file stream)
{
    ads_parser parser(false);
    // Counts the lines read, and is later set to the line of the error when one is found.
    line_count = 0;
    try {
        std::string line;
        bool too_long = false;
        while (read_ads_line(stream.get(), line, too_long)) {
            ++line_count;
            if (too_long)
                parser.fail(ADS_LINE_TOO_LONG, line_count);
            else
                parser.feed(line, line_count);
            // Stops at the first line that recorded an error, so the unread rest of the file
            // cannot change the result.
            if (!parser.found.empty())
                break;
        }
        if (parser.found.empty())
            parser.finish(line_count);
    } catch (const std::bad_alloc&) {
        // The stream is closed on every way out, including out of memory, where -1 is returned and
        // `d` is left untouched.
        stream.reset();
        parser.d = des();
        handle_out_of_memory();
        return -1;
    }
    stream.reset();
    if (!parser.found.empty()) {
        const ads_error& e = parser.found.front();
        line_count = e.line;
        // earlier_line is written only for a nondeterministic transition; for any other error it
        // keeps what the caller passed in.
        if (e.code == ADS_NONDETERMINISTIC)
            earlier_line = e.earlier_line;
        return e.code;
    }
    d = std::move(parser.d);
    return 0;
}

namespace {

void put_line(FILE* f, const char* text)
{
    std::fputs(text, f);
    std::fputc('\n', f);
}

// The template's lines from the empty line after the name line onward,
// with each section's data written by the callbacks after its comments.
template <class States, class Markers, class Vocals, class Transitions>
void write_ads_body(FILE* f, const std::string& name, States states, Markers markers,
                    Vocals vocals, Transitions transitions)
{
    // The name line sits between two empty lines. The parser skips blank lines and takes the first
    // other line that is not a '#' comment as the name, so the keyword lines that follow are not
    // mistaken for it.
    put_line(f, "");
    put_line(f, name.c_str());
    put_line(f, "");
    // The parser compares only the first word "State" of this line; the rest is free text.
    put_line(f, "State size (State set will be (0,1....,size-1)):");
    put_line(f, "# <-- Enter state size, in range 0 to 2000000, on line below.");
    states();
    put_line(f, "");
    put_line(f, "Marker states:");
    put_line(f, "# <-- Enter marker states, one per line.");
    put_line(f, "# To mark all states, enter *.");
    put_line(f, "# If no marker states, leave line blank.");
    put_line(f, "# End marker list with blank line.");
    markers();
    put_line(f, "");
    put_line(f, "Vocal states:");
    put_line(f, "# <-- Enter vocal output states, one per line.");
    put_line(f, "# Format: State  Vocal_Output.  Vocal_Output in range 10 to 99.");
    put_line(f, "# Example: 0 10");
    put_line(f, "# If no vocal states, leave line blank.");
    put_line(f, "# End vocal list with blank line.");
    vocals();
    put_line(f, "");
    put_line(f, "Transitions:");
    put_line(f, "# <-- Enter transition triple, one per line.");
    put_line(f, "# Format: Exit_(Source)_State  Transition_Label  Entrance_(Target)_State.");
    put_line(f, "# Transition_Label in range 0 to 9999.");
    put_line(f, "# Example: 2 0 1 (for transition labeled 0 from state 2 to state 1).");
    transitions();
    put_line(f, "");
}

}  // namespace

int write_ads_template(FILE* f, const std::string& name)
{
    // Written in column 0, so the parser skips it as a comment. Left unfilled, the template does
    // not read back: while waiting for the state count, the parser meets "Marker states:" and
    // reports ADS_INVALID_STATE.
    put_line(f, "# MOLA ADS Template");
    auto none = [] {};
    write_ads_body(f, name, none, none, none, none);
    return 0;
}

int write_ads_file(FILE* f, const des& d, const std::string& name)
{
    put_line(f, "# MOLA ADS auto-generated");
    write_ads_body(
        f, name, [&] { std::fprintf(f, "%ld\n", static_cast<long>(d.size())); },
        [&] {
            // Each marked state is written on its own line; "*" is never written, even when every
            // state is marked.
            for (size_t s = 0; s < d.size(); ++s)
                if (d[s].flags & STATE_MARKED)
                    std::fprintf(f, "%ld\n", static_cast<long>(s));
        },
        [&] {
            // Only states with a positive vocal output are listed; the rest are read back with no
            // vocal line.
            for (size_t s = 0; s < d.size(); ++s)
                if (vocal_of(d[s]) > 0)
                    std::fprintf(f, "%-5ld %-4d\n", static_cast<long>(s), vocal_of(d[s]));
        },
        [&] {
            // Transitions are grouped by exit state, in the order of each state's own list, with
            // the empty event written as "e".
            for (size_t s = 0; s < d.size(); ++s)
                for (const des_transition& t : d[s].transitions) {
                    if (t.event == EMPTY_EVENT)  // read back as the empty event
                        std::fprintf(f, "%-5ld %-3s %-5d\n", static_cast<long>(s), "e",
                                     static_cast<int>(t.target));
                    else
                        std::fprintf(f, "%-5ld %-3d %-5d\n", static_cast<long>(s),
                                     static_cast<int>(t.event), static_cast<int>(t.target));
                }
        });
    return 0;
}
