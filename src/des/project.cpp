// Natural projection and determinisation by the subset construction, and the
// stepwise projection drivers. The input is read as it stands (erased events
// are recognised by set membership, never overwritten) and replaced by the
// result at the end.
#include "des/project.h"

#include <algorithm>
#include <unordered_map>

#include "des/core_hooks.h"
#include "des/minimize.h"
#include "des/supcon.h"

namespace {

using erased_flags = std::vector<uint8_t>;  // one byte per event number

// Indexed directly by any uint16_t event, so a membership test is one byte read; duplicate entries
// in `erased` just set the same byte again.
erased_flags make_erased_flags(const event_set& erased)
{
    erased_flags flags(65536, 0);
    for (uint16_t e : erased) flags[e] = 1;
    return flags;
}

// Each member is mixed with the running hash before it is folded in, so the result depends on
// member order as well as on the length. Callers pass sorted lists, so equal sets hash equally,
// and subset_table::holds settles collisions.
uint64_t hash_members(const std::vector<int64_t>& members)
{
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ members.size();
    for (int64_t m : members) {
        uint64_t x = static_cast<uint64_t>(m) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        h ^= x ^ (x >> 31);
    }
    return h;
}

// The subset states found so far, members stored one after another, found
// again through a hash of the member list.
struct subset_table {
    std::vector<int64_t> members;
    // Holds count()+1 entries. Starting at {0} makes begin[k+1]-begin[k] the size of subset k from
    // the very first subset.
    std::vector<int64_t> begin{0};  // subset k holds members[begin[k] .. begin[k+1])
    std::vector<uint8_t> marked;
    // Maps a hash to the newest subset with that hash. next_with_hash links on to older subsets
    // with the same hash, ending at -1.
    std::unordered_map<uint64_t, int64_t> first_with_hash;
    std::vector<int64_t> next_with_hash;

    // The count is read from `marked` because find_or_add pushes exactly one entry per subset.
    int64_t count() const { return static_cast<int64_t>(marked.size()); }

    bool holds(int64_t k, const std::vector<int64_t>& set) const
    {
        // The size check runs first, so std::equal never reads past this subset's members into the
        // next one.
        if (begin[k + 1] - begin[k] != static_cast<int64_t>(set.size())) return false;
        return std::equal(set.begin(), set.end(), members.begin() + begin[k]);
    }
    // The number of the subset with exactly these (sorted) members, a new one
    // when there is none.
    int64_t find_or_add(const std::vector<int64_t>& set, const des& d)
    {
        // `set` must be sorted, as closure_walker::close leaves it; the same states in another
        // order would not be found again.
        uint64_t h = hash_members(set);
        auto it = first_with_hash.find(h);
        if (it != first_with_hash.end())
            for (int64_t k = it->second; k >= 0; k = next_with_hash[k])
                if (holds(k, set)) return k;
        int64_t k = count();
        // A subset state is marked when any member is marked. For example, members {2,5} with only
        // 5 marked give a marked subset.
        uint8_t is_marked = 0;
        for (int64_t m : set)
            if (d[m].flags & STATE_MARKED) {
                is_marked = 1;
                break;
            }
        members.insert(members.end(), set.begin(), set.end());
        begin.push_back(static_cast<int64_t>(members.size()));
        marked.push_back(is_marked);
        // A new subset goes to the head of its hash chain, so later lookups meet it first.
        if (it != first_with_hash.end()) {
            next_with_hash.push_back(it->second);
            it->second = k;
        } else {
            next_with_hash.push_back(-1);
            first_with_hash.emplace(h, k);
        }
        return k;
    }
};

// Closures over erased transitions, walked on demand: a visit stamp per state
// replaces clearing marks between walks, and the erased transitions are
// gathered once into compressed rows so that a walk never scans kept ones.
struct closure_walker {
    std::vector<int64_t> erased_begin;    // state s: erased_targets[erased_begin[s] .. erased_begin[s+1])
    std::vector<int64_t> erased_targets;  // empty rows when nothing is erased
    // State s belongs to the current walk exactly when stamp[s] == current.
    std::vector<uint32_t> stamp;
    uint32_t current = 0;
    std::vector<int64_t> stack;

    // Two passes: the first turns per-state counts of erased transitions into prefix sums, and the
    // second appends targets in state order, so row s lines up with erased_begin. With a null
    // `erased` every row is empty and a closure is just its seeds.
    closure_walker(const des& g, const erased_flags* erased) : erased_begin(g.size() + 1, 0), stamp(g.size(), 0)
    {
        if (!erased) return;
        for (size_t s = 0; s < g.size(); s++) {
            int64_t count = 0;
            for (const des_transition& t : g[s].transitions)
                if ((*erased)[t.event]) count++;
            erased_begin[s + 1] = erased_begin[s] + count;
        }
        erased_targets.reserve(static_cast<size_t>(erased_begin.back()));
        for (const des_state& st : g)
            for (const des_transition& t : st.transitions)
                if ((*erased)[t.event]) erased_targets.push_back(t.target);
    }

