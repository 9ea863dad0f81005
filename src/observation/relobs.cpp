// The relative-observability family over the observer's uncertainty sets:
// the editing helpers, the one removal loop behind Suprobs, SupRelCoObs and
// the development Suprobs, Supconrobs with its nested Supcon children, the
// RelObs test and the language-based Suprobs. Files through the DES reader
// and writer only; nested children through the core hook.
#include "observation/relobs.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <new>

#include "base/files.h"
#include "des/basic_ops.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"
#include "des/supcon.h"
#include "observation/supnorm.h"

const char* const SUPCONROBS_WORK_DES = "$$$$$$";
const char* const SUPROBS_TEST_DES = "TEST4";

std::string suprobs_ambient_work_name(size_t index)
{
    return "AMBIENT$$$$" + std::to_string(index);
}

// Helpers

void delete_event_transitions(uint16_t event, std::vector<des_transition>& list)
{
    auto first = std::lower_bound(list.begin(), list.end(), event,
                                  [](const des_transition& t, uint16_t e) { return t.event < e; });
    auto last = first;
    while (last != list.end() && last->event == event) ++last;
    list.erase(first, last);
}

void prune_to_trim_marks(des& d)
{
    constexpr uint8_t both = STATE_REACHED | STATE_COREACHED;
    for (des_state& s : d)
        if (!(s.flags & STATE_REACHED)) std::vector<des_transition>().swap(s.transitions);
    for (des_state& s : d)
        std::erase_if(s.transitions, [&](const des_transition& t) {
            return (d[static_cast<size_t>(t.target)].flags & both) != both;
        });
}

void complete_with_dump_state(des& d, const checked_event_list& checked)
{
    const int64_t dump = static_cast<int64_t>(d.size());
    resize_state_array(d, dump + 1);
    std::vector<des_transition> merged;
    for (des_state& s : d) {
        // One merge of the sorted list with the checked events it lacks.
        merged.clear();
        merged.reserve(s.transitions.size() + checked.size());
        size_t k = 0;
        for (const des_transition& t : s.transitions) {
            while (k < checked.size() && checked[k] < t.event) merged.push_back({dump, checked[k++]});
            if (k < checked.size() && checked[k] == t.event) k++;
            merged.push_back(t);
        }
        while (k < checked.size()) merged.push_back({dump, checked[k++]});
        if (merged.size() != s.transitions.size()) s.transitions.assign(merged.begin(), merged.end());
    }
}

relabel_status marking_to_event(des& d, uint16_t event)
{
    des work = d;
    const int64_t end = static_cast<int64_t>(work.size());
    resize_state_array(work, end + 1);
    for (int64_t s = 0; s < end; s++) {
        des_state& st = work[static_cast<size_t>(s)];
        if (!(st.flags & STATE_MARKED)) continue;
        insert_transition_sorted(st.transitions, PLACEHOLDER_EVENT, end);
        st.flags &= static_cast<uint8_t>(~STATE_MARKED);
    }
    work[static_cast<size_t>(end)].flags |= STATE_MARKED;

    des relabelled;
    event_set fresh;
    const std::vector<state_pair> map = {{PLACEHOLDER_EVENT, event}};
    const relabel_status status = relabel_des_events(work, relabelled, map, fresh);
    if (status != relabel_status::ok) return status;
    work = des();
    if (!fresh.empty()) project_stepwise(relabelled, fresh);
    d.swap(relabelled);
    return relabel_status::ok;
}

void cut_marked_to_unmarked(des& d)
{
    // Marks do not change while transitions go, so the lists can be edited
    // as they are read.
    for (des_state& s : d) {
        if (!(s.flags & STATE_MARKED)) continue;
        std::erase_if(s.transitions, [&](const des_transition& t) {
            return !(d[static_cast<size_t>(t.target)].flags & STATE_MARKED);
        });
    }
    trim_des(d);
}

void ambient_des(const des& d, const event_set& null_events, des& result)
{
    des projected = d;
    if (!null_events.empty()) project_stepwise(projected, null_events);
    des original = d;
    std::vector<int64_t> codes;
    des product;
    sync_product_hashed(projected, original, product, codes);
    result.swap(product);
}

// The removal loop

