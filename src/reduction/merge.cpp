// Merge engine: union-find pass with an undo log, and the pairwise merge test
// with its wait list (in memory or in files).
#include "reduction/merge.h"

#include <algorithm>
#include <limits>
#include <new>

#include "reduction/pair_search.h"

namespace {

// True when the sorted event list `events` meets the sorted list of
// transitions `trans` in some event.
bool events_meet(const std::vector<int64_t>& events, const std::vector<reduction_transition>& trans)
{
    size_t i = 0, j = 0;
    while (i < events.size() && j < trans.size()) {
        if (events[i] < trans[j].event)
            ++i;
        else if (trans[j].event < events[i])
            ++j;
        else
            return true;
    }
    return false;
}

bool marking_inconsistent(const reduction_state_info& x, const reduction_state_info& y)
{
    return x.plant_marked == y.plant_marked && x.supervisor_marked != y.supervisor_marked;
}

}  // namespace

bool control_inconsistent(const reduction_state_info& x, const reduction_state_info& y)
{
    if ((x.disabled_filter & y.enabled_filter) == 0 && (y.disabled_filter & x.enabled_filter) == 0)
        return false;
    return events_meet(x.disabled, y.by_event) || events_meet(y.disabled, x.by_event);
}

bool supervisor_marking_inconsistent(const reduction_state_info& x, const reduction_state_info& y)
{
    return x.supervisor_marked != y.supervisor_marked;
}

bool supreduce_inconsistent(const reduction_state_info& x, const reduction_state_info& y)
{
    return marking_inconsistent(x, y) || control_inconsistent(x, y);
}

void rebuild_cells_from_reps(reduction_data& data)
{
    std::vector<reduction_state_info>& info = data.state_info;
    for (reduction_state_info& s : info)
        s.cell.clear();
    for (size_t x = 0; x < info.size(); ++x)
        info[static_cast<size_t>(info[x].rep)].cell.push_back(static_cast<int64_t>(x));
    for (reduction_state_info& s : info)
        if (s.cell.empty())
            s.cell.shrink_to_fit();
}

void build_reduced_triples(reduction_data& data)
{
    std::vector<reduction_state_info>& info = data.state_info;
    flat_triple_list& out = data.reduced_triples;
    out.clear();
    out.reserve(static_cast<size_t>(data.reduction_triple_count));
    for (size_t x = 0; x < info.size(); ++x)
        for (const reduction_transition& t : info[x].transitions)
            out.push_back({info[x].rep, t.event, info[static_cast<size_t>(t.target)].rep});
    marker_list& marked = data.supervisor_marker_list;
    marked.clear();
    for (const reduction_state_info& s : info)
        if (s.supervisor_marked)
            marked.push_back(s.rep);
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
}

// ---------------------------------------------------------------------------
// Variant 1: union-find over groups

namespace {

// marking_status of one state: (2 + supervisor_marked), shifted left by 2
// when plant_marked. Bits 0-1 describe the plant-unmarked members (0 none,
// 2 all supervisor-unmarked, 3 supervisor-marked), bits 2-3 the plant-marked
// ones; merging ors the bytes.
uint8_t marking_status_of(const reduction_state_info& s)
{
    const uint8_t v = static_cast<uint8_t>(2 + s.supervisor_marked);
    return s.plant_marked ? static_cast<uint8_t>(v << 2) : v;
}

bool marking_clash(uint8_t a, uint8_t b)
{
    return (a & 3) + (b & 3) == 5 || (a & 12) + (b & 12) == 20;
}

struct merge_group {
    std::vector<reduction_transition> trans;  // real transitions, sorted by event
    std::vector<int64_t> disabled;            // sorted
    uint64_t enabled_filter = 0;
    uint64_t disabled_filter = 0;
    int64_t parent = -1;
    uint8_t marking_status = 0;
};

// What a group looked like before a step of the current attempt.
struct group_undo {
    int64_t group;
    std::vector<reduction_transition> trans;
    std::vector<int64_t> disabled;
    uint64_t enabled_filter;
    uint64_t disabled_filter;
    uint8_t marking_status;
};
struct parent_undo {
    int64_t node;
    int64_t parent;
};

struct union_find_pass {
    std::vector<merge_group> groups;
    std::vector<parent_undo> parent_log;
    std::vector<group_undo> group_log;
    std::vector<std::pair<int64_t, int64_t>> worklist;  // (kept root, absorbed root)

    void set_parent(int64_t node, int64_t parent)
    {
        parent_log.push_back({node, groups[static_cast<size_t>(node)].parent});
        groups[static_cast<size_t>(node)].parent = parent;
    }

