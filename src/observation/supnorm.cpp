// Supnorm and Supscop as fixed compositions of the DES core's operations; the
// order and the operand order of every product matter for the numbering of
// the results and are kept exactly.
#include "observation/supnorm.h"

#include <vector>

#include "des/basic_ops.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"
#include "des/supcon.h"

des alphabet_des(const event_set& events)
{
    des d = alloc_state_array(1);
    d[0].flags = STATE_MARKED;
    d[0].transitions.reserve(events.size());
    for (uint16_t e : events) insert_transition_sorted(d[0].transitions, e, 0);
    return d;
}

namespace {

event_set alphabet_of(const des& d)
{
    event_set events;
    collect_event_set(d, events);
    return events;
}

void mark_all_states(des& d)
{
    for (des_state& s : d) s.flags |= STATE_MARKED;
}

void meet_hashed(const des& d1, const des& d2, des& product)
{
    std::vector<int64_t> codes;
    meet_product_hashed(d1, d2, product, codes);
}

void meet_plain(const des& d1, const des& d2, des& product)
{
    free_des(product);
    if (d1.empty() || d2.empty()) return;
    product_state_map map;
    meet_product(d1, d2, product, nullptr, map);
}

// Both supnorm variants: the nine steps, the products through `meet`.
template <typename Meet>
void supnorm_steps(const des& legal, const des& plant, des& result, const event_set& null_events,
                   bool unminimized, Meet meet)
{
    // 1-2: M = E x G and the two alphabets.
    des m;
    meet(legal, plant, m);
    const event_set sigma_m = alphabet_of(m);
    const event_set sigma_g = alphabet_of(plant);

    // 3: the complement of M, complete over both alphabets.
    des mc = m;
    complement_des(mc, event_set_difference(sigma_g, sigma_m));
    reach_compact(mc);

    // 4: G's behaviour, marking the marked strings of G that M does not mark.
    des n;
    meet(plant, mc, n);
    free_des(mc);

    // 5: their projection.
    if (!unminimized)
        project_stepwise_minimize(n, null_events);
    else if (!null_events.empty())
        project_stepwise(n, null_events);

    // 6: the inverse projection, every event of G the projection lacks selflooped.
    des sigma_g_des = alphabet_des(sigma_g);
    des s;
    {
        std::vector<int64_t> codes;
        sync_product_hashed(n, sigma_g_des, s, codes);
    }
    free_des(n);
    free_des(sigma_g_des);

    // 7: its complement.
    const event_set sigma_s = alphabet_of(s);
    complement_des(s, event_set_difference(sigma_m, sigma_s));
    reach_compact(s);

    // 8-9: M without the strings that look like a marked string outside K.
    des r;
    meet(m, s, r);
    free_des(m);
    free_des(s);
    trim_des(r);
    reach_compact(r);
    if (!unminimized) minimize_des(r);
    result.swap(r);
}

// Clears STATE_REACHED on both and compares; two empty generators count as
// isomorphic.
bool same_generator(des& a, des& b)
{
    if (a.empty() && b.empty()) return true;
    for (des_state& st : a) st.flags &= static_cast<uint8_t>(~STATE_REACHED);
    for (des_state& st : b) st.flags &= static_cast<uint8_t>(~STATE_REACHED);
    std::vector<int64_t> map(a.size(), -1);
    return isomorph_test(a, b, map);
}

}  // namespace

void supnorm_compute(const des& legal, const des& plant, des& result, const event_set& null_events)
{
    supnorm_steps(legal, plant, result, null_events, false, meet_hashed);
}

void supnorm_unminimized(const des& legal, const des& plant, des& result, const event_set& null_events)
{
    supnorm_steps(legal, plant, result, null_events, true, meet_plain);
}

void supscop_step(const des& candidate, const des& plant, des& result, const event_set& null_events)
{
    des closed_plant = plant;
    mark_all_states(closed_plant);
    des k = candidate;
    for (;;) {
        des k0 = k;
        des closed_k = k0;
        mark_all_states(closed_k);
        des s;
        supnorm_compute(closed_k, closed_plant, s, null_events);
        free_des(closed_k);
        des restricted;
        if (!s.empty()) restrict_to_marked_states(s, restricted);
        free_des(s);
        des r;
        meet_plain(k0, restricted, r);
        free_des(restricted);
        trim_des(r);
        reach_compact(r);
        minimize_des(r);
        if (same_generator(r, k0)) {
            result.swap(r);
            return;
        }
        k.swap(r);
    }
}

void supscop_compute(const des& legal, const des& plant, des& result, const event_set& null_events,
                     int* iterations)
{
    des k = legal;
    int rounds = 0;
    for (;;) {
        rounds++;
        des k0 = k;
        des t;
        supscop_step(k0, plant, t, null_events);
        des n;
        supnorm_compute(t, plant, n, null_events);
        free_des(t);
        des q;
        product_state_map map;
        if (!plant.empty()) meet_product(plant, n, q, nullptr, map);
        free_des(n);
        trim_des_with_pair_map(q, map);
        supcon_shave(plant, q, map);
        reach_compact(q);
        minimize_des(q);
        if (same_generator(q, k0)) {
            result.swap(q);
            break;
        }
        k.swap(q);
    }
    if (iterations) *iterations = rounds;
}
