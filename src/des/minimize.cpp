// State minimisation by partition refinement and by the pairwise lockstep
// test; the quotient is built through copy_states_with_map. Projection and the
// other users call minimize_des; the class maps serve callers that want the
// classes themselves.
#include "des/minimize.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "des/core_hooks.h"
#include "des/reverse_graph.h"
#include "des/sets.h"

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
    core_trace("MINIMIZE: %ld %ld", static_cast<long>(a), static_cast<long>(b));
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

// Partition refinement of the states of one generator (Hopcroft's method with
// per-event waiting lists, the equivalence of des/minimize.h).
//
// Blocks are numbered 0, 1, ... in the order they are made; a split keeps the
// old number for the states left behind and gives the moved states the next
// free number. The loop keeps this invariant: for every event e, every block
// that is not stable with respect to the current partition on e is covered by
// a waiting (block, e) splitter or by a processed ancestor and its queued
// half. On a deterministic generator one half per split suffices for that;
// with repeated events both halves are queued, so the fixpoint is stable with
// respect to every block on every event: a bisimulation.
class refinement {
public:
    // `block_of` receives the block of every state; `trace` shows MINIMIZE
    // lines (block count, state count) as blocks are made.
    refinement(const des& d, std::vector<int64_t>& block_of, bool trace)
        : d_(d), n_(static_cast<int64_t>(d.size())), block_of_(block_of), trace_(trace)
    {
    }

    // The coarsest stable partition; returns the block count.
    int64_t run()
    {
        number_events();
        if (!initial_partition()) return 1;
        index_transitions();
        link_blocks();
        count_block_events();
        group_transitions();
        if (trace_) trace_minimize(B_, n_);
        queue_every_block();
        while (nonempty_events_.count > 0) {
            const int32_t e = static_cast<int32_t>(nonempty_events_.smallest());
            const int64_t S = waiting_[e].smallest();
            waiting_[e].erase(S);
            if (waiting_[e].count == 0) nonempty_events_.erase(e);
            split_by(S, e);
        }
        return B_;
    }

private:
    struct mark { int64_t block, state; };
    struct event_group { int32_t event; int64_t group; };

    // Event table: the distinct events in ascending order; position = index.
    void number_events()
    {
        index_of_.assign(65536, -1);
        for (const des_state& s : d_)
            for (const des_transition& t : s.transitions) index_of_[t.event] = 0;
        int32_t count = 0;
        for (int e = 0; e < 65536; e++)
            if (index_of_[e] == 0) index_of_[e] = count++;
        E_ = count;
        nondeterministic_ = has_repeated_event(d_);
    }

    // Blocks by (marker bit, output, transition count), numbered by first
    // occurrence of their key. With one key for all, the states whose event
    // sequence differs from state 0's are split off; false when none is
    // (every state is equivalent, one block).
    bool initial_partition()
    {
        block_of_.assign(n_, 0);
        B_ = 0;
        std::unordered_map<uint64_t, int64_t> block_of_key;
        for (int64_t s = 0; s < n_; s++) {
            uint64_t key = (static_cast<uint64_t>(d_[s].transitions.size()) << 14) |
                           (static_cast<uint64_t>(vocal_of(d_[s]) & 0x1FFF) << 1) |
                           (d_[s].flags & STATE_MARKED);
            auto it = block_of_key.try_emplace(key, B_);
            if (it.second) B_++;
            block_of_[s] = it.first->second;
        }
        if (B_ > 1) return true;
        const auto& first = d_[0].transitions;
        for (int64_t s = 1; s < n_; s++) {
            const auto& list = d_[s].transitions;
            bool same = true;
            for (size_t j = 0; j < list.size() && same; j++) same = list[j].event == first[j].event;
            block_of_[s] = same ? 0 : 1;
            if (!same) B_ = 2;
        }
        return B_ > 1;
    }

