// The development cores (see des/dev_cores.h).
#include "des/dev_cores.h"

#include <algorithm>
#include <utility>

#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/project.h"
#include "des/supcon.h"

namespace {

// Tracing switched off for the lifetime of the guard, whatever the program
// installed; the hooks come back even when the search throws.
class quiet_trace {
public:
    quiet_trace() : saved_(installed_core_hooks())
    {
        core_hooks quiet = saved_;
        quiet.tracing = nullptr;
        install_core_hooks(quiet);
    }
    ~quiet_trace() { install_core_hooks(saved_); }
    quiet_trace(const quiet_trace&) = delete;
    quiet_trace& operator=(const quiet_trace&) = delete;

private:
    core_hooks saved_;
};

// Breadth-first search from p over d; tree state t gets the one transition
// (e, parent) by which t was first reached. Ends as soon as a transition
// into q is seen. The caller has set STATE_REACHED on p only.
void bfs_parent_tree(int64_t p, des& d, des& tree, int64_t q)
{
    bfs_queue queue;
    bfs_queue_push(queue, p);
    while (!bfs_queue_empty(queue)) {
        const int64_t s = bfs_queue_pop(queue);
        for (const des_transition& t : d[static_cast<size_t>(s)].transitions) {
            des_state& target = d[static_cast<size_t>(t.target)];
            if (!(target.flags & STATE_REACHED)) {
                target.flags |= STATE_REACHED;
                bfs_queue_push(queue, t.target);
                insert_transition_sorted(tree[static_cast<size_t>(t.target)].transitions, t.event, s);
            }
            if (t.target == q)
                return;
        }
    }
}

// Each tree transition (e, t) of s becomes (e, s) in state t of `result`.
void reverse_tree_edges(int64_t s, const des& tree, des& result)
{
    for (const des_transition& t : tree[static_cast<size_t>(s)].transitions)
        insert_transition_sorted(result[static_cast<size_t>(t.target)].transitions, t.event, s);
}

bool read_input(const std::string& name, des& d)
{
    int64_t init = 0;
    return read_des_file(name, d, init) == 1;
}

dev_core_status write_result(const std::string& name, const des& d)
{
    return write_des_file(name, d, 0) == 0 ? dev_core_status::ok : dev_core_status::write_failed;
}

}  // namespace

void coreach_all_quiet(des& d)
{
    quiet_trace quiet;
    coreach_all(d);
}

void shortest_path_des(des d, des& result, int64_t p, int64_t q)
{
    const int64_t count = static_cast<int64_t>(d.size());
    if (p < 0 || p >= count || q < 0 || q >= count) {
        des none(d.size());
        free_des(d);
        result.swap(none);
        return;
    }
    for (des_state& s : d)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    d[static_cast<size_t>(p)].flags |= STATE_REACHED;
    des tree(static_cast<size_t>(count));
    bfs_parent_tree(p, d, tree, q);
    free_des(d);

    // The tree points from child to parent, so a search from q over it marks
    // q and its parents back to p (q alone when q was never reached or q == p).
    for (des_state& s : tree)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    tree[static_cast<size_t>(q)].flags |= STATE_REACHED;
    reach_bfs(q, tree);

    des path(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        reverse_tree_edges(i, tree, path);
        path[static_cast<size_t>(i)].flags = tree[static_cast<size_t>(i)].flags & STATE_REACHED;
    }
    free_des(tree);
    purge_unflagged(path);
    for (des_state& s : path)
        s.flags = 0;
    copy_des(result, path);
}

void extend_occ_event_set(const des& d, const event_set& image, event_set& extended)
{
    des reverse;
    build_reverse_des(reverse, d);
    event_set list = image;
    std::vector<uint8_t> reached(d.size(), 0);
    bfs_queue queue;
    // Seeds in ascending order, each queued once.
    for (size_t s = 0; s < d.size(); ++s)
        for (const des_transition& t : d[s].transitions)
            if (event_uncontrollable(t.event) && find_event(image, t.event)) {
                reached[s] = 1;
                bfs_queue_push(queue, static_cast<int64_t>(s));
                break;
            }
    while (!bfs_queue_empty(queue)) {
        const int64_t x = bfs_queue_pop(queue);
        for (const des_transition& r : reverse[static_cast<size_t>(x)].transitions) {
            if (find_event(list, r.event))
                continue;
            if (event_controllable(r.event)) {
                insert_event_sorted(list, r.event);
            } else if (!reached[static_cast<size_t>(r.target)]) {
                reached[static_cast<size_t>(r.target)] = 1;
                bfs_queue_push(queue, r.target);
            }
        }
    }
    extended.swap(list);
}

