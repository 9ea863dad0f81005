// Sorted-set primitives and the work lists of the graph searches.
#include "des/sets.h"

#include <algorithm>

// State pairs order by first, then second; find_pair, insert_pair_sorted and any map sorted by old
// then new number rely on this order.
bool operator<(const state_pair& a, const state_pair& b)
{
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}
bool operator==(const state_pair& a, const state_pair& b)
{
    return a.first == b.first && a.second == b.second;
}
// Triples order by source, then event, then target, so each source's transitions sit together,
// grouped by event.
bool operator<(const transition_triple& a, const transition_triple& b)
{
    if (a.source != b.source)
        return a.source < b.source;
    if (a.event != b.event)
        return a.event < b.event;
    return a.target < b.target;
}
bool operator==(const transition_triple& a, const transition_triple& b)
{
    return a.source == b.source && a.event == b.event && a.target == b.target;
}
// Quads order by exit, event, entrance, then output; two quads that differ only in output are
// distinct entries.
bool operator<(const vocal_quad& a, const vocal_quad& b)
{
    if (a.exit != b.exit)
        return a.exit < b.exit;
    if (a.event != b.event)
        return a.event < b.event;
    if (a.entrance != b.entrance)
        return a.entrance < b.entrance;
    return a.output < b.output;
}
bool operator==(const vocal_quad& a, const vocal_quad& b)
{
    return a.exit == b.exit && a.event == b.event && a.entrance == b.entrance &&
           a.output == b.output;
}

// Binary-search insert shared by every sorted kind.
template <class T, class Less>
static bool insert_sorted(std::vector<T>& v, const T& x, Less less)
{
    // lower_bound gives the first element not below x; if x is not below it either, the two are
    // equivalent under `less`, so the value is already present and nothing is inserted.
    auto it = std::lower_bound(v.begin(), v.end(), x, less);
    if (it != v.end() && !less(x, *it))
        return false;
    // Insertion shifts the tail, so each insert costs O(log n) to find the place plus O(n) to move
    // the rest.
    v.insert(it, x);
    return true;
}

bool insert_transition_sorted(std::vector<des_transition>& list, uint16_t event, int64_t target)
{
    return insert_sorted(list, des_transition{target, event}, transition_less);
}

bool insert_event_sorted(event_set& set, uint16_t event)
{
    return insert_sorted(set, event, std::less<uint16_t>());
}

bool insert_state_sorted(state_set& set, int64_t state)
{
    return insert_sorted(set, state, std::less<int64_t>());
}

bool insert_pair_sorted(std::vector<state_pair>& list, int64_t a, int64_t b)
{
    return insert_sorted(list, state_pair{a, b}, std::less<state_pair>());
}

bool insert_triple_sorted(std::vector<transition_triple>& list, int64_t source, uint16_t event,
                          int64_t target)
{
    return insert_sorted(list, transition_triple{source, event, target},
                         std::less<transition_triple>());
}

bool insert_quad_sorted(std::vector<vocal_quad>& list, int64_t exit, uint16_t event,
                        int64_t entrance, int16_t output)
{
    return insert_sorted(list, vocal_quad{exit, event, entrance, output},
                         std::less<vocal_quad>());
}

// `list` stays sorted by key with at most one entry per key; a missing key gets an empty entry at
// its sorted place before `value` joins that entry's sorted states.
bool insert_into_keyed_set(std::vector<keyed_state_set>& list, int64_t key, int64_t value,
                           size_t* entry_index)
{
    auto it = std::lower_bound(list.begin(), list.end(), key,
                               [](const keyed_state_set& e, int64_t k) { return e.key < k; });
    bool created = false;
    if (it == list.end() || it->key != key) {
        keyed_state_set entry;
        entry.key = key;
        it = list.insert(it, std::move(entry));
        created = true;
    }
    insert_state_sorted(it->states, value);
    // The index is taken after any insertion, so it is correct even though a new entry shifts
    // every later entry up by one.
    if (entry_index)
        *entry_index = static_cast<size_t>(it - list.begin());
    // True only when the key was new; adding a value already under an existing key still returns
    // false.
    return created;
}

bool delete_transition(std::vector<des_transition>& list, uint16_t event, int64_t target)
{
    des_transition x{target, event};
    auto it = std::lower_bound(list.begin(), list.end(), x, transition_less);
    if (it == list.end() || !transition_equal(*it, x))
        return false;
    list.erase(it);
    // Swapping with an empty vector releases the list's capacity, which clear or erase would keep.
    if (list.empty())
        std::vector<des_transition>().swap(list);
    return true;
}

bool find_event(const event_set& set, uint16_t event)
{
    return std::binary_search(set.begin(), set.end(), event);
}

bool find_pair(const std::vector<state_pair>& list, int64_t a, int64_t b)
{
    return std::binary_search(list.begin(), list.end(), state_pair{a, b});
}

bool find_state(const state_set& set, int64_t state)
{
    return std::binary_search(set.begin(), set.end(), state);
}

// Add the elements of `more` (any order) to the sorted set `set` with one
// sort and one merge.
template <class T>
static void merge_into(std::vector<T>& set, std::vector<T> more)
{
    // `more` is sorted and deduplicated first because set_union needs both inputs sorted; `set`
    // must already be sorted and unique.
    std::sort(more.begin(), more.end());
    more.erase(std::unique(more.begin(), more.end()), more.end());
    if (more.empty())
        return;
    std::vector<T> merged;
    merged.reserve(set.size() + more.size());
    // set_union writes elements found in both inputs once, so set {2,5} with more {5,1,5} becomes
    // {1,2,5}.
    std::set_union(set.begin(), set.end(), more.begin(), more.end(), std::back_inserter(merged));
    set.swap(merged);
}

