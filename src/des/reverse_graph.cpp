// The ready-made reverse graphs that are not templates (des/reverse_graph.h).
#include "des/reverse_graph.h"

reverse_sources build_reverse_graph_with_uncontrollable_bit(const des& d)
{
    reverse_sources g;
    build_reverse_graph(d, g, keep_all_transitions{}, [](int64_t p, const des_transition& t, int64_t) {
        return (p << 1) | (event_uncontrollable(t.event) ? 1 : 0);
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
