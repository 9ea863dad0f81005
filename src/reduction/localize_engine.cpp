// Localization drivers and the quadratic merge pass.
#include "reduction/localize_engine.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>

#include "reduction/merge.h"
#include "reduction/pair_search.h"
#include "reduction/supreduce.h"

namespace {

bool use_union_find = true;

// Every state its own cell again (after a variant that gave up midway).
void reset_cells(reduction_data& data)
{
    for (size_t x = 0; x < data.state_info.size(); ++x) {
        data.state_info[x].rep = static_cast<int64_t>(x);
        data.state_info[x].cell.assign(1, static_cast<int64_t>(x));
    }
}

// The cells of variant 1 when `union_find` is set, completed (when it gave
// up midway, from every state alone again; when it had no room for the
// result, from its final cells) by the wait list in memory with `slots`
// slots: the status of the pass that ended.
merge_pass_status merge_union_find_then_memory(reduction_data& data, bool union_find, merge_consistency kind,
                                               int64_t slots, reduction_inconsistency inconsistent)
{
    merge_pass_status status = merge_pass_status::no_room;
    if (union_find) {
        try {
            status = supreduce_merge_union_find(data, false, kind);
        } catch (const std::bad_alloc&) {
            reset_cells(data);
        }
    }
    if (status != merge_pass_status::done)
        status = supreduce_merge_memory(data, slots, inconsistent);
    return status;
}

int write_reduced(reduction_data& data, const std::string& result_path, float& ratio, int64_t& reduced_count)
{
    supreduce_details details;
    const int code = supreduce_write_result(data, result_path, ratio, &details);
    if (code == SUPREDUCE_OK)
        reduced_count = details.reduced_states;
    return code;
}

// The two wait-list drivers of ExLocalize.
int reduce_with_wait_list(const std::string& plant_path, const std::string& supervisor_path,
                          const std::string& control_path, const std::string& result_path, int64_t& bound,
                          float& ratio, int64_t& reduced_count, reduction_inconsistency inconsistent,
                          merge_consistency kind, bool with_bound)
{
    bound = 0;
    ratio = 0;
    reduced_count = 0;
    reduction_data data;
    const int code = supreduce_load_and_prepare(data, plant_path, supervisor_path, control_path, true);
    if (code != SUPREDUCE_OK)
        return code;
    // The union-find pass finds the cells of the wait-list pass with the same
    // test at a fraction of its cost; the wait list serves when it has no room.
    merge_union_find_then_memory(data, use_union_find, kind, std::numeric_limits<int64_t>::max(), inconsistent);
    const int written = write_reduced(data, result_path, ratio, reduced_count);
    if (written != SUPREDUCE_OK)
        return written;
    if (with_bound)
        bound = marking_lower_bound(data);
    return SUPREDUCE_OK;
}

}  // namespace

void set_localize_wait_list_only(bool on) { use_union_find = !on; }

int localize_reduce_supervisor(const std::string& plant_path, const std::string& supervisor_path,
                               const std::string& control_path, const std::string& result_path,
                               float& ratio, int64_t& reduced_count)
{
    ratio = 0;
    reduced_count = 0;
    reduction_data data;
    const int code = supreduce_load_and_prepare(data, plant_path, supervisor_path, control_path, false);
    if (code != SUPREDUCE_OK)
        return code;
    if (merge_union_find_then_memory(data, true, merge_consistency::supreduce, WAITLIST_MEMORY_SLOTS,
                                     supreduce_inconsistent) != merge_pass_status::done)
        return SUPREDUCE_NO_ROOM;
    return write_reduced(data, result_path, ratio, reduced_count);
}

int localize_reduce_control(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& bound, float& ratio, int64_t& reduced_count)
{
    return reduce_with_wait_list(plant_path, supervisor_path, control_path, result_path, bound, ratio,
                                 reduced_count, control_inconsistent, merge_consistency::control, false);
}