    int64_t find(int64_t x)
    {
        int64_t r = x;
        while (groups[static_cast<size_t>(r)].parent >= 0)
            r = groups[static_cast<size_t>(r)].parent;
        while (groups[static_cast<size_t>(x)].parent >= 0 && groups[static_cast<size_t>(x)].parent != r) {
            const int64_t next = groups[static_cast<size_t>(x)].parent;
            set_parent(x, r);
            x = next;
        }
        return r;
    }

    // Join two roots under the smaller; returns it and queues the pair.
    int64_t merge_union(int64_t r1, int64_t r2)
    {
        const int64_t lo = std::min(r1, r2), hi = std::max(r1, r2);
        set_parent(hi, lo);
        worklist.push_back({lo, hi});
        return lo;
    }

    bool merge_compatible(const merge_group& p, const merge_group& q) const
    {
        if (marking_clash(p.marking_status, q.marking_status))
            return false;
        if ((p.disabled_filter & q.enabled_filter) == 0 && (q.disabled_filter & p.enabled_filter) == 0)
            return true;
        return !events_meet(p.disabled, q.trans) && !events_meet(q.disabled, p.trans);
    }

    void save(int64_t g)
    {
        merge_group& m = groups[static_cast<size_t>(g)];
        group_log.push_back({g, std::move(m.trans), std::move(m.disabled), m.enabled_filter,
                             m.disabled_filter, m.marking_status});
    }

    void rollback()
    {
        for (size_t i = parent_log.size(); i-- > 0;)
            groups[static_cast<size_t>(parent_log[i].node)].parent = parent_log[i].parent;
        for (size_t i = group_log.size(); i-- > 0;) {
            group_undo& u = group_log[i];
            merge_group& m = groups[static_cast<size_t>(u.group)];
            m.trans = std::move(u.trans);
            m.disabled = std::move(u.disabled);
            m.enabled_filter = u.enabled_filter;
            m.disabled_filter = u.disabled_filter;
            m.marking_status = u.marking_status;
        }
        parent_log.clear();
        group_log.clear();
    }

    void commit()
    {
        parent_log.clear();
        group_log.clear();
    }

    // Absorb group q into p; false when the attempt must fail. k is the
    // first state of the outer pair: roots below it are final.
    bool absorb(int64_t p, int64_t q, int64_t k)
    {
        merge_group& gp = groups[static_cast<size_t>(p)];
        merge_group& gq = groups[static_cast<size_t>(q)];
        if (!merge_compatible(gp, gq))
            return false;
        std::vector<int64_t> disabled;
        disabled.reserve(gp.disabled.size() + gq.disabled.size());
        std::set_union(gp.disabled.begin(), gp.disabled.end(), gq.disabled.begin(), gq.disabled.end(),
                       std::back_inserter(disabled));
        std::vector<reduction_transition> trans;
        trans.reserve(gp.trans.size() + gq.trans.size());
        size_t i = 0, j = 0;
        while (i < gp.trans.size() || j < gq.trans.size()) {
            if (j == gq.trans.size() || (i < gp.trans.size() && gp.trans[i].event < gq.trans[j].event)) {
                trans.push_back({gp.trans[i].event, find(gp.trans[i].target)});
                ++i;
            } else if (i == gp.trans.size() || gq.trans[j].event < gp.trans[i].event) {
                trans.push_back({gq.trans[j].event, find(gq.trans[j].target)});
                ++j;
            } else {
                int64_t r1 = find(gp.trans[i].target);
                const int64_t r2 = find(gq.trans[j].target);
                if (r1 != r2) {
                    if (r1 < k || r2 < k)
                        return false;
                    r1 = merge_union(r1, r2);
                }
                trans.push_back({gp.trans[i].event, r1});
                ++i;
                ++j;
            }
        }
        const uint64_t enabled = gp.enabled_filter | gq.enabled_filter;
        const uint64_t disabled_bits = gp.disabled_filter | gq.disabled_filter;
        const uint8_t marking = gp.marking_status | gq.marking_status;
        save(p);
        save(q);
        merge_group& np = groups[static_cast<size_t>(p)];
        np.trans = std::move(trans);
        np.disabled = std::move(disabled);
        np.enabled_filter = enabled;
        np.disabled_filter = disabled_bits;
        np.marking_status = marking;
        return true;
    }

    // Try merging roots k < l with everything that follows; kept on success.
    bool merge_pair_closure(int64_t k, int64_t l)
    {
        worklist.clear();
        merge_union(k, l);
        for (size_t e = 0; e < worklist.size(); ++e) {
            const auto [p, q] = worklist[e];
            if (!absorb(p, q, k)) {
                rollback();
                return false;
            }
        }
        commit();
        return true;
    }
};

}  // namespace

