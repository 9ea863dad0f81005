// Vocalize (see des/vocalize.h).
//
// Records are grouped by entrance. Copying entrance i into a new state c
// also copies the records of i's own transitions: a record (i, e, g, u) adds
// (c, e, g, u), so that c's transition (e, g) is redirected like i's when the
// turn of g comes (g after i) or now (g == i). Records found for g before i
// have no transition left to act on: i's transition to g was redirected when
// g's turn came.
#include "des/vocalize.h"

#include <algorithm>

#include "des/basic_ops.h"
#include "des/supcon.h"

namespace {

struct entrance_record {
    int64_t exit;
    uint16_t event;
    int16_t output;
};

}  // namespace

void vocalize_des(des& d, const std::vector<vocal_quad>& quads)
{
    const int64_t n = static_cast<int64_t>(d.size());
    std::vector<vocal_quad> list;  // the records that name states, sorted
    list.reserve(quads.size());
    for (const vocal_quad& q : quads)
        if (q.exit >= 0 && q.exit < n && q.entrance >= 0 && q.entrance < n)
            list.push_back(q);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());

    std::vector<std::vector<entrance_record>> by_entrance(static_cast<size_t>(n));
    for (const vocal_quad& q : list)
        by_entrance[static_cast<size_t>(q.entrance)].push_back({q.exit, q.event, q.output});

    // One new state per distinct (entrance, output).
    int64_t copies_needed = 0;
    for (const auto& recs : by_entrance) {
        std::vector<int16_t> outs;
        for (const entrance_record& r : recs)
            outs.push_back(r.output);
        std::sort(outs.begin(), outs.end());
        copies_needed += std::unique(outs.begin(), outs.end()) - outs.begin();
    }
    d.resize(static_cast<size_t>(n + copies_needed));
    int64_t next_new = n;

    // The first (smallest-output) record of the transition exit --event--> entrance.
    auto find_record = [&list](int64_t exit, uint16_t event, int64_t entrance, int16_t& output) {
        vocal_quad key{exit, event, entrance, INT16_MIN};
        auto it = std::lower_bound(list.begin(), list.end(), key);
        if (it == list.end() || it->exit != exit || it->event != event || it->entrance != entrance)
            return false;
        output = it->output;
        return true;
    };

    for (int64_t i = 0; i < n; ++i) {
        std::vector<entrance_record>& recs = by_entrance[static_cast<size_t>(i)];
        if (recs.empty())
            continue;
        std::vector<int16_t> outputs;
        for (const entrance_record& r : recs)
            outputs.push_back(r.output);
        std::sort(outputs.begin(), outputs.end());
        outputs.erase(std::unique(outputs.begin(), outputs.end()), outputs.end());

        std::vector<int64_t> copy_of_output(outputs.size());
        for (size_t m = 0; m < outputs.size(); ++m) {
            int64_t c = next_new++;
            copy_of_output[m] = c;
            des_state& copy = d[static_cast<size_t>(c)];
            const des_state& src = d[static_cast<size_t>(i)];
            copy.flags = static_cast<uint8_t>(src.flags & STATE_MARKED);
            copy.vocal_output = vocal_word(outputs[m]);
            copy.transitions = src.transitions;  // i's list is sorted: so is the copy
            for (const des_transition& t : src.transitions) {
                int16_t u;
                if (!find_record(i, t.event, t.target, u))
                    continue;
                if (t.target == i)
                    recs.push_back({c, t.event, u});
                else if (t.target > i)
                    by_entrance[static_cast<size_t>(t.target)].push_back({c, t.event, u});
            }
        }

        // Ascending outputs: of two outputs given for one transition the
        // first redirects it and the second no longer finds it.
        std::stable_sort(recs.begin(), recs.end(),
                         [](const entrance_record& a, const entrance_record& b) {
                             return a.output < b.output;
                         });
        size_t m = 0;
        for (const entrance_record& r : recs) {
            while (outputs[m] != r.output)
                ++m;
            auto& exit_list = d[static_cast<size_t>(r.exit)].transitions;
            if (delete_transition(exit_list, r.event, i))
                insert_transition_sorted(exit_list, r.event, copy_of_output[m]);
        }
        std::vector<entrance_record>().swap(recs);
    }

    reach_compact(d);
    std::vector<int64_t> map;
    bfs_recode(d, map);
}
