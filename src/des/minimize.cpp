// State minimisation by partition refinement and by the pairwise lockstep
// test; the quotient is built through copy_states_with_map. Projection and the
// other users call minimize_des; the class maps serve callers that want the
// classes themselves.
#include "des/minimize.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "des/sets.h"
#include "services/console.h"
#include "services/settings.h"

namespace {

// A set of integers 0..capacity-1 as a 64-ary tree of bit words: insert,
// erase and the smallest member in O(log_64 capacity). The waiting lists of
// the refinement keep one bit per (block, event) this way, where a table of
// 64-bit flags would need gigabytes at a million states.
struct bit_tree {
    std::vector<std::vector<uint64_t>> levels;  // levels[0]: one bit per member
    int64_t count = 0;

    void reserve_members(int64_t capacity)
    {
        int64_t words = std::max<int64_t>(1, (capacity + 63) / 64);
        if (!levels.empty() && static_cast<int64_t>(levels[0].size()) >= words) return;
        std::vector<uint64_t> leaves = levels.empty() ? std::vector<uint64_t>() : std::move(levels[0]);
        leaves.resize(words, 0);
        levels.clear();
        levels.push_back(std::move(leaves));
        while (levels.back().size() > 1) {
            const std::vector<uint64_t>& below = levels.back();
            std::vector<uint64_t> up((below.size() + 63) / 64, 0);
            for (size_t i = 0; i < below.size(); i++)
                if (below[i]) up[i / 64] |= uint64_t{1} << (i % 64);
            levels.push_back(std::move(up));
        }
    }
    bool test(int64_t b) const { return (levels[0][b / 64] >> (b % 64)) & 1; }
    // True when b was not yet a member.
    bool insert(int64_t b)
    {
        if (test(b)) return false;
        count++;
        for (auto& level : levels) {
            bool was_empty = level[b / 64] == 0;
            level[b / 64] |= uint64_t{1} << (b % 64);
            if (!was_empty) break;
            b /= 64;
        }
        return true;
    }
    void erase(int64_t b)
    {
        if (!test(b)) return;
        count--;
        for (auto& level : levels) {
            level[b / 64] &= ~(uint64_t{1} << (b % 64));
            if (level[b / 64] != 0) break;
            b /= 64;
        }
    }
    // Precondition: count > 0.
    int64_t smallest() const
    {
        int64_t pos = 0;
        for (size_t l = levels.size(); l-- > 0;) {
            uint64_t w = levels[l][pos];
            pos = pos * 64 + __builtin_ctzll(w);
        }
        return pos;
    }
};

struct event_count {
    int32_t event;  // index into the event table
    int64_t count;  // transitions with that event leaving the block's states
};

void trace_minimize(int64_t a, int64_t b)
{
    if (debug_flag) debug_trace("MINIMIZE: %ld %ld", static_cast<long>(a), static_cast<long>(b));
}

bool has_repeated_event(const des& d)
{
    for (const des_state& s : d)
        for (size_t j = 1; j < s.transitions.size(); j++)
            if (s.transitions[j].event == s.transitions[j - 1].event) return true;
    return false;
}

// Classes numbered by first occurrence in state order from any block map.
int64_t number_by_first_occurrence(const std::vector<int64_t>& block_of, int64_t block_count,
                                   std::vector<int64_t>& class_map)
{
    std::vector<int64_t> class_of_block(block_count, -1);
    class_map.assign(block_of.size(), 0);
    int64_t next = 0;
    for (size_t s = 0; s < block_of.size(); s++) {
        int64_t& c = class_of_block[block_of[s]];
        if (c < 0) c = next++;
        class_map[s] = c;
    }
    return next;
}

// The refinement proper: fills block_of and returns the block count.
// Invariant of the loop: for every event e, every block that is not stable
// with respect to the current partition on e is covered by a waiting (block,
// e) splitter or by a processed ancestor and its queued half. On a
// deterministic generator one half per split suffices for that; with
// repeated events both halves are queued, so the fixpoint is stable with
// respect to every block on every event: a bisimulation.
int64_t refine_blocks(const des& d, std::vector<int64_t>& block_of, bool trace = true)
{
    const int64_t n = static_cast<int64_t>(d.size());

    // Event table: the distinct events in ascending order; position = index.
    std::vector<int32_t> index_of(65536, -1);
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions) index_of[t.event] = 0;
    int32_t event_count_total = 0;
    for (int e = 0; e < 65536; e++)
        if (index_of[e] == 0) index_of[e] = event_count_total++;
    const int32_t E = event_count_total;
    const bool nondeterministic = has_repeated_event(d);

