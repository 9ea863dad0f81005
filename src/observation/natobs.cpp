// The natural observer (see observation/natobs.h).
#include "observation/natobs.h"

#include <algorithm>

#include "des/des_file.h"
#include "des/project.h"
#include "observation/quasi_congruence.h"

namespace {

// Breadth-first search over null transitions from `sources` (all marked
// first); `hit` is asked about the target of every transition followed,
// visited or not, and a hit ends the search with false.
template <typename Hit>
bool null_search(const des& d, const std::vector<int64_t>& sources, const event_flags& null_events,
                 visit_marks& marks, Hit hit)
{
    // The marks are reset for d's states on each search. A source listed twice is queued only
    // once.
    marks.begin(d.size());
    bfs_queue queue;
    for (int64_t s : sources)
        if (!marks.seen(s)) {
            marks.mark(s);
            bfs_queue_push(queue, s);
        }
    while (!bfs_queue_empty(queue)) {
        const int64_t v = bfs_queue_pop(queue);
        for (const des_transition& t : d[static_cast<size_t>(v)].transitions) {
            if (!null_events[t.event])
                continue;
            // `hit` is asked before the visited check, so a state reached again, a source
            // included, is still tested. The candidate test needs this to catch a path back into a
            // state of another group.
            if (hit(t.target))
                return false;
            if (!marks.seen(t.target)) {
                marks.mark(t.target);
                bfs_queue_push(queue, t.target);
            }
        }
    }
    return true;
}

}  // namespace

bool event_list_delete(event_set& list, uint16_t event)
{
    // The list must be ascending for lower_bound to find the event.
    auto it = std::lower_bound(list.begin(), list.end(), event);
    if (it == list.end() || *it != event)
        return false;
    list.erase(it);
    return true;
}

natobs_classes natobs_classes_of(const state_partition& cells, int64_t n)
{
    natobs_classes work;
    // A negative n gives empty tables.
    const size_t count = static_cast<size_t>(std::max<int64_t>(n, 0));
    // States outside every cell keep -1, which natobs_extend_image treats as a partition it cannot
    // use.
    work.cell_of.assign(count, -1);
    for (size_t c = 0; c < cells.cells.size(); ++c)
        for (int64_t s : cells.cells[c].members)
            if (s >= 0 && static_cast<size_t>(s) < count)
                work.cell_of[static_cast<size_t>(s)] = static_cast<int64_t>(c);
    // group_of and group_count start cleared. natobs_candidate_test restores this state after each
    // event it tests.
    work.group_of.assign(count, -1);
    work.group_count.assign(count, 0);
    return work;
}

bool null_path_reaches(const des& d, int64_t x, const event_flags& null_events,
                       const state_set& x_set, visit_marks& marks)
{
    return null_search(d, {x}, null_events, marks, [&](int64_t y) {
        // A one-state set is compared directly instead of searched. x is tested only if a null
        // path leads back to it.
        return x_set.size() == 1 ? x_set[0] == y : std::binary_search(x_set.begin(), x_set.end(), y);
    });
}

std::vector<transition_triple> collect_cell_transitions(int64_t c, uint16_t e, int64_t t,
                                                        const des& d,
                                                        const state_partition& cells,
                                                        const std::vector<int64_t>& cell_of,
                                                        const event_set& image)
{
    std::vector<transition_triple> out;
    // An empty move from a class into itself yields nothing.
    if (e == EMPTY_EVENT && c == t)
        return out;
    // Members ascending, each list sorted: the triples come out in order.
    for (int64_t x : cells.cells[static_cast<size_t>(c)].members) {
        const std::vector<des_transition>& row = d[static_cast<size_t>(x)].transitions;
        // For EMPTY_EVENT the whole row is scanned. For any other event event_range narrows it to
        // that event's transitions.
        auto range = e == EMPTY_EVENT ? std::make_pair(row.data(), row.data() + row.size())
                                      : event_range(row, e);
        for (auto tr = range.first; tr != range.second; ++tr) {
            if (cell_of[static_cast<size_t>(tr->target)] != t)
                continue;
            // Under EMPTY_EVENT only transitions on events outside `image` count, since those are
            // the unobserved ones.
            if (e == EMPTY_EVENT &&
                (image.size() == 1 ? image[0] == tr->event
                                   : std::binary_search(image.begin(), image.end(), tr->event)))
                continue;
            out.push_back({x, tr->event, tr->target});
        }
    }
    return out;
}

