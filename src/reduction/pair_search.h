// The depth-first search of the pairwise merge test, shared by the wait-list
// passes (merge.cpp) and the quadratic pass of ExLocalize
// (localize_engine.cpp). Merging a and b merges every x of ext(a) with every
// y of ext(b), and then the targets of x and y under each common event: the
// search meets those pairs in a fixed order, with an explicit stack. What a
// pair that is met means (already merged, already listed, inconsistent,
// listed anew) is the walk's; the order of the pairs, and so the cells that
// result, is the search's alone.
//
// A Walk provides:
//   cursor, begin(owner), next(cursor, out)
//                 the lazy walk over ext(owner);
//   failed()      true when a cursor ended because its store failed
//                 (the search then returns MERGE_TEST_FULL);
//   link          the walk's own data of a frame;
//   resume(f)     on every step of frame f, before anything else;
//   leave(f)      when f's test is done, before it leaves the stack;
//   meet(f)       the pair (f.x, f.y) of ext(a) x ext(b);
//   reach(f, xt, yt, child)
//                 a pair of targets under a common event; a pair followed
//                 is tested below f with `child` as its link.
// meet and reach return PAIR_SEARCH_SKIP to pass the pair over,
// MERGE_TEST_OK to follow it, anything else to end the search with it.
#pragma once

#include <cstdint>
#include <vector>

#include "reduction/reduction_files.h"

// What a merge test of a pair comes to: merged, inconsistent, or a store
// that failed (memory: the wait list is full; files: a file failed).
constexpr int MERGE_TEST_OK = 9;
constexpr int MERGE_TEST_FAILED = 10;
constexpr int MERGE_TEST_FULL = 12;

constexpr int PAIR_SEARCH_SKIP = 0;

template <class Cursor, class Link>
struct pair_search_frame {
    int64_t a = 0, b = 0;
    Cursor xs, ys;
    int64_t x = 0, y = 0;
    int stage = 0;              // 0 next x, 1 next y, 2 successors of (x, y)
    size_t ti = 0;              // next transition of x
    int64_t x_target = 0;       // target of x's current transition
    size_t tj = 0, tj_end = 0;  // y's transitions with that event
    Link link;
};

// The test of (a, b): MERGE_TEST_OK when every pair it met was followed or
// passed over, else what meet or reach ended it with.
template <class Walk>
int pair_search(const std::vector<reduction_state_info>& info, Walk& walk, int64_t a, int64_t b,
                const typename Walk::link& first_link)
{
    using link = typename Walk::link;
    using frame = pair_search_frame<typename Walk::cursor, link>;
    auto start = [&walk](int64_t x, int64_t y, const link& l) {
        frame f;
        f.a = x;
        f.b = y;
        f.xs = walk.begin(x);
        f.link = l;
        return f;
    };
    std::vector<frame> stack;
    stack.push_back(start(a, b, first_link));
    while (!stack.empty()) {
        frame& f = stack.back();
        walk.resume(f);
        if (f.stage == 0) {
            if (!walk.next(f.xs, f.x)) {
                if (walk.failed())
                    return MERGE_TEST_FULL;
                walk.leave(f);
                stack.pop_back();  // this test is done; the caller resumes
                continue;
            }
            f.ys = walk.begin(f.b);
            f.stage = 1;
            continue;
        }
        if (f.stage == 1) {
            if (!walk.next(f.ys, f.y)) {
                if (walk.failed())
                    return MERGE_TEST_FULL;
                f.stage = 0;
                continue;
            }
            const int met = walk.meet(f);
            if (met == PAIR_SEARCH_SKIP)
                continue;
            if (met != MERGE_TEST_OK)
                return met;
            f.stage = 2;
            f.ti = 0;
            f.tj = f.tj_end = 0;
            continue;
        }
        next_common_event_run(info, f);
        if (f.tj == f.tj_end) {
            f.stage = 1;  // successors done: the next y
            continue;
        }
        const int64_t xt = f.x_target;
        const int64_t yt = info[static_cast<size_t>(f.y)].by_event[f.tj++].target;
        link child{};
        const int met = walk.reach(f, xt, yt, child);
        if (met == PAIR_SEARCH_SKIP)
            continue;
        if (met != MERGE_TEST_OK)
            return met;
        stack.push_back(start(xt, yt, child));  // f is not used past this point
    }
    return MERGE_TEST_OK;
}