namespace {

// One bit per checked position for every state below `count`, `words` 64-bit
// words per state; states past the table (the dump) have no bit set.
struct enabled_bits {
    size_t words = 0;
    std::vector<uint64_t> bits;
    const uint64_t* row(int64_t state) const { return bits.data() + static_cast<size_t>(state) * words; }
};

enabled_bits bits_of(const enabled_event_table& table, int64_t count)
{
    enabled_bits b;
    b.words = (table.states.size() + 63) / 64;
    b.bits.assign(static_cast<size_t>(count) * b.words, 0);
    for (size_t m = 0; m < table.states.size(); m++)
        for (int64_t s : table.states[m])
            if (s < count) b.bits[static_cast<size_t>(s) * b.words + m / 64] |= uint64_t{1} << (m % 64);
    return b;
}

struct offence {
    bool found = false;
    size_t set = 0;       // index into the set list
    size_t position = 0;  // checked position
};

// The first offence in set order, then checked order: a position whose event
// some member has enabled in plant and candidate while another has it in the
// plant only. One OR over the members' rows per set.
offence first_offence(const std::vector<keyed_state_set>& sets, const std::vector<state_pair>& components,
                      const enabled_bits& plant, const enabled_bits& second)
{
    const size_t words = plant.words;
    std::vector<uint64_t> both(words), only(words);
    for (size_t i = 0; i < sets.size(); i++) {
        const state_set& members = sets[i].states;
        if (members.size() < 2) continue;
        std::fill(both.begin(), both.end(), 0);
        std::fill(only.begin(), only.end(), 0);
        for (int64_t x : members) {
            const uint64_t* p = plant.row(components[static_cast<size_t>(x)].first);
            const uint64_t* q = second.row(components[static_cast<size_t>(x)].second);
            for (size_t w = 0; w < words; w++) {
                both[w] |= p[w] & q[w];
                only[w] |= p[w] & ~q[w];
            }
        }
        for (size_t w = 0; w < words; w++)
            if (const uint64_t hit = both[w] & only[w]) {
                return {true, i, w * 64 + static_cast<size_t>(std::countr_zero(hit))};
            }
    }
    return {};
}

// The test product of one pass with its members decoded to {plant state,
// candidate state}; false when it is empty or a single unmarked state.
bool test_product(const des& plant_product, const std::vector<int64_t>& plant_codes, const des& candidate,
                  const checked_event_list& checked, des& product, std::vector<state_pair>& components)
{
    des completed = candidate;
    complete_with_dump_state(completed, checked);
    std::vector<int64_t> codes;
    meet_product_hashed(plant_product, completed, product, codes);
    completed = des();
    if (product.empty() || (product.size() == 1 && !(product[0].flags & STATE_MARKED))) return false;
    components.resize(codes.size());
    for (size_t t = 0; t < codes.size(); t++) {
        const int64_t p = hashed_code_first(codes[t]);
        components[t] = {hashed_code_first(plant_codes[static_cast<size_t>(p)]), hashed_code_second(codes[t])};
    }
    return true;
}

// Prune the candidate to the states reachable from 0 and coreachable,
// keeping its numbering.
void prune_candidate(des& c)
{
    for (des_state& s : c) s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    c[0].flags |= STATE_REACHED;
    reach_bfs(0, c);
    coreach_all(c);
    int64_t trim_count = 0;
    for (des_state& s : c) {
        if ((s.flags & (STATE_REACHED | STATE_COREACHED)) == (STATE_REACHED | STATE_COREACHED))
            trim_count++;
        else
            s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    }
    if (trim_count != static_cast<int64_t>(c.size())) prune_to_trim_marks(c);
}

}  // namespace

