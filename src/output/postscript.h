// Control data as a PostScript document: US Letter pages of 66 lines of 80
// Courier characters, each with a border and a header (date, document name,
// page number). The document is a header comment, a fixed prolog that
// defines the page layout and the text procedures, the body (the lines of
// the DAT text report as PostScript strings, page breaks counted here) and a
// trailer. Cost: linear in the number of disabled events.
#pragma once

#include <cstdio>
#include <string>

#include "des/des.h"

// The page settings written into the prolog; set afresh for each document.
struct ps_settings {
    bool landscape = false;
    bool twinpage = false;
    bool doubleside = false;
    float sheetheight = 11.0f;       // inches
    float sheetwidth = 8.5f;         // inches
    float page_margin = 1.2f;        // inches
    float bind_margin = 0.3f;        // inches
    float col_margin = 0.2f;         // inches
    bool noborder = false;
    float headersize = 0.22f;        // inches
    float bodyfontwidth = 7.10234f;  // points
    float bodyfontheight = 7.98953f; // points
    float columns = 80.0f;           // characters a line
    float lines = 66.0f;             // lines a page
    std::string date;                // asctime form, without its line end
};
extern ps_settings ps_page_settings;

constexpr int PS_LINES_PER_PAGE = 66;

// `text` as the inside of a PostScript string: "(", ")" and "\" escaped, so
// any name shows as typed and never ends the string early.
std::string ps_escape(const std::string& text);

// The whole document for the control data `table` named des1_name. The
// caller opens and closes the stream.
void ps_write_dat(FILE* out, const des& table);
