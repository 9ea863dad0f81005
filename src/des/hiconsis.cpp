// Hiconsis and Higen (see des/hiconsis.h).
//
// Hiconsis terms, for a transition t = (x, e, y):
//   - t is relevant when e is controllable and y is vocal or, from a silent
//     y, a vocal state is reached by uncontrollable steps through silent
//     states;
//   - the vocal set of a relevant t is {y} for a vocal y, else every vocal
//     state that is the first vocal state on some path from y through silent
//     states (any events);
//   - the accepted set of x: a depth-first walk from x entering each silent
//     state once (transitions in list order) accepts a vocal state v met by
//     a transition when every transition on the walk's path, that one
//     included, is not relevant or has the vocal set {v}; a v that fails may
//     be accepted later along another path.
// A relevant transition whose vocal set is not inside its source's accepted
// set gets a new output at its target. Relevance and vocal sets depend on
// which states are vocal only, so they are cached until an output changes.
#include "des/hiconsis.h"

#include <algorithm>
#include <array>
#include <vector>

#include "des/basic_ops.h"
#include "des/core_hooks.h"
#include "des/minimize.h"
#include "des/outconsis.h"
#include "des/project.h"
#include "des/relabel.h"
#include "des/reverse_graph.h"
#include "des/supcon.h"

int hiconsis_overflow_flag = 0;
const char* const HIGEN_REMAP_FAIL_MESSAGE = "Excessed maximum - re-map events has fail";

namespace {

bool is_vocal(const des_state& s) { return vocal_of(s) > 0; }

void set_output(des_state& s, int v)
{
    s.vocal_output = static_cast<int16_t>((static_cast<uint16_t>(s.vocal_output) & 0xE000u) |
                                          (static_cast<uint16_t>(v) & 0x1FFFu));
}

// Constraint that a walk's path puts on the vocal state it may accept.
constexpr int64_t ANY_VOCAL = -1;  // no relevant transition on the path yet
constexpr int64_t NO_VOCAL = -2;   // relevant transitions that no single state satisfies

int64_t combine(int64_t a, int64_t b)
{
    if (a == ANY_VOCAL)
        return b;
    if (b == ANY_VOCAL)
        return a;
    return a == b ? a : NO_VOCAL;
}

class hiconsis_searches {
public:
    explicit hiconsis_searches(const des& d)
        : d_(d),
          relevant_epoch_(d.size(), 0),
          relevant_(d.size(), 0),
          single_epoch_(d.size(), 0),
          single_(d.size(), 0),
          walk_mark_(d.size(), 0),
          accept_visit_(d.size(), 0),
          accepted_mark_(d.size(), 0)
    {
    }

    // Outputs changed: every cached answer is stale.
    void invalidate() { ++epoch_; }

    // Whether a controllable transition into y is relevant.
    bool relevant_target(int64_t y)
    {
        const size_t yi = static_cast<size_t>(y);
        if (relevant_epoch_[yi] != epoch_) {
            relevant_epoch_[yi] = epoch_;
            relevant_[yi] = compute_relevant(y);
        }
        return relevant_[yi] != 0;
    }

    bool relevant(const des_transition& t)
    {
        return event_controllable(t.event) && relevant_target(t.target);
    }

    // The vocal set of a relevant transition into y.
    state_set vocal_set(int64_t y)
    {
        state_set out;
        if (is_vocal(d_[static_cast<size_t>(y)])) {
            out.push_back(y);
            return out;
        }
        silent_walk(
            y, [](uint16_t) { return true; },
            [&out](int64_t v) {
                out.push_back(v);
                return false;
            });
        std::sort(out.begin(), out.end());
        return out;
    }

    // The constraint that transition t adds to a path.
    int64_t constraint_of(const des_transition& t)
    {
        if (!relevant(t))
            return ANY_VOCAL;
        const size_t yi = static_cast<size_t>(t.target);
        if (single_epoch_[yi] != epoch_) {
            single_epoch_[yi] = epoch_;
            state_set vs = vocal_set(t.target);
            single_[yi] = vs.size() == 1 ? vs[0] : NO_VOCAL;
        }
        return single_[yi];
    }

