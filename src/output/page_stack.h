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