    // Transitions numbered in state order; per target the numbers of its
    // incoming transitions.
    std::vector<int64_t> rev_offset(n + 1, 0);
    for (int64_t s = 0; s < n; s++)
        for (const des_transition& t : d[s].transitions) rev_offset[t.target + 1]++;
    for (int64_t s = 0; s < n; s++) rev_offset[s + 1] += rev_offset[s];
    const int64_t m = rev_offset[n];
    std::vector<int64_t> tr_source(m), tr_target(m), rev_index(m);
    std::vector<int32_t> tr_event(m);
    {
        std::vector<int64_t> fill(rev_offset.begin(), rev_offset.end() - 1);
        int64_t i = 0;
        for (int64_t s = 0; s < n; s++)
            for (const des_transition& t : d[s].transitions) {
                tr_source[i] = s;
                tr_target[i] = t.target;
                tr_event[i] = index_of[t.event];
                rev_index[fill[t.target]++] = i++;
            }
    }

    // Initial partition by (marker bit, output, transition count), blocks
    // numbered by first occurrence of their key.
    block_of.assign(n, 0);
    int64_t B = 0;
    {
        std::unordered_map<uint64_t, int64_t> block_of_key;
        for (int64_t s = 0; s < n; s++) {
            uint64_t key = (static_cast<uint64_t>(d[s].transitions.size()) << 14) |
                           (static_cast<uint64_t>(vocal_of(d[s]) & 0x1FFF) << 1) |
                           (d[s].flags & STATE_MARKED);
            auto it = block_of_key.try_emplace(key, B);
            if (it.second) B++;
            block_of[s] = it.first->second;
        }
    }
    if (B == 1) {
        // One key for all: split off the states whose event sequence differs
        // from state 0's; none means every state is equivalent.
        const auto& first = d[0].transitions;
        B = 1;
        for (int64_t s = 1; s < n; s++) {
            const auto& list = d[s].transitions;
            bool same = true;
            for (size_t j = 0; j < list.size() && same; j++) same = list[j].event == first[j].event;
            block_of[s] = same ? 0 : 1;
            if (!same) B = 2;
        }
        if (B == 1) return 1;
    }

    // Block lists (doubly linked, head insertion), sizes, event counts.
    std::vector<int64_t> head(n, -1), next(n, -1), prev(n, -1), size(n, 0);
    for (int64_t s = 0; s < n; s++) {
        int64_t b = block_of[s];
        next[s] = head[b];
        if (head[b] >= 0) prev[head[b]] = s;
        prev[s] = -1;
        head[b] = s;
        size[b]++;
    }
    std::vector<std::vector<event_count>> block_events(B);
    {
        std::vector<int64_t> acc(E, 0);
        std::vector<std::vector<int64_t>> members(B);
        for (int64_t s = 0; s < n; s++) members[block_of[s]].push_back(s);
        for (int64_t b = 0; b < B; b++) {
            std::vector<int32_t> used;
            for (int64_t s : members[b])
                for (const des_transition& t : d[s].transitions) {
                    int32_t ei = index_of[t.event];
                    if (acc[ei]++ == 0) used.push_back(ei);
                }
            std::sort(used.begin(), used.end());
            for (int32_t ei : used) {
                block_events[b].push_back({ei, acc[ei]});
                acc[ei] = 0;
            }
            std::vector<int64_t>().swap(members[b]);
        }
    }

    // Transition groups: the transitions into one block with one event lie
    // side by side in `elements`, so a splitter (block, event) is walked in
    // time proportional to its own transitions. Moving a state to a new block
    // moves its incoming transitions to the tail of their group, where the
    // new block's group of that event grows.
    std::vector<int64_t> elements(m), position(m), group_of(m);
    std::vector<int64_t> group_first, group_last, group_child;
    std::vector<int32_t> group_event;
    struct event_group { int32_t event; int64_t group; };
    std::vector<std::vector<event_group>> block_groups(B);
    {
        for (int64_t i = 0; i < m; i++) elements[i] = i;
        std::sort(elements.begin(), elements.end(), [&](int64_t x, int64_t y) {
            int64_t bx = block_of[tr_target[x]], by = block_of[tr_target[y]];
            return bx != by ? bx < by : tr_event[x] != tr_event[y] ? tr_event[x] < tr_event[y] : x < y;
        });
        for (int64_t k = 0; k < m; k++) {
            int64_t i = elements[k];
            position[i] = k;
            int64_t b = block_of[tr_target[i]];
            if (k == 0 || b != block_of[tr_target[elements[k - 1]]] || tr_event[i] != tr_event[elements[k - 1]]) {
                block_groups[b].push_back({tr_event[i], static_cast<int64_t>(group_first.size())});
                group_first.push_back(k);
                group_last.push_back(k);
                group_event.push_back(tr_event[i]);
                group_child.push_back(-1);
            }
            group_of[i] = static_cast<int64_t>(group_first.size()) - 1;
            group_last.back() = k + 1;
        }
    }
    std::vector<int64_t> touched_groups;

