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
// per-event waiting lists of blocks, the equivalence of des/minimize.h).
//
// Blocks are numbered 0, 1, ... in the order they are made; a split keeps the
// old number for one half and gives the other the next free number. Which
// half moves and in which order touched blocks split changes only these
// internal numbers: the partition reached is the coarsest stable one either
// way, and the callers number classes by first occurrence in state order.
//
// Every split costs in proportion to its smaller side: the states of a block
// lie side by side in `states_`, a splitter's predecessors are marked by
// swapping them to the front of their block, and the half with fewer states
// becomes the new block, so a state moves at most log2 N times and with it
// its incoming transitions. A splitter is one group, the transitions into one
// block with one event, which lie side by side in `elements_` and are walked
// in time proportional to their number; of the two halves of a split the one
// with fewer incoming e-transitions is queued for e (unless the old block
// waits already), so a transition is walked O(log T) times: O(T log N) over
// the whole run.
//
// The loop keeps this invariant: for every event e, every block that is not
// stable with respect to the current partition on e is covered by a waiting
// (block, e) splitter or by a processed ancestor and its queued half. On a
// deterministic generator one half per split suffices for that; with
// repeated events both halves are queued, so the fixpoint is stable with
// respect to every block on every event: a bisimulation.
//
// `Index` numbers states, transitions and groups: 32 bits where they fit,
// which halves the work data (and the time spent filling fresh pages).
template <class Index>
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
        lay_out_blocks();
        group_transitions();
        if (trace_) trace_minimize(B_, n_);
        queue_every_block();
        while (nonempty_events_.count > 0) {
            const int32_t e = static_cast<int32_t>(nonempty_events_.smallest());
            const int64_t S = waiting_[e].smallest();
            waiting_[e].erase(S);
            if (waiting_[e].count == 0) nonempty_events_.erase(e);
            split_by(static_cast<Index>(S), static_cast<uint16_t>(e));
        }
        return B_;
    }