    // The accepted set of x, ascending.
    state_set accepted_set(int64_t x)
    {
        struct frame {
            int64_t state;
            size_t next;
            int64_t constraint;
        };
        ++accept_;
        state_set out;
        std::vector<frame> path{{x, 0, ANY_VOCAL}};
        if (!is_vocal(d_[static_cast<size_t>(x)]))
            accept_visit_[static_cast<size_t>(x)] = accept_;
        while (!path.empty()) {
            frame& f = path.back();
            const auto& list = d_[static_cast<size_t>(f.state)].transitions;
            if (f.next == list.size()) {
                path.pop_back();
                continue;
            }
            const des_transition t = list[f.next++];
            const int64_t c = combine(f.constraint, constraint_of(t));
            const size_t wi = static_cast<size_t>(t.target);
            if (is_vocal(d_[wi])) {
                if (accepted_mark_[wi] != accept_ && (c == ANY_VOCAL || c == t.target)) {
                    accepted_mark_[wi] = accept_;
                    out.push_back(t.target);
                }
            } else if (accept_visit_[wi] != accept_) {
                accept_visit_[wi] = accept_;
                path.push_back({t.target, 0, c});  // f is not used after this
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    void begin_walk() { ++walk_; }

    // Depth-first walk from the silent y through silent states along the
    // transitions whose event `follow` accepts, visiting each state once;
    // every vocal state met goes to `on_vocal`, which returns true to stop
    // the walk. True when it was stopped.
    template <class Follow, class OnVocal>
    bool silent_walk(int64_t y, Follow follow, OnVocal on_vocal)
    {
        begin_walk();
        std::vector<int64_t> stack{y};
        walk_mark_[static_cast<size_t>(y)] = walk_;
        while (!stack.empty()) {
            int64_t s = stack.back();
            stack.pop_back();
            for (const des_transition& t : d_[static_cast<size_t>(s)].transitions) {
                if (!follow(t.event))
                    continue;
                const size_t ti = static_cast<size_t>(t.target);
                if (walk_mark_[ti] == walk_)
                    continue;
                walk_mark_[ti] = walk_;
                if (!is_vocal(d_[ti]))
                    stack.push_back(t.target);
                else if (on_vocal(t.target))
                    return true;
            }
        }
        return false;
    }

    bool compute_relevant(int64_t y)
    {
        if (is_vocal(d_[static_cast<size_t>(y)]))
            return true;
        return silent_walk(y, event_uncontrollable, [](int64_t) { return true; });
    }

    const des& d_;
    int64_t epoch_ = 1;
    std::vector<int64_t> relevant_epoch_;
    std::vector<uint8_t> relevant_;
    std::vector<int64_t> single_epoch_;
    std::vector<int64_t> single_;
    int64_t walk_ = 0;
    std::vector<int64_t> walk_mark_;
    int64_t accept_ = 0;
    std::vector<int64_t> accept_visit_;
    std::vector<int64_t> accepted_mark_;
};

// The smallest two-digit number from `from` up that no state uses, or -1.
int next_free(const std::array<bool, 100>& in_use, int from)
{
    for (int k = from; k <= 99; ++k)
        if (!in_use[static_cast<size_t>(k)])
            return k;
    return -1;
}

bool subset_of(const state_set& a, const state_set& b)
{
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace

void hiconsis_run(des& d, bool single_output)
{
    hiconsis_overflow_flag = 0;
    std::array<bool, 100> in_use{};
    for (const des_state& s : d) {
        int v = vocal_of(s);
        if (v <= 0)
            continue;
        int two = v < 100 ? v : v / 10;
        if (two >= 10 && two <= 99)
            in_use[static_cast<size_t>(two)] = true;
    }
    int l = next_free(in_use, 10);
    if (l < 0) {
        hiconsis_overflow_flag = 1;
        return;
    }

    hiconsis_searches search(d);
    const int64_t n = static_cast<int64_t>(d.size());
    int64_t handled = 0;
    bool changed;
    do {
        changed = false;
        for (int64_t x = 0; x < n; ++x) {
            const size_t xi = static_cast<size_t>(x);
            state_set accepted;
            bool accepted_known = false;
            for (size_t k = 0; k < d[xi].transitions.size(); ++k) {
                const des_transition t = d[xi].transitions[k];
                if (!search.relevant(t))
                    continue;
                if (!accepted_known) {
                    accepted = search.accepted_set(x);
                    accepted_known = true;
                }
                if (subset_of(search.vocal_set(t.target), accepted))
                    continue;
                set_output(d[static_cast<size_t>(t.target)], 10 * l + 1);
                search.invalidate();
                accepted_known = false;
                changed = true;
                if (!single_output) {
                    in_use[static_cast<size_t>(l)] = true;
                    l = next_free(in_use, l + 1);
                    if (l < 0) {
                        hiconsis_overflow_flag = 1;
                        return;
                    }
                }
            }
            if (handled % 10 == 0)
                core_trace("HCC: %ld %ld %ld", static_cast<long>(n), static_cast<long>(handled),
                           changed ? 0L : 1L);
            ++handled;
        }
    } while (changed);
}

vocal_status hiconsis_compute(des& d, bool single_output)
{
    if (!d.empty() && vocal_of(d[0]) != 0)
        return vocal_status::initial_state_vocal;
    outconsis_run(d);
    hiconsis_run(d, single_output);
    if (hiconsis_overflow_flag)
        return vocal_status::outputs_exhausted;
    outconsis_run(d);
    return vocal_status::ok;
}

vocal_status higen_run(des& d, event_set& erase, int64_t* bad_target)
{
    const size_t n = d.size();

    event_set events;
    collect_event_set(d, events);
    std::vector<uint8_t> is_output(MAX_NUMERIC_EVENT + 1, 0);
    int64_t outputs_used = 0;
    for (const des_state& s : d) {
        int v = vocal_of(s);
        if (v >= 1 && v <= MAX_NUMERIC_EVENT && !is_output[static_cast<size_t>(v)]) {
            is_output[static_cast<size_t>(v)] = 1;
            ++outputs_used;
        }
    }
    if (static_cast<int64_t>(events.size()) > MAX_NUMERIC_EVENT - outputs_used)
        return vocal_status::events_exhausted;

    // Each transition is labelled by the output of its target; a silent
    // target (output 0 or below) gives event 0.
    des high = alloc_state_array(static_cast<int64_t>(n));
    for (size_t x = 0; x < n; ++x)
        for (const des_transition& t : d[x].transitions) {
            int v = vocal_of(d[static_cast<size_t>(t.target)]);
            insert_transition_sorted(high[x].transitions, static_cast<uint16_t>(v > 0 ? v : 0),
                                     t.target);
        }

    // A vocal state stands for the silent stretch after it: it is marked when
    // a marked silent state lies on that stretch. tail_marked: silent states
    // from which a marked silent state is reached through silent states.
    std::vector<uint8_t> tail_marked(n, 0);
    {
        // The transitions between silent states, backwards.
        auto silent_step = [&d](int64_t x, const des_transition& t) {
            return !is_vocal(d[static_cast<size_t>(x)]) && !is_vocal(d[static_cast<size_t>(t.target)]);
        };
        const reverse_sources silent_preds = build_reverse_sources(d, silent_step);
        std::vector<int64_t> work;
        for (size_t x = 0; x < n; ++x)
            if (!is_vocal(d[x]) && (d[x].flags & STATE_MARKED)) {
                tail_marked[x] = 1;
                work.push_back(static_cast<int64_t>(x));
            }
        while (!work.empty()) {
            size_t q = static_cast<size_t>(work.back());
            work.pop_back();
            for (const int64_t* it = silent_preds.begin(q); it != silent_preds.end(q); ++it)
                if (const int64_t p = *it; !tail_marked[static_cast<size_t>(p)]) {
                    tail_marked[static_cast<size_t>(p)] = 1;
                    work.push_back(p);
                }
        }
    }
    for (size_t x = 0; x < n; ++x) {
        bool marked = (d[x].flags & STATE_MARKED) != 0;
        if (!marked && x != 0 && is_vocal(d[x]))
            for (const des_transition& t : d[x].transitions) {
                const size_t ti = static_cast<size_t>(t.target);
                if (!is_vocal(d[ti]) && tail_marked[ti]) {
                    marked = true;
                    break;
                }
            }
        if (marked)
            high[x].flags = STATE_MARKED;
    }

    erase.assign(1, 0);
    transition_check check = check_transition_lists(high, bad_target);
    if (check == transition_check::corrupted)
        return vocal_status::corrupted_target;
    if (check == transition_check::nondeterministic &&
        fix_semi_determinism(high, true, erase) != relabel_status::ok)
        return vocal_status::fresh_events_exhausted;
    d.swap(high);
    return vocal_status::ok;
}

vocal_status higen_compute(des& d, int64_t* bad_target)
{
    if (!d.empty() && vocal_of(d[0]) != 0)
        return vocal_status::initial_state_vocal;
    event_set erase;
    const vocal_status status = higen_run(d, erase, bad_target);
    if (status != vocal_status::ok)
        return status;
    project_des(d, erase);
    if (d.size() >= 2) {
        reach_compact(d);
        minimize_des(d);
    }
    return vocal_status::ok;
}