    if (trace) trace_minimize(B, n);

    // Every block waits on every event.
    std::vector<bit_tree> waiting(E);
    bit_tree nonempty_events;
    nonempty_events.reserve_members(std::max<int32_t>(E, 1));
    int64_t capacity = std::min<int64_t>(n, std::max<int64_t>(4 * B, 1024));
    for (int32_t e = 0; e < E; e++) {
        waiting[e].reserve_members(capacity);
        for (int64_t b = 0; b < B; b++) waiting[e].insert(b);
        nonempty_events.insert(e);
    }
    auto queue = [&](int64_t block, int32_t e) {
        if (waiting[e].insert(block) && waiting[e].count == 1) nonempty_events.insert(e);
    };

    std::vector<uint8_t> marked(n, 0);
    struct mark { int64_t block, state; };
    std::vector<mark> marks;
    std::vector<int64_t> acc(E, 0);
    std::vector<int32_t> used;

    auto split = [&](int64_t C, const mark* first, const mark* last) {
        int64_t N = B;
        if (N >= capacity) {
            capacity = std::min<int64_t>(n, capacity * 2);
            for (bit_tree& w : waiting) w.reserve_members(capacity);
        }
        int64_t moved = last - first;
        size[C] -= moved;
        size[N] = moved;
        used.clear();
        for (const mark* p = first; p != last; p++) {
            int64_t s = p->state;
            if (prev[s] >= 0) next[prev[s]] = next[s];
            else head[C] = next[s];
            if (next[s] >= 0) prev[next[s]] = prev[s];
            next[s] = head[N];
            if (head[N] >= 0) prev[head[N]] = s;
            prev[s] = -1;
            head[N] = s;
            block_of[s] = N;
            for (const des_transition& t : d[s].transitions) {
                int32_t ei = index_of[t.event];
                if (acc[ei]++ == 0) used.push_back(ei);
            }
        }
        // Incoming transitions of the moved states go to N's groups.
        block_groups.emplace_back();
        touched_groups.clear();
        for (const mark* p = first; p != last; p++)
            for (int64_t r = rev_offset[p->state]; r < rev_offset[p->state + 1]; r++) {
                int64_t i = rev_index[r];
                int64_t g = group_of[i];
                int64_t child = group_child[g];
                if (child < 0) {
                    child = static_cast<int64_t>(group_first.size());
                    group_child[g] = child;
                    touched_groups.push_back(g);
                    group_first.push_back(group_last[g]);
                    group_last.push_back(group_last[g]);
                    group_event.push_back(group_event[g]);
                    group_child.push_back(-1);
                    block_groups[N].push_back({group_event[g], child});
                }
                int64_t tail = group_last[g] - 1;
                int64_t j = elements[tail];
                elements[tail] = i;
                elements[position[i]] = j;
                position[j] = position[i];
                position[i] = tail;
                group_last[g] = tail;
                group_first[child] = tail;
                group_of[i] = child;
            }
        for (int64_t g : touched_groups) group_child[g] = -1;
        std::sort(block_groups[N].begin(), block_groups[N].end(),
                  [](const event_group& x, const event_group& y) { return x.event < y.event; });
        std::erase_if(block_groups[C], [&](const event_group& x) { return group_first[x.group] == group_last[x.group]; });
        std::sort(used.begin(), used.end());
        block_events.emplace_back();
        std::vector<event_count>& newer = block_events.back();
        std::vector<event_count>& older = block_events[C];
        newer.reserve(used.size());
        size_t k = 0;
        for (int32_t ei : used) {
            newer.push_back({ei, acc[ei]});
            while (older[k].event != ei) k++;  // every moved event is in C's list
            older[k].count -= acc[ei];
            acc[ei] = 0;
        }
        older.erase(std::remove_if(older.begin(), older.end(),
                                   [](const event_count& c) { return c.count == 0; }),
                    older.end());

        // One half per event: N when (C, e) waits already or N carries fewer
        // e-transitions (or C none), else C.
        size_t pc = 0, pn = 0;
        for (int32_t e = 0; e < E; e++) {
            int64_t count_c = 0, count_n = 0;
            if (pc < older.size() && older[pc].event == e) count_c = older[pc++].count;
            if (pn < newer.size() && newer[pn].event == e) count_n = newer[pn++].count;
            if (nondeterministic) {
                queue(N, e);
                queue(C, e);
            } else if (waiting[e].test(C) || count_c == 0 || count_n < count_c) {
                queue(N, e);
            } else {
                queue(C, e);
            }
        }
        B++;
        if (trace) trace_minimize(B, n);
    };