private:
    struct event_group { uint16_t event; Index group; };
    struct new_group { Index parent, child; };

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

    // Transitions numbered in state order (source, event index) and, per
    // target, the numbers of its incoming transitions.
    void index_transitions()
    {
        build_reverse_graph(d_, incoming_, keep_all_transitions{},
                            [](int64_t, const des_transition&, int64_t k) { return static_cast<Index>(k); });
        m_ = static_cast<int64_t>(incoming_.entries.size());
        tr_source_.resize(m_);
        tr_event_.resize(m_);
        int64_t i = 0;
        for (int64_t s = 0; s < n_; s++)
            for (const des_transition& t : d_[s].transitions) {
                tr_source_[i] = static_cast<Index>(s);
                tr_event_[i] = static_cast<uint16_t>(index_of_[t.event]);
                i++;
            }
    }

    // The states ordered by block (each block one run [first_, end_) of
    // `states_`), and where each state stands. A block's marked states are
    // the front of its run, up to mark_end_.
    void lay_out_blocks()
    {
        first_.assign(n_, 0);
        end_.assign(n_, 0);
        for (int64_t s = 0; s < n_; s++) end_[block_of_[s]]++;
        Index at = 0;
        for (int64_t b = 0; b < B_; b++) {
            first_[b] = at;
            at += end_[b];
            end_[b] = first_[b];
        }
        states_.resize(n_);
        place_.resize(n_);
        for (int64_t s = 0; s < n_; s++) {
            place_[s] = end_[block_of_[s]]++;
            states_[place_[s]] = static_cast<Index>(s);
        }
        mark_end_ = first_;
    }

    // The groups of every block, ascending by event, from the incoming
    // transitions of its states; each group one run of `elements_`.
    void group_transitions()
    {
        elements_.resize(m_);
        position_.resize(m_);
        group_of_.resize(m_);
        // Live groups are never empty, but for the parents emptied by the
        // split under way (one per event): slots stay below T + E.
        group_first_.reserve(m_ + E_);
        group_last_.reserve(m_ + E_);
        group_event_.reserve(m_ + E_);
        lists_.reserve(m_ + E_);
        list_first_.assign(n_, 0);
        list_end_.assign(n_, 0);
        child_of_event_.assign(E_, -1);
        std::vector<Index> count(E_, 0);
        std::vector<uint16_t> used;
        Index k = 0;
        for (int64_t b = 0; b < B_; b++) {
            used.clear();
            for (Index at = first_[b]; at < end_[b]; at++)
                for (const Index* r = incoming_.begin(states_[at]); r != incoming_.end(states_[at]); r++)
                    if (count[tr_event_[*r]]++ == 0) used.push_back(tr_event_[*r]);
            std::sort(used.begin(), used.end());
            list_first_[b] = static_cast<Index>(lists_.size());
            for (uint16_t e : used) {
                const Index g = new_group_slot(k, e);
                lists_.push_back({e, g});
                child_of_event_[e] = g;
                k += count[e];
                count[e] = 0;
            }
            list_end_[b] = static_cast<Index>(lists_.size());
            for (Index at = first_[b]; at < end_[b]; at++)
                for (const Index* r = incoming_.begin(states_[at]); r != incoming_.end(states_[at]); r++) {
                    const Index i = *r;
                    const Index g = child_of_event_[tr_event_[i]];
                    const Index p = group_last_[g]++;
                    elements_[p] = i;
                    position_[i] = p;
                    group_of_[i] = g;
                }
            for (uint16_t e : used) child_of_event_[e] = -1;
        }
        std::vector<uint16_t>().swap(tr_event_);
    }

    // A group slot for an empty run starting at `at`, reusing freed slots.
    Index new_group_slot(Index at, uint16_t event)
    {
        live_groups_++;
        if (!free_groups_.empty()) {
            const Index g = free_groups_.back();
            free_groups_.pop_back();
            group_first_[g] = group_last_[g] = at;
            group_event_[g] = event;
            return g;
        }
        group_first_.push_back(at);
        group_last_.push_back(at);
        group_event_.push_back(event);
        return static_cast<Index>(group_first_.size() - 1);
    }

    Index group_size(Index g) const { return group_last_[g] - group_first_[g]; }

    // Block b's group of event e, or -1.
    Index group_of_block(Index b, uint16_t e) const
    {
        const event_group* first = lists_.data() + list_first_[b];
        const event_group* last = lists_.data() + list_end_[b];
        const event_group* found =
            std::lower_bound(first, last, e, [](const event_group& x, uint16_t ev) { return x.event < ev; });
        return found != last && found->event == e ? found->group : Index{-1};
    }

    // The group lists keep the old entries of split blocks behind the live
    // ones (a block's list is made with the block and only shrinks); copy
    // the live lists into a fresh array once the dead part outweighs the
    // live one and the blocks.
    void compact_group_lists()
    {
        if (static_cast<int64_t>(lists_.size()) <= 2 * live_groups_ + B_ + 1024) return;
        std::vector<event_group> kept;
        kept.reserve(static_cast<size_t>(live_groups_));
        for (int64_t b = 0; b < B_; b++) {
            const Index at = static_cast<Index>(kept.size());
            kept.insert(kept.end(), lists_.begin() + list_first_[b], lists_.begin() + list_end_[b]);
            list_first_[b] = at;
            list_end_[b] = static_cast<Index>(kept.size());
        }
        lists_.swap(kept);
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
    }

    void queue(Index block, uint16_t e)
    {
        if (waiting_[e].insert(block) && waiting_[e].count == 1) nonempty_events_.insert(e);
    }

    // The splitter (S, e): every block holding e-predecessors of S and other
    // states too is split into the predecessors and the rest. Afterwards no
    // block is unstable on (S, e).
    void split_by(Index S, uint16_t e)
    {
        const Index splitter = group_of_block(S, e);
        if (splitter < 0) return;
        touched_.clear();
        for (Index k = group_first_[splitter]; k < group_last_[splitter]; k++) {
            const Index p = tr_source_[elements_[k]];
            const Index C = static_cast<Index>(block_of_[p]);
            const Index at = place_[p];
            if (at < mark_end_[C]) continue;  // marked already
            if (mark_end_[C] == first_[C]) touched_.push_back(C);
            const Index other = states_[mark_end_[C]];
            states_[at] = other;
            place_[other] = at;
            states_[mark_end_[C]] = p;
            place_[p] = mark_end_[C];
            mark_end_[C]++;
        }
        for (Index C : touched_) {
            if (mark_end_[C] == end_[C]) mark_end_[C] = first_[C];  // wholly marked: stays
            else split(C);
        }
    }

    // Split block C at its marks: the half with fewer states becomes the new
    // block N.
    void split(Index C)
    {
        const Index N = static_cast<Index>(B_);
        if (B_ >= capacity_) {
            capacity_ = std::min<int64_t>(n_, capacity_ * 2);
            for (bit_tree& w : waiting_) w.reserve_members(capacity_);
        }
        if (mark_end_[C] - first_[C] <= end_[C] - mark_end_[C]) {
            first_[N] = first_[C];
            end_[N] = mark_end_[C];
            first_[C] = mark_end_[C];
        } else {
            first_[N] = mark_end_[C];
            end_[N] = end_[C];
            end_[C] = mark_end_[C];
        }
        mark_end_[C] = first_[C];
        mark_end_[N] = first_[N];
        for (Index k = first_[N]; k < end_[N]; k++) block_of_[states_[k]] = N;
        move_incoming_transitions(N);
        queue_halves(C, N);
        drop_empty_groups(C);
        B_++;
        if (trace_) trace_minimize(B_, n_);
    }

    // The incoming transitions of N's states go to the tail of their group,
    // where N's group of that event grows: every group stays one run of
    // `elements_`. The groups touched are C's, one per event; N's new groups
    // make its list.
    void move_incoming_transitions(Index N)
    {
        compact_group_lists();
        new_groups_.clear();
        for (Index at = first_[N]; at < end_[N]; at++) {
            const Index s = states_[at];
            for (const Index* r = incoming_.begin(s); r != incoming_.end(s); r++) {
                const Index i = *r;
                const Index g = group_of_[i];
                const uint16_t e = group_event_[g];
                Index child = child_of_event_[e];
                if (child < 0) {
                    child = new_group_slot(group_last_[g], e);
                    child_of_event_[e] = child;
                    new_groups_.push_back({g, child});
                }
                const Index tail = group_last_[g] - 1;
                const Index j = elements_[tail];
                elements_[tail] = i;
                elements_[position_[i]] = j;
                position_[j] = position_[i];
                position_[i] = tail;
                group_last_[g] = tail;
                group_first_[child] = tail;
                group_of_[i] = child;
            }
        }
        list_first_[N] = static_cast<Index>(lists_.size());
        for (const new_group& ng : new_groups_) {
            child_of_event_[group_event_[ng.child]] = -1;
            lists_.push_back({group_event_[ng.child], ng.child});
        }
        list_end_[N] = static_cast<Index>(lists_.size());
        std::sort(lists_.begin() + list_first_[N], lists_.end(),
                  [](const event_group& x, const event_group& y) { return x.event < y.event; });
    }

    // For each event into N, one half: N when (C, e) waits already or N has
    // no more incoming e-transitions than C, else C; nothing when C has none
    // left (stability on the old block and on the empty one implies it on
    // N). Both halves with repeated events. Events without transitions into
    // N need nothing: C's splitter for them is the old block's.
    void queue_halves(Index C, Index N)
    {
        for (const new_group& ng : new_groups_) {
            const uint16_t e = group_event_[ng.child];
            const Index count_c = group_size(ng.parent);
            const Index count_n = group_size(ng.child);
            if (nondeterministic_) {
                queue(N, e);
                if (count_c > 0) queue(C, e);
            } else if (waiting_[e].test(C)) {
                queue(N, e);
            } else if (count_c == 0) {
                continue;
            } else if (count_n <= count_c) {
                queue(N, e);
            } else {
                queue(C, e);
            }
        }
    }

    // C's groups that lost every transition leave its list; their slots are
    // reused.
    void drop_empty_groups(Index C)
    {
        for (const new_group& ng : new_groups_) {
            if (group_size(ng.parent) > 0) continue;
            event_group* first = lists_.data() + list_first_[C];
            event_group* last = lists_.data() + list_end_[C];
            event_group* at = std::lower_bound(first, last, group_event_[ng.parent],
                                               [](const event_group& x, uint16_t ev) { return x.event < ev; });
            std::move(at + 1, last, at);
            list_end_[C]--;
            free_groups_.push_back(ng.parent);
            live_groups_--;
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

    reverse_graph_of<Index> incoming_;  // per state, the numbers of its incoming transitions
    std::vector<Index> tr_source_;
    std::vector<uint16_t> tr_event_;   // while the groups are made

    std::vector<Index> states_, place_;          // states by block; where each stands
    std::vector<Index> first_, end_, mark_end_;  // per block: its run, its marked front
    std::vector<Index> touched_;                 // blocks marked by the current splitter

    // Groups: per transition its place in `elements_` and its group; per
    // group its run [first, last) and event, slots of emptied groups reused.
    std::vector<Index> elements_, position_, group_of_;
    std::vector<Index> group_first_, group_last_;
    std::vector<uint16_t> group_event_;
    std::vector<Index> free_groups_;
    int64_t live_groups_ = 0;
    std::vector<Index> child_of_event_;  // while a split moves transitions: the new group per event
    std::vector<new_group> new_groups_;
    // Per block its groups ascending by event: lists_[list_first_ .. list_end_).
    std::vector<event_group> lists_;
    std::vector<Index> list_first_, list_end_;

    std::vector<bit_tree> waiting_;  // per event, the blocks waiting as splitters
    bit_tree nonempty_events_;
    int64_t capacity_ = 0;  // blocks the waiting sets can hold
};

int64_t refine_blocks(const des& d, std::vector<int64_t>& block_of, bool trace = true)
{
    // Every index of the work data stays below 2T + N + 3E + 1024 (the group
    // lists are compacted once half dead), E below 2^16.
    const int64_t n = static_cast<int64_t>(d.size());
    const int64_t m = count_transitions(d);
    if (4 * (n + m) + (int64_t{1} << 20) < INT32_MAX) return refinement<int32_t>(d, block_of, trace).run();
    return refinement<int64_t>(d, block_of, trace).run();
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
