// Outconsis (see des/outconsis.h).
//
// Work state per generator state: the split flag (it belongs to a pair of
// twins), the control status (0 uncontrollable, 1 controllable, 2 mixed) and
// the partner twin. The value of a transition (e, x) into a state is 1 for an
// odd e; for an even e it is 0 from a vocal x and the status of x from a
// silent one. A state's status is 0 without incoming transitions, their
// common value when all agree, else 2. The passes are deterministic in this
// configuration (transitions, outputs, statuses, split flags, partners), so
// once one repeats they cycle for ever; Brent's cycle search finds a repeat
// with a single saved snapshot.
#include "des/outconsis.h"

#include <cstdint>
#include <vector>

#include "des/minimize.h"
#include "des/reverse_graph.h"
#include "des/sets.h"
#include "des/supcon.h"

namespace {

using in_edge = reverse_edge;

struct work {
    des& d;
    std::vector<uint8_t> split;
    std::vector<int16_t> status;
    std::vector<int64_t> partner;
    std::vector<std::vector<in_edge>> incoming;  // every (source, event) of a transition into the state
};

struct configuration {
    std::vector<int16_t> status;
    std::vector<int16_t> outputs;
    std::vector<uint8_t> split;
    std::vector<int64_t> partner;
    std::vector<std::vector<des_transition>> lists;
};

bool is_vocal(const des_state& s) { return vocal_of(s) > 0; }

// Keep the top 3 bits of the output word, which carry nothing but are not ours.
void set_output(des_state& s, int v)
{
    s.vocal_output = static_cast<int16_t>((static_cast<uint16_t>(s.vocal_output) & 0xE000u) |
                                          (static_cast<uint16_t>(v) & 0x1FFFu));
}

// An output as a status-0 value: outputs of 100 and up already carry a digit
// (cleared), smaller ones get one appended.
int decade_of(int v) { return v >= 100 ? v - v % 10 : 10 * v; }

void apply_digit_rule(des_state& s, int status)
{
    int v = vocal_of(s);
    if (v <= 0 || status == 2)
        return;
    set_output(s, decade_of(v) + status);
}

int transition_value(const work& w, uint16_t event, int64_t source)
{
    if (event_controllable(event))
        return 1;
    const size_t x = static_cast<size_t>(source);
    if (is_vocal(w.d[x]))
        return 0;
    return w.status[x];
}

int status_from_incoming(const work& w, int64_t y)
{
    const std::vector<in_edge>& in = w.incoming[static_cast<size_t>(y)];
    if (in.empty())
        return 0;
    int first = transition_value(w, in[0].event, in[0].source);
    if (first == 2)
        return 2;
    for (size_t k = 1; k < in.size(); ++k)
        if (transition_value(w, in[k].event, in[k].source) != first)
            return 2;
    return first;
}

int64_t append_state(work& w, uint8_t flags)
{
    des_state s;
    s.flags = flags;
    w.d.push_back(std::move(s));
    w.split.push_back(0);
    w.status.push_back(0);
    w.partner.push_back(0);
    w.incoming.emplace_back();
    return static_cast<int64_t>(w.d.size()) - 1;
}

void add_transition(work& w, int64_t source, uint16_t event, int64_t target)
{
    if (insert_transition_sorted(w.d[static_cast<size_t>(source)].transitions, event, target))
        w.incoming[static_cast<size_t>(target)].push_back({source, event});
}

// Move the transition (source, event) from `from` to `to`.
void redirect(work& w, const in_edge& edge, int64_t from, int64_t to)
{
    delete_transition(w.d[static_cast<size_t>(edge.source)].transitions, edge.event, from);
    add_transition(w, edge.source, edge.event, to);
}

// Every transition into y of value 1 goes to `to` (which is not y).
void redirect_controllable_entries(work& w, int64_t y, int64_t to)
{
    std::vector<in_edge> kept;
    std::vector<in_edge> moved;
    for (const in_edge& e : w.incoming[static_cast<size_t>(y)])
        (transition_value(w, e.event, e.source) == 1 ? moved : kept).push_back(e);
    w.incoming[static_cast<size_t>(y)].swap(kept);
    for (const in_edge& e : moved)
        redirect(w, e, y, to);
}

// Step 3: state 0 with incoming transitions gets a copy that takes them over,
// so that the initial state is entered by nothing.
void copy_initial_state(work& w)
{
    if (w.incoming[0].empty())
        return;
    std::vector<in_edge> into_zero;
    into_zero.swap(w.incoming[0]);
    int64_t n = append_state(w, static_cast<uint8_t>(w.d[0].flags & STATE_MARKED));
    w.d[static_cast<size_t>(n)].vocal_output = w.d[0].vocal_output;
    std::vector<des_transition> zero_list = w.d[0].transitions;
    for (const des_transition& t : zero_list)
        add_transition(w, n, t.event, t.target);
    for (const in_edge& e : into_zero)
        redirect(w, e, 0, n);
}

bool status_pass(work& w)
{
    bool changed = false;
    for (size_t y = 0; y < w.d.size(); ++y) {
        int st = status_from_incoming(w, static_cast<int64_t>(y));
        if (st != w.status[y]) {
            w.status[y] = static_cast<int16_t>(st);
            apply_digit_rule(w.d[y], st);
            changed = true;
        }
    }
    return changed;
}

void split_pass(work& w)
{
    const size_t existing = w.d.size();
    for (size_t yi = 0; yi < existing; ++yi) {
        if (w.status[yi] != 2)
            continue;
        const int64_t y = static_cast<int64_t>(yi);
        if (w.split[yi]) {
            redirect_controllable_entries(w, y, w.partner[yi]);
            continue;
        }
        int64_t n = append_state(w, static_cast<uint8_t>(w.d[yi].flags & STATE_MARKED));
        const size_t ni = static_cast<size_t>(n);
        w.partner[yi] = n;
        w.partner[ni] = y;
        w.status[yi] = 0;
        w.split[yi] = 1;
        w.split[ni] = 1;
        w.status[ni] = 1;
        if (is_vocal(w.d[yi])) {
            set_output(w.d[yi], decade_of(vocal_of(w.d[yi])));
            set_output(w.d[ni], vocal_of(w.d[yi]) + 1);
        }
        std::vector<des_transition> before = w.d[yi].transitions;
        redirect_controllable_entries(w, y, n);
        const bool twin_silent = !is_vocal(w.d[ni]);
        for (const des_transition& t : before) {
            int64_t target = t.target;
            if (target == y && (event_controllable(t.event) || twin_silent))
                target = n;
            add_transition(w, n, t.event, target);
        }
    }
}

configuration take_configuration(const work& w)
{
    configuration c;
    c.status = w.status;
    c.split = w.split;
    c.partner = w.partner;
    c.outputs.reserve(w.d.size());
    c.lists.reserve(w.d.size());
    for (const des_state& s : w.d) {
        c.outputs.push_back(s.vocal_output);
        c.lists.push_back(s.transitions);
    }
    return c;
}

bool same_configuration(const work& w, const configuration& c)
{
    if (c.status != w.status || c.split != w.split || c.partner != w.partner)
        return false;
    for (size_t i = 0; i < w.d.size(); ++i) {
        if (c.outputs[i] != w.d[i].vocal_output)
            return false;
        const auto& a = c.lists[i];
        const auto& b = w.d[i].transitions;
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (!transition_equal(a[k], b[k]))
                return false;
    }
    return true;
}

}  // namespace