int localize_reduce_marking(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& bound, float& ratio, int64_t& reduced_count)
{
    return reduce_with_wait_list(plant_path, supervisor_path, control_path, result_path, bound, ratio,
                                 reduced_count, supervisor_marking_inconsistent, merge_consistency::marking,
                                 true);
}

int64_t marking_lower_bound(reduction_data& data)
{
    return reduce_slb_estimate(data, supervisor_marking_inconsistent);
}

int localize_reduce_quadratic(const std::string& plant_path, const std::string& supervisor_path,
                              const std::string& control_path, const std::string& result_path,
                              float& ratio)
{
    ratio = 0;
    reduction_data data;
    const int code = supreduce_load_and_prepare(data, plant_path, supervisor_path, control_path, true);
    if (code != SUPREDUCE_OK)
        return code;
    localize_merge_quadratic(data);
    int64_t reduced = 0;
    return write_reduced(data, result_path, ratio, reduced);
}

// ---------------------------------------------------------------------------
// Pair statuses

void pair_status_init(pair_status_table& table, int64_t n)
{
    table.n = n;
    table.rows.assign(static_cast<size_t>(n > 0 ? n : 0), {});
}

uint8_t pair_status_get(const pair_status_table& table, int64_t x, int64_t y)
{
    if (x > y)
        std::swap(x, y);
    const std::vector<uint8_t>& row = table.rows[static_cast<size_t>(x)];
    if (row.empty())
        return PAIR_UNKNOWN;
    const int64_t k = y - x - 1;
    return static_cast<uint8_t>((row[static_cast<size_t>(k >> 2)] >> ((k & 3) * 2)) & 3);
}

void pair_status_set(pair_status_table& table, int64_t x, int64_t y, uint8_t status)
{
    if (x > y)
        std::swap(x, y);
    std::vector<uint8_t>& row = table.rows[static_cast<size_t>(x)];
    if (row.empty())
        row.assign(static_cast<size_t>((table.n - x - 1 + 3) / 4), 0);
    const int64_t k = y - x - 1;
    uint8_t& cell = row[static_cast<size_t>(k >> 2)];
    const int shift = static_cast<int>((k & 3) * 2);
    cell = static_cast<uint8_t>((cell & ~(3 << shift)) | (status << shift));
}

// ---------------------------------------------------------------------------
// The quadratic pass
//
// The pair list is the stack of a Tarjan search over pairs: a pair's index is
// its position in the list and its low link the smallest position its test
// depends on. A pair whose index equals its low link heads a group of pairs
// (itself and every pair after it) that depends on nothing earlier: the
// group is committed (status 2, cells merged, taken off the list) and stays
// merged even when a test further up fails. Pairs still pending when the
// outer test fails become incompatible (status 3) for the rest of the pass,
// so no pair is ever searched twice.
//
// Invariant of low(k), for the pair at position k while it is on the list:
// low(k) <= k and it only falls; it is the smallest position of a pending
// pair that k's test, or a test run below it, has met (met on the list, or
// through a child whose own low link fell below the child's position, which
// is why a pending child's low is folded into its parent's). So when k's
// test ends with low(k) == k, no pair from k to the end of the list depends
// on a pair listed before k: they form one closed group and are committed.

namespace {

struct listed_pair {
    int64_t x, y;
    int64_t low;
};

uint64_t pair_key(int64_t x, int64_t y)
{
    if (x > y)
        std::swap(x, y);
    return (static_cast<uint64_t>(x) << 32) | static_cast<uint64_t>(y);
}

struct quadratic_pass {
    reduction_data& data;
    pair_status_table status;
    std::vector<listed_pair> list;
    std::unordered_map<uint64_t, int64_t> position;     // listed pair -> position
    std::vector<std::vector<int64_t>> occurrences;       // per state: positions holding it, ascending
    int64_t outer_first = 0;                             // the outer pair's first state: cells below are final

    explicit quadratic_pass(reduction_data& d) : data(d)
    {
        const int64_t n = static_cast<int64_t>(d.state_info.size());
        pair_status_init(status, n);
        occurrences.resize(static_cast<size_t>(n));
    }

