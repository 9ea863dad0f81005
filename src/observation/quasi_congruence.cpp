// Supremal (strong) quasi-congruence and its quotient (see
// observation/quasi_congruence.h).
#include "observation/quasi_congruence.h"

#include <algorithm>

#include "des/des_file.h"

// Builds the working DES state by state, keeping state numbers. The marker bit and vocal output
// are copied, each null-event transition is relabelled EMPTY_EVENT, and each marked state gets a
// MARKER_EVENT selfloop. Each row is then sorted and deduplicated, so parallel transitions
// collapse: null events a and b from x to y become a single (y, EMPTY_EVENT).
des build_working_des(const des& d, const event_set& null_events)
{
    const event_flags is_null = event_flags_of(null_events);
    des w = alloc_state_array(static_cast<int64_t>(d.size()));
    for (size_t x = 0; x < d.size(); ++x) {
        w[x].flags = d[x].flags & STATE_MARKED;
        w[x].vocal_output = vocal_word(vocal_of(d[x]));
        std::vector<des_transition>& row = w[x].transitions;
        // The extra slot holds the MARKER_EVENT selfloop added below for a marked state.
        row.reserve(d[x].transitions.size() + ((d[x].flags & STATE_MARKED) ? 1 : 0));
        for (const des_transition& t : d[x].transitions)
            row.push_back({t.target, is_null[t.event] ? EMPTY_EVENT : t.event});
        if (d[x].flags & STATE_MARKED)
            row.push_back({static_cast<int64_t>(x), MARKER_EVENT});
        // Sorting must come first, because std::unique drops only adjacent equal pairs; relabelled
        // null transitions can land anywhere in the row.
        std::sort(row.begin(), row.end(), transition_less);
        row.erase(std::unique(row.begin(), row.end(), transition_equal), row.end());
    }
    return w;
}

// Works on a copy of the image, which may be unsorted or hold duplicates; the sentinel events are
// then inserted at their sorted positions.
event_set refinement_events(const event_set& image, bool strong)
{
    event_set events(image);
    std::sort(events.begin(), events.end());
    events.erase(std::unique(events.begin(), events.end()), events.end());
    insert_event_sorted(events, MARKER_EVENT);
    if (strong)
        insert_event_sorted(events, EMPTY_EVENT);
    return events;
}

flat_partition initial_partition(const des& w, const event_set& events)
{
    const empty_reverse_graph reverse = build_empty_reverse(w);
    flat_partition p;
    p.cell_of.assign(w.size(), 0);  // one cell of every state to start the meets
    // Each event's eligibility cells are met into the running partition. The all-zero starting map
    // counts as one cell, which is why the count is floored at 1.
    for (uint16_t e : events) {
        const std::vector<int64_t> cells = eligibility_cells(e, w, reverse);
        p = meet_by_cells(p.cell_of, std::max<int64_t>(p.cell_count(), 1), cells, 2);
    }
    return flat_arrange(p);
}

flat_partition refine_to_fixpoint(const des& eta, flat_partition p, int* rounds)
{
    return flat_refine_to_fixpoint(eta, p, rounds);
}

// For each cell k, the states are members[start[k]] up to members[start[k+1]] exclusive, and each
// is mapped to the first one listed. For example, a cell listed as {2, 5, 7} gives map[2] = map[5]
// = map[7] = 2.
std::vector<int64_t> class_map_of(const flat_partition& p)
{
    std::vector<int64_t> map(p.cell_of.size(), 0);
    for (int64_t k = 0; k < p.cell_count(); ++k) {
        const int64_t first = p.members[static_cast<size_t>(p.start[static_cast<size_t>(k)])];
        for (int64_t i = p.start[static_cast<size_t>(k)]; i < p.start[static_cast<size_t>(k) + 1]; ++i)
            map[static_cast<size_t>(p.members[static_cast<size_t>(i)])] = first;
    }
    return map;
}

des quotient_des(const des& w, const flat_partition& p)
{
    des q = alloc_state_array(p.cell_count());
    for (size_t x = 0; x < w.size(); ++x) {
        const int64_t c = p.cell_of[x];
        des_state& qc = q[static_cast<size_t>(c)];
        for (const des_transition& t : w[x].transitions) {
            const int64_t d = p.cell_of[static_cast<size_t>(t.target)];
            // A MARKER_EVENT transition inside a cell marks the quotient state instead of becoming
            // a transition.
            if (c == d && t.event == MARKER_EVENT) {
                qc.flags |= STATE_MARKED;
                continue;
            }
            // Empty moves inside a cell vanish, while empty moves between cells stay as
            // EMPTY_EVENT transitions.
            if (c == d && t.event == EMPTY_EVENT)
                continue;
            qc.transitions.push_back({d, t.event});
        }
    }
    // Rows are collected whole and sorted once: equal pairs collapse as the
    // sorted inserts would make them, without their quadratic cost on big cells.
    for (des_state& s : q) {
        std::sort(s.transitions.begin(), s.transitions.end(), transition_less);
        s.transitions.erase(std::unique(s.transitions.begin(), s.transitions.end(), transition_equal),
                            s.transitions.end());
    }
    return q;
}