    // Transitions numbered in state order (source, target, event index) and,
    // per target, the numbers of its incoming transitions.
    void index_transitions()
    {
        incoming_ = build_reverse_transition_numbers(d_);
        m_ = static_cast<int64_t>(incoming_.entries.size());
        tr_source_.resize(m_);
        tr_target_.resize(m_);
        tr_event_.resize(m_);
        int64_t i = 0;
        for (int64_t s = 0; s < n_; s++)
            for (const des_transition& t : d_[s].transitions) {
                tr_source_[i] = s;
                tr_target_[i] = t.target;
                tr_event_[i] = index_of_[t.event];
                i++;
            }
    }

    // Block member lists: doubly linked, head insertion; sizes.
    void link_blocks()
    {
        head_.assign(n_, -1);
        next_.assign(n_, -1);
        prev_.assign(n_, -1);
        size_.assign(n_, 0);
        for (int64_t s = 0; s < n_; s++) {
            int64_t b = block_of_[s];
            next_[s] = head_[b];
            if (head_[b] >= 0) prev_[head_[b]] = s;
            prev_[s] = -1;
            head_[b] = s;
            size_[b]++;
        }
    }

    // Per block, the events its states' transitions carry and how many of
    // each, ascending by event.
    void count_block_events()
    {
        block_events_.assign(B_, {});
        acc_.assign(E_, 0);
        std::vector<std::vector<int64_t>> members(B_);
        for (int64_t s = 0; s < n_; s++) members[block_of_[s]].push_back(s);
        for (int64_t b = 0; b < B_; b++) {
            std::vector<int32_t> used;
            for (int64_t s : members[b])
                for (const des_transition& t : d_[s].transitions) {
                    int32_t ei = index_of_[t.event];
                    if (acc_[ei]++ == 0) used.push_back(ei);
                }
            std::sort(used.begin(), used.end());
            for (int32_t ei : used) {
                block_events_[b].push_back({ei, acc_[ei]});
                acc_[ei] = 0;
            }
            std::vector<int64_t>().swap(members[b]);
        }
    }

    // Transition groups: the transitions into one block with one event lie
    // side by side in `elements_`, so a splitter (block, event) is walked in
    // time proportional to its own transitions; block_groups_ lists each
    // block's groups ascending by event.
    void group_transitions()
    {
        elements_.resize(m_);
        position_.resize(m_);
        group_of_.resize(m_);
        block_groups_.assign(B_, {});
        for (int64_t i = 0; i < m_; i++) elements_[i] = i;
        std::sort(elements_.begin(), elements_.end(), [&](int64_t x, int64_t y) {
            int64_t bx = block_of_[tr_target_[x]], by = block_of_[tr_target_[y]];
            return bx != by ? bx < by : tr_event_[x] != tr_event_[y] ? tr_event_[x] < tr_event_[y] : x < y;
        });
        for (int64_t k = 0; k < m_; k++) {
            int64_t i = elements_[k];
            position_[i] = k;
            int64_t b = block_of_[tr_target_[i]];
            if (k == 0 || b != block_of_[tr_target_[elements_[k - 1]]] ||
                tr_event_[i] != tr_event_[elements_[k - 1]]) {
                block_groups_[b].push_back({tr_event_[i], static_cast<int64_t>(group_first_.size())});
                group_first_.push_back(k);
                group_last_.push_back(k);
                group_event_.push_back(tr_event_[i]);
                group_child_.push_back(-1);
            }
            group_of_[i] = static_cast<int64_t>(group_first_.size()) - 1;
            group_last_.back() = k + 1;
        }
    }

    // At the start every block waits on every event.
    void queue_every_block()
    {
        waiting_.assign(E_, bit_tree{});
        nonempty_events_.reserve_members(std::max<int32_t>(E_, 1));
        capacity_ = std::min<int64_t>(n_, std::max<int64_t>(4 * B_, 1024));
        for (int32_t e = 0; e < E_; e++) {
            waiting_[e].reserve_members(capacity_);
            for (int64_t b = 0; b < B_; b++) waiting_[e].insert(b);
            nonempty_events_.insert(e);
        }
        marked_.assign(n_, 0);
    }