    int64_t rep(int64_t s) const { return data.state_info[static_cast<size_t>(s)].rep; }
    bool inconsistent(int64_t x, int64_t y) const
    {
        return control_inconsistent(data.state_info[static_cast<size_t>(x)], data.state_info[static_cast<size_t>(y)]);
    }

    int64_t find(int64_t x, int64_t y) const
    {
        auto it = position.find(pair_key(x, y));
        return it == position.end() ? -1 : it->second;
    }

    int64_t append(int64_t x, int64_t y)
    {
        const int64_t k = static_cast<int64_t>(list.size());
        list.push_back({x, y, k});
        position.emplace(pair_key(x, y), k);
        occurrences[static_cast<size_t>(x)].push_back(k);
        occurrences[static_cast<size_t>(y)].push_back(k);
        pair_status_set(status, x, y, PAIR_PENDING);
        return k;
    }

    // Cut the list at position k (positions above are the latest entries of
    // each state's occurrences, so they come off the back).
    void truncate(int64_t k)
    {
        while (static_cast<int64_t>(list.size()) > k) {
            const listed_pair& p = list.back();
            position.erase(pair_key(p.x, p.y));
            occurrences[static_cast<size_t>(p.x)].pop_back();
            occurrences[static_cast<size_t>(p.y)].pop_back();
            list.pop_back();
        }
    }

    void merge_reps(int64_t x, int64_t y)
    {
        const int64_t rx = rep(x), ry = rep(y);
        if (rx != ry)
            merge_cells(data, std::min(rx, ry), std::max(rx, ry));
    }

    // The group headed at position k is final: every pair of it not found
    // incompatible becomes compatible and its cells merge at once, and the
    // group leaves the list. Later tests of the same outer pair then meet
    // its states through the merged cells (ext reads the cell of rep(owner))
    // and skip its pairs as already equal.
    void localize_commit_pairs(int64_t k)
    {
        for (size_t p = static_cast<size_t>(k); p < list.size(); ++p)
            if (pair_status_get(status, list[p].x, list[p].y) != PAIR_INCOMPATIBLE) {
                pair_status_set(status, list[p].x, list[p].y, PAIR_COMPATIBLE);
                merge_reps(list[p].x, list[p].y);
            }
        truncate(k);
    }

    bool pending_at(int64_t k) const
    {
        return k >= 0 && k < static_cast<int64_t>(list.size()) &&
               pair_status_get(status, list[static_cast<size_t>(k)].x, list[static_cast<size_t>(k)].y) == PAIR_PENDING;
    }
    int64_t& low(int64_t k) { return list[static_cast<size_t>(k)].low; }  // invariant above

    // The pair list's side of the pair search. A pair met is passed over when
    // its states share a cell or when it is on the list already (its
    // position then lowers the low link of the pair under test); a pair
    // incompatible, or reaching a cell below outer_first, fails the test;
    // any other is listed and tested below.
    //
    // ext(owner): the cell of rep(owner) in list order, then owner's partners
    // on the pair list in list order, read lazily.
    struct cursor {
        int64_t owner = 0;
        size_t index = 0;
        int phase = 0;  // 0 cell, 1 partners, 2 ended
    };
    struct link {
        int64_t pp = 0;      // position of (a, b)
        int64_t sp = -1;     // position of (x, y) when it is on the list
        int64_t child = -1;  // position of the pair whose test runs below
    };
    using frame = pair_search_frame<cursor, link>;

    cursor begin(int64_t owner) const
    {
        cursor c;
        c.owner = owner;
        return c;
    }
    bool next(cursor& c, int64_t& out) const
    {
        if (c.phase == 0) {
            const std::vector<int64_t>& cell = data.state_info[static_cast<size_t>(rep(c.owner))].cell;
            if (c.index < cell.size()) {
                out = cell[c.index++];
                return true;
            }
            c.phase = 1;
            c.index = 0;
        }
        if (c.phase == 1) {
            const std::vector<int64_t>& occ = occurrences[static_cast<size_t>(c.owner)];
            if (c.index < occ.size()) {
                const listed_pair& p = list[static_cast<size_t>(occ[c.index++])];
                out = p.x == c.owner ? p.y : p.x;
                return true;
            }
            c.phase = 2;
        }
        return false;
    }
    static bool failed() { return false; }