des attach_transform(const des& des1, const des& des2, int64_t a)
{
    des result;
    copy_des(result, des1);
    if (des2.empty())
        return result;
    const int64_t n1 = static_cast<int64_t>(des1.size());
    auto convert = [&](int64_t t) { return t == 0 ? a : t + n1 - 1; };
    resize_state_array(result, n1 + static_cast<int64_t>(des2.size()) - 1);
    for (size_t j = 0; j < des2.size(); ++j) {
        const int64_t into = j == 0 ? a : static_cast<int64_t>(j) + n1 - 1;
        des_state& s = result[static_cast<size_t>(into)];
        if (j > 0) {
            s.flags = des2[j].flags & STATE_MARKED;
            s.vocal_output = vocal_word(des2[j].vocal_output);
        }
        for (const des_transition& t : des2[j].transitions)
            insert_transition_sorted(s.transitions, t.event, convert(t.target));
    }
    return result;
}

dev_core_status attach_des(int64_t a, const std::string& des1_name, const std::string& des2_name,
                           const std::string& des3_name)
{
    des des1, des2;
    if (!read_input(des1_name, des1) || !read_input(des2_name, des2))
        return dev_core_status::input_unreadable;
    if (a < 0 || a >= static_cast<int64_t>(des1.size()))
        return dev_core_status::bad_argument;
    des result = attach_transform(des1, des2, a);
    free_des(des1);
    free_des(des2);
    return write_result(des3_name, result);
}

des statemap_transform(const des& d, const std::vector<state_pair>& pairs)
{
    // The list is sorted by old value, then new value: the first pair of a
    // state is its lower bound.
    auto image = [&](int64_t x) {
        auto it = std::lower_bound(pairs.begin(), pairs.end(), state_pair{x, INT64_MIN});
        return it != pairs.end() && it->first == x ? it->second : x;
    };
    des result(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        std::vector<des_transition>& into =
            result[static_cast<size_t>(image(static_cast<int64_t>(i)))].transitions;
        for (const des_transition& t : d[i].transitions)
            insert_transition_sorted(into, t.event, image(t.target));
    }
    return result;
}

dev_core_status statemap_des(const std::vector<state_pair>& pairs, const std::string& des1_name,
                             const std::string& des2_name)
{
    des d;
    if (!read_input(des1_name, d))
        return dev_core_status::input_unreadable;
    const int64_t n = static_cast<int64_t>(d.size());
    for (const state_pair& p : pairs)
        if (p.first < 0 || p.first >= n || p.second < 0 || p.second >= n)
            return dev_core_status::bad_argument;
    des result = statemap_transform(d, pairs);
    free_des(d);
    return write_result(des2_name, result);
}

des invrelabel_transform(const des& d, const std::vector<keyed_state_set>& map)
{
    des w;
    copy_des(w, d);
    // One entry at a time, in key order, each on the determinised result of
    // the ones before it: a later key also relabels what an earlier entry
    // made, and an entry that merges two exits splits no state of the next.
    std::vector<des_transition> list;
    for (const keyed_state_set& entry : map) {
        const auto old_event = static_cast<uint16_t>(entry.key);
        bool changed = false;
        for (des_state& state : w) {
            list.clear();
            bool here = false;
            for (const des_transition& t : state.transitions) {
                if (t.event != old_event) {
                    list.push_back(t);
                    continue;
                }
                here = true;
                for (int64_t n : entry.states)
                    list.push_back({t.target, static_cast<uint16_t>(n)});
            }
            if (!here)
                continue;
            changed = true;
            std::sort(list.begin(), list.end(), transition_less);
            list.erase(std::unique(list.begin(), list.end(), transition_equal), list.end());
            state.transitions = list;
        }
        if (changed)
            determinise_des(w);
    }
    return w;
}

dev_core_status invrelabel_des(const std::vector<keyed_state_set>& map,
                               const std::string& des1_name, const std::string& des2_name)
{
    des d;
    if (!read_input(des1_name, d))
        return dev_core_status::input_unreadable;
    des result = invrelabel_transform(d, map);
    free_des(d);
    return write_result(des2_name, result);
}

void collect_blocked_events(const event_set& events, const des& product, event_set& blocked)
{
    event_set used;
    collect_event_set(product, used);
    event_set unused;
    for (uint16_t e : events)
        if (!find_event(used, e))
            unused.push_back(e);
    merge_event_set(blocked, unused);
}

void collect_blocked_events(const des& first, const des& second, const des& product,
                            event_set& blocked)
{
    event_set events;
    collect_event_set(first, events);
    collect_event_set(second, events);
    collect_blocked_events(events, product, blocked);
}