bool transition_removal_loop(const des& plant, const des& ambient, des& candidate,
                             const event_set& null_events, const checked_event_list& checked,
                             bool table_per_pass, des& result, relobs_stats* stats)
{
    des plant_product;
    std::vector<int64_t> plant_codes;
    meet_product_hashed(plant, ambient, plant_product, plant_codes);
    const enabled_event_table plant_table = build_enabled_event_table(plant, checked);
    const enabled_bits plant_bits = bits_of(plant_table, static_cast<int64_t>(plant.size()));

    bool tables_written = true;
    des& c = candidate;
    // A candidate that is not trim would pass offences through its blocking
    // branches (a lookalike string whose event leads only into a dead end
    // counts as enabled), and trimming at the end would then leave a result
    // that is not relatively observable. Pruned in place, the numbering stays;
    // a trim candidate is left as it is.
    if (!c.empty()) prune_candidate(c);
    for (int pass = 1;; pass++) {
        if (stats) stats->passes++;
        des product;
        std::vector<state_pair> components;
        if (!test_product(plant_product, plant_codes, c, checked, product, components)) {
            free_des(result);
            free_des(c);
            return tables_written;
        }
        if (stats) stats->largest_test_product = std::max(stats->largest_test_product, static_cast<int64_t>(product.size()));
        std::vector<keyed_state_set> sets;
        build_observer_uncertainty_sets(product, null_events, sets);
        product = des();

        const enabled_event_table candidate_table = build_enabled_event_table(c, checked);
        if (table_per_pass) {
            const std::vector<uncertainty_record> records =
                build_uncertainty_records(sets, components, plant_table, candidate_table);
            if (!write_uncertainty_table(records, checked, pass)) tables_written = false;
        }
        const int64_t dump = static_cast<int64_t>(c.size());
        const offence found =
            first_offence(sets, components, plant_bits, bits_of(candidate_table, dump + 1));
        if (!found.found) {
            trim_des(c);
            result.swap(c);
            free_des(c);
            return tables_written;
        }

        const uint16_t event = checked[found.position];
        for (int64_t x : sets[found.set].states) {
            const int64_t state = components[static_cast<size_t>(x)].second;
            if (state == dump) continue;
            if (event == MARKER_EVENT)
                c[static_cast<size_t>(state)].flags &= static_cast<uint8_t>(~STATE_MARKED);
            else
                delete_event_transitions(event, c[static_cast<size_t>(state)].transitions);
        }
        prune_candidate(c);
    }
}

// Suprobs and Supconrobs

namespace {

bool read_named(const std::string& name, des& d)
{
    int64_t init = 0;
    return read_des_file(name, d, init) == 1;
}

bool write_named(const std::string& name, const des& d)
{
    return write_des_file(name, d, 0) == 0;
}

void remove_named(const std::string& name)
{
    delete_file(des_file_path(name, 0));
}

relobs_status write_result(const std::string& name, const des& d)
{
    return write_named(name, d) ? relobs_status::done : relobs_status::output_unwritable;
}

// The removal fixpoint with one DES as ambient and initial candidate.
void step_in_memory(const des& plant, const des& candidate, const event_set& null_events,
                    const event_set& image_events, des& result, relobs_stats* stats)
{
    des c = candidate;
    transition_removal_loop(plant, candidate, c, null_events, make_checked_event_list(null_events, image_events),
                            false, result, stats);
}

int nested_supcon(const std::string& result, const std::string& plant, const std::string& spec,
                  relobs_stats* stats)
{
    if (stats) stats->nested_runs++;
    return core_run_supcon_child(result, plant, spec);
}

}  // namespace

relobs_status suprobs_transition_removal(const std::string& plant, const std::string& legal,
                                         const std::string& result, const event_set& null_events,
                                         const event_set& image_events, relobs_stats* stats)
{
    des g, e;
    if (!read_named(plant, g) || !read_named(legal, e)) return relobs_status::input_unreadable;
    des a;
    ambient_des(e, null_events, a);
    e = des();
    des r;
    step_in_memory(g, a, null_events, image_events, r, stats);
    return write_result(result, r);
}

relobs_status suprobs_step_from_file(const std::string& plant, const std::string& candidate,
                                     const std::string& result, const event_set& null_events,
                                     const event_set& image_events, relobs_stats* stats)
{
    des g, c;
    if (!read_named(plant, g) || !read_named(candidate, c)) return relobs_status::input_unreadable;
    des r;
    step_in_memory(g, c, null_events, image_events, r, stats);
    return write_result(result, r);
}

relobs_status supconrobs_compute(const std::string& plant, const std::string& legal,
                                 const std::string& result, const event_set& null_events,
                                 const event_set& image_events, int& nested_code, relobs_stats* stats)
{
    const std::string work = SUPCONROBS_WORK_DES;
    // The candidate's file is a work file: gone on every way out, a failure
    // (a nested Supcon that could not answer, a full disk) included.
    struct work_file_removal {
        const std::string& name;
        ~work_file_removal() { remove_named(name); }
    } removal{work};
    nested_code = nested_supcon(work, plant, legal, stats);
    if (nested_code != 0) return relobs_status::nested_failed;
    // The candidate of each iteration is $$$$$$ as last written: the ambient
    // first, then the nested Supcon's supervisor. The nested children read
    // and write files; between this process's own steps it stays in memory.
    des previous;
    {
        des k;
        if (!read_named(work, k)) return relobs_status::input_unreadable;
        ambient_des(k, null_events, previous);
        if (!write_named(work, previous)) return relobs_status::output_unwritable;
    }
    des g;
    if (!read_named(plant, g)) return relobs_status::input_unreadable;
    for (;;) {
        if (stats) stats->iterations++;
        des step;
        step_in_memory(g, previous, null_events, image_events, step, stats);
        if (!write_named(result, step)) return relobs_status::output_unwritable;
        step = des();
        nested_code = nested_supcon(work, plant, result, stats);
        if (nested_code != 0) return relobs_status::nested_failed;
        des supervisor;
        if (!read_named(work, supervisor)) return relobs_status::input_unreadable;
        des next = supervisor;
        minimize_des(previous);
        minimize_des(next);
        std::vector<int64_t> map;
        if (isomorph_test(previous, next, map)) {  // two empty generators count as equal
            if (!write_named(result, supervisor)) return relobs_status::output_unwritable;
            return relobs_status::done;
        }
        previous.swap(supervisor);
    }
}