    // The test below f has ended: a child still pending passes its low link up.
    void resume(frame& f)
    {
        link& l = f.link;
        if (l.child < 0)
            return;
        const int64_t w = l.child;
        l.child = -1;
        if (pending_at(w)) {
            low(l.sp) = std::min(low(l.sp), low(w));
            low(l.pp) = std::min(low(l.pp), low(l.sp));
        }
    }

    void leave(frame& f)
    {
        const int64_t p = f.link.pp;
        if (pending_at(p) && low(p) == p)
            localize_commit_pairs(p);
    }

    int meet(frame& f)
    {
        const int64_t x = f.x, y = f.y;
        link& l = f.link;
        if (x == y)
            return PAIR_SEARCH_SKIP;
        if (pair_status_get(status, x, y) == PAIR_INCOMPATIBLE)
            return MERGE_TEST_FAILED;
        if ((x == f.a && y == f.b) || (x == f.b && y == f.a)) {
            l.sp = l.pp;
            return MERGE_TEST_OK;
        }
        if (rep(x) == rep(y))
            return PAIR_SEARCH_SKIP;
        const int64_t k = find(x, y);
        if (k >= 0) {
            if (pending_at(k) && k < low(l.pp))
                low(l.pp) = k;
            return PAIR_SEARCH_SKIP;
        }
        if (inconsistent(x, y)) {
            pair_status_set(status, x, y, PAIR_INCOMPATIBLE);
            return MERGE_TEST_FAILED;
        }
        l.sp = append(x, y);
        low(l.pp) = std::min(low(l.pp), l.sp);
        return MERGE_TEST_OK;
    }

    int reach(frame& f, int64_t xt, int64_t yt, link& child)
    {
        link& l = f.link;
        if (rep(xt) == rep(yt))
            return PAIR_SEARCH_SKIP;
        if (pair_status_get(status, xt, yt) == PAIR_INCOMPATIBLE || rep(xt) < outer_first || rep(yt) < outer_first)
            return MERGE_TEST_FAILED;
        const int64_t k = find(xt, yt);
        if (k >= 0) {
            if (pending_at(k)) {
                low(l.sp) = std::min(low(l.sp), k);
                low(l.pp) = std::min(low(l.pp), low(l.sp));
            }
            return PAIR_SEARCH_SKIP;
        }
        if (inconsistent(xt, yt)) {
            pair_status_set(status, xt, yt, PAIR_INCOMPATIBLE);
            return MERGE_TEST_FAILED;
        }
        const int64_t w = append(xt, yt);
        l.child = w;
        child.pp = w;
        return MERGE_TEST_OK;
    }

    void run()
    {
        for_each_representative_pair(data.state_info, [&](int64_t i, int64_t j) {
            if (pair_status_get(status, i, j) == PAIR_INCOMPATIBLE)
                return true;
            if (inconsistent(i, j)) {
                pair_status_set(status, i, j, PAIR_INCOMPATIBLE);
                return true;
            }
            truncate(0);
            link first;
            first.pp = append(i, j);
            outer_first = i;
            pair_search(data.state_info, *this, i, j, first);
            // What a failed test left on the list is given up for good;
            // a successful one has committed everything.
            for (const listed_pair& q : list) {
                if (pair_status_get(status, q.x, q.y) == PAIR_COMPATIBLE)
                    merge_reps(q.x, q.y);
                else
                    pair_status_set(status, q.x, q.y, PAIR_INCOMPATIBLE);
            }
            truncate(0);
            return true;
        });
    }
};

}  // namespace

void localize_merge_quadratic(reduction_data& data)
{
    {
        quadratic_pass pass(data);
        pass.run();
    }
    build_reduced_triples(data);
}
