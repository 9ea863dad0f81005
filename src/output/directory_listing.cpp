// The user-directory listing: collects and sorts the entries, picks one cell
// width for all of them from the longest name, and pages through them with
// a page stack whose marks are the index of the first entry of each page
// after the first.
#include "output/directory_listing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "output/page_stack.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"

// The page is full once a cell leaves the cursor below this row.
static constexpr int LAST_LIST_ROW = 21;

// Width of the name field in a file cell: 18, 38 or 78 by the longest name
// (a folder counting two more for its brackets); 4, 2 or 1 cells a row.
static int cell_name_width(const std::vector<directory_entry>& entries)
{
    size_t w = 0;
    for (const directory_entry& e : entries)
        w = std::max(w, e.name.size() + (e.folder ? 2 : 0));
    if (w + 2 <= 18)
        return 18;
    if (w + 2 <= 38)
        return 38;
    return 78;
}

static void print_cell(const directory_entry& e, int width)
{
    if (e.folder) {
        std::string name = e.name.substr(0, 78);
        console_printf("[%-*s]  ", width - 2, name.c_str());
    } else {
        std::string name = e.name.substr(0, 80);
        console_printf("%-*s  ", width, name.c_str());
    }
}

void list_user_directory(procedure_filing&)
{
    cancel_flag = 0;
    std::vector<directory_entry> entries;
    bool listable = collect_directory_entries(user_directory, entries);

    // The directory is shown as it is: paths are case-sensitive here, so an
    // upper-cased path would name a directory that need not exist.
    const std::string& shown_directory = user_directory;
    auto header = [&] {
        clear_screen();
        console_printf("FILES IN: %s", shown_directory.c_str());
        move_cursor(0, 3);
    };
    header();

    if (listable && entries.empty()) {
        move_cursor(0, 7);
        console_printf("NO FILES IN %s", shown_directory.c_str());
        move_cursor(0, 23);
        clear_to_eol();
        console_puts("Press <Enter> to return to MOLA Procedures  ");
        wait_for_enter_key();
        return;
    }

    const int width = cell_name_width(entries);
    const int64_t count = static_cast<int64_t>(entries.size());
    page_stack<int64_t> stack;
    int64_t first = 0;  // first entry of the page on the screen
    for (;;) {
        // Fill the page. A page that the last entry fills exactly is the
        // end of the list, not a mid-list page followed by an empty one.
        int64_t last = first;
        bool full = false;
        for (; last < count; ++last) {
            print_cell(entries[static_cast<size_t>(last)], width);
            if (last + 1 < count && cursor_row() > LAST_LIST_ROW) {
                full = true;
                break;
            }
        }
        move_cursor(0, 23);
        clear_to_eol();
        console_puts(" D=PgDn  U=PgUp  Esc (Exit Directory)  ");
        if (!page_list_keys(full, stack, last + 1, first, header))
            return;
    }
}