    // out = the sorted union of the closures of seeds[0 .. count).
    void close(const int64_t* seeds, size_t count, std::vector<int64_t>& out)
    {
        // After 2^32-1 walks the stamp wraps, and old stamps could equal the new value. All stamps
        // are cleared and counting restarts at 1.
        if (++current == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            current = 1;
        }
        out.clear();
        // A seed repeated in the input is taken only once.
        for (size_t i = 0; i < count; i++)
            if (stamp[seeds[i]] != current) {
                stamp[seeds[i]] = current;
                out.push_back(seeds[i]);
                stack.push_back(seeds[i]);
            }
        // Depth-first over erased transitions only. A state is stamped before it is pushed, so
        // each state is pushed at most once per walk.
        while (!stack.empty()) {
            int64_t s = stack.back();
            stack.pop_back();
            for (int64_t i = erased_begin[s]; i < erased_begin[s + 1]; i++) {
                const int64_t t = erased_targets[i];
                if (stamp[t] != current) {
                    stamp[t] = current;
                    out.push_back(t);
                    stack.push_back(t);
                }
            }
        }
        // Sorting makes the closure a canonical key for subset_table.
        std::sort(out.begin(), out.end());
    }
};

// Hand the subsets' members over as keyed entries, releasing the flat table
// as it goes so that the members are never held twice in full.
void take_subsets(subset_table& table, std::vector<keyed_state_set>& subsets)
{
    const int64_t n = table.count();
    table.first_with_hash.clear();
    table.next_with_hash = std::vector<int64_t>();
    std::vector<keyed_state_set> out(static_cast<size_t>(n));
    // Going from the last subset backwards, each subset's members are the tail of `members`, so
    // they can be cut off after copying. The buffer is shrunk only when its capacity far exceeds
    // its size, which avoids a reallocation at every step.
    for (int64_t k = n - 1; k >= 0; k--) {
        out[k].key = k;
        out[k].flags = table.marked[k] ? 1 : 0;
        out[k].states.assign(table.members.begin() + table.begin[k], table.members.begin() + table.begin[k + 1]);
        table.members.resize(table.begin[k]);
        if (table.members.capacity() > 2 * table.members.size() + 4096) table.members.shrink_to_fit();
    }
    subsets.swap(out);
}

// The subset construction over the kept events; replaces d. With `subsets`
// the members of every result state are handed back too.
void subset_construction(des& d, const erased_flags* erased, bool keep_selfloops,
                         std::vector<keyed_state_set>* subsets = nullptr)
{
    // The closure of state 0 is added first, so the initial subset gets number 0.
    closure_walker walker(d, erased);
    subset_table table;
    std::vector<int64_t> set;
    const int64_t initial = 0;
    walker.close(&initial, 1, set);
    table.find_or_add(set, d);

    std::vector<std::vector<des_transition>> lists;
    std::vector<des_transition> successors;  // (event, target) of all members
    std::vector<int64_t> targets;
    bool initial_has_kept = false;
    // table.count() grows as new subsets are found, so this loop works as a FIFO over subset
    // numbers. It ends when a pass over the last subset finds nothing new.
    for (int64_t k = 0; k < table.count(); k++) {
        core_trace("PROJECT: %ld %ld", static_cast<long>(k), static_cast<long>(table.count() - 1));
        successors.clear();
        // Gathers the kept transitions of every member; erased ones are already covered by the
        // closures.
        for (int64_t i = table.begin[k]; i < table.begin[k + 1]; i++)
            for (const des_transition& t : d[table.members[i]].transitions)
                if (!erased || !(*erased)[t.event]) successors.push_back(t);
        // The grouping below relies on the transitions of one event being adjacent, and on equal
        // targets within an event being adjacent for the duplicate check.
        std::sort(successors.begin(), successors.end(), transition_less);
        if (k == 0) initial_has_kept = !successors.empty();
        lists.emplace_back();
        // For each event, the distinct targets are closed together and their subset becomes the
        // single target. Each result state therefore has one transition per event, in event order.
        for (size_t i = 0; i < successors.size();) {
            uint16_t e = successors[i].event;
            targets.clear();
            for (; i < successors.size() && successors[i].event == e; i++)
                if (targets.empty() || targets.back() != successors[i].target)
                    targets.push_back(successors[i].target);
            walker.close(targets.data(), targets.size(), set);
            int64_t j = table.find_or_add(set, d);
            lists[k].push_back({j, e});
        }
    }

    // Result state k is subset k, so state 0 stays initial.
    des result = alloc_state_array(table.count());
    for (int64_t k = 0; k < table.count(); k++) {
        result[k].flags = table.marked[k] ? STATE_MARKED : 0;
        result[k].transitions = std::move(lists[k]);
    }
    // Only when the initial subset has kept transitions, each erased event leaving some member of
    // subset k becomes a selfloop at k. For example, members leaving on erased events 4 and 9 give
    // k-4->k and k-9->k.
    if (keep_selfloops && initial_has_kept) {
        std::vector<uint16_t> events;
        for (int64_t k = 0; k < table.count(); k++) {
            events.clear();
            for (int64_t i = table.begin[k]; i < table.begin[k + 1]; i++)
                for (const des_transition& t : d[table.members[i]].transitions)
                    if ((*erased)[t.event]) events.push_back(t.event);
            if (events.empty()) continue;
            std::sort(events.begin(), events.end());
            events.erase(std::unique(events.begin(), events.end()), events.end());
            auto& list = result[k].transitions;
            size_t before = list.size();
            for (uint16_t e : events) {
                auto it = std::lower_bound(list.begin(), list.begin() + before, e,
                                           [](const des_transition& t, uint16_t ev) { return t.event < ev; });
                if (it == list.begin() + before || it->event != e) list.push_back({k, e});
            }
            // Appended selfloops break the event order, so the list is sorted again.
            if (list.size() != before) std::sort(list.begin(), list.end(), transition_less);
        }
    }
    d.swap(result);
    // Runs after the swap, so subset k lists the input states that make up result state k.
    if (subsets) take_subsets(table, *subsets);
}

// Lets callers skip the subset construction entirely. The input is then left exactly as given,
// even if it is nondeterministic.
bool carries_erased_event(const des& d, const erased_flags& erased)
{
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (erased[t.event]) return true;
    return false;
}

void project_with(des& d, const event_set& erased, bool keep_selfloops)
{
    if (d.empty()) return;
    erased_flags flags = make_erased_flags(erased);
    if (!carries_erased_event(d, flags)) return;
    subset_construction(d, &flags, keep_selfloops);
}

void project_in_steps(des& d, const event_set& erased_in, bool reduce, bool keep_selfloops)
{
    // A sorted, duplicate-free copy, so the steps below cut it into disjoint runs of events.
    event_set erased = erased_in;
    std::sort(erased.begin(), erased.end());
    erased.erase(std::unique(erased.begin(), erased.end()), erased.end());
    if (erased.empty()) {
        if (reduce) {
            reach_compact(d);
            minimize_des(d);
        }
        return;
    }
    const int64_t n = static_cast<int64_t>(d.size());
    // Large generators erase one event per round, middle ones two, and small ones all at once. For
    // example, erased {1,3,5} with a step of 2 gives the rounds {1,3} and then {5}.
    const size_t step = n >= PROJECT_SINGLE_STEP_STATES ? 1
                        : n >= PROJECT_PAIR_STEP_STATES ? 2
                                                        : erased.size();
    for (size_t i = 0; i < erased.size(); i += step) {
        event_set part(erased.begin() + i, erased.begin() + std::min(erased.size(), i + step));
        project_with(d, part, keep_selfloops);
        // Reduction between rounds is skipped once the result has at most one state.
        if (reduce && d.size() > 1) {
            reach_compact(d);
            minimize_des(d);
        }
    }
}

}  // namespace

