// FILE ADS. Option 1 reads with the reader that lists every error, option 2
// with the one that stops at the first. The failure list of option 2 pages
// on a stack of its own whose marks are the index of the first failure of
// each page after the first.
#include "output/file_ads.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "des/ads_file.h"
#include "des/des_file.h"
#include "output/page_stack.h"
#include "services/console.h"
#include "services/directory_entries.h"
#include "base/files.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/names.h"
#include "services/prompts.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

namespace {

constexpr size_t MAX_LISTED_ERRORS = 10;
constexpr int LAST_FAILURE_ROW = 18;  // a cursor below this row fills the page

// The DES of option 1, from reading to the procedure's freeing.
des filed;

void two_lines()
{
    newline_if_room();
    newline_if_room();
}

void banner_lines()
{
    console_puts("FILE");
    two_lines();
    console_puts("DES2 = FILE (ADS1)");
    two_lines();
}

// The two options and the question, up to where the answer is typed.
void option_lines()
{
    console_puts("1.  File one .ADS to .DES");
    two_lines();
    console_puts("2.  File all .ADS to .DES");
    two_lines();
    newline_if_room();
    console_puts("Please choose Option 1 or 2 ....  ");
}

void write_log_entry(procedure_filing& filing, const des& d)
{
    makeit_write_staged(filing, static_cast<int>(des2_name.size()) + 3,
                        [&](FILE* f) { file_ads_write_log_text(f, d); });
}

void list_errors(procedure_filing& filing, const std::string& path,
                 const std::vector<ads_error>& errors)
{
    if (cursor_row() > 11) {
        clear_screen();
        banner_lines();
        newline_if_room();
    }
    console_printf("Error(s) reading file: %s", path.c_str());
    two_lines();
    for (size_t i = 0; i < errors.size() && i < MAX_LISTED_ERRORS; ++i) {
        const ads_error& e = errors[i];
        const char* message = (e.code >= 0 && e.code < ADS_MESSAGE_COUNT)
                                  ? ads_message_table[e.code]
                                  : ads_message_table[ADS_INTERNAL];
        if (e.line < 0)
            console_printf("  %s", message);
        else if (e.earlier_line >= 0)
            console_printf("  %s at lines %ld and %ld.", message, static_cast<long>(e.earlier_line),
                           static_cast<long>(e.line));
        else
            console_printf("  %s at line %ld.", message, static_cast<long>(e.line));
        newline_if_room();
    }
    press_enter_to_return(filing);
    cancel_flag = 1;
}

void file_one(procedure_filing& filing)
{
    clear_screen();
    banner_lines();
    if (ask_existing_name(filing, "Enter name of ADS1 ........  ", ".ADS", des1_name)) {
        cancel_flag = 1;
        return;
    }
    newline_if_room();
    console_puts("Same name for DES2?   (*y/n)   ");
    const default_yes_answer answer = read_default_yes_answer();
    if (answer == default_yes_answer::cancelled)
        return;
    if (answer == default_yes_answer::no) {
        two_lines();
        if (ask_file_name(filing, "Enter new name for DES2 ....  ", ".DES", des2_name, true)) {
            cancel_flag = 1;
            return;
        }
    } else {
        des2_name = des1_name;
        newline_if_room();
        if (confirm_des2_name(filing)) {
            cancel_flag = 1;
            return;
        }
    }

    const std::string path = make_user_path(des1_name, ".ADS");
    std::vector<ads_error> errors;
    read_ads_file(path, errors, filed);
    if (out_of_memory_flag)
        return;
    if (!errors.empty()) {
        list_errors(filing, path, errors);
        return;
    }
    // The DES's filing begins with its write.
    filing.begin_result();
    if (write_des_file(des2_name, filed, 0) != 0) {
        show_error_writing_file(filing, des2_name);
        return;
    }
    // Logged before the closing wait, which then says when the entry could
    // not be added; a session that ends at that wait keeps it.
    write_log_entry(filing, filed);
    show_filed_as(filing, des2_name);
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void draw_failure_page_header(int successes)
{
    clear_screen();
    console_puts("FILE");
    two_lines();
    console_puts("DES2 = FILE(ADS1)");
    two_lines();
    newline_if_room();
    option_lines();
    console_puts("2");
    two_lines();
    console_printf("Number of successful filings is: %d", successes);
    two_lines();
    console_puts("Failures:  ");
}

void draw_failure_prompt()
{
    move_cursor(0, 20);
    clear_to_eol();
    console_puts("Locate .ADS errors by inspection or by FD/ADS->DES/Option 1.");
    newline_if_room();
    console_puts("Use your ASCII Editor to correct.");
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("D=PgDn  U=PgUp  Esc (Exit)  ");
}

// The failures after "Failures:  ", page by page, starting on the screen as
// the batch left it.
void page_failures(const std::vector<std::string>& failures, int successes)
{
    size_t longest = 0;
    for (const std::string& f : failures)
        longest = std::max(longest, f.size());
    const int width = longest < 15 ? 15 : longest < 32 ? 32 : 66;
    const size_t per_line = longest < 15 ? 4 : longest < 32 ? 2 : 1;

    page_stack<size_t> stack;
    size_t first = 0;
    for (;;) {
        size_t next = first;
        size_t cells = 0;
        bool full = false;
        for (; next < failures.size();) {
            const std::string& name = failures[next];
            if (name.size() >= 69)
                console_puts(name.substr(0, 68));
            else
                console_printf("%-*s  ", width, name.c_str());
            ++next;
            if (++cells % per_line == 0) {
                newline_if_room();
                console_puts("           ");
            }
            // A page that the last failure fills exactly is the end of the
            // list, not a mid-list page followed by an empty one.
            if (next < failures.size() && cursor_row() > LAST_FAILURE_ROW) {
                full = true;
                break;
            }
        }
        draw_failure_prompt();
        if (!page_list_keys(full, stack, next, first,
                            [&] { draw_failure_page_header(successes); }))
            return;
    }
}

void file_all(procedure_filing& filing)
{
    std::vector<directory_entry> entries;
    collect_directory_entries(user_directory, entries);
    int successes = 0;
    std::vector<std::string> failures;
    for (const directory_entry& e : entries) {
        size_t dot = e.name.rfind('.');
        if (dot == std::string::npos || upper(e.name.substr(dot + 1)) != "ADS")
            continue;
        des1_name = e.name;
        des2_name = e.name.substr(0, dot);
        bool converted = false;
        des d;
        // open_file refuses a device or FIFO named .ADS, which would never end
        // or would block the open.
        if (unique_file stream = open_file(directory_prefix(user_directory) + e.name, "re")) {
            int32_t line = 0, earlier = -1;
            converted = read_ads_stream(line, earlier, d, std::move(stream)) == 0 &&
                        !out_of_memory_flag;
        }
        if (converted) {
            // Each DES's filing begins with its write (its entry commits it).
            filing.begin_result();
            if (write_des_file(des2_name, d, 0) == 0) {
                write_log_entry(filing, d);
                ++successes;
            } else {
                // Not filed: listed with the failures so the user sees it
                // again. The message rows are cleared after the wait and
                // the cursor put back, so the summary lands where it belongs.
                int col = cursor_col(), row = cursor_row();
                show_error_writing_file(filing, des2_name);
                for (int r = MESSAGE_ROW; r <= STATUS_ROW; ++r) {
                    move_cursor(0, r);
                    clear_to_eol();
                }
                move_cursor(col, row);
                failures.push_back(e.name);
            }
        } else {
            failures.push_back(e.name);
        }
        out_of_memory_flag = 0;
        free_des(d);
    }

    two_lines();
    console_printf("Number of successful filings is: %d", successes);
    two_lines();
    if (failures.empty()) {
        console_printf("Failures: %d", 0);
        newline_if_room();
        press_enter_to_return(filing);
        return;
    }
    console_puts("Failures:  ");
    // Every filing is written and logged: the pager gives the lock back.
    page_failures(failures, successes);
}

}  // namespace

void file_ads_write_log_text(FILE* f, const des& d)
{
    std::fprintf(f, "%s = Create(%s", des2_name.c_str(), des2_name.c_str());
    // Each group opens with its keyword before its first element and
    // closes after its last; an empty group writes nothing.
    bool any = false;
    auto element = [&](const char* keyword) {
        std::fputs(any ? "," : keyword, f);
        any = true;
    };
    auto close_group = [&] {
        if (any)
            std::fputs("]", f);
        any = false;
    };
    for (size_t s = 0; s < d.size(); ++s)
        if (d[s].flags & STATE_MARKED) {
            element(",[mark ");
            std::fprintf(f, "%ld", static_cast<long>(s));
        }
    close_group();
    for (size_t s = 0; s < d.size(); ++s)
        if (vocal_of(d[s]) > 0) {
            element(",[voc ");
            std::fprintf(f, "[%ld,%d]", static_cast<long>(s), vocal_of(d[s]));
        }
    close_group();
    int64_t transitions = 0;
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& t : d[s].transitions) {
            element(",[tran ");
            if (t.event == EMPTY_EVENT)
                std::fprintf(f, "[%ld,e,%ld]", static_cast<long>(s), static_cast<long>(t.target));
            else
                std::fprintf(f, "[%ld,%d,%ld]", static_cast<long>(s), t.event,
                             static_cast<long>(t.target));
            ++transitions;
        }
    close_group();
    std::fprintf(f, ")  (%ld,%ld)\n\n", static_cast<long>(d.size()), static_cast<long>(transitions));
}

void file_ads_procedure(procedure_filing& filing)
{
    free_des(filed);
    clear_screen();
    banner_lines();
    show_esc_hint();
    newline_if_room();
    option_lines();
    char key = 0;
    long option = read_int_range(&key, 1, 2);
    if (key == KEY_ESC) {
        cancel_flag = 1;
        return;
    }
    cancel_flag = 0;
    if (option == 2) {
        run_guarded([&] { file_all(filing); });
        cancel_flag = 1;
        out_of_memory_flag = 0;
        return;
    }
    run_guarded([&] { file_one(filing); });
    if (!report_out_of_memory(filing))
        report_procedure_failure(filing);
    free_des(filed);
}
