// Force (see des/force.h).
#include "des/force.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "base/oom.h"
#include "des/des_file.h"
#include "des/supcon.h"

void force_transform(des& d, const event_set& forcible, const event_set& preemptible,
                     uint16_t timeout)
{
    const size_t n = d.size();  // states added below are not visited
    for (size_t s = 0; s < n; ++s) {
        bool has_forcible = false;
        bool has_preemptible = false;
        // A transition whose event is in both sets counts as forcible, because the forcible test
        // runs first; this pass only decides whether s needs a timed-out copy.
        for (const des_transition& t : d[s].transitions) {
            if (find_event(forcible, t.event))
                has_forcible = true;
            else if (find_event(preemptible, t.event))
                has_preemptible = true;
        }
        if (!has_forcible || !has_preemptible)
            continue;

        // The copy's index is taken before the push_back below, so transitions into it can be
        // built while partitioning; e.g. with 10 states the copy becomes state 10.
        const int64_t t_state = static_cast<int64_t>(d.size());
        std::vector<des_transition> stays;  // what s keeps
        std::vector<des_transition> at_t;   // what the timed-out copy offers
        for (const des_transition& t : d[s].transitions) {
            if (find_event(forcible, t.event)) {
                stays.push_back(t);
            } else if (find_event(preemptible, t.event)) {
                at_t.push_back(t);
            } else {
                stays.push_back(t);
                // A selfloop on s becomes a selfloop on the copy, so (3, e, 3) with t_state 10
                // gives (10, e, 10) in the copy.
                at_t.push_back({t.target == static_cast<int64_t>(s) ? t_state : t.target, t.event});
            }
        }
        // Redirected selfloops can break the list order, so the copy's list is sorted again and
        // repeated transitions are dropped.
        std::sort(at_t.begin(), at_t.end(), transition_less);
        at_t.erase(std::unique(at_t.begin(), at_t.end(), transition_equal), at_t.end());

        des_state copy;
        copy.transitions = std::move(at_t);
        d.push_back(std::move(copy));
        // stays keeps the original order, so the timeout transition can be inserted in sorted
        // position.
        d[s].transitions = std::move(stays);
        insert_transition_sorted(d[s].transitions, timeout, t_state);
    }
    reach_compact(d);
}

int force_des(const event_set& forcible, const event_set& preemptible, uint16_t timeout,
              const std::string& des1_name, const std::string& des2_name)
{
    try {
        des input;
        int64_t init = 0;
        // The exhausted case is tested first so that it gets its own code instead of
        // FORCE_INPUT_UNREADABLE.
        const des_read_status read = read_des(des1_name, input, init).status;
        if (read == des_read_status::fresh_events_exhausted)
            return FORCE_FRESH_EVENTS_EXHAUSTED;
        if (read != des_read_status::ok)
            return FORCE_INPUT_UNREADABLE;
        des work;
        copy_des(work, input);
        free_des(input);
        force_transform(work, forcible, preemptible, timeout);
        if (write_des_file(des2_name, work, init) != 0)
            return FORCE_WRITE_FAILED;
        return FORCE_OK;
    } catch (const std::bad_alloc&) {
        handle_out_of_memory();
        return FORCE_OUT_OF_MEMORY;
    }
}
