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
    const size_t n = d.size();
    g.offsets.assign(n + 1, 0);
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions)
            if (first_at_target(static_cast<int64_t>(p), t))
                ++g.offsets[static_cast<size_t>(t.target) + 1];
    for (size_t q = 0; q < n; ++q)
        g.offsets[q + 1] += g.offsets[q];
    g.entries.resize(static_cast<size_t>(g.offsets[n]));
    std::fill(last.begin(), last.end(), -1);
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions)
            if (first_at_target(static_cast<int64_t>(p), t))
                g.entries[static_cast<size_t>(g.offsets[static_cast<size_t>(t.target)]++)] =
                    static_cast<int64_t>(p);
    for (size_t q = n; q > 0; --q)
        g.offsets[q] = g.offsets[q - 1];
    g.offsets[0] = 0;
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
