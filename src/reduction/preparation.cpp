// Reduction state preparation: records, spanning tree, plant map, state info.
#include "reduction/preparation.h"

#include <algorithm>

void build_reduction_state_records(reduction_data& data)
{
    const int64_t n = data.reduction_state_count;
    // Each record names a run [first, first + count) of record_pairs; the runs are right only when
    // the triples of one source are contiguous, since first is set at a source's first triple and
    // count then only grows.
    data.records.assign(static_cast<size_t>(n), reduction_state_record{});
    data.record_pairs.clear();
    data.record_pairs.reserve(data.supervisor_triples.size());
    for (const flat_triple& t : data.supervisor_triples) {
        reduction_state_record& r = data.records[static_cast<size_t>(t.source)];
        if (r.count == 0)
            r.first = data.record_pairs.size();
        ++r.count;
        data.record_pairs.push_back({t.event, t.target});
    }
    reduction_tree_parents(data);
}

// Iterative depth-first search from state 0: each newly reached state gets its parent and
// tree_event, and tree_order lists states in discovery order; states never reached keep their
// default parent and stay out of tree_order.
void reduction_tree_parents(reduction_data& data)
{
    data.tree_order.clear();
    if (data.records.empty())
        return;
    struct frame {
        int64_t state;
        size_t index;
    };
    std::vector<frame> stack;
    std::vector<uint8_t> seen(data.records.size(), 0);
    seen[0] = 1;
    data.tree_order.push_back(0);
    // index is the next transition of the state to try; after a child's subtree is done, the
    // parent frame is popped and its index advanced past that transition.
    frame current{0, 0};
    for (;;) {
        const reduction_state_record& r = data.records[static_cast<size_t>(current.state)];
        if (current.index < r.count) {
            const reduction_transition& t = data.record_pairs[r.first + current.index];
            const size_t target = static_cast<size_t>(t.target);
            if (!seen[target]) {
                seen[target] = 1;
                data.records[target].parent = current.state;
                data.records[target].tree_event = t.event;
                data.tree_order.push_back(t.target);
                // The parent frame is saved with its index unchanged, so the transition to the
                // child is skipped only when the parent resumes.
                stack.push_back(current);
                current = {t.target, 0};
            } else {
                ++current.index;
            }
            continue;
        }
        if (stack.empty())
            break;
        current = stack.back();
        stack.pop_back();
        ++current.index;
    }
}

namespace {

// Plant states along the tree, parents before children (discovery order).
// True when every supervisor state got one.
bool map_plant_states_along_tree(reduction_data& data)
{
    const flat_triple_list& plant = data.plant_triples;
    // Start of each plant state's run (every plant state is a source).
    std::vector<size_t> run(static_cast<size_t>(data.plant_state_count) + 1, plant.size());
    // Scanning backwards leaves each run entry at the smallest index with that source; plant
    // states with no transition keep plant.size(), so the loop at 315 finds nothing for them.
    for (size_t i = plant.size(); i-- > 0;)
        run[static_cast<size_t>(plant[i].source)] = i;
    if (data.records.empty())
        return true;
    // The initial supervisor state is paired with plant state 0; with an empty plant, every
    // mapping fails.
    data.records[0].plant_state = data.plant_state_count > 0 ? 0 : -1;
    // Discovery order puts each parent before its child, so the parent's plant state is final when
    // read; the child takes the target of the first plant transition from it under the child's
    // tree_event.
    for (size_t i = 1; i < data.tree_order.size(); ++i) {
        reduction_state_record& c = data.records[static_cast<size_t>(data.tree_order[i])];
        const int64_t p = data.records[static_cast<size_t>(c.parent)].plant_state;
        if (p < 0)
            continue;  // the parent's path is already lost
        for (size_t k = run[static_cast<size_t>(p)]; k < plant.size() && plant[k].source == p; ++k)
            if (plant[k].event == c.tree_event) {
                c.plant_state = plant[k].target;
                break;
            }
    }
    for (const reduction_state_record& r : data.records)
        if (r.plant_state < 0)
            return false;
    return true;
}

}  // namespace

int map_plant_states(reduction_data& data)
{
    // Unlike map_plant_states_recursive, a failed mapping is not reported: the code is 0 either
    // way.
    map_plant_states_along_tree(data);
    return 0;
}

int map_plant_states_recursive(reduction_data& data)
{
    return map_plant_states_along_tree(data) ? 0 : 1;
}

void build_event_filters(reduction_data& data)
{
    // Compact indices of the events that some state enables: only those can
    // make two states clash, so with at most 64 of them the filters are exact.
    std::vector<int64_t> events;
    for (const reduction_state_info& s : data.state_info)
        for (const reduction_transition& t : s.by_event)
            if (events.empty() || events.back() != t.event)
                events.push_back(t.event);
    std::sort(events.begin(), events.end());
    events.erase(std::unique(events.begin(), events.end()), events.end());
    auto bit = [&](int64_t e) -> uint64_t {
        auto it = std::lower_bound(events.begin(), events.end(), e);
        if (it == events.end() || *it != e)
            return 0;
        // An event's bit is its rank among the collected events, modulo 64; e.g. with events {3,
        // 7, 40}, event 7 has rank 1 and gets bit 2. Past 64 events, ranks k and k + 64 share a
        // bit. Disabled events that no state enables get no bit.
        return uint64_t{1} << (static_cast<size_t>(it - events.begin()) & 63);
    };
    for (reduction_state_info& s : data.state_info) {
        s.enabled_filter = 0;
        s.disabled_filter = 0;
        for (const reduction_transition& t : s.by_event)
            s.enabled_filter |= bit(t.event);
        for (int64_t e : s.disabled)
            s.disabled_filter |= bit(e);
    }
}

int build_reduction_state_info(reduction_data& data, const std::string& dat_path)
{
    const size_t n = data.records.size();
    data.state_info.assign(n, reduction_state_info{});
    std::vector<uint8_t> plant_marked(static_cast<size_t>(data.plant_state_count), 0);
    for (int64_t s : data.plant_marker_list)
        plant_marked[static_cast<size_t>(s)] = 1;
    for (size_t i = 0; i < n; ++i) {
        const reduction_state_record& r = data.records[i];
        reduction_state_info& info = data.state_info[i];
        info.rep = static_cast<int64_t>(i);
        // Every state starts as its own cell and representative, which the merge passes require.
        info.cell.assign(1, static_cast<int64_t>(i));
        info.plant_marked = r.plant_state >= 0 ? plant_marked[static_cast<size_t>(r.plant_state)] : 0;
        info.transitions.assign(data.record_pairs.begin() + static_cast<std::ptrdiff_t>(r.first),
                                data.record_pairs.begin() + static_cast<std::ptrdiff_t>(r.first + r.count));
        for (const reduction_transition& t : info.transitions)
            if (!is_pad_event(t.event))
                info.by_event.push_back(t);
        // The stable sort groups transitions by event while keeping, within one event, their order
        // in transitions.
        std::stable_sort(info.by_event.begin(), info.by_event.end(),
                         [](const reduction_transition& a, const reduction_transition& b) {
                             return a.event < b.event;
                         });
    }
    for (int64_t s : data.supervisor_marker_list)
        data.state_info[static_cast<size_t>(s)].supervisor_marked = 1;
    // Filters are built after the dat file is read, since they also cover the disabled lists; the
    // read's code is returned only after that.
    const int code = reduce_read_dat_flat(data, dat_path);
    build_event_filters(data);
    return code;
}
