// Observer with uncertainty sets over the projection's subset construction,
// the enabled-event tables and records of the observability family, the
// (strong) observability test and Table<k>.txt. Files only through the DES
// reader and the table writer; nothing drawn.
#include "observation/observer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/replace_file.h"
#include "des/core_hooks.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"

bool build_observer_uncertainty_sets(des& d, const event_set& null_events,
                                     std::vector<keyed_state_set>& sets)
{
    // The caller's list may be unsorted or repeat events, so a sorted copy without repeats is what
    // reaches the projection.
    event_set erased = null_events;
    std::sort(erased.begin(), erased.end());
    erased.erase(std::unique(erased.begin(), erased.end()), erased.end());
    // d is taken by non-const reference. Callers that still need the original, like
    // strong_uncertainty_sets, pass a copy.
    return project_des_with_subsets(d, erased, sets);
}

checked_event_list make_checked_event_list(const event_set& null_events, const event_set& image_events)
{
    checked_event_list checked;
    // The checked list is the sorted union of the null events, the image events and MARKER_EVENT.
    // Positions in it index the table's entries and the records' byte vectors.
    merge_event_set(checked, null_events);
    merge_event_set(checked, image_events);
    insert_event_sorted(checked, MARKER_EVENT);
    return checked;
}

enabled_event_table build_enabled_event_table(const des& d, const checked_event_list& checked)
{
    // position maps each 16-bit event to its index in `checked`, or to -1 when the event is not
    // checked.
    std::vector<int32_t> position(65536, -1);
    for (size_t m = 0; m < checked.size(); m++) position[checked[m]] = static_cast<int32_t>(m);
    enabled_event_table table;
    table.states.resize(checked.size());
    const int32_t marker_position = position[MARKER_EVENT];
    // States are visited in ascending order, so every entry stays sorted and
    // a repeat is always the entry's last element.
    for (int64_t s = 0; s < static_cast<int64_t>(d.size()); s++) {
        for (const des_transition& t : d[s].transitions) {
            const int32_t m = position[t.event];
            // Unchecked events are skipped. Transitions on MARKER_EVENT are also skipped, because
            // the marker entry lists the marked states instead.
            if (m < 0 || m == marker_position) continue;
            state_set& entry = table.states[m];
            if (entry.empty() || entry.back() != s) entry.push_back(s);
        }
        if (marker_position >= 0 && (d[s].flags & STATE_MARKED)) table.states[marker_position].push_back(s);
    }
    return table;
}

bool event_enabled_at(const enabled_event_table& table, size_t position, int64_t state)
{
    // Entries are ascending, as build_enabled_event_table fills them by increasing state.
    const state_set& entry = table.states[position];
    return std::binary_search(entry.begin(), entry.end(), state);
}

namespace {

// The byte vector of every state up to `count` at once, row after row: one
// pass over the table instead of a binary search per member and position.
std::vector<uint8_t> enabled_rows(const enabled_event_table& table, int64_t count)
{
    const size_t positions = table.states.size();
    // Example: 3 states and 4 positions give 12 bytes, and state 2 at position 1 is byte 2*4+1 =
    // 9.
    std::vector<uint8_t> rows(static_cast<size_t>(count) * positions, 0);
    for (size_t m = 0; m < positions; m++)
        for (int64_t s : table.states[m])
            if (s < count) rows[static_cast<size_t>(s) * positions + m] = 1;
    return rows;
}

}  // namespace

