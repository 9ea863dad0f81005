// Selfloop, Complement, BFS-recode, Isomorph and the generator checks. The
// isomorphism search pairs states through their classes under the coarsest
// bisimulation of the two generators taken together (des/minimize.h), which
// every isomorphism preserves, and walks the forced pairs from there.
#include "des/basic_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "des/core_hooks.h"
#include "des/minimize.h"
#include "des/supcon.h"

// For each state, looks each listed event up by binary search in the state's list (so the list
// must be sorted by event), gathers the absent ones, then appends them as selfloops and re-sorts.
// Example: state 3 with events {2, 5} and events {5, 7, 7} gives missing {7, 7}, deduplicated to
// {7}, so only (3, 7) is added.
void selfloop_where_undefined(const std::vector<uint16_t>& events, des& d)
{
    std::vector<uint16_t> missing;
    for (int64_t i = 0; i < static_cast<int64_t>(d.size()); i++) {
        auto& list = d[i].transitions;
        missing.clear();
        for (uint16_t e : events) {
            auto it = std::lower_bound(list.begin(), list.end(), e,
                                       [](const des_transition& t, uint16_t ev) { return t.event < ev; });
            if (it == list.end() || it->event != e) missing.push_back(e);
        }
        if (missing.empty()) continue;
        std::sort(missing.begin(), missing.end());
        // The event list may repeat an event; without this a state would get the same selfloop
        // twice.
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        for (uint16_t e : missing) list.push_back({i, e});
        std::sort(list.begin(), list.end(), transition_less);
    }
}

// Toggles every marker bit and, by a merge walk of each sorted list against the sorted alphabet,
// sends each absent event to the dump state. Example: alphabet {1, 3, 5} and a state with only (t,
// 3) ends with (dump, 1), (t, 3), (dump, 5).
void complement_des(des& d, const std::vector<uint16_t>& events)
{
    event_set alphabet;
    collect_event_set(d, alphabet);
    merge_event_set(alphabet, events);

    const int64_t old_count = static_cast<int64_t>(d.size());
    // The number the dump state gets once it is appended after the old states.
    const int64_t dump = old_count;
    // An empty generator has no state to lack an event, yet still needs the dump state as its only
    // state.
    bool dump_needed = old_count == 0;
    std::vector<des_transition> merged;
    for (int64_t i = 0; i < old_count; i++) {
        des_state& s = d[i];
        s.flags ^= STATE_MARKED;
        // Merge walk: alphabet events the state lacks go to the dump state.
        merged.clear();
        size_t j = 0;
        bool lacking = false;
        for (uint16_t e : alphabet) {
            while (j < s.transitions.size() && s.transitions[j].event < e) merged.push_back(s.transitions[j++]);
            if (j < s.transitions.size() && s.transitions[j].event == e) {
                while (j < s.transitions.size() && s.transitions[j].event == e) merged.push_back(s.transitions[j++]);
            } else {
                merged.push_back({dump, e});
                lacking = true;
            }
        }
        while (j < s.transitions.size()) merged.push_back(s.transitions[j++]);
        // A state lacking nothing keeps its own list, which is already sorted.
        if (lacking) {
            dump_needed = true;
            s.transitions.swap(merged);
        }
    }
    if (!dump_needed) return;
    d.emplace_back();
    des_state& ds = d.back();
    ds.flags = STATE_MARKED;
    ds.vocal_output = 0;
    ds.transitions.reserve(alphabet.size());
    // The alphabet is sorted, so the dump state's selfloop list is sorted as it is built.
    for (uint16_t e : alphabet) ds.transitions.push_back({dump, e});
}

event_set collect_state_events(int64_t state, const des& d)
{
    event_set out;
    for (const des_transition& t : d[state].transitions)
        if (out.empty() || out.back() != t.event) out.push_back(t.event);
    return out;
}

