// The ready-made reverse graphs that are not templates (des/reverse_graph.h).
#include "des/reverse_graph.h"

reverse_sources build_distinct_reverse_sources(const des& d)
{
    // The last source counted at each target: sources come in ascending
    // order, so a repeat is always the latest one. The mark is reset between
    // the counting and the filling pass, which must see the same repeats.
    std::vector<int64_t> last(d.size(), -1);
    auto first_at_target = [&](int64_t p, const des_transition& t) {
        int64_t& seen = last[static_cast<size_t>(t.target)];
        if (seen == p)
            return false;
        seen = p;
        return true;
    };
    reverse_sources g;
    build_reverse_slots(
        d, g.offsets, first_at_target,
        [&](size_t total) {
            g.entries.resize(total);
            std::fill(last.begin(), last.end(), -1);
        },
        [&](size_t slot, int64_t p, const des_transition&, int64_t) { g.entries[slot] = p; });
    return g;
}

reverse_sources_32 build_reverse_flagged_sources_32(const des& d)
{
    if (d.size() >= (size_t(1) << 31))
        throw std::bad_alloc();
    reverse_sources_32 g;
    build_reverse_graph(d, g, keep_all_transitions{}, [](int64_t p, const des_transition& t, int64_t) {
        return (static_cast<uint32_t>(p) << 1) | (event_uncontrollable(t.event) ? 1u : 0u);
    });
    return g;
}

reverse_sources build_reverse_transition_numbers(const des& d)
{
    reverse_sources g;
    build_reverse_graph(d, g, keep_all_transitions{},
                        [](int64_t, const des_transition&, int64_t k) { return k; });
    return g;
}