    while (nonempty_events.count > 0) {
        int32_t e = static_cast<int32_t>(nonempty_events.smallest());
        int64_t S = waiting[e].smallest();
        waiting[e].erase(S);
        if (waiting[e].count == 0) nonempty_events.erase(e);

        // Mark the e-predecessors of S in their blocks.
        marks.clear();
        const auto& groups = block_groups[S];
        auto found = std::lower_bound(groups.begin(), groups.end(), e,
                                      [](const event_group& x, int32_t ev) { return x.event < ev; });
        if (found == groups.end() || found->event != e) continue;
        for (int64_t k = group_first[found->group]; k < group_last[found->group]; k++) {
            int64_t p = tr_source[elements[k]];
            if (marked[p]) continue;
            marked[p] = 1;
            marks.push_back({block_of[p], p});
        }
        if (marks.empty()) continue;
        std::sort(marks.begin(), marks.end(), [](const mark& a, const mark& b) {
            return a.block != b.block ? a.block < b.block : a.state < b.state;
        });
        for (const mark& mk : marks) marked[mk.state] = 0;

        // Split the touched blocks in increasing block number.
        for (size_t i = 0; i < marks.size();) {
            size_t j = i;
            while (j < marks.size() && marks[j].block == marks[i].block) j++;
            int64_t C = marks[i].block;
            if (static_cast<int64_t>(j - i) != size[C]) split(C, marks.data() + i, marks.data() + j);
            i = j;
        }
    }
    return B;
}

void replace_by_quotient(des& d, const std::vector<int64_t>& class_map, int64_t class_count)
{
    des quotient = alloc_state_array(class_count);
    copy_states_with_map(d, quotient, class_map);
    d.swap(quotient);
}

// Lockstep test of (x, y): a depth-first walk over pairs of states compared
// position by position; pairs already on the walk count as agreeing, so the
// pairs visited by a successful walk form a relation in which every pair's
// transitions match position by position.
struct lockstep_walk {
    struct frame { int64_t u, v; size_t k; };
    struct pair_hash {
        size_t operator()(const std::pair<int64_t, int64_t>& p) const
        {
            uint64_t h = static_cast<uint64_t>(p.first) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint64_t>(p.second) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };
    std::vector<frame> stack;
    std::unordered_set<std::pair<int64_t, int64_t>, pair_hash> pairs;
    bool visited(int64_t u, int64_t v) const { return pairs.count({u, v}) != 0; }
    void visit(int64_t u, int64_t v) { pairs.insert({u, v}); }

    bool equivalent(const des& d, int64_t x, int64_t y)
    {
        stack.clear();
        // A big bucket array would make every later clear() cost its size.
        if (pairs.bucket_count() > 4096) pairs = {};
        else pairs.clear();
        int64_t u = x, v = y;
        size_t k = 0;
        for (;;) {
            const auto& lu = d[u].transitions;
            const auto& lv = d[v].transitions;
            if (k == lu.size()) {
                if (stack.empty()) return true;
                frame f = stack.back();
                stack.pop_back();
                u = f.u;
                v = f.v;
                k = f.k + 1;
                continue;
            }
            if (lu[k].event != lv[k].event) return false;
            visit(u, v);
            int64_t tu = lu[k].target, tv = lv[k].target;
            if (tu == tv || visited(tu, tv)) {
                k++;
                continue;
            }
            const des_state& a = d[tu];
            const des_state& b = d[tv];
            if ((a.flags & STATE_MARKED) != (b.flags & STATE_MARKED) || vocal_of(a) != vocal_of(b) ||
                a.transitions.size() != b.transitions.size())
                return false;
            stack.push_back({u, v, k});
            u = tu;
            v = tv;
            k = 0;
        }
    }
};

}  // namespace