event_set event_set_difference(const event_set& a, const event_set& b)
{
    event_set out;
    // set_difference needs both inputs sorted.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Numbers states in the order the breadth-first walk first meets them, starting from 0. Example:
// if state 0 lists targets 2 then 1, old 2 becomes 1 and old 1 becomes 2.
void bfs_recode(des& d, std::vector<int64_t>& map)
{
    const int64_t n = static_cast<int64_t>(d.size());
    map.assign(n, -1);
    if (n == 0) return;
    bfs_queue queue;
    map[0] = 0;
    int64_t next = 1;
    bfs_queue_push(queue, 0);
    while (!bfs_queue_empty(queue)) {
        int64_t s = bfs_queue_pop(queue);
        for (const des_transition& t : d[s].transitions)
            if (map[t.target] < 0) {
                map[t.target] = next++;
                bfs_queue_push(queue, t.target);
            }
    }
    des recoded = alloc_state_array(next);
    for (int64_t i = 0; i < n; i++) {
        if (map[i] < 0) continue;
        des_state& to = recoded[map[i]];
        // Only the marker bit carries over; other flag bits are cleared.
        to.flags = d[i].flags & STATE_MARKED;
        to.vocal_output = d[i].vocal_output;
        // The old lists are moved out; d is replaced by the recoded array right after.
        to.transitions = std::move(d[i].transitions);
        for (des_transition& t : to.transitions) t.target = map[t.target];
        // Renaming keeps a deterministic list sorted; with repeated events the
        // targets of one event may change order, and the list must stay sorted.
        if (!std::is_sorted(to.transitions.begin(), to.transitions.end(), transition_less))
            std::sort(to.transitions.begin(), to.transitions.end(), transition_less);
    }
    d.swap(recoded);
}

namespace {

int64_t marked_count(const des& d)
{
    int64_t m = 0;
    // Adds each state's marker bit; the result is only compared between two generators, so it
    // serves as a count.
    for (const des_state& s : d) m += s.flags & STATE_MARKED;
    return m;
}

// Equal marker, vocal output and event sequence position by position, so position k of one list
// can be paired with position k of the other.
bool same_shape(const des_state& a, const des_state& b)
{
    if ((a.flags & STATE_MARKED) != (b.flags & STATE_MARKED) || vocal_of(a) != vocal_of(b) ||
        a.transitions.size() != b.transitions.size())
        return false;
    for (size_t k = 0; k < a.transitions.size(); k++)
        if (a.transitions[k].event != b.transitions[k].event) return false;
    return true;
}

// Whether the event at position k occurs only once in the list (then its
// target is forced by any isomorphism that pairs the two states).
bool single_at(const std::vector<des_transition>& list, size_t k)
{
    uint16_t e = list[k].event;
    // Example: events [1, 2, 2, 4] give false at k = 1 and k = 2, true at k = 0 and k = 3.
    return (k == 0 || list[k - 1].event != e) && (k + 1 == list.size() || list[k + 1].event != e);
}

// State of one isomorphism search: map1 is the caller's vector, so the pairing found is left in
// it; cls1 and cls2 are class numbers per state; work holds paired states whose single-event
// successors are still to be paired.
struct iso_search {
    const des& g1;
    const des& g2;
    std::vector<int64_t>& map1;  // g1 -> g2
    std::vector<int64_t> map2;   // g2 -> g1
    std::vector<int64_t> cls1, cls2;
    std::vector<int64_t> trail;  // g1 states in the order they were paired
    std::vector<std::pair<int64_t, int64_t>> work;

    iso_search(const des& a, const des& b, std::vector<int64_t>& m) : g1(a), g2(b), map1(m) {}

    bool fits(int64_t x, int64_t y) const
    {
        // Partners must share a bisimulation class and the same shape; anything else cannot be
        // paired by an isomorphism.
        return cls1[x] == cls2[y] && same_shape(g1[x], g2[y]);
    }
    void pair_up(int64_t x, int64_t y)
    {
        map1[x] = y;
        map2[y] = x;
        // The trail lets undo take back exactly the pairings made after a given point.
        trail.push_back(x);
        work.push_back({x, y});
    }
    void undo(size_t length)
    {
        while (trail.size() > length) {
            int64_t x = trail.back();
            trail.pop_back();
            // The partner is cleared through map1 before map1 itself is reset.
            map2[map1[x]] = -1;
            map1[x] = -1;
        }
    }
    // Pair (x, y) and every pair it forces; false on a conflict with the
    // one-to-one pairing so far (the caller undoes the trial).
    bool trial(int64_t x, int64_t y)
    {
        // A failed earlier trial may leave pairs in work; they must not leak into this one.
        work.clear();
        if (!fits(x, y)) return false;
        pair_up(x, y);
        while (!work.empty()) {
            auto [a, b] = work.back();
            work.pop_back();
            const auto& la = g1[a].transitions;
            const auto& lb = g2[b].transitions;
            for (size_t k = 0; k < la.size(); k++) {
                // Targets of a repeated event are not forced one to one;
                // complete_pairing_is_isomorphism checks them later.
                if (!single_at(la, k)) continue;  // checked once everything is paired
                int64_t t1 = la[k].target, t2 = lb[k].target;
                if (map1[t1] == t2) continue;
                // t1 already paired elsewhere, t2 already taken, or a mismatch breaks the
                // one-to-one pairing.
                if (map1[t1] >= 0 || map2[t2] >= 0 || !fits(t1, t2)) return false;
                pair_up(t1, t2);
            }
        }
        return true;
    }
    // Every transition maps onto a transition of the partner.
    bool complete_pairing_is_isomorphism() const
    {
        std::vector<des_transition> mapped;
        for (size_t x = 0; x < g1.size(); x++) {
            mapped = g1[x].transitions;
            for (des_transition& t : mapped) t.target = map1[t.target];
            // Renaming targets can break the order, so the mapped list is sorted before the
            // positionwise comparison.
            std::sort(mapped.begin(), mapped.end(), transition_less);
            const auto& other = g2[map1[x]].transitions;
            for (size_t k = 0; k < mapped.size(); k++)
                if (!transition_equal(mapped[k], other[k])) return false;
        }
        return true;
    }

    bool run()
    {
        const int64_t n = static_cast<int64_t>(g1.size());
        // The caller has checked that both generators have n states.
        map2.assign(n, -1);

        // Classes of the disjoint union; a class must hold as many states of
        // each generator.
        {
            des both;
            both.reserve(2 * n);
            for (const des_state& s : g1) both.push_back(s);
            for (const des_state& s : g2) {
                both.push_back(s);
                // g2's states follow g1's in the union, so its targets shift by n.
                for (des_transition& t : both.back().transitions) t.target += n;
            }
            std::vector<int64_t> cls;
            int64_t classes = refinement_state_classes(both, cls);
            cls1.assign(cls.begin(), cls.begin() + n);
            cls2.assign(cls.begin() + n, cls.end());
            std::vector<int64_t> balance(classes, 0);
            for (int64_t i = 0; i < n; i++) {
                balance[cls1[i]]++;
                balance[cls2[i]]--;
            }
            // An isomorphism maps each class onto itself, so unequal counts rule it out. Example:
            // a class with two g1 states and one g2 state gives balance 1 and false.
            for (int64_t b : balance)
                if (b != 0) return false;
        }
        // Partners by class, ascending.
        std::vector<int64_t> offset(n + 1, 0), partners(n);
        // Counting sort of g2 states by class: partners[offset[c] .. offset[c+1]) are class c's
        // states, ascending. Example: cls2 = {1, 0, 1} gives offset {0, 1, 3} and partners {1, 0,
        // 2}.
        for (int64_t y = 0; y < n; y++) offset[cls2[y] + 1]++;
        for (int64_t c = 0; c < n; c++) offset[c + 1] += offset[c];
        {
            std::vector<int64_t> fill(offset.begin(), offset.end() - 1);
            for (int64_t y = 0; y < n; y++) partners[fill[cls2[y]]++] = y;
        }

        // The initial states must be partners; this pairing is not a choice, so backtracking never
        // takes it back.
        if (!trial(0, 0)) return false;

        // A choice records the state, the position tried among its class's partners, and the trail
        // length to restore before trying the next position.
        struct choice { int64_t x; int64_t pos; size_t trail_length; };
        std::vector<choice> choices;
        int64_t x = 1, pos = 0;
        auto backtrack = [&]() {
            if (choices.empty()) return false;
            choice c = choices.back();
            choices.pop_back();
            undo(c.trail_length);
            x = c.x;
            pos = c.pos + 1;
            return true;
        };
        for (;;) {
            // States already forced by earlier trials need no choice.
            while (x < n && map1[x] >= 0) {
                core_trace("ISO1: %ld %ld", static_cast<long>(x), static_cast<long>(n));
                x++;
                pos = 0;
            }
            if (x == n) {
                // A complete pairing can still map repeated-event targets wrongly; then the latest
                // choice is revisited.
                if (complete_pairing_is_isomorphism()) return true;
                if (!backtrack()) return false;
                continue;
            }
            core_trace("ISO1: %ld %ld", static_cast<long>(x), static_cast<long>(n));
            bool placed = false;
            const int64_t c = cls1[x];
            // pos continues from where backtracking left off, so no partner is tried twice for the
            // same earlier choices.
            for (; offset[c] + pos < offset[c + 1]; pos++) {
                int64_t y = partners[offset[c] + pos];
                if (map2[y] >= 0) continue;
                size_t length = trail.size();
                if (trial(x, y)) {
                    choices.push_back({x, pos, length});
                    placed = true;
                    break;
                }
                // A failed trial may have paired several states; all of them are taken back before
                // the next candidate.
                undo(length);
            }
            if (placed) {
                x++;
                pos = 0;
            } else if (!backtrack()) {
                return false;
            }
        }
    }
};

}  // namespace

bool isomorph_test(const des& d1, const des& d2, std::vector<int64_t>& map)
{
    map.assign(d1.size(), -1);
    // Cheap counts that every isomorphism keeps reject most mismatches before any search.
    if (d1.size() != d2.size() || marked_count(d1) != marked_count(d2) ||
        count_transitions(d1) != count_transitions(d2))
        return false;
    if (d1.empty()) return true;
    iso_search search(d1, d2, map);
    if (search.run()) return true;
    // Takes back every pairing on the trail, including the ones from a failed trial of the initial
    // states.
    search.undo(0);
    return false;
}

bool all_events_controllable(const des& d)
{
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            if (!event_controllable(t.event)) return false;
    return true;
}

std::string corrupted_target_message(int64_t target)
{
    char text[64];
    // The fixed text plus any long value fits in 64 bytes.
    std::snprintf(text, sizeof text, "Corrupted DES file: %ld out of range", static_cast<long>(target));
    return text;
}

transition_check check_transition_lists(const des& d, int64_t* bad_target)
{
    const int64_t n = static_cast<int64_t>(d.size());
    for (const des_state& s : d) {
        for (size_t j = 0; j < s.transitions.size(); j++) {
            // Equal events are adjacent only in a list sorted by event; within a state, position
            // j's event is checked before its target.
            if (j > 0 && s.transitions[j].event == s.transitions[j - 1].event)
                return transition_check::nondeterministic;
            int64_t t = s.transitions[j].target;
            if (t < 0 || t >= n) {
                // bad_target is optional; the first out-of-range target in state order is
                // reported.
                if (bad_target) *bad_target = t;
                return transition_check::corrupted;
            }
        }
    }
    return transition_check::ok;
}

void restrict_to_marked_states(des& d, des& result)
{
    // Leaves both d and result untouched in this case.
    if (d.empty() || !(d[0].flags & STATE_MARKED)) return;
    bool other_marked = false, all_marked = true;
    // Starts at 1: state 0 is known to be marked.
    for (size_t i = 1; i < d.size(); i++) {
        if (d[i].flags & STATE_MARKED) other_marked = true;
        else all_marked = false;
    }
    if (!other_marked) {
        des one = alloc_state_array(1);
        one[0].flags = STATE_MARKED;
        for (const des_transition& t : d[0].transitions)
            if (t.target == 0) one[0].transitions.push_back(t);
        result.swap(one);
        return;
    }
    if (!all_marked) {
        for (des_state& s : d)
            std::erase_if(s.transitions,
                          [&](const des_transition& t) { return !(d[t.target].flags & STATE_MARKED); });
        trim_des(d);
    }
    result = std::move(d);
    // Leaves d empty after the move rather than in an unspecified moved-from state.
    d.clear();
}
