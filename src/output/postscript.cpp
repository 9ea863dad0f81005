// The PostScript report of control data. The prolog is ours: a private
// dictionary holding the page settings, the fonts, the text procedures
// (Normal, Bold, Italic, BoldItalic, B, I, BI, s, b, c, n, N, U, BU) and the
// page procedures (startdoc, newfile, startpage, endpage, printpage,
// printheader, printborder, sheetnumber, cleanup).
//
// Page layout: the logical page is 80 body characters plus two body margins
// wide and 66 body lines plus two body margins plus the header tall; its
// origin is its upper-left corner, so body lines run downward from the
// header. Body lines are strings shown by N, "n" is an empty line.
//
// Line counter: the heading counts its 10 lines; each body line that is ended
// counts one more, and the count reaching 66 ends the page, so every page,
// the first one too, holds 66 lines in its frame.
#include "output/postscript.h"

#include <ctime>

#include "des/basic_ops.h"
#include "output/des_report.h"
#include "services/names.h"

ps_settings ps_page_settings;

namespace {

// The heading's lines: name, two empty, three of explanation, empty, the
// controllability verdict, empty, "control data:".
constexpr int PS_HEADING_LINES = 10;

// The settings part of the prolog, filled by one formatted print in the
// order of ps_settings (so its "%%" become "%").
const char PROLOG_SETTINGS[] =
    "%% Page layout and text procedures of the control-data report.\n"
    "/KAVdict 100 dict def\n"
    "KAVdict begin\n"
    "/inch {72 mul} bind def\n"
    "/landscape %s def\n"
    "/twinpage %s def\n"
    "/doubleside %s def\n"
    "/sheetheight %g inch def\n"
    "/sheetwidth %g inch def\n"
    "/pagemargin %g inch def\n"
    "/bindmargin %g inch def\n"
    "/colmargin %g inch def\n"
    "/noborder %s def\n"
    "/headersize %g inch def\n"
    "/bodyfontwidth %g def\n"
    "/bodyfontheight %g def\n"
    "/columns %g def\n"
    "/lines %g def\n"
    "/date (%s) def\n"
    "/borderwidth 0.3 def\n"
    "/noheader false def\n";

// The fixed rest of the prolog.
const char PROLOG_PROCEDURES[] =
    "% Fonts: a scaled font, and one scaled by a width and a height.\n"
    "/deffont {findfont exch scalefont def} bind def\n"
    "/defxyfont {4 dict begin /fn exch def /fh exch def /fw exch def /key exch def\n"
    "  key fn findfont [fw 0 0 fh 0 0] makefont end def} bind def\n"
    "/filenamefontsize 12 def\n"
    "/datefontsize filenamefontsize 0.8 mul def\n"
    "/headermargin filenamefontsize 0.25 mul def\n"
    "/bodymargin bodyfontheight 0.7 mul def\n"
    "/filenamefont filenamefontsize /Helvetica-Bold deffont\n"
    "/datefont datefontsize /Helvetica deffont\n"
    "/bodyfont bodyfontwidth bodyfontheight /Courier defxyfont\n"
    "/boldfont bodyfontwidth bodyfontheight /Courier-Bold defxyfont\n"
    "/italicfont bodyfontwidth bodyfontheight /Courier-Oblique defxyfont\n"
    "/bolditalicfont bodyfontwidth bodyfontheight /Courier-BoldOblique defxyfont\n"
    "/namefont filenamefont def\n"
    "% Text procedures.\n"
    "/Normal {bodyfont setfont} bind def\n"
    "/Bold {boldfont setfont} bind def\n"
    "/Italic {italicfont setfont} bind def\n"
    "/BoldItalic {bolditalicfont setfont} bind def\n"
    "/B {Bold show Normal} bind def\n"
    "/I {Italic show Normal} bind def\n"
    "/BI {BoldItalic show Normal} bind def\n"
    "/s {show} bind def\n"
    "/b {neg cwidth mul 0 rmoveto} bind def\n"
    "/c {grestore gsave} bind def\n"
    "/n {leftx currentpoint exch pop bodyfontheight sub moveto} bind def\n"
    "/N {s n} bind def\n"
    "/U {gsave currentpoint newpath moveto 0 bodyfontheight -0.15 mul rmoveto\n"
    "  dup stringwidth pop 0 rlineto 0.5 setlinewidth stroke grestore show} bind def\n"
    "/BU {Bold U Normal} bind def\n"
    "% The logical page.\n"
    "Normal /cwidth ( ) stringwidth pop def\n"
    "/pagewidth cwidth columns mul bodymargin 2 mul add def\n"
    "/pageheight bodyfontheight lines mul bodymargin 2 mul add headersize add def\n"
    "/leftx bodymargin def\n"
    "% Upper corners and sheet-number positions, indexed by the side.\n"
    "twinpage {\n"
    "  /upperx [pagemargin sheetheight 2 div colmargin 2 div add] def\n"
    "  /uppery [sheetwidth pagemargin sub dup] def\n"
    "  /sheetnumberx [sheetheight 2 div dup] def\n"
    "  /sheetnumbery [pagemargin 2 div dup] def\n"
    "} {\n"
    "  landscape {\n"
    "    /upperx [pagemargin dup] def\n"
    "    /uppery [sheetwidth pagemargin sub bindmargin sub sheetwidth pagemargin sub] def\n"
    "    /sheetnumberx [sheetheight 2 div dup] def\n"
    "    /sheetnumbery [pagemargin 2 div dup] def\n"
    "  } {\n"
    "    /upperx [pagemargin bindmargin add\n"
    "             sheetwidth pagemargin sub bindmargin sub pagewidth sub] def\n"
    "    /uppery [sheetheight pagemargin sub dup] def\n"
    "    /sheetnumberx [sheetwidth 2 div dup] def\n"
    "    /sheetnumbery [pagemargin 2 div dup] def\n"
    "  } ifelse\n"
    "} ifelse\n"
    "/nosheetnumber twinpage not def\n"
    "/numberstr 20 string def\n"
    "/pagestr 20 string def\n"
    "datefont setfont /datewidth date stringwidth pop def\n"
    "/pagenumberwidth (Page 999) stringwidth pop def\n"
    "/nameroom pagewidth bodymargin 4 mul sub datewidth sub pagenumberwidth sub def\n"
    "% Page procedures.\n"
    "/startdoc {/sheetside 0 def /pageside 0 def /offset 0 def /sheet 1 def} bind def\n"
    "/newfile {/docname exch def\n"
    "  /namefont filenamefont def\n"
    "  namefont setfont docname stringwidth pop dup nameroom gt\n"
    "  {/Helvetica-Bold findfont exch filenamefontsize nameroom mul exch div\n"
    "   scalefont /namefont exch def} {pop} ifelse\n"
    "  /pagenum 1 def} bind def\n"
    "/sheetnumber {gsave datefont setfont\n"
    "  sheetnumberx sheetside get sheetnumbery sheetside get moveto\n"
    "  sheet numberstr cvs show grestore} bind def\n"
    "/printpage {nosheetnumber not {sheetnumber} if showpage\n"
    "  /pageside 0 def /sheet sheet 1 add def\n"
    "  doubleside {/sheetside 1 sheetside sub def} if} bind def\n"
    "/cleanup {twinpage pageside 1 eq and {printpage} if\n"
    "  doubleside sheetside 1 eq and {showpage /sheetside 0 def} if} bind def\n"
    "/printborder {gsave borderwidth setlinewidth newpath\n"
    "  0 0 moveto pagewidth 0 rlineto 0 pageheight neg rlineto\n"
    "  pagewidth neg 0 rlineto closepath stroke\n"
    "  newpath 0 headersize neg moveto pagewidth 0 rlineto stroke grestore} bind def\n"
    "/printheader {gsave\n"
    "  /headery headersize neg headermargin add def\n"
    "  datefont setfont bodymargin headery moveto date show\n"
    "  /pn pagenum pagestr cvs def\n"
    "  pagewidth bodymargin sub (Page ) stringwidth pop sub pn stringwidth pop sub\n"
    "  headery moveto (Page ) show pn show\n"
    "  namefont setfont\n"
    "  bodymargin 2 mul datewidth add nameroom docname stringwidth pop sub 2 div add\n"
    "  headery moveto docname show grestore} bind def\n"
    "/startpage {/pagesave save def\n"
    "  twinpage landscape or {90 rotate 0 sheetwidth neg translate} if\n"
    "  twinpage {pageside} {sheetside} ifelse dup\n"
    "  upperx exch get exch uppery exch get translate\n"
    "  noborder not {printborder} if\n"
    "  noheader not {printheader} if\n"
    "  leftx headersize neg bodymargin sub bodyfontheight 0.8 mul sub moveto\n"
    "  Normal} bind def\n"
    "/endpage {pagesave restore /pagenum pagenum 1 add def\n"
    "  twinpage pageside 0 eq and {/pageside 1 def} {printpage} ifelse} bind def\n"
    "%%EndProlog\n"
    "\n"
    "/docsave save def\n"
    "startdoc\n";

const char* ps_bool(bool value)
{
    return value ? "true" : "false";
}

// The local time of writing in asctime form without its line end.
std::string asctime_now()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    if (!asctime_r(&local, text))
        return "";
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Body lines of the current page and the open body line.
struct ps_body {
    FILE* out;
    int counter = 0;
    bool opened_before = false;  // some body line has been opened