// The development procedures

relobs_status relobs_test(const std::string& plant, const std::string& ambient,
                          const std::string& checked_des, const event_set& listed,
                          const event_set& null_events, const event_set& image_events,
                          uint8_t& verdict)
{
    des g, c, plant_product;
    std::vector<int64_t> plant_codes;
    {
        des a;
        if (!read_named(plant, g) || !read_named(checked_des, c) || !read_named(ambient, a))
            return relobs_status::input_unreadable;
        meet_product_hashed(g, a, plant_product, plant_codes);
    }
    const checked_event_list checked = make_checked_event_list(null_events, image_events);
    const enabled_event_table plant_table = build_enabled_event_table(g, checked);

    des product;
    std::vector<state_pair> components;
    if (!test_product(plant_product, plant_codes, c, checked, product, components)) return relobs_status::done;
    plant_product = des();
    plant_codes = std::vector<int64_t>();
    std::vector<keyed_state_set> sets;
    build_observer_uncertainty_sets(product, null_events, sets);
    product = des();
    const std::vector<uncertainty_record> records =
        build_uncertainty_records(sets, components, plant_table, build_enabled_event_table(c, checked));
    const bool table_written = write_uncertainty_table(records, checked, 0);

    // An offence needs a member that has the event in the plant only beside
    // one that has it in both; an event enabled in both everywhere is no
    // offence.
    auto offends = [](const uncertainty_record& record, size_t m) {
        if (!event_offending(record, m)) return false;
        for (const uncertainty_member& member : record.members)
            if (member_offending(member, m)) return true;
        return false;
    };
    event_set counted = listed;
    std::sort(counted.begin(), counted.end());
    for (const uncertainty_record& record : records) {
        for (size_t m = 0; m < checked.size() && verdict; m++)
            if (find_event(counted, checked[m]) && offends(record, m)) verdict = 0;
        if (!verdict) break;
    }
    return table_written ? relobs_status::done : relobs_status::table_unwritable;
}

relobs_status suprcoobs_step(const std::string& plant, const std::string& candidate,
                             const std::string& ambient, const std::string& result,
                             const event_set& null_events, const event_set& image_events,
                             relobs_stats* stats)
{
    des g, c, a;
    if (!read_named(plant, g) || !read_named(candidate, c) || !read_named(ambient, a))
        return relobs_status::input_unreadable;
    des r;
    transition_removal_loop(g, a, c, null_events, make_checked_event_list(null_events, image_events), false,
                            r, stats);
    return write_result(result, r);
}

relobs_status suprobs_tr_ambient(const std::string& plant, const std::string& legal,
                                 const std::string& ambient, const std::string& result,
                                 const event_set& listed, const event_set& null_events,
                                 int marking_option, relobs_stats* stats)
{
    des g, c;
    {
        des e;
        if (!read_named(plant, g) || !read_named(legal, e)) return relobs_status::input_unreadable;
        des projected = e;
        if (!null_events.empty()) project_stepwise(projected, null_events);
        std::vector<int64_t> codes;
        sync_product_hashed(e, projected, c, codes);
    }
    des a;
    if (!read_named(ambient, a)) return relobs_status::input_unreadable;

    checked_event_list checked;
    merge_event_set(checked, listed);
    if (marking_option == SUPROBS_CONSIDER_MARKING) insert_event_sorted(checked, MARKER_EVENT);
    des r;
    const bool tables_written = transition_removal_loop(g, a, c, null_events, checked, true, r, stats);
    a = des();
    const relobs_status written = write_result(result, r);
    if (written != relobs_status::done) return written;
    return tables_written ? relobs_status::done : relobs_status::table_unwritable;
}

