// SHOW DAT and SHOW TXT with the text pager. The text pager reads the file as
// a text stream: carriage returns are dropped and a Ctrl-Z byte ends the
// text. Page marks are 64-bit byte offsets into the file, so logs far beyond
// 2 GB page correctly.
#include "output/show_text.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/oom.h"
#include "des/basic_ops.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "output/des_report.h"
#include "output/page_stack.h"
#include "output/show_des.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

// Text pager

namespace {

constexpr int TEXT_END_BYTE = 0x1A;      // Ctrl-Z ends a text stream
constexpr int PAGE_FULL_ROW = 22;        // text reaching this row fills the page
constexpr int MAKEIT_PAGE_LINES = 20;    // lines of a page in the pre-scan of the log
constexpr int MAKEIT_LINE_CHARACTERS = 80;  // the 80th character starts a new line

struct text_pager {
    FILE* file = nullptr;
    int64_t size = 0;
    std::string date;          // last access, local time, "%Y.%m.%d"
    int64_t page_start = 0;    // offset of the first byte of the page on the screen
    page_stack<int64_t> stack; // offsets where the pages after the first begin
};

// One byte of the text stream, or EOF at the end of the file or at Ctrl-Z.
int next_text_byte(FILE* f)
{
    int c = std::fgetc(f);
    return c == TEXT_END_BYTE ? EOF : c;
}

int64_t tell(FILE* f)
{
    return static_cast<int64_t>(::ftello(f));
}

void seek(FILE* f, int64_t offset)
{
    ::fseeko(f, static_cast<off_t>(offset), SEEK_SET);
}

bool equals_ignoring_case(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

void draw_text_header(const text_pager& p)
{
    clear_screen();
    int percent = p.size > 0 ? static_cast<int>(p.page_start * 100 / p.size) : 0;
    console_printf("%s     ", show_name.c_str());
    console_printf("%lld", static_cast<long long>(p.size));
    console_printf(" (%3d%%)", percent);
    console_printf("%-35s DATE: %s", " ", p.date.c_str());
    newline_if_room();
    newline_if_room();
}

// Pre-scan of the log: pages of 20 lines, a line ending at a line feed or
// where its 80th character begins the next line. The stack receives the start
// of every page after the first; the file is left at the start of the last
// page. A page boundary that coincides with the end of the file starts no
// page of its own, so the log never opens on an empty page.
void prescan_log_pages(text_pager& p)
{
    int lines = 0;
    int column = 0;
    // End of a full page, pushed once more text follows; -1 while none is due.
    // (A plain sentinel: file offsets are never negative.)
    int64_t pending = -1;
    for (;;) {
        int64_t offset = tell(p.file);
        int c = next_text_byte(p.file);
        if (c == EOF)
            break;
        if (c == '\r')
            continue;
        if (c != '\n' && column + 1 == MAKEIT_LINE_CHARACTERS) {
            // This character opens the next line.
            if (++lines == MAKEIT_PAGE_LINES) {
                pending = offset;
                lines = 0;
            }
            column = 0;
        }
        if (pending >= 0) {
            p.stack.push(pending);
            pending = -1;
        }
        if (c == '\n') {
            column = 0;
            if (++lines == MAKEIT_PAGE_LINES) {
                pending = tell(p.file);
                lines = 0;
            }
        } else {
            ++column;
        }
    }
    std::clearerr(p.file);
    p.page_start = p.stack.empty() ? 0 : p.stack.marks.back();
    seek(p.file, p.page_start);
}

enum class pager_action { next_page, back, leave };

// The prompt on row 23 and its keys. `at_end`: the whole file has been shown.
pager_action text_pager_prompt(text_pager& p, bool at_end, int64_t next_start)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(" D=PgDn  U=PgUp  Esc (Exit Show)  ");
    for (;;) {
        int key = read_key();
        if (key == KEY_ESC) {
            p.stack.clear();
            return pager_action::leave;
        }
        if (!at_end && (key == 'd' || key == KEY_ENTER)) {
            p.stack.push(next_start);
            p.page_start = next_start;
            draw_text_header(p);
            return pager_action::next_page;
        }
        if (at_end && key == KEY_ENTER) {
            draw_text_header(p);
            p.stack.clear();
            return pager_action::leave;
        }
        std::optional<int64_t> restart;
        if (key == 'u' && p.stack.pop(restart)) {
            p.page_start = restart.value_or(0);
            seek(p.file, p.page_start);
            draw_text_header(p);
            return pager_action::back;
        }
    }
}

}  // namespace

