// The paging contract shared by the console viewers (SHOW of DES, DAT and
// TXT files, the ADS error list, the user-directory listing): a stack of page
// marks, one stack per viewer or per section, that lets the user page back.
//
// Invariant: while page k (counting from 1) of a list is on the screen, the
// stack holds the marks of pages 2 to k, one per page shown before the current
// one; page 1 needs no mark, it starts at the beginning of the list. What a
// mark means (the first entry of the page, or the last entry of the page before
// it) is the viewer's own choice; each viewer keeps to one.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "services/input.h"
#include "services/settings.h"

template <class Mark>
struct page_stack {
    std::vector<Mark> marks;

    size_t depth() const { return marks.size(); }
    bool empty() const { return marks.empty(); }

    // Page forward: remember where the next page begins.
    void push(const Mark& mark) { marks.push_back(mark); }

    // Page back. False when the stack is empty (the first page is showing,
    // there is nothing to go back to: the key is ignored). Otherwise the mark
    // of the page being left is dropped and `restart` receives the mark of the
    // previous page, or nothing when the previous page is the list's first.
    bool pop(std::optional<Mark>& restart)
    {
        if (marks.empty())
            return false;
        marks.pop_back();
        if (marks.empty())
            restart.reset();
        else
            restart = marks.back();
        return true;
    }

    // Esc, a section jump or the end of the viewer.
    void clear()
    {
        marks.clear();
        marks.shrink_to_fit();
    }
};

// The keys at the foot of a page of a plain list (the user directory, the
// ADS failures), its prompt already drawn: Enter or D page on, U pages back,
// Esc ends the list; they are read until one acts. `full` says that more of
// the list follows the page on the screen; on the last page Enter ends the
// list and D is ignored, as is U on the first page and every other key.
// `next` is the mark of the page after this one, where paging on goes;
// `first` receives the mark of the page to show now (Mark{}, the list's
// start, for the first page). The page's head is redrawn by `redraw_head`
// for every key that acts but Esc. False when the list ends (Esc sets
// cancel_flag).
template <class Mark, class Redraw>
bool page_list_keys(bool full, page_stack<Mark>& stack, const Mark& next, Mark& first,
                    Redraw redraw_head)
{
    for (;;) {
        const int key = read_key();
        std::optional<Mark> restart;
        if (key == KEY_ESC) {
            cancel_flag = 1;
            stack.clear();
            return false;
        }
        if (full && (key == KEY_ENTER || key == 'd')) {
            stack.push(next);
            first = next;
        } else if (!full && key == KEY_ENTER) {
            redraw_head();
            return false;
        } else if (key == 'u' && stack.pop(restart)) {
            first = restart.value_or(Mark{});
        } else {
            continue;
        }
        redraw_head();
        return true;
    }
}
