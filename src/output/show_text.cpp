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

#include "output/page_stack.h"
#include "output/show_des.h"
#include "services/console.h"
#include "services/files.h"
#include "services/input.h"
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
    std::optional<int64_t> pending;  // end of a full page, pushed once more text follows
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
        if (pending) {
            p.stack.push(*pending);
            pending.reset();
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

void show_text_file(const std::string& path)
{
    // The buffer outlives the stream that uses it.
    std::vector<char> buffer(32000);
    unique_file file = open_file(path, "rb");
    if (!file)
        return;
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());

    text_pager p;
    p.file = file.get();
    struct stat st;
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
                return;
            continue;
        }
        if (c == '\r' || c == 255)
            continue;
        // The page is full only when there is more text to show, so the end
        // prompt stands on the page that holds the end of the file.
        if (cursor_row() >= PAGE_FULL_ROW) {
            pager_action a = text_pager_prompt(p, false, offset);
            if (a == pager_action::leave)
                return;
            if (a == pager_action::back)
                continue;  // the byte read belongs to the page left behind
        }
        if (c == '\n')
            newline_if_room();
        else
            console_putc(c);
    }
}

void show_txt_procedure()
{
    clear_screen();
    console_puts("SHOW");
    newline_if_room();
    newline_if_room();
    console_puts("SHOW(TXT)");
    newline_if_room();
    newline_if_room();
    if (!show_read_name("Enter name of TXT ...  ", ".TXT"))
        return;
    show_text_file(make_user_path(show_name, ".TXT"));
}