void collect_event_set(const des& d, event_set& out)
{
    // A presence table over the 16-bit event space keeps this one pass.
    std::vector<uint8_t> seen(65536, 0);
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions)
            seen[t.event] = 1;
    event_set found;
    // Scanning the table in ascending event order makes `found` sorted and duplicate-free without
    // a sort.
    for (uint32_t e = 0; e < 65536; ++e)
        if (seen[e])
            found.push_back(static_cast<uint16_t>(e));
    merge_into(out, std::move(found));
}

void merge_event_set(event_set& set, const std::vector<uint16_t>& events)
{
    merge_into(set, events);
}

// `a` may be in any order and hold repeats, while `b` must be sorted for the binary search;
// merge_into sorts and deduplicates what survives.
void event_list_difference_append(event_set& out, const std::vector<uint16_t>& a,
                                  const event_set& b)
{
    event_set more;
    for (uint16_t e : a)
        if (!find_event(b, e))
            more.push_back(e);
    merge_into(out, std::move(more));
}

// This adds to `out` every event that some transition of `d` carries and `list` lacks.
void add_events_not_in_list(event_set& out, const des& d, const event_set& list)
{
    event_set alphabet;
    collect_event_set(d, alphabet);
    event_list_difference_append(out, alphabet, list);
}

// A two-pointer walk over sorted `a` and `b`; for a {1,3,4} and b {3,5}, a_minus_b becomes {1,4}
// and b_minus_a {5}. Both outputs are built in locals and swapped in at the end, replacing their
// old contents.
void event_set_differences(const event_set& a, const event_set& b, event_set& a_minus_b,
                           event_set& b_minus_a)
{
    event_set ab, ba;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ab.push_back(a[i++]);
        } else {
            ba.push_back(b[j++]);
        }
    }
    ab.insert(ab.end(), a.begin() + static_cast<long>(i), a.end());
    ba.insert(ba.end(), b.begin() + static_cast<long>(j), b.end());
    a_minus_b.swap(ab);
    b_minus_a.swap(ba);
}

void union_state_sets(state_set& set, const std::vector<int64_t>& list)
{
    merge_into(set, list);
}

void selfloop_all_states(des& d, const std::vector<uint16_t>& events)
{
    // The events are copied, sorted and deduplicated, so the caller's list may be in any order.
    event_set loops = events;
    std::sort(loops.begin(), loops.end());
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    if (loops.empty())
        return;
    std::vector<des_transition> merged;
    for (size_t i = 0; i < d.size(); ++i) {
        std::vector<des_transition>& list = d[i].transitions;
        const int64_t self = static_cast<int64_t>(i);
        merged.clear();
        size_t k = 0;
        for (uint16_t e : loops) {
            des_transition loop{self, e};
            // The walk assumes each state's transitions are sorted by transition_less; transitions
            // ordered before the selfloop are copied ahead of it, so the merged list stays sorted.
            while (k < list.size() && transition_less(list[k], loop))
                merged.push_back(list[k++]);
            if (k < list.size() && transition_equal(list[k], loop))
                continue;  // already present: the copy from the list keeps it
            merged.push_back(loop);
        }
        merged.insert(merged.end(), list.begin() + static_cast<long>(k), list.end());
        // `merged` holds every old transition plus the new loops, so an equal size means nothing
        // was added and the list is left as it is.
        if (merged.size() != list.size())
            list.assign(merged.begin(), merged.end());
    }
}

void dfs_stack_push(dfs_stack& stack, int64_t state, uint32_t index)
{
    stack.frames.push_back({state, index});
}

void bfs_queue_push(bfs_queue& q, int64_t state)
{
    // The ring is full when count equals its size, which includes the first push into an empty
    // ring of size 0.
    const int64_t cap = static_cast<int64_t>(q.ring.size());
    if (q.count == cap) {
        // Grow into a fresh ring holding the entries in arrival order from 0.
        int64_t new_cap = cap < WORKLIST_GROWTH ? WORKLIST_GROWTH : cap * 2;
        std::vector<int64_t> ring(static_cast<size_t>(new_cap));
        // Copying from head in arrival order unwraps the ring: size 4, head 2 gives new slots
        // q[2], q[3], q[0], q[1], with head 0 and tail 4.
        for (int64_t k = 0; k < q.count; ++k)
            ring[static_cast<size_t>(k)] = q.ring[static_cast<size_t>((q.head + k) % cap)];
        q.ring.swap(ring);
        q.head = 0;
        q.tail = q.count;
    }
    q.ring[static_cast<size_t>(q.tail)] = state;
    q.tail = (q.tail + 1) % static_cast<int64_t>(q.ring.size());
    ++q.count;
}

int64_t bfs_queue_pop(bfs_queue& q)
{
    // Entries leave in arrival order, and the caller must ensure the queue is not empty, since pop
    // reads the head slot without checking count.
    int64_t s = q.ring[static_cast<size_t>(q.head)];
    q.head = (q.head + 1) % static_cast<int64_t>(q.ring.size());
    --q.count;
    return s;
}