    void queue(int64_t block, int32_t e)
    {
        if (waiting_[e].insert(block) && waiting_[e].count == 1) nonempty_events_.insert(e);
    }

    // The splitter (S, e): every block holding e-predecessors of S and other
    // states too is split into the predecessors and the rest, touched blocks
    // in increasing number. Afterwards no block is unstable on (S, e).
    void split_by(int64_t S, int32_t e)
    {
        marks_.clear();
        const auto& groups = block_groups_[S];
        auto found = std::lower_bound(groups.begin(), groups.end(), e,
                                      [](const event_group& x, int32_t ev) { return x.event < ev; });
        if (found == groups.end() || found->event != e) return;
        for (int64_t k = group_first_[found->group]; k < group_last_[found->group]; k++) {
            int64_t p = tr_source_[elements_[k]];
            if (marked_[p]) continue;
            marked_[p] = 1;
            marks_.push_back({block_of_[p], p});
        }
        if (marks_.empty()) return;
        std::sort(marks_.begin(), marks_.end(), [](const mark& a, const mark& b) {
            return a.block != b.block ? a.block < b.block : a.state < b.state;
        });
        for (const mark& mk : marks_) marked_[mk.state] = 0;
        for (size_t i = 0; i < marks_.size();) {
            size_t j = i;
            while (j < marks_.size() && marks_[j].block == marks_[i].block) j++;
            const int64_t C = marks_[i].block;
            if (static_cast<int64_t>(j - i) != size_[C]) split(C, marks_.data() + i, marks_.data() + j);
            i = j;
        }
    }

    // Split block C: the marked states [first, last) become the new block N.
    void split(int64_t C, const mark* first, const mark* last)
    {
        const int64_t N = B_;
        if (N >= capacity_) {
            capacity_ = std::min<int64_t>(n_, capacity_ * 2);
            for (bit_tree& w : waiting_) w.reserve_members(capacity_);
        }
        move_states(C, N, first, last);
        move_incoming_transitions(C, N, first, last);
        split_event_counts(C);
        queue_halves(C, N);
        B_++;
        if (trace_) trace_minimize(B_, n_);
    }

    // The moved states leave C's member list for N's; the events of their
    // transitions are counted into acc_ (listed in used_).
    void move_states(int64_t C, int64_t N, const mark* first, const mark* last)
    {
        const int64_t moved = last - first;
        size_[C] -= moved;
        size_[N] = moved;
        used_.clear();
        for (const mark* p = first; p != last; p++) {
            const int64_t s = p->state;
            if (prev_[s] >= 0) next_[prev_[s]] = next_[s];
            else head_[C] = next_[s];
            if (next_[s] >= 0) prev_[next_[s]] = prev_[s];
            next_[s] = head_[N];
            if (head_[N] >= 0) prev_[head_[N]] = s;
            prev_[s] = -1;
            head_[N] = s;
            block_of_[s] = N;
            for (const des_transition& t : d_[s].transitions) {
                int32_t ei = index_of_[t.event];
                if (acc_[ei]++ == 0) used_.push_back(ei);
            }
        }
    }

    // The incoming transitions of the moved states go to the tail of their
    // group, where N's group of that event grows: every group stays one run
    // of `elements_`, and C keeps only its non-empty groups.
    void move_incoming_transitions(int64_t C, int64_t N, const mark* first, const mark* last)
    {
        block_groups_.emplace_back();
        touched_groups_.clear();
        for (const mark* p = first; p != last; p++)
            for (const int64_t* r = incoming_.begin(p->state); r != incoming_.end(p->state); r++) {
                const int64_t i = *r;
                const int64_t g = group_of_[i];
                int64_t child = group_child_[g];
                if (child < 0) {
                    child = static_cast<int64_t>(group_first_.size());
                    group_child_[g] = child;
                    touched_groups_.push_back(g);
                    group_first_.push_back(group_last_[g]);
                    group_last_.push_back(group_last_[g]);
                    group_event_.push_back(group_event_[g]);
                    group_child_.push_back(-1);
                    block_groups_[N].push_back({group_event_[g], child});
                }
                const int64_t tail = group_last_[g] - 1;
                const int64_t j = elements_[tail];
                elements_[tail] = i;
                elements_[position_[i]] = j;
                position_[j] = position_[i];
                position_[i] = tail;
                group_last_[g] = tail;
                group_first_[child] = tail;
                group_of_[i] = child;
            }
        for (int64_t g : touched_groups_) group_child_[g] = -1;
        std::sort(block_groups_[N].begin(), block_groups_[N].end(),
                  [](const event_group& x, const event_group& y) { return x.event < y.event; });
        std::erase_if(block_groups_[C],
                      [&](const event_group& x) { return group_first_[x.group] == group_last_[x.group]; });
    }