void minimize_des(des& d)
{
    if (minimize_switch) minimize_partition_refinement(d);
    else minimize_pairwise(d);
}

void minimize_partition_refinement(des& d)
{
    const int64_t n = static_cast<int64_t>(d.size());
    if (n < 2) return;
    std::vector<int64_t> block_of;
    int64_t blocks = refine_blocks(d, block_of);
    if (blocks == n) return;
    std::vector<int64_t> class_map;
    int64_t classes = number_by_first_occurrence(block_of, blocks, class_map);
    replace_by_quotient(d, class_map, classes);
}

int64_t refinement_state_classes(const des& d, std::vector<int64_t>& class_map)
{
    const int64_t n = static_cast<int64_t>(d.size());
    if (n < 2) {
        class_map.assign(n, 0);
        return n;
    }
    std::vector<int64_t> block_of;
    int64_t blocks = refine_blocks(d, block_of, false);
    return number_by_first_occurrence(block_of, blocks, class_map);
}

void pairwise_state_classes(const des& d, std::vector<int64_t>& class_map, int64_t& class_count)
{
    const int64_t n = static_cast<int64_t>(d.size());
    if (n > 0 && !has_repeated_event(d)) {
        // Deterministic lists: the lockstep test decides exactly the
        // equivalence that the refinement computes, so the classes (numbered
        // by first occurrence either way) come from the refinement, without
        // the quadratic scan. The trace shows what the scan would: at state r,
        // n minus the states merged into classes that start below r.
        std::vector<int64_t> block_of;
        int64_t blocks = refine_blocks(d, block_of, false);
        class_count = number_by_first_occurrence(block_of, blocks, class_map);
        if (debug_flag) {
            std::vector<int64_t> size(class_count, 0);
            for (int64_t c : class_map) size[c]++;
            int64_t merged = 0, next_new = 0;
            for (int64_t r = 0; r < n; r++) {
                trace_minimize(r, n - merged);
                if (class_map[r] == next_new) merged += size[next_new++] - 1;
            }
        }
        return;
    }
    class_map.resize(n);
    for (int64_t s = 0; s < n; s++) class_map[s] = s;
    class_count = n;

    // Only states of equal (marker bit, output, transition count) can be
    // equivalent; each key keeps a linked list of its unassigned states in
    // ascending order, so a state is compared with exactly the later
    // unassigned states that the full scan would test.
    std::vector<int64_t> next_same(n, -1);
    {
        std::unordered_map<uint64_t, int64_t> last_of_key;
        for (int64_t s = 0; s < n; s++) {
            uint64_t key = (static_cast<uint64_t>(d[s].transitions.size()) << 14) |
                           (static_cast<uint64_t>(vocal_of(d[s]) & 0x1FFF) << 1) |
                           (d[s].flags & STATE_MARKED);
            auto it = last_of_key.find(key);
            if (it != last_of_key.end()) {
                next_same[it->second] = s;
                it->second = s;
            } else {
                last_of_key.emplace(key, s);
            }
        }
    }
    std::vector<uint8_t> assigned(n, 0);
    lockstep_walk walk;
    int64_t next_class = 0;
    for (int64_t r = 0; r < n; r++) {
        trace_minimize(r, class_count);
        if (assigned[r]) continue;
        int64_t c = next_class++;
        class_map[r] = c;
        assigned[r] = 1;
        // r is the first unassigned state of its key; walk its list, unlinking
        // the states that join r's class.
        int64_t before = r;
        for (int64_t i = next_same[r]; i >= 0; i = next_same[i]) {
            bool equal = d[i].transitions.empty() || walk.equivalent(d, r, i);
            if (equal) {
                class_map[i] = c;
                assigned[i] = 1;
                class_count--;
                next_same[before] = next_same[i];
            } else {
                before = i;
            }
        }
    }
}

void minimize_pairwise(des& d)
{
    const int64_t n = static_cast<int64_t>(d.size());
    if (n == 0) return;
    std::vector<int64_t> class_map;
    int64_t class_count = 0;
    pairwise_state_classes(d, class_map, class_count);
    if (class_count == n) return;
    replace_by_quotient(d, class_map, class_count);
}
