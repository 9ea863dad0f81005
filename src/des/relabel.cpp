// Relabelling of events and the fix of nondeterminism with fresh events.
// Erasing the fresh events is left to the callers (des/project.h).
#include "des/relabel.h"

#include <algorithm>

#include "des/basic_ops.h"
#include "des/core_hooks.h"

const char* const FIX_SEMI_FAIL_MESSAGE = "Excessed maximum - fix semi-deterministism has fail";

relabel_status relabel_des_events(const des& input, des& result, const std::vector<state_pair>& map,
                                  event_set& fresh, int64_t* bad_target)
{
    des built = alloc_state_array(static_cast<int64_t>(input.size()));
    for (size_t i = 0; i < input.size(); i++) {
        const des_state& from = input[i];
        des_state& to = built[i];
        to.flags = from.flags & STATE_MARKED;
        to.vocal_output = vocal_word(vocal_of(from));
        to.transitions.reserve(from.transitions.size());
        for (const des_transition& t : from.transitions) {
            // The first pair of an old number applies (the map is sorted by
            // old, then new number).
            auto it = std::lower_bound(map.begin(), map.end(), static_cast<int64_t>(t.event),
                                       [](const state_pair& p, int64_t old) { return p.first < old; });
            uint16_t event = t.event;
            if (it != map.end() && it->first == t.event) event = static_cast<uint16_t>(it->second);
            to.transitions.push_back({t.target, event});
        }
        std::sort(to.transitions.begin(), to.transitions.end(), transition_less);
        to.transitions.erase(std::unique(to.transitions.begin(), to.transitions.end(), transition_equal),
                             to.transitions.end());
    }
    relabel_status status = relabel_status::ok;
    switch (check_transition_lists(built, bad_target)) {
    case transition_check::ok:
        break;
    case transition_check::corrupted:
        return relabel_status::corrupted_target;
    case transition_check::nondeterministic:
        status = fix_semi_determinism(built, false, fresh);
        if (status != relabel_status::ok) return status;
        break;
    }
    result.swap(built);
    return status;
}

relabel_status fix_semi_determinism(des& d, bool exempt_zero, event_set& fresh)
{
    // U: the events carried when the fix starts; fresh events avoid them.
    std::vector<uint8_t> used(65536, 0);
    for (const des_state& s : d)
        for (const des_transition& t : s.transitions) used[t.event] = 1;

    for (int64_t s = 0; s < static_cast<int64_t>(d.size()); s++) {
        core_trace("FIX_SEMI: %ld %ld", static_cast<long>(s), static_cast<long>(d.size()));
        if (d[s].transitions.empty()) continue;
        uint32_t k = 0;  // fresh candidate, restarted at every state
        uint16_t p = d[s].transitions[0].event;
        size_t j = 1;
        while (j < d[s].transitions.size()) {
            const des_transition tj = d[s].transitions[j];
            if (exempt_zero && tj.event == 0) {
                p = 0;
                j++;
                continue;
            }
            if (tj.event != p) {
                p = tj.event;
                j++;
                continue;
            }
            // Move (p, target) behind a fresh event into a new state that
            // offers every other event of s; position j is examined again.
            const int64_t n_state = static_cast<int64_t>(d.size());
            des_state added;
            added.flags = d[s].flags & STATE_MARKED;
            added.vocal_output = 0;
            for (const des_transition& t : d[s].transitions)
                if (t.event != p) added.transitions.push_back(t);
            while (k < 65536 && used[k]) k++;
            uint16_t fresh_event = static_cast<uint16_t>(k);
            insert_transition_sorted(d[s].transitions, fresh_event, n_state);
            insert_event_sorted(fresh, fresh_event);
            if (k >= FRESH_EVENT_LIMIT)
                return relabel_status::fresh_events_exhausted;
            insert_transition_sorted(added.transitions, p, tj.target);
            delete_transition(d[s].transitions, p, tj.target);
            d.push_back(std::move(added));
            k++;
        }
    }
    return relabel_status::ok;
}