merge_pass_status supreduce_merge_union_find(reduction_data& data, bool result_room_fails,
                                             merge_consistency kind)
{
    std::vector<reduction_state_info>& info = data.state_info;
    const int64_t n = static_cast<int64_t>(info.size());
    {
        union_find_pass pass;
        pass.groups.resize(static_cast<size_t>(n));
        for (int64_t x = 0; x < n; ++x) {
            const reduction_state_info& s = info[static_cast<size_t>(x)];
            merge_group& g = pass.groups[static_cast<size_t>(x)];
            g.trans = s.by_event;
            g.enabled_filter = s.enabled_filter;
            // Marking alone: no control lists, and every state taken as
            // plant-unmarked, so only the supervisor marking can clash.
            // Control alone: no marking status, so marking never clashes.
            if (kind != merge_consistency::marking) {
                g.disabled = s.disabled;
                g.disabled_filter = s.disabled_filter;
            }
            if (kind == merge_consistency::supreduce)
                g.marking_status = marking_status_of(s);
            else if (kind == merge_consistency::marking)
                g.marking_status = static_cast<uint8_t>(2 + s.supervisor_marked);
        }
        for (int64_t k = 0; k < n; ++k) {
            if (pass.groups[static_cast<size_t>(k)].parent >= 0)
                continue;
            for (int64_t l = k + 1; l < n; ++l) {
                if (pass.groups[static_cast<size_t>(l)].parent >= 0)
                    continue;
                // The closure's first step; checked here so that a pair
                // rejected outright leaves nothing to undo.
                if (!pass.merge_compatible(pass.groups[static_cast<size_t>(k)],
                                           pass.groups[static_cast<size_t>(l)]))
                    continue;
                // k stays a root: every union keeps the smaller root, and
                // roots below k make the attempt fail.
                pass.merge_pair_closure(k, l);
            }
        }
        for (int64_t x = 0; x < n; ++x)
            info[static_cast<size_t>(x)].rep = pass.find(x);
    }
    rebuild_cells_from_reps(data);
    try {
        if (result_room_fails)
            throw std::bad_alloc();
        data.reduced_triples.reserve(static_cast<size_t>(data.reduction_triple_count));
    } catch (const std::bad_alloc&) {
        // The one allocation whose failure falls back to the next variant.
        return merge_pass_status::no_room;
    }
    build_reduced_triples(data);
    return merge_pass_status::done;
}

// ---------------------------------------------------------------------------
// Variants 2 and 3: the pairwise merge test

namespace {

// Lazy walk over ext(owner): the members of the cell of rep(owner) in list
// order, then owner's partners in the wait list in list order.
struct ext_cursor {
    int64_t owner = 0;
    size_t cell_index = 0;
    int64_t slot = -1;
    int phase = 0;  // 0 cell, 1 partners begun, 2 ended
};

ext_cursor ext_begin(int64_t owner) { return ext_cursor{owner, 0, -1, 0}; }

bool ext_next(reduction_data& data, wait_list& wl, ext_cursor& c, int64_t& out)
{
    if (c.phase == 0) {
        const std::vector<int64_t>& cell =
            data.state_info[static_cast<size_t>(data.state_info[static_cast<size_t>(c.owner)].rep)].cell;
        if (c.cell_index < cell.size()) {
            out = cell[c.cell_index++];
            return true;
        }
        c.slot = wait_list_first(wl, c.owner);
    } else if (c.phase == 1) {
        c.slot = wait_list_next(wl, c.slot);
    } else {
        return false;
    }
    if (c.slot < 0) {
        c.phase = 2;
        return false;
    }
    c.phase = 1;
    out = wait_list_slot(wl, c.slot ^ 1);
    return out >= 0;
}

int append_status(wait_append a)
{
    return a == wait_append::ok ? MERGE_TEST_OK : MERGE_TEST_FULL;
}

// The pair (x, y) put on the wait list as a pair the test must merge: 10
// when the two states may never share a cell, else as append_status.
int list_pair(const std::vector<reduction_state_info>& info, wait_list& wl, reduction_inconsistency inconsistent,
              int64_t x, int64_t y)
{
    if (inconsistent(info[static_cast<size_t>(x)], info[static_cast<size_t>(y)]))
        return MERGE_TEST_FAILED;
    return append_status(wait_list_append(wl, x, y));
}

// The wait list's side of the pair search: a pair met is passed over when
// its states share a cell or it is listed already, and listed otherwise
// (failing when it is inconsistent or the list has no room).
struct wait_list_walk {
    reduction_data& data;
    wait_list& wl;
    int64_t c;
    reduction_inconsistency inconsistent;

    using cursor = ext_cursor;
    struct link {};
    using frame = pair_search_frame<cursor, link>;