    // N's event counts from acc_ (then cleared), taken off C's; C drops the
    // events it no longer carries.
    void split_event_counts(int64_t C)
    {
        std::sort(used_.begin(), used_.end());
        block_events_.emplace_back();
        std::vector<event_count>& newer = block_events_.back();
        std::vector<event_count>& older = block_events_[C];
        newer.reserve(used_.size());
        size_t k = 0;
        for (int32_t ei : used_) {
            newer.push_back({ei, acc_[ei]});
            while (older[k].event != ei) k++;  // every moved event is in C's list
            older[k].count -= acc_[ei];
            acc_[ei] = 0;
        }
        older.erase(std::remove_if(older.begin(), older.end(),
                                   [](const event_count& c) { return c.count == 0; }),
                    older.end());
    }

    // One half per event: N when (C, e) waits already or N carries fewer
    // e-transitions (or C none), else C; both halves with repeated events.
    void queue_halves(int64_t C, int64_t N)
    {
        const std::vector<event_count>& older = block_events_[C];
        const std::vector<event_count>& newer = block_events_[N];
        size_t pc = 0, pn = 0;
        for (int32_t e = 0; e < E_; e++) {
            int64_t count_c = 0, count_n = 0;
            if (pc < older.size() && older[pc].event == e) count_c = older[pc++].count;
            if (pn < newer.size() && newer[pn].event == e) count_n = newer[pn++].count;
            if (nondeterministic_) {
                queue(N, e);
                queue(C, e);
            } else if (waiting_[e].test(C) || count_c == 0 || count_n < count_c) {
                queue(N, e);
            } else {
                queue(C, e);
            }
        }
    }

    const des& d_;
    const int64_t n_;
    std::vector<int64_t>& block_of_;
    const bool trace_;

    int32_t E_ = 0;  // distinct events
    bool nondeterministic_ = false;
    std::vector<int32_t> index_of_;  // event -> index, -1 when unused
    int64_t B_ = 0;                  // blocks so far
    int64_t m_ = 0;                  // transitions

    reverse_sources incoming_;  // per state, the numbers of its incoming transitions
    std::vector<int64_t> tr_source_, tr_target_;
    std::vector<int32_t> tr_event_;

    std::vector<int64_t> head_, next_, prev_, size_;
    std::vector<std::vector<event_count>> block_events_;

    std::vector<int64_t> elements_, position_, group_of_;
    std::vector<int64_t> group_first_, group_last_, group_child_;
    std::vector<int32_t> group_event_;
    std::vector<std::vector<event_group>> block_groups_;
    std::vector<int64_t> touched_groups_;

    std::vector<bit_tree> waiting_;  // per event, the blocks waiting as splitters
    bit_tree nonempty_events_;
    int64_t capacity_ = 0;  // blocks the waiting sets can hold

    std::vector<uint8_t> marked_;
    std::vector<mark> marks_;
    std::vector<int64_t> acc_;  // per event, transitions of the moved states
    std::vector<int32_t> used_;
};

int64_t refine_blocks(const des& d, std::vector<int64_t>& block_of, bool trace = true)
{
    return refinement(d, block_of, trace).run();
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
    if (core_minimizer() == minimizer::refinement) minimize_partition_refinement(d);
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
        if (core_tracing()) {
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