std::vector<uncertainty_record> build_uncertainty_records(const std::vector<keyed_state_set>& sets,
                                                          const std::vector<state_pair>& components,
                                                          const enabled_event_table& plant_table,
                                                          const enabled_event_table& second_table)
{
    const size_t positions = plant_table.states.size();
    // Rows only for the states that occur in some uncertainty set.
    int64_t plant_count = 0, second_count = 0;
    // Only sets with two or more members become records, so rows are sized by the largest plant
    // and second components among them.
    for (const keyed_state_set& set : sets)
        if (set.states.size() > 1)
            for (int64_t x : set.states) {
                plant_count = std::max(plant_count, components[x].first + 1);
                second_count = std::max(second_count, components[x].second + 1);
            }
    const std::vector<uint8_t> plant_rows = enabled_rows(plant_table, plant_count);
    const std::vector<uint8_t> second_rows = enabled_rows(second_table, second_count);

    std::vector<uncertainty_record> records;
    for (const keyed_state_set& set : sets) {
        if (set.states.size() < 2) continue;
        uncertainty_record record;
        record.members.resize(set.states.size());
        for (size_t i = 0; i < set.states.size(); i++) {
            const state_pair& pair = components[set.states[i]];
            uncertainty_member& member = record.members[i];
            member.plant_state = pair.first;
            member.second_state = pair.second;
            // Each member's row starts at its component times the number of positions. The record
            // keeps copies of the plant row and the second row side by side.
            auto plant_row = plant_rows.begin() + static_cast<ptrdiff_t>(pair.first * positions);
            auto second_row = second_rows.begin() + static_cast<ptrdiff_t>(pair.second * positions);
            member.enabled_in_plant.assign(plant_row, plant_row + static_cast<ptrdiff_t>(positions));
            member.enabled_in_second.assign(second_row, second_row + static_cast<ptrdiff_t>(positions));
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool event_offending(const uncertainty_record& record, size_t position)
{
    // A position is offending when at least one member has it enabled in both the plant and the
    // second DES.
    for (const uncertainty_member& member : record.members)
        if (member.enabled_in_plant[position] == 1 && member.enabled_in_second[position] == 1) return true;
    return false;
}

namespace {

// Strong variant: the spec's observer states classed by pairwise_state_classes;
// set j = the product states whose spec component is in U_j, the union of the
// members of the observer states of class j. The list starts with an empty
// entry of key 0, as a keyed list built by insertion would.
std::vector<keyed_state_set> strong_uncertainty_sets(const des& spec, const event_set& null_events,
                                                     const std::vector<state_pair>& components)
{
    // If the spec's observer cannot be built, the single empty entry of key 0 is returned, and no
    // records come of it.
    std::vector<keyed_state_set> sets(1);
    des observer = spec;
    std::vector<keyed_state_set> subsets;
    if (!build_observer_uncertainty_sets(observer, null_events, subsets)) return sets;
    std::vector<int64_t> class_map;
    int64_t class_count = 0;
    pairwise_state_classes(observer, class_map, class_count);
    // The observer is released once its classes are known, since only `subsets` and class_map are
    // used below.
    observer = des();

    // Product states bucketed by spec component once, ascending in each bucket.
    const int64_t n_spec = static_cast<int64_t>(spec.size());
    // This is a counting sort. Counts go one slot ahead, prefix sums turn them into starts, and
    // the fill places product states so that bucket_begin[k] to bucket_begin[k+1] holds those with
    // spec component k. Ascending i keeps each bucket ascending.
    std::vector<int64_t> bucket_begin(static_cast<size_t>(n_spec) + 1, 0);
    for (const state_pair& p : components) bucket_begin[p.second + 1]++;
    for (int64_t k = 0; k < n_spec; k++) bucket_begin[k + 1] += bucket_begin[k];
    std::vector<int64_t> bucket(components.size());
    {
        std::vector<int64_t> fill(bucket_begin.begin(), bucket_begin.end() - 1);
        for (int64_t i = 0; i < static_cast<int64_t>(components.size()); i++)
            bucket[fill[components[i].second]++] = i;
    }

    // Observer states of each class.
    std::vector<int64_t> class_begin(static_cast<size_t>(class_count) + 1, 0);
    // Class j's observer states are grouped the same way, in by_class between class_begin[j] and
    // class_begin[j+1].
    for (int64_t c : class_map) class_begin[c + 1]++;
    for (int64_t j = 0; j < class_count; j++) class_begin[j + 1] += class_begin[j];
    std::vector<int64_t> by_class(class_map.size());
    {
        std::vector<int64_t> fill(class_begin.begin(), class_begin.end() - 1);
        for (int64_t x = 0; x < static_cast<int64_t>(class_map.size()); x++) by_class[fill[class_map[x]]++] = x;
    }

    state_set union_j;
    for (int64_t j = 0; j < class_count; j++) {
        union_j.clear();
        // subsets is indexed by observer state, so the union gathers the spec states of every
        // observer state in class j.
        for (int64_t i = class_begin[j]; i < class_begin[j + 1]; i++) {
            const state_set& members = subsets[by_class[i]].states;
            union_j.insert(union_j.end(), members.begin(), members.end());
        }
        std::sort(union_j.begin(), union_j.end());
        union_j.erase(std::unique(union_j.begin(), union_j.end()), union_j.end());
        state_set members;
        for (int64_t k : union_j) members.insert(members.end(), bucket.begin() + bucket_begin[k],
                                                 bucket.begin() + bucket_begin[k + 1]);
        // A class whose spec states match no product state is skipped. Class 0 fills the
        // preallocated entry, and others are appended with key j.
        if (members.empty()) continue;
        std::sort(members.begin(), members.end());
        if (j == 0) {
            sets[0].states.swap(members);
        } else {
            sets.emplace_back();
            sets.back().key = j;
            sets.back().states.swap(members);
        }
    }
    return sets;
}

}  // namespace

void observability_test_des(const des& plant, const des& spec, const event_set& null_events,
                            const event_set& image_events, int mode, des& fail, uint8_t& verdict)
{
    des product;
    std::vector<int64_t> codes;
    meet_product_hashed(plant, spec, product, codes);
    // With an empty product, fail is freed and verdict is left as the caller set it.
    if (product.empty()) {
        free_des(fail);
        return;
    }
    std::vector<state_pair> components(codes.size());
    for (size_t i = 0; i < codes.size(); i++)
        components[i] = {hashed_code_first(codes[i]), hashed_code_second(codes[i])};
    // The codes are released once split into pairs, before the larger tables are built.
    codes = std::vector<int64_t>();

    std::vector<keyed_state_set> sets;
    // OBSERVABILITY_MODE takes the uncertainty sets of the product's own observer. Any other mode
    // takes the strong sets built from the spec's observer classes.
    if (mode == OBSERVABILITY_MODE) {
        build_observer_uncertainty_sets(product, null_events, sets);
    } else {
        sets = strong_uncertainty_sets(spec, null_events, components);
    }
    product = des();

    const checked_event_list checked = make_checked_event_list(null_events, image_events);
    const enabled_event_table plant_table = build_enabled_event_table(plant, checked);
    const enabled_event_table spec_table = build_enabled_event_table(spec, checked);
    const std::vector<uncertainty_record> records =
        build_uncertainty_records(sets, components, plant_table, spec_table);
    sets = std::vector<keyed_state_set>();

    // fail has one state per spec state. Each offending member adds a transition on the checked
    // event, to state 0, at its spec state.
    fail = alloc_state_array(static_cast<int64_t>(spec.size()));
    for (const uncertainty_record& record : records)
        for (size_t m = 0; m < checked.size(); m++) {
            if (!event_offending(record, m)) continue;
            for (const uncertainty_member& member : record.members)
                if (member_offending(member, m)) {
                    // verdict is only ever lowered to 0 here. A caller that wants a verdict must
                    // set it to 1 before the call.
                    verdict = 0;
                    insert_transition_sorted(fail[member.second_state].transitions, checked[m], 0);
                }
        }
}

observability_status observability_test(const std::string& plant_name, const std::string& spec_name,
                                        const event_set& null_events, const event_set& image_events,
                                        int mode, des& fail, uint8_t& verdict)
{
    des plant, spec;
    int64_t init = 0;
    if (!read_des_file(plant_name, plant, init)) return observability_status::plant_unreadable;
    // init is reset so that the spec's read does not start from the plant's value.
    init = 0;
    if (!read_des_file(spec_name, spec, init)) return observability_status::spec_unreadable;
    observability_test_des(plant, spec, null_events, image_events, mode, fail, verdict);
    return observability_status::done;
}

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool write_uncertainty_table(const std::vector<uncertainty_record>& records,
                             const checked_event_list& checked, int pass)
{
    // pass 0 or less writes Table.txt, and pass 2 writes Table2.txt, both under
    // core_directory_prefix.
    std::string path = core_directory_prefix() + "Table";
    if (pass >= 1) path += std::to_string(pass);
    path += ".txt";
    // Written beside an earlier table and renamed over it when complete, so a
    // failed write leaves the earlier one as it was.
    return replace_file_with(path, [&](std::FILE* f) {
        std::fputs("  Event   ", f);
        // The header has one column per checked event, in the same order as the flag pairs below.
        for (uint16_t e : checked) std::fprintf(f, "  %3d   ", static_cast<int>(e));
        std::fputc('\n', f);
        for (const uncertainty_record& record : records) {
            for (const uncertainty_member& member : record.members) {
                // Each member row gives its plant and second state, then per position the plant
                // flag and the second flag. Records are separated by blank lines.
                std::fprintf(f, "%3lld %3lld:  ", static_cast<long long>(member.plant_state),
                             static_cast<long long>(member.second_state));
                for (size_t m = 0; m < member.enabled_in_plant.size(); m++)
                    std::fprintf(f, "%3d %3d,", member.enabled_in_plant[m], member.enabled_in_second[m]);
                std::fputc('\n', f);
            }
            std::fputs("\n\n", f);
        }
    });
}