bool show_text_file(const std::string& path)
{
    // The buffer outlives the stream that uses it.
    std::vector<char> buffer(32000);
    unique_file file = open_file(path, "rb");
    if (!file)
        return false;
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

    text_pager p;
    p.file = file.get();
    struct stat st;
    if (::fstat(::fileno(p.file), &st) == 0 && S_ISDIR(st.st_mode))
        return true;  // a folder named like a text file opens as nothing
    if (::fstat(::fileno(p.file), &st) == 0) {
        std::tm local{};
        time_t atime = st.st_atime;
        char text[32] = "";
        if (::localtime_r(&atime, &local))
            std::strftime(text, sizeof text, "%Y.%m.%d", &local);
        p.date = text;
    }
    ::fseeko(p.file, 0, SEEK_END);
    p.size = tell(p.file);
    seek(p.file, 0);

    if (equals_ignoring_case(show_name, "MAKEIT"))
        prescan_log_pages(p);

    draw_text_header(p);
    for (;;) {
        int64_t offset = tell(p.file);
        int c = next_text_byte(p.file);
        if (c == EOF) {
            std::clearerr(p.file);
            if (text_pager_prompt(p, true, offset) == pager_action::leave)
                return true;
            continue;
        }
        if (c == '\r' || c == 255)
            continue;
        // The page is full only when there is more text to show, so the end
        // prompt stands on the page that holds the end of the file.
        if (cursor_row() >= PAGE_FULL_ROW) {
            pager_action a = text_pager_prompt(p, false, offset);
            if (a == pager_action::leave)
                return true;
            if (a == pager_action::back)
                continue;  // the byte read belongs to the page left behind
        }
        if (c == '\n')
            newline_if_room();
        else
            console_putc(c);
    }
}

// SHOW DAT. Page marks are the (entry, event index) of the first cell of the
// page after each page shown. Every page, also one reached by paging back,
// starts from the heading followed by one empty row, so a page shown again
// has the same cells in the same places.

namespace {

des shown_table;

struct dat_mark {
    int64_t state;
    size_t index;
};

struct dat_viewer {
    bool controllable = true;
    bool exit = false;
    page_stack<dat_mark> stack;
};

void draw_dat_heading(const dat_viewer& v)
{
    clear_screen();
    console_puts(show_name);
    newline_if_room();
    newline_if_room();
    newline_if_room();
    console_puts("Control data are displayed as a list of supervisor states");
    newline_if_room();
    console_puts("where disabling occurs, together with the events that must");
    newline_if_room();
    console_puts("be disabled there.");
    newline_if_room();
    newline_if_room();
    console_printf("%s is ", show_name.c_str());
    console_puts(v.controllable ? "CONTROLLABLE" : "NOT CONTROLLABLE");
    newline_if_room();
    newline_if_room();
    console_puts("control data: ");
    newline_if_room();
}

// The page prompt of the list. Mid-list: Enter and d page forward to `next`;
// at the end Enter ends the list. u pages back, Esc leaves.
pager_action dat_pager(dat_viewer& v, bool at_end, const dat_mark& next, std::optional<dat_mark>& restart)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    if (at_end)
        console_puts("Press <Enter> to return to KAV Procedures  ");
    else
        console_puts("Press <Enter> to page table or <ESC> to cancel  ");
    for (;;) {
        int key = read_key();
        if (key == KEY_ESC) {
            v.exit = true;
            v.stack.clear();
            return pager_action::leave;
        }
        if (key == KEY_ENTER || (key == 'd' && !at_end)) {
            if (!at_end)
                v.stack.push(next);
            draw_dat_heading(v);
            newline_if_room();
            return at_end ? pager_action::leave : pager_action::next_page;
        }
        if (key == 'u' && v.stack.pop(restart)) {
            draw_dat_heading(v);
            newline_if_room();
            return pager_action::back;
        }
    }
}