bool natobs_candidate_test(int64_t c, const event_set& trial, const event_set& image,
                           const des& d, const des& q, const state_partition& cells,
                           natobs_classes& work)
{
    // The trial's null events: every event not kept (only events of d are
    // ever looked up, since the searches follow d's transitions).
    if (work.trial_null.empty() || work.trial != trial) {
        work.trial = trial;
        work.trial_null.assign(65536, 1);
        for (uint16_t e : trial)
            work.trial_null[e] = 0;
    }
    const event_flags& null_events = work.trial_null;

    const std::vector<des_transition>& qrow = q[static_cast<size_t>(c)].transitions;
    const std::vector<int64_t>& members = cells.cells[static_cast<size_t>(c)].members;
    std::vector<int64_t> targets;
    std::vector<std::vector<int64_t>> groups;
    for (uint16_t ev : image) {
        auto range = event_range(qrow, ev);
        // A quotient event with fewer than two targets is deterministic at c, so there is nothing
        // to keep apart.
        if (range.second - range.first < 2)
            continue;
        targets.clear();
        for (auto t = range.first; t != range.second; ++t)
            targets.push_back(t->target);  // ascending and distinct in a sorted list
        // X_j: the members with an ev move into target class j.
        groups.assign(targets.size(), {});
        for (int64_t x : members) {
            for (auto r = event_range(d[static_cast<size_t>(x)].transitions, ev); r.first != r.second;
                 ++r.first) {
                // Only moves into one of the quotient's ev-target classes are grouped. The target
                // list is ascending, so lower_bound finds the class's group.
                const int64_t cls = work.cell_of[static_cast<size_t>(r.first->target)];
                auto it = std::lower_bound(targets.begin(), targets.end(), cls);
                if (it == targets.end() || *it != cls)
                    continue;
                std::vector<int64_t>& g = groups[static_cast<size_t>(it - targets.begin())];
                // Members are visited in ascending order, so a member with several ev moves into
                // one class would be a repeat only at the group's back.
                if (!g.empty() && g.back() == x)
                    continue;
                g.push_back(x);
                const size_t xs = static_cast<size_t>(x);
                // group_of keeps a member's first group. group_count stops at 2, which means the
                // member lies in two or more groups.
                if (work.group_count[xs] == 0)
                    work.group_of[xs] = it - targets.begin();
                if (work.group_count[xs] < 2)
                    ++work.group_count[xs];
            }
        }
        // Some member of X_j reaches some member of another X_l exactly when
        // one search from all of X_j at once does, so one search per group.
        bool distinct = true;
        for (size_t j = 0; j < groups.size() && distinct; ++j) {
            if (groups[j].empty())
                continue;
            const int64_t jj = static_cast<int64_t>(j);
            // The search from group j hits a state that lies in two groups, or in one group other
            // than j. Example: from X_0 a null path to y with group_of 1 makes ev indistinct, and
            // c fails.
            distinct = null_search(d, groups[j], null_events, work.marks, [&](int64_t y) {
                const size_t ys = static_cast<size_t>(y);
                return work.group_count[ys] >= 2 ||
                       (work.group_count[ys] == 1 && work.group_of[ys] != jj);
            });
        }
        // Only the members that were touched are reset, so the next event starts clean without a
        // pass over all states.
        for (const std::vector<int64_t>& g : groups)
            for (int64_t x : g) {
                work.group_count[static_cast<size_t>(x)] = 0;
                work.group_of[static_cast<size_t>(x)] = -1;
            }
        if (!distinct)
            return false;
    }
    return true;
}