// The partition of a working DES; `d` (the input as read) only for LCC.
static flat_partition working_partition(const des& w, const des* d, const event_set& image,
                                        bool strong, int* rounds)
{
    const int64_t n = static_cast<int64_t>(w.size());
    // The initial partition always uses the non-strong event set; only the eta map takes
    // EMPTY_EVENT when strong.
    flat_partition p = initial_partition(w, refinement_events(image, false));
    des eta = eta_build(n, w, refinement_events(image, strong));
    // The eta map is adjusted against the input as read only when the LCC variant passes it.
    if (d)
        lcc_adjust_eta(n, *d, eta, image);
    return refine_to_fixpoint(eta, std::move(p), rounds);
}

flat_partition quasi_congruence_partition(const des& d, const event_set& null_events,
                                          const event_set& image, bool strong, bool lcc,
                                          int* rounds)
{
    return working_partition(build_working_des(d, null_events), lcc ? &d : nullptr, image, strong,
                             rounds);
}

void quasi_congruence_quotient(des d, const event_set& null_events, const event_set& image,
                               int mode, bool lcc, des& q, std::vector<int64_t>& class_map,
                               state_partition* cells)
{
    // A 0-state input gives a 0-state quotient; class_map and cells are not touched.
    if (d.empty()) {
        q = des();
        return;
    }
    // An empty image gives a single quotient state, marked exactly when state 0 of the input is.
    if (image.empty()) {
        des one = alloc_state_array(1);
        one[0].flags = d[0].flags & STATE_MARKED;
        q.swap(one);
        return;
    }
    des w = build_working_des(d, null_events);
    if (!lcc)
        d = des();  // only the LCC adjustment needs the input itself
    flat_partition p = working_partition(w, lcc ? &d : nullptr, image, mode == QC_MODE_SQC, nullptr);
    // The input is released before the map and quotient are built, to lower peak memory.
    d = des();
    std::vector<int64_t> map = class_map_of(p);
    des quotient = quotient_des(w, p);
    w = des();
    // Outputs are only swapped in at the end, so a std::bad_alloc earlier leaves q and class_map
    // as they were.
    q.swap(quotient);
    class_map.swap(map);
    if (cells)
        *cells = partition_from_flat(p);
}

int quasi_congruence_core(const std::string& input, const std::string& output,
                          const event_set& null_events, const event_set& image, int mode,
                          bool lcc, std::vector<int64_t>& class_map, state_partition* cells)
{
    des d;
    int64_t init = 0;
    if (!read_des_file(input, d, init))
        return QC_FAILED;
    des q;
    std::vector<int64_t> map;
    state_partition p;
    // This is computed before d is moved, mirroring the two early returns of
    // quasi_congruence_quotient, which produce no map.
    const bool with_map = !d.empty() && !image.empty();
    quasi_congruence_quotient(std::move(d), null_events, image, mode, lcc, q, map,
                              cells ? &p : nullptr);
    // The file is written before the map is handed back, so a failed write leaves class_map and
    // cells as they were.
    if (write_des_file(output, q, 0) != 0)
        return QC_FAILED;
    if (with_map) {
        class_map.swap(map);
        if (cells)
            *cells = std::move(p);
    }
    return QC_OK;
}

int supqc_compute(const std::string& input, const std::string& output,
                  const event_set& null_events, const event_set& image,
                  std::vector<int64_t>& class_map, int mode)
{
    // Any mode other than QC_MODE_SQC gives the plain quasi-congruence.
    return quasi_congruence_core(input, output, null_events, image, mode, false, class_map);
}

int supqc_lcc_compute(const std::string& input, const std::string& output,
                      const event_set& null_events, const event_set& image,
                      std::vector<int64_t>& class_map, int mode)
{
    return quasi_congruence_core(input, output, null_events, image, mode, true, class_map);
}

int natobs_qc_step(const std::string& output, const std::string& input,
                   const event_set& null_events, const event_set& image,
                   std::vector<int64_t>& class_map, state_partition& cells, int mode)
{
    // Cells are emptied first, so a 0-state input or an empty image, which fill nothing, hands
    // back an empty partition.
    cells.cells.clear();
    return quasi_congruence_core(input, output, null_events, image, mode, false, class_map, &cells);
}
