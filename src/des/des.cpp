// Record operations on the in-memory generator. Sorted-set primitives are in
// sets.cpp; this file only creates, copies, reverses and grows generators.
#include "des/des.h"

#include <algorithm>

#include "des/sets.h"

des alloc_state_array(int64_t count)
{
    return des(static_cast<size_t>(count < 0 ? 0 : count));
}

void resize_state_array(des& d, int64_t new_count)
{
    // std::vector gives the strong guarantee here: a failed growth leaves d as it was.
    d.resize(static_cast<size_t>(new_count < 0 ? 0 : new_count));
}

void free_des(des& d)
{
    des().swap(d);
}

void copy_des(des& result, const des& source)
{
    des copy(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const des_state& s = source[i];
        des_state& c = copy[i];
        c.flags = s.flags & STATE_FLAG_BITS;
        c.vocal_output = vocal_word(s.vocal_output);
        c.transitions = s.transitions;  // allocates exactly the source's length
        normalize_list(c.transitions);
    }
    result.swap(copy);
}

void build_reverse_des(des& result, const des& source)
{
    // Count incoming records first so every list is allocated once, with a
    // 64-bit count: a state may have far more than 65535 predecessors.
    std::vector<int64_t> incoming(source.size(), 0);
    for (const des_state& s : source)
        for (const des_transition& t : s.transitions)
            ++incoming[static_cast<size_t>(t.target)];
    des rev(source.size());
    for (size_t i = 0; i < rev.size(); ++i)
        rev[i].transitions.reserve(static_cast<size_t>(incoming[i]));
    incoming.clear();
    incoming.shrink_to_fit();
    for (size_t i = 0; i < source.size(); ++i)
        for (const des_transition& t : source[i].transitions)
            rev[static_cast<size_t>(t.target)].transitions.push_back(
                {static_cast<int64_t>(i), t.event});
    // Sources arrive in ascending order; sort by event keeps them ascending
    // within an event.
    for (des_state& s : rev)
        std::stable_sort(s.transitions.begin(), s.transitions.end(),
                         [](const des_transition& a, const des_transition& b) {
                             return a.event < b.event;
                         });
    result.swap(rev);
}

bool add_transition_grow(des& d, int64_t state, uint16_t event, int64_t target)
{
    if (state >= static_cast<int64_t>(d.size()))
        d.resize(static_cast<size_t>(state) + 1);
    return insert_transition_sorted(d[static_cast<size_t>(state)].transitions, event, target);
}

void copy_states_with_map(const des& source, des& target, const std::vector<int64_t>& map)
{
    for (size_t i = 0; i < source.size(); ++i) {
        des_state& t = target[static_cast<size_t>(map[i])];
        t.flags = static_cast<uint8_t>((t.flags & ~STATE_MARKED) | (source[i].flags & STATE_MARKED));
        t.vocal_output = vocal_word(source[i].vocal_output);
        for (const des_transition& tr : source[i].transitions)
            insert_transition_sorted(t.transitions, tr.event,
                                     map[static_cast<size_t>(tr.target)]);
    }
}

int64_t count_transitions(const des& d)
{
    int64_t n = 0;
    for (const des_state& s : d)
        n += static_cast<int64_t>(s.transitions.size());
    return n;
}

bool verify_des(const des& d)
{
    const int64_t n = static_cast<int64_t>(d.size());
    for (const des_state& s : d) {
        for (size_t k = 0; k < s.transitions.size(); ++k) {
            const des_transition& t = s.transitions[k];
            if (t.target < 0 || t.target >= n)
                return false;
            if (k > 0 && !transition_less(s.transitions[k - 1], t))
                return false;
        }
    }
    return true;
}
