// The compressed reverse graph (CSR) of a generator, shared by every search
// that walks transitions backwards (coreachability and the Supcon fixpoint
// over the stored product, the implicit Supcon's predecessor rows of its
// operands, the Mutex closure over uncontrollable events, the refinement's
// splitters and the eligibility searches of the quasi-congruence, the silent
// stretches of Higen, the incoming index of Outconsis, Minstate's incoming
// transitions). One counting sort (build_reverse_slots) builds every form.
//
// For each state q the kept transitions into q are the entries
// entries[offsets[q] .. offsets[q+1]), in the order of their sources and,
// for one source, in the order of its list (the one exception, asked for by
// name, is a graph sorted by event within each state). One entry per kept
// transition, 64-bit offsets: any state may have any number of
// predecessors, and the whole costs O(N + T) time and N + 1 offsets plus the
// entries in memory.
//
// Entry widths. The 64-bit forms hold any state number. The 32-bit forms
// (`..._32`) halve the entries of the large searches and hold sources below
// 2^32, or below 2^31 with the uncontrollable bit beside the source; for a
// generator beyond that they throw std::bad_alloc, which every caller
// already treats as running out of memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "des/des.h"

template <class Entry, class Offset = int64_t>
struct reverse_graph_of {
    std::vector<Offset> offsets;  // state count + 1
    std::vector<Entry> entries;

    size_t state_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    const Entry* begin(size_t q) const { return entries.data() + offsets[q]; }
    const Entry* end(size_t q) const { return entries.data() + offsets[q + 1]; }
    int64_t in_degree(size_t q) const { return static_cast<int64_t>(offsets[q + 1] - offsets[q]); }
};

// The counting sort under every form. For each state q the slots
// offsets[q] .. offsets[q+1] receive the kept transitions into q:
// make_room(total) is called once the kept transitions are counted, then
// place(slot, p, t, k) once for each kept transition t of p in state order,
// k being the number of t among all transitions of `d` in state order (0, 1,
// ...; kept or not). keep is called twice per transition, once while
// counting and once while placing, and must answer alike (make_room may
// reset whatever state it keeps between the two).
template <class Offset, class Keep, class MakeRoom, class Place>
void build_reverse_slots(const des& d, std::vector<Offset>& offsets, Keep keep, MakeRoom make_room,
                         Place place)
{
    const size_t n = d.size();
    offsets.assign(n + 1, 0);
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions)
            if (keep(static_cast<int64_t>(p), t))
                ++offsets[static_cast<size_t>(t.target) + 1];
    for (size_t q = 0; q < n; ++q)
        offsets[q + 1] += offsets[q];
    make_room(static_cast<size_t>(offsets[n]));
    // Place with offsets[q] as the cursor of q; afterwards offsets[q] holds
    // the start of q+1, so everything shifts back by one (no second array).
    int64_t k = 0;
    for (size_t p = 0; p < n; ++p)
        for (const des_transition& t : d[p].transitions) {
            if (keep(static_cast<int64_t>(p), t))
                place(static_cast<size_t>(offsets[static_cast<size_t>(t.target)]++),
                      static_cast<int64_t>(p), t, k);
            ++k;
        }
    for (size_t q = n; q > 0; --q)
        offsets[q] = offsets[q - 1];
    offsets[0] = 0;
}

// Build the reverse graph of `d` over the transitions t of each source p for
// which keep(p, t) holds; entry(p, t, k) gives the stored entry, k as above.
template <class Entry, class Offset, class Keep, class MakeEntry>
void build_reverse_graph(const des& d, reverse_graph_of<Entry, Offset>& g, Keep keep, MakeEntry entry)
{
    build_reverse_slots(
        d, g.offsets, keep, [&](size_t total) { g.entries.resize(total); },
        [&](size_t slot, int64_t p, const des_transition& t, int64_t k) { g.entries[slot] = entry(p, t, k); });
}

// Ready-made forms.

// Keep every transition.
struct keep_all_transitions {
    bool operator()(int64_t, const des_transition&) const { return true; }
};
// Keep the transitions of uncontrollable (even) events only.
struct keep_uncontrollable_transitions {
    bool operator()(int64_t, const des_transition& t) const { return event_uncontrollable(t.event); }
};
// Keep the transitions of one event only.
struct keep_event_transitions {
    uint16_t event;
    bool operator()(int64_t, const des_transition& t) const { return t.event == event; }
};

// Entries that are the source state alone.
using reverse_sources = reverse_graph_of<int64_t>;
template <class Keep = keep_all_transitions>
reverse_sources build_reverse_sources(const des& d, Keep keep = Keep{})
{
    reverse_sources g;
    build_reverse_graph(d, g, keep, [](int64_t p, const des_transition&, int64_t) { return p; });
    return g;
}

// Every source once per target however many of its transitions lead there
// (a predecessor set per state), ascending.
reverse_sources build_distinct_reverse_sources(const des& d);

// The 32-bit sources: states below 2^32.
using reverse_sources_32 = reverse_graph_of<uint32_t>;
template <class Keep = keep_all_transitions>
reverse_sources_32 build_reverse_sources_32(const des& d, Keep keep = Keep{})
{
    if (d.size() > UINT32_MAX)
        throw std::bad_alloc();
    reverse_sources_32 g;
    build_reverse_graph(d, g, keep, [](int64_t p, const des_transition&, int64_t) {
        return static_cast<uint32_t>(p);
    });
    return g;
}

// Entries (source << 1) | uncontrollable bit of the event, every transition
// kept, in 32 bits (states below 2^31): the one array the controllability
// closure reads. Read them with reverse_entry_source and
// reverse_entry_uncontrollable.
reverse_sources_32 build_reverse_flagged_sources_32(const des& d);
inline int64_t reverse_entry_source(uint32_t entry) { return static_cast<int64_t>(entry >> 1); }
inline bool reverse_entry_uncontrollable(uint32_t entry) { return (entry & 1) != 0; }

// Entries (source, event).
struct reverse_edge {
    int64_t source;
    uint16_t event;
};
template <class Keep = keep_all_transitions>
reverse_graph_of<reverse_edge> build_reverse_edges(const des& d, Keep keep = Keep{})
{
    reverse_graph_of<reverse_edge> g;
    build_reverse_graph(d, g, keep, [](int64_t p, const des_transition& t, int64_t) {
        return reverse_edge{p, t.event};
    });
    return g;
}

// Entries (source, event) in 32 bits of source (states below 2^32). With
// `by_event` each state's entries are sorted by event, sources ascending
// within one event (the order a product search that walks one event at a
// time wants); otherwise in the common order.
struct reverse_edge_32 {
    uint32_t source;
    uint16_t event;
};
template <class Keep = keep_all_transitions>
reverse_graph_of<reverse_edge_32> build_reverse_edges_32(const des& d, bool by_event,
                                                         Keep keep = Keep{})
{
    if (d.size() > UINT32_MAX)
        throw std::bad_alloc();
    reverse_graph_of<reverse_edge_32> g;
    build_reverse_graph(d, g, keep, [](int64_t p, const des_transition& t, int64_t) {
        return reverse_edge_32{static_cast<uint32_t>(p), t.event};
    });
    if (by_event)
        for (size_t q = 0; q < g.state_count(); ++q)
            std::stable_sort(g.entries.begin() + g.offsets[q], g.entries.begin() + g.offsets[q + 1],
                             [](const reverse_edge_32& a, const reverse_edge_32& b) {
                                 return a.event < b.event;
                             });
    return g;
}

// Entries that are the numbers of the transitions in state order.
reverse_sources build_reverse_transition_numbers(const des& d);