    cursor begin(int64_t owner) const { return ext_begin(owner); }
    bool next(cursor& cur, int64_t& out) const { return ext_next(data, wl, cur, out); }
    bool failed() const { return wl.files && wl.files->failed; }
    int64_t rep(int64_t s) const { return data.state_info[static_cast<size_t>(s)].rep; }

    void resume(frame&) const {}
    void leave(frame&) const {}

    int meet(frame& f) const
    {
        const int64_t x = f.x, y = f.y;
        if ((x == f.a && y == f.b) || (x == f.b && y == f.a))
            return MERGE_TEST_OK;
        if (rep(x) == rep(y) || wait_list_contains(wl, x, y))
            return PAIR_SEARCH_SKIP;
        return list_pair(data.state_info, wl, inconsistent, x, y);
    }

    int reach(frame&, int64_t xt, int64_t yt, link&) const
    {
        const int64_t rx = rep(xt), ry = rep(yt);
        if (rx == ry)
            return PAIR_SEARCH_SKIP;
        if (rx < c || ry < c)
            return MERGE_TEST_FAILED;  // cells below c are final
        if (wait_list_contains(wl, xt, yt))
            return PAIR_SEARCH_SKIP;
        return list_pair(data.state_info, wl, inconsistent, xt, yt);
    }
};

}  // namespace

int supreduce_merge_test(reduction_data& data, wait_list& wl, int64_t a, int64_t b, int64_t c,
                         reduction_inconsistency inconsistent)
{
    wait_list_walk walk{data, wl, c, inconsistent};
    return pair_search(data.state_info, walk, a, b, {});
}

void merge_cells(reduction_data& data, int64_t small, int64_t large)
{
    std::vector<reduction_state_info>& info = data.state_info;
    std::vector<int64_t> moved = std::move(info[static_cast<size_t>(large)].cell);
    std::vector<int64_t>& into = info[static_cast<size_t>(small)].cell;
    for (int64_t z : moved) {
        into.push_back(z);
        info[static_cast<size_t>(z)].rep = small;
    }
    info[static_cast<size_t>(large)].cell = std::vector<int64_t>();
}

namespace {

merge_pass_status merge_cells_pass(reduction_data& data, wait_list& wl, reduction_inconsistency inconsistent,
                                   merge_pass_status on_full)
{
    std::vector<reduction_state_info>& info = data.state_info;
    const int64_t n = static_cast<int64_t>(info.size());
    const bool finished = for_each_representative_pair(info, [&](int64_t i, int64_t j) {
        if (inconsistent(info[static_cast<size_t>(i)], info[static_cast<size_t>(j)]))
            return true;
        wait_list_reset(wl);
        int result = append_status(wait_list_append(wl, i, j));
        if (result == MERGE_TEST_OK)
            result = supreduce_merge_test(data, wl, i, j, i, inconsistent);
        if (result == MERGE_TEST_FULL)
            return false;
        if (result == MERGE_TEST_FAILED)
            return true;
        const int64_t pairs = wait_list_pairs(wl);
        for (int64_t p = 0; p < pairs; ++p) {
            const int64_t x = wait_list_slot(wl, 2 * p);
            const int64_t y = wait_list_slot(wl, 2 * p + 1);
            if (x < 0 || y < 0 || x >= n || y >= n)
                return false;  // a work file could not be read back
            const int64_t rx = info[static_cast<size_t>(x)].rep;
            const int64_t ry = info[static_cast<size_t>(y)].rep;
            if (rx != ry)
                merge_cells(data, std::min(rx, ry), std::max(rx, ry));
        }
        return true;
    });
    if (!finished)
        return on_full;
    build_reduced_triples(data);
    return merge_pass_status::done;
}

// Pair keys hold two 32-bit state numbers.
bool pair_keys_fit(int64_t n) { return n <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()); }

}  // namespace

merge_pass_status supreduce_merge_memory(reduction_data& data, int64_t capacity_slots,
                                         reduction_inconsistency inconsistent)
{
    const int64_t n = static_cast<int64_t>(data.state_info.size());
    if (!pair_keys_fit(n))
        return merge_pass_status::full;
    wait_list wl;
    wait_list_init(wl, n, capacity_slots, nullptr);
    return merge_cells_pass(data, wl, inconsistent, merge_pass_status::full);
}

merge_pass_status supreduce_merge_files(reduction_data& data, waitlist_files& files,
                                        reduction_inconsistency inconsistent)
{
    const int64_t n = static_cast<int64_t>(data.state_info.size());
    if (n >= WAITLIST_STATE_LIMIT)
        return merge_pass_status::no_room;  // 8 characters cannot hold the state numbers
    wait_list wl;
    wait_list_init(wl, n, files.file_limit * files.file_slots, &files);
    return merge_cells_pass(data, wl, inconsistent, merge_pass_status::no_room);
}