void print_dat_event(uint16_t event)
{
    if (event == EMPTY_EVENT)
        console_puts("e    ");
    else if (event >= LABEL_EVENT_BASE)
        console_printf("%4s ", event_text(event).c_str());
    else
        console_printf("%4d ", event);
}

void show_dat_list(dat_viewer& v)
{
    const int64_t n = static_cast<int64_t>(shown_table.size());
    dat_mark start{0, 0};
    bool at_page_top = false;  // the cursor stands on the first row of a page
    for (;;) {
        // Placement of entries that share a line.
        bool have_previous = false;
        bool previous_began_line = false;
        size_t previous_count = 0;
        bool restarted = false;
        // The mid-list prompt before the cell at `mark`; a page back makes
        // the listing restart from the mark it hands back.
        auto page_break = [&](const dat_mark& mark) {
            std::optional<dat_mark> restart;
            pager_action a = dat_pager(v, false, mark, restart);
            if (a == pager_action::back) {
                start = restart.value_or(dat_mark{0, 0});
                at_page_top = restarted = true;
            }
            return a;
        };
        for (int64_t s = start.state; s < n && !restarted; ++s) {
            const auto& events = shown_table[static_cast<size_t>(s)].transitions;
            const size_t k = events.size();
            if (k == 0)
                continue;
            size_t j = s == start.state ? start.index : 0;
            if (j > 0) {
                // The entry goes on from an earlier page: its events stay
                // aligned under the first event of the entry.
                if (!at_page_top)
                    newline_if_room();
                console_puts("         ");
            } else if (have_previous && previous_began_line && previous_count <= 6 && k <= 6) {
                for (size_t f = previous_count; f < 6; ++f)
                    console_puts("     ");
                previous_began_line = false;
            } else {
                if (!at_page_top)
                    newline_if_room();
                if (cursor_row() >= 22) {
                    pager_action a = page_break(dat_mark{s, 0});
                    if (a == pager_action::leave)
                        return;
                    if (a == pager_action::back)
                        break;
                }
                console_puts("    ");
                previous_began_line = true;
            }
            at_page_top = false;
            if (j == 0)
                console_printf("%4ld:", static_cast<long>(s));
            for (; j < k; ++j) {
                if (cursor_row() >= 23) {
                    pager_action a = page_break(dat_mark{s, j});
                    if (a == pager_action::leave)
                        return;
                    if (a == pager_action::back)
                        break;
                    console_puts("         ");
                }
                print_dat_event(events[j].event);
                if (j > 0 && j % 12 == 0 && j + 1 != k) {
                    newline_if_room();
                    console_puts("         ");
                }
            }
            have_previous = true;
            previous_count = k;
        }
        if (restarted)
            continue;
        std::optional<dat_mark> restart;
        pager_action a = dat_pager(v, true, dat_mark{n, 0}, restart);
        if (a == pager_action::leave) {
            if (!v.exit)
                newline_if_room();
            return;
        }
        start = restart.value_or(dat_mark{0, 0});
        at_page_top = true;
    }
}

}  // namespace

void show_dat_dialog(procedure_filing& filing)
{
    if (!show_read_name(filing, "DAT"))
        return;
    newline_if_room();
    int64_t init = -1;
    if (!read_des_file(show_name, shown_table, init)) {
        if (!out_of_memory_flag)
            set_procedure_failure(file_unreadable_text(show_name + ".DAT"));
        return;
    }

    dat_viewer v;
    v.controllable = all_events_controllable(shown_table);
    if (!control_table_disables_any(shown_table)) {
        v.controllable = true;
        draw_dat_heading(v);
        console_puts("empty.");
        newline_if_room();
        move_cursor(0, STATUS_ROW);
        clear_to_eol();
        console_puts("Press <Enter> to return to KAV Procedure  ");
        wait_for_enter_key();
        return;
    }
    draw_dat_heading(v);
    show_dat_list(v);
}

void show_dat_procedure(procedure_filing& filing)
{
    run_show_viewer(filing, show_dat_dialog, shown_table);
}

void show_txt_procedure(procedure_filing& filing)
{
    if (!show_read_name(filing, "TXT"))
        return;
    if (!show_text_file(make_user_path(show_name, ".TXT"))) {
        set_procedure_failure(file_unreadable_text(show_name + ".TXT"));
        report_procedure_failure(filing);
    }
}