void outconsis_run(des& d)
{
    if (d.empty())
        return;
    const size_t n = d.size();
    work w{d, std::vector<uint8_t>(n, 0), std::vector<int16_t>(n, 0),
           std::vector<int64_t>(n, 0), std::vector<std::vector<in_edge>>(n)};
    {
        // The index starts as the reverse graph and is kept up to date as
        // transitions are redirected and twins added.
        const reverse_graph_of<reverse_edge> g = build_reverse_edges(d);
        for (size_t y = 0; y < n; ++y)
            w.incoming[y].assign(g.begin(y), g.end(y));
    }

    for (des_state& s : d)
        if (is_vocal(s))
            set_output(s, decade_of(vocal_of(s)));
    copy_initial_state(w);

    configuration saved = take_configuration(w);
    int64_t power = 1;
    int64_t since_saved = 0;
    for (;;) {
        if (!status_pass(w))
            break;
        split_pass(w);
        ++since_saved;
        if (same_configuration(w, saved))
            break;  // the passes cycle: stop at the repeated configuration
        if (since_saved == power) {
            saved = take_configuration(w);
            power *= 2;
            since_saved = 0;
        }
    }
    saved = configuration();
    w.incoming.clear();

    reach_compact(d);
    minimize_des(d);
}

vocal_status outconsis_compute(des& d)
{
    if (!d.empty() && vocal_of(d[0]) != 0)
        return vocal_status::initial_state_vocal;
    outconsis_run(d);
    return vocal_status::ok;
}