    void count_line()
    {
        if (++counter == PS_LINES_PER_PAGE) {
            std::fputs("endpage\nstartpage\n", out);
            counter = 0;
        }
    }
    void end_line()
    {
        std::fputs(opened_before ? ")N\n" : "n\n", out);
        count_line();
    }
    void open_line(int blanks)
    {
        std::fprintf(out, "(%*s", blanks, "");
        opened_before = true;
    }
};

void write_body(ps_body& body, const des& table)
{
    FILE* out = body.out;
    std::fputs("n\n", out);
    ++body.counter;
    write_dat_entries(out, table, [&body](int indent) {
        body.end_line();
        body.open_line(indent);
    });
    body.end_line();
}

}  // namespace

std::string ps_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '(' || ch == ')' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out;
}

void ps_write_dat(FILE* out, const des& table)
{
    ps_page_settings = ps_settings{};
    ps_page_settings.date = asctime_now();
    const ps_settings& p = ps_page_settings;
    const std::string name = ps_escape(des1_name);

    std::fprintf(out, "%%! Generated by the %s 1.0 Program.\n", "KAV");
    std::fputs("\n", out);
    std::fprintf(out, PROLOG_SETTINGS, ps_bool(p.landscape), ps_bool(p.twinpage),
                 ps_bool(p.doubleside), static_cast<double>(p.sheetheight),
                 static_cast<double>(p.sheetwidth), static_cast<double>(p.page_margin),
                 static_cast<double>(p.bind_margin), static_cast<double>(p.col_margin),
                 ps_bool(p.noborder), static_cast<double>(p.headersize),
                 static_cast<double>(p.bodyfontwidth), static_cast<double>(p.bodyfontheight),
                 static_cast<double>(p.columns), static_cast<double>(p.lines),
                 ps_escape(p.date).c_str());
    std::fputs(PROLOG_PROCEDURES, out);

    std::fputs("cleanup\n", out);
    std::fprintf(out, "(%s) newfile\n", name.c_str());
    std::fputs("/sheet 1 def\n\n\n\n", out);
    std::fputs("startpage\n", out);

    // The heading: 10 lines, counted as written, without page checks.
    std::fprintf(out, "(%s)N\n", name.c_str());
    std::fputs("n\nn\n", out);
    std::fputs("(Control data are displayed as a list of supervisor states)N\n", out);
    std::fputs("(where disabling occurs, together with the events that must)N\n", out);
    std::fputs("(be disabled there.)N\n", out);
    std::fputs("n\n", out);
    std::fprintf(out, "(%s is %s\n", name.c_str(),
                 all_events_controllable(table) ? "CONTROLLABLE)N" : "NOT CONTROLLABLE)N");
    std::fputs("n\n", out);
    std::fputs("(control data:)N\n", out);
    ps_body body{out};
    body.counter = PS_HEADING_LINES;

    if (!control_table_disables_any(table)) {
        std::fputs("(empty.)N\n", out);
    } else {
        write_body(body, table);
        std::fputs("n\n", out);
        ++body.counter;
    }

    std::fputs("endpage\n", out);
    std::fputs("\n", out);
    std::fputs("%%Trailer\n", out);
    std::fputs("cleanup\n", out);
    std::fputs("docsave restore end\n", out);
}