namespace {

void mark_every_state(des& d)
{
    for (des_state& s : d) s.flags |= STATE_MARKED;
}

void meet_hashed(const des& d1, const des& d2, des& product)
{
    std::vector<int64_t> codes;
    meet_product_hashed(d1, d2, product, codes);
}

// Steps a to c of one iteration: R, the strings of the ambient copies whose
// exits from the closure of K cannot be told apart from staying inside.
relobs_status exit_constraint(const des& closed_plant, const des& k, const event_set& listed,
                              const event_set& sigma_g, const des& alphabet, const event_set& null_events,
                              des& r)
{
    des y;
    {
        des x = k;
        mark_every_state(x);
        complement_des(x, sigma_g);
        meet_hashed(closed_plant, x, y);
    }
    trim_des(y);
    free_des(r);
    for (size_t i = 0; i < listed.size(); i++) {
        des ambient_i;
        if (!read_named(suprobs_ambient_work_name(i), ambient_i)) return relobs_status::input_unreadable;
        des z;
        meet_hashed(ambient_i, y, z);
        trim_des(z);
        complement_des(z, sigma_g);
        des w;
        supnorm_unminimized(z, alphabet, w, null_events);
        z = des();
        complement_des(w, sigma_g);
        trim_des(w);
        des v;
        meet_hashed(ambient_i, w, v);
        w = des();
        complement_des(v, sigma_g);
        trim_des(v);
        if (i == 0) {
            r.swap(v);
        } else {
            des both;
            meet_hashed(v, r, both);
            r.swap(both);
        }
        minimize_des(r);
    }
    cut_marked_to_unmarked(r);
    return relobs_status::done;
}

relobs_status language_fixpoint(const des& g, const des& e, const des& a, const event_set& listed,
                                const event_set& null_events, int marking_option, des& result,
                                relobs_stats* stats)
{
    event_set sigma_g;
    collect_event_set(g, sigma_g);
    const des alphabet = alphabet_des(sigma_g);
    des closed_plant = g;
    mark_every_state(closed_plant);
    des closed_ambient = a;
    mark_every_state(closed_ambient);

    for (size_t i = 0; i < listed.size(); i++) {
        des d = closed_ambient;
        if (marking_to_event(d, listed[i]) != relabel_status::ok) return relobs_status::relabel_failed;
        if (!write_named(suprobs_ambient_work_name(i), d)) return relobs_status::output_unwritable;
    }

    des k = e;
    for (;;) {
        if (stats) stats->iterations++;
        des next;
        if (listed.empty()) {
            // Nothing constrains K: R is every string.
            next = k;
        } else {
            des r;
            const relobs_status status = exit_constraint(closed_plant, k, listed, sigma_g, alphabet, null_events, r);
            if (status != relobs_status::done) return status;
            meet_hashed(k, r, next);
        }
        trim_des(next);
        if (!write_named(SUPROBS_TEST_DES, next)) return relobs_status::output_unwritable;
        if (marking_option == SUPROBS_CONSIDER_MARKING) {
            des s;
            meet_hashed(g, closed_ambient, s);
            des normal;
            supnorm_compute(next, s, normal, null_events);
            next.swap(normal);
            trim_des(next);
        }
        minimize_des(next);
        std::vector<int64_t> map;
        if (isomorph_test(k, next, map)) {  // two empty generators count as equal
            result.swap(next);
            return relobs_status::done;
        }
        k.swap(next);
    }
}

}  // namespace

relobs_status suprobs_language_based(const std::string& plant, const std::string& legal,
                                     const std::string& ambient, const std::string& result,
                                     const event_set& listed, const event_set& null_events,
                                     int marking_option, relobs_stats* stats)
{
    // The ambient files go at the end whatever happens, an unreadable input
    // and running out of memory included.
    struct ambient_files {
        size_t count;
        ~ambient_files()
        {
            try {
                for (size_t i = 0; i < count; i++) remove_named(suprobs_ambient_work_name(i));
            } catch (const std::bad_alloc&) {
                // Unwinding from an out-of-memory end: a name that cannot
                // even be built leaves its file behind.
            }
        }
    } cleanup{listed.size()};
    des r;
    {
        des g, e, a;
        if (!read_named(plant, g) || !read_named(legal, e) || !read_named(ambient, a))
            return relobs_status::input_unreadable;
        const relobs_status status = language_fixpoint(g, e, a, listed, null_events, marking_option, r, stats);
        if (status != relobs_status::done) return status;
    }
    return write_result(result, r);
}