void project_des(des& d, const event_set& erased) { project_with(d, erased, false); }

// Returns false, leaving both `d` and `subsets` unchanged, when `d` is empty or carries no erased
// event.
bool project_des_with_subsets(des& d, const event_set& erased, std::vector<keyed_state_set>& subsets)
{
    if (d.empty()) return false;
    erased_flags flags = make_erased_flags(erased);
    if (!carries_erased_event(d, flags)) return false;
    subset_construction(d, &flags, false, &subsets);
    return true;
}

void project_des_keep_selfloops(des& d, const event_set& erased) { project_with(d, erased, true); }

void project_stepwise_minimize(des& d, const event_set& erased) { project_in_steps(d, erased, true, false); }

void project_stepwise(des& d, const event_set& erased) { project_in_steps(d, erased, false, false); }

void project_stepwise_minimize_keep_selfloops(des& d, const event_set& erased)
{
    project_in_steps(d, erased, true, true);
}

// Reports nondeterminism on any EMPTY_EVENT transition, or on two neighbouring transitions of one
// list sharing an event. The neighbour test finds every repeat only when lists are sorted by
// event.
bool is_deterministic(const des& d)
{
    for (const des_state& s : d)
        for (size_t j = 0; j < s.transitions.size(); j++) {
            if (s.transitions[j].event == EMPTY_EVENT) return false;
            if (j > 0 && s.transitions[j].event == s.transitions[j - 1].event) return false;
        }
    return true;
}

void determinise_des(des& d)
{
    if (is_deterministic(d)) return;
    // With no erased events every closure is a single state, so this is the plain subset
    // construction with the any-member marking rule.
    subset_construction(d, nullptr, false);
}