int natobs_extend_image(const des& d, const des& q, const event_set& image,
                        const state_partition& cells, event_set& out)
{
    // The quotient must be the one of this partition; anything else would
    // index classes that do not exist.
    if (q.size() != cells.cells.size())
        return NATOBS_FAILED;
    natobs_classes work = natobs_classes_of(cells, static_cast<int64_t>(d.size()));
    // Every input state needs a class, since cell_of is indexed by transition targets.
    for (int64_t c : work.cell_of)
        if (c < 0)
            return NATOBS_FAILED;
    const event_flags in_image = event_flags_of(image);

    // The unobservable events of the transitions joining two classes that
    // the quotient links by an empty move.
    event_set s1(image);
    std::vector<int64_t> empty_targets;
    // For each quotient state, the other classes it reaches by an empty move are collected. A row
    // sorted by event gives them in ascending order for the binary search.
    for (size_t c = 0; c < q.size(); ++c) {
        empty_targets.clear();
        auto range = event_range(q[c].transitions, EMPTY_EVENT);
        for (auto t = range.first; t != range.second; ++t)
            if (t->target != static_cast<int64_t>(c))
                empty_targets.push_back(t->target);
        if (empty_targets.empty())
            continue;
        for (int64_t x : cells.cells[c].members)
            for (const des_transition& t : d[static_cast<size_t>(x)].transitions) {
                const int64_t cls = work.cell_of[static_cast<size_t>(t.target)];
                // The event of a member's transition is added when it is unobservable and crosses
                // into one of those classes.
                if (!in_image[t.event] && cls != static_cast<int64_t>(c) &&
                    std::binary_search(empty_targets.begin(), empty_targets.end(), cls))
                    insert_event_sorted(s1, t.event);
            }
    }

    // The quotient states with an ambiguous image event.
    std::vector<int64_t> ambiguous;
    // Within a row sorted by event, a non-empty event that appears twice in a row means c has two
    // targets for it.
    for (size_t c = 0; c < q.size(); ++c) {
        const std::vector<des_transition>& row = q[c].transitions;
        for (size_t i = 1; i < row.size(); ++i)
            if (row[i].event != EMPTY_EVENT && row[i].event == row[i - 1].event) {
                ambiguous.push_back(static_cast<int64_t>(c));
                break;
            }
    }
    // With no ambiguous class the crossing events alone are the extension.
    if (ambiguous.empty()) {
        out.swap(s1);
        return NATOBS_OK;
    }

    // Unobservable events inside those classes: all added, then each one not
    // already needed dropped again when the classes stay distinguishable
    // without it.
    event_set inside;
    // These are the unobservable, non-empty events of transitions that stay inside an ambiguous
    // class.
    for (int64_t c : ambiguous)
        for (int64_t x : cells.cells[static_cast<size_t>(c)].members)
            for (const des_transition& t : d[static_cast<size_t>(x)].transitions)
                if (work.cell_of[static_cast<size_t>(t.target)] == c && !in_image[t.event] &&
                    t.event != EMPTY_EVENT)
                    insert_event_sorted(inside, t.event);
    event_set candidates;
    event_set not_needed;
    // Only events in `candidates` are ever deleted below. Everything else taken from s1 and
    // `inside` stays in the result.
    event_set_differences(inside, s1, candidates, not_needed);
    event_set result(s1);
    merge_event_set(result, inside);
    // Candidates are tried in ascending order, and a drop is kept. Each later trial therefore
    // starts from a list without the events dropped before it, and the outcome depends on that
    // order.
    for (uint16_t k : candidates) {
        event_set trial(result);
        event_list_delete(trial, k);
        bool all = true;
        for (int64_t c : ambiguous)
            if (!natobs_candidate_test(c, trial, image, d, q, cells, work)) {
                all = false;
                break;
            }
        if (all)
            result.swap(trial);
    }
    out.swap(result);
    return NATOBS_OK;
}

int natobs_compute(des& quotient, const std::string& input, event_set& null_events,
                   event_set& image, event_set& out, std::vector<int64_t>& class_map, int mode,
                   const natobs_report& report)
{
    // The seed is reported before the input is read, so it is reported even when the read fails.
    if (report.seed_image)
        report.seed_image(image);
    des d;
    int64_t init = 0;
    // A read result of 0 means the input could not be read. The caller's lists have not been
    // changed at that point.
    if (read_des_file(input, d, init) == 0)
        return NATOBS_INPUT_UNREADABLE;
    for (;;) {
        std::vector<int64_t> map;
        state_partition cells;
        des q;
        quasi_congruence_quotient(d, null_events, image, mode, false, q, map, &cells);
        if (is_deterministic(q)) {
            if (report.observer_image)
                report.observer_image(image);
            quotient.swap(q);
            out = image;
            if (!map.empty())  // 0 states or an empty image give no map
                class_map.swap(map);
            return NATOBS_OK;
        }
        event_set extended;
        // Here no quotient is handed over, but `image` and `null_events` may already hold earlier
        // iterations' extensions.
        if (natobs_extend_image(d, q, image, cells, extended) != NATOBS_OK)
            return NATOBS_FAILED;
        // The list only grows; unchanged, the next iteration would repeat
        // this one for ever.
        if (extended == image)
            return NATOBS_FAILED;
        image.swap(extended);
        // The null list is rebuilt from scratch as every event of d that is not in the new image.
        null_events.clear();
        add_events_not_in_list(null_events, d, image);
    }
}
