// ADS files: a generator as plain text (name, state count, marker states,
// vocal states, transitions, each section opened by a keyword line), the two
// readers that share one grammar (every error listed / first error only),
// the blank template and the writer of existing generators. Filing ADS files
// into DES files and the Create dialog that writes the template live with
// their dialogs.
//
// Reading is a section machine; each line that is not a comment ('#' first)
// goes to the current section:
//   name -> "State..." keyword -> state count -> "Marker states:" -> marker
//   entries -> "Vocal states:" -> vocal entries -> "Transitions:" ->
//   transition entries (to the end of the file).
// Lines end with "\n" or "\r\n"; a last line without a line feed is read.
// Numbers are read like "%d" from the start of a line (text after them is
// ignored); a number too big for the reader saturates and so fails the range
// checks instead of wrapping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/des.h"

constexpr int64_t MAX_STATE_COUNT = 2000000;
constexpr int VOCAL_OUTPUT_MIN = 10;
constexpr int VOCAL_OUTPUT_MAX = 99;
// The longest line content (without its line end) that the readers accept.
constexpr size_t MAX_ADS_LINE_LENGTH = 253;

// Error codes of the readers; ads_message_table[code] is the message.
enum ads_code : int32_t {
    ADS_OK = 0,
    ADS_NO_FILE = 1,
    ADS_UNEXPECTED_EOF = 2,
    ADS_INTERNAL = 3,
    ADS_NO_NAME = 4,
    ADS_NAME_TOO_LONG = 5,
    ADS_EXPECT_STATE_SIZE = 6,
    ADS_STATE_OUT_OF_RANGE = 7,
    ADS_STATE_TOO_LARGE = 8,
    ADS_EXPECT_MARKER = 9,
    ADS_MARKER_OUT_OF_RANGE = 10,
    ADS_MARKER_TOO_LARGE = 11,
    ADS_EXPECT_VOCAL = 12,
    ADS_VOCAL_TOO_SMALL = 13,
    ADS_VOCAL_TOO_LARGE = 14,
    ADS_EXPECT_TRANSITIONS = 15,
    ADS_LABEL_OUT_OF_RANGE = 16,
    ADS_LABEL_TOO_LARGE = 17,
    ADS_INVALID_STATE = 18,
    ADS_INVALID_MARKER = 19,
    ADS_INVALID_VOCAL = 20,
    ADS_INVALID_TRANSITION = 21,
    ADS_EXIT_OUT_OF_RANGE = 22,
    ADS_EXIT_TOO_LARGE = 23,
    ADS_ENTRANCE_OUT_OF_RANGE = 24,
    ADS_ENTRANCE_TOO_LARGE = 25,
    ADS_NONDETERMINISTIC = 26,
    ADS_LINE_TOO_LONG = 27,  // a line of more than MAX_ADS_LINE_LENGTH characters
};
constexpr int ADS_MESSAGE_COUNT = 28;
extern const char* const ads_message_table[ADS_MESSAGE_COUNT];

struct ads_error {
    int32_t code = 0;
    int32_t line = -1;          // 1-based, counting every line read; -1 for an unopened file
    int32_t earlier_line = -1;  // code 26: the earlier transition line; else -1
};

// Read the ADS file at `path`, listing every error in file order. Returns the
// number of errors; with none, `d` receives the generator, otherwise `d` is
// left alone. A file that cannot be opened gives one error, code 4, line -1.
// Out of memory applies the out-of-memory rule and ends the read with one
// more error of code 3.
int read_ads_file(const std::string& path, std::vector<ads_error>& errors, des& d);

// Read `stream` (closed in every case) up to the first error. Returns 0 with
// the generator in `d`; the code of the first error, with `line_count` at its
// line and, for code 26, `earlier_line` at the earlier one; or -1 when the
// state array cannot be allocated (out-of-memory rule applied).
int read_ads_stream(int32_t& line_count, int32_t& earlier_line, des& d, unique_file stream);

// The blank template for the user to fill in (name line: `name`, the DES
// name the user typed); the caller closes the stream. Returns 0.
int write_ads_template(FILE* f, const std::string& name);

// The generator in the same form (name line: `name`); the caller closes the
// stream. Returns 0.
int write_ads_file(FILE* stream, const des& d, const std::string& name);
