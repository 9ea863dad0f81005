// The Supreduce drivers, the result renumbering, the slb estimate and the
// selfloop clean-up of a reduced supervisor.
#include "reduction/supreduce.h"

#include <algorithm>
#include <limits>

#include "des/core_hooks.h"
#include "reduction/preparation.h"
#include "reduction/waitlist.h"

namespace {

// Copied in whole by set_supreduce_test_hooks; until then its default values apply, and
// supreduce_run reads it again on every call.
supreduce_test_hooks test_hooks;

}  // namespace

void set_supreduce_test_hooks(const supreduce_test_hooks& hooks) { test_hooks = hooks; }

// ---------------------------------------------------------------------------
// Result

int64_t finish_reduced_triples(reduction_data& data)
{
    flat_triple_list& t = data.reduced_triples;
    if (t.empty())
        return 0;
    // By source, then by event; equal (source, event) keep their list order.
    std::stable_sort(t.begin(), t.end(), [](const flat_triple& a, const flat_triple& b) {
        return a.source != b.source ? a.source < b.source : a.event < b.event;
    });
    // Drop every triple that repeats an earlier one of its (source, event)
    // run; the first of each keeps its place.
    flat_triple_list kept;
    kept.reserve(t.size());
    // Pairs of (target, list index) for one (source, event) run with more than one triple. Sorting
    // them and keeping the first index of each target keeps one triple per distinct target. For
    // example, (2,a,5),(2,a,3),(2,a,5) gives [(3,1),(5,0),(5,2)], then first = [1,0], sorted to
    // [0,1], so (2,a,5),(2,a,3) remain.
    std::vector<std::pair<int64_t, size_t>> by_target;
    for (size_t i = 0; i < t.size();) {
        size_t j = i + 1;
        while (j < t.size() && t[j].source == t[i].source && t[j].event == t[i].event)
            ++j;
        if (j - i == 1) {
            kept.push_back(t[i]);
        } else {
            by_target.clear();
            for (size_t k = i; k < j; ++k)
                by_target.push_back({t[k].target, k});
            std::sort(by_target.begin(), by_target.end());
            std::vector<size_t> first;
            for (size_t k = 0; k < by_target.size(); ++k)
                if (k == 0 || by_target[k].first != by_target[k - 1].first)
                    first.push_back(by_target[k].second);
            // Restores the run's list order, which the sort by target lost.
            std::sort(first.begin(), first.end());
            for (size_t k : first)
                kept.push_back(t[k]);
        }
        i = j;
    }
    t.swap(kept);
    // Sources are the representatives; cell r becomes its rank among them.
    int64_t top = 0;
    for (const flat_triple& x : t)
        top = std::max({top, x.source, x.target});
    // top is the largest source or target, so every index below is in range. After the stable
    // sort, sources first appear in ascending order, so ranks follow source order: sources {0,3,5}
    // become 0,1,2.
    std::vector<int64_t> rank(static_cast<size_t>(top) + 1, -1);
    int64_t next = 0;
    for (const flat_triple& x : t)
        if (rank[static_cast<size_t>(x.source)] < 0)
            rank[static_cast<size_t>(x.source)] = next++;
    for (flat_triple& x : t) {
        x.source = rank[static_cast<size_t>(x.source)];
        x.target = rank[static_cast<size_t>(x.target)];
    }
    // A marker above top appears in no triple and becomes -1.
    for (int64_t& s : data.supervisor_marker_list)
        s = s <= top ? rank[static_cast<size_t>(s)] : -1;
    // The ranks are consecutive from 0 and the last triple has the largest source, so this is the
    // number of distinct sources, 3 in the example above.
    return t.back().source + 1;
}

// ---------------------------------------------------------------------------
// Loading, preparation and result writing shared by the drivers

int supreduce_load_and_prepare(reduction_data& data, const std::string& plant_path,
                     const std::string& supervisor_path, const std::string& control_path, bool strict)
{
    int code = reduce_read_des_flat(data, REDUCE_ROLE_PLANT, plant_path);
    if (code != REDUCE_LOAD_OK)
        return code;
    // reduction_state_count is overwritten by the supervisor load below, so the plant's emptiness
    // is checked here through plant_state_count.
    if (data.plant_state_count == 0)
        return SUPREDUCE_EMPTY_INPUT;
    code = reduce_read_des_flat(data, REDUCE_ROLE_SUPERVISOR, supervisor_path);
    if (code != REDUCE_LOAD_OK)
        return code + SUPREDUCE_SUPERVISOR_CODE_OFFSET;
    if (data.reduction_state_count == 0)
        return SUPREDUCE_EMPTY_INPUT;
    // Every state has at least one triple, so a list of length 1 means a single state with a
    // single triple.
    if (data.reduction_triple_count == 1)
        return SUPREDUCE_NOTHING_TO_REDUCE;

    build_reduction_state_records(data);
    // Swapping with an empty list releases the storage; the records hold each state's transitions
    // from here on.
    flat_triple_list().swap(data.supervisor_triples);
    // The strict map fails with 1 when some state has no replayable tree path; the lenient map
    // always returns 0.
    const int mapped = strict ? map_plant_states_recursive(data) : map_plant_states(data);
    flat_triple_list().swap(data.plant_triples);
    if (mapped != 0)
        return SUPREDUCE_NO_PLANT_PATH;
    code = build_reduction_state_info(data, control_path);
    // The tree data is released whether or not the control data loaded, so a failed run keeps none
    // of it.
    std::vector<reduction_state_record>().swap(data.records);
    std::vector<reduction_transition>().swap(data.record_pairs);
    std::vector<int64_t>().swap(data.tree_order);
    if (code != REDUCE_LOAD_OK)
        return code + SUPREDUCE_CONTROL_CODE_OFFSET;
    return SUPREDUCE_OK;
}

int supreduce_write_result(reduction_data& data, const std::string& result_path, float& ratio,
                 supreduce_details* details)
{
    const int64_t r = finish_reduced_triples(data);
    if (details)
        details->reduced_states = r;
    // A result with no triples gives 0 states here and is reported with the loader's code 1.
    if (r <= 0)
        return REDUCE_LOAD_CANNOT_OPEN;
    if (reduce_write_des_flat(data, r, result_path) != 0)
        return SUPREDUCE_RESULT_UNWRITABLE;
    // Original states per reduced state: 12 states reduced to 4 give 3.0.
    ratio = static_cast<float>(data.reduction_state_count) / static_cast<float>(r);
    flat_triple_list().swap(data.reduced_triples);
    return SUPREDUCE_OK;
}

namespace {

// Variant 3 with its work files, removed before this returns.
merge_pass_status run_file_variant(reduction_data& data, int64_t file_slots, supreduce_details* details)
{
    const int64_t n = data.reduction_state_count;
    if (n >= WAITLIST_STATE_LIMIT)
        return merge_pass_status::no_room;
    waitlist_files files;
    // The waitlist size per file, room for about 2n² entries over the slots: n = 100 and 8 slots
    // give 20000 / 8 + 1 = 2501.
    const int64_t file_limit = 2 * n * n / file_slots + 1;
    if (!files.open(core_directory_prefix(), file_slots, file_limit))
        return merge_pass_status::no_room;
    const merge_pass_status status = supreduce_merge_files(data, files);
    // Recorded whatever the status, so a failed pass still reports how many files it made.
    if (details)
        details->waitlist_files = static_cast<int64_t>(files.made_files.size());
    return status;
}

// Load and prepare for a run, the sizes read into `details` (when given)
// whatever the outcome.
int load_for_run(reduction_data& data, const std::string& plant_path, const std::string& supervisor_path,
                 const std::string& control_path, bool in_memory, supreduce_details* details)
{
    // in_memory selects the strict plant map, so only the in-memory driver rejects supervisor
    // states without a plant path.
    const int code = supreduce_load_and_prepare(data, plant_path, supervisor_path, control_path, in_memory);
    if (details) {
        details->states = data.reduction_state_count;
        details->triples = data.reduction_triple_count;
    }
    return code;
}

// Write the result of `variant` and, when asked, the estimate (made only
// after variant 1, whose cells it needs).
int finish_run(reduction_data& data, int variant, const std::string& result_path, int64_t& slb, float& ratio,
               uint8_t slb_flag, supreduce_details* details)
{
    if (details)
        details->variant = variant;
    const int written = supreduce_write_result(data, result_path, ratio, details);
    if (written != SUPREDUCE_OK)
        return written;
    // The estimate runs after the write; it uses only state_info, which supreduce_write_result
    // leaves in place.
    if (slb_flag == 1 && variant == 1)
        slb = reduce_slb_estimate(data);
    return SUPREDUCE_OK;
}

}  // namespace

int supreduce_run(const std::string& plant_path, const std::string& supervisor_path,
                  const std::string& control_path, const std::string& result_path, int64_t& slb,
                  float& ratio, uint8_t slb_flag, supreduce_details* details)
{
    slb = 0;
    ratio = 0;
    // Clearing the low bit rounds the hook value down to an even count, so 7 becomes 6.
    const int64_t file_slots = test_hooks.waitlist_file_slots >= 2
                                   ? test_hooks.waitlist_file_slots & ~int64_t{1}
                                   : WAITLIST_FILE_SLOTS;
    const int64_t memory_slots =
        test_hooks.waitlist_memory_slots >= 2 ? test_hooks.waitlist_memory_slots : WAITLIST_MEMORY_SLOTS;

    reduction_data data;
    const int code = load_for_run(data, plant_path, supervisor_path, control_path, false, details);
    if (code != SUPREDUCE_OK)
        return code;

    int variant = 1;
    merge_pass_status status = merge_pass_status::no_room;
    // status starts as no_room, so a hook that skips variant 1 sends the run straight to variant
    // 2. Variant 3 cannot be skipped.
    if (test_hooks.first_variant <= 1)
        status = supreduce_merge_union_find(data, test_hooks.variant1_result_fails);
    if (status != merge_pass_status::done) {
        // Variant 2 from the cells so far (those of a finished variant 1, or
        // every state alone).
        variant = 2;
        if (test_hooks.first_variant <= 2)
            status = supreduce_merge_memory(data, memory_slots);
        if (status != merge_pass_status::done) {
            variant = 3;
            status = run_file_variant(data, file_slots, details);
            if (status != merge_pass_status::done)
                return SUPREDUCE_NO_ROOM;
        }
    }
    return finish_run(data, variant, result_path, slb, ratio, slb_flag, details);
}

int supreduce_run_in_memory(const std::string& plant_path, const std::string& supervisor_path,
                            const std::string& control_path, const std::string& result_path,
                            int64_t& slb, float& ratio, uint8_t slb_flag, supreduce_details* details)
{
    slb = 0;
    ratio = 0;
    reduction_data data;
    const int code = load_for_run(data, plant_path, supervisor_path, control_path, true, details);
    if (code != SUPREDUCE_OK)
        return code;
    if (supreduce_merge_union_find(data, test_hooks.variant1_result_fails) != merge_pass_status::done)
        return SUPREDUCE_NO_ROOM;
    return finish_run(data, 1, result_path, slb, ratio, slb_flag, details);
}

// ---------------------------------------------------------------------------
// The slb estimate

namespace {

// The compatibility matrix of the estimate: -1 unknown, 0 compatible, 1
// incompatible, symmetric, held as 2 bits per pair i < j; row i is made
// when one of its entries is first set.
struct slb_matrix {
    // Row i holds the pairs (i, j) for j > i at index j - i - 1, four 2-bit entries per byte. The
    // stored code is value + 1: 0 for unknown, 1 for compatible, 2 for incompatible.
    int64_t n = 0;
    std::vector<std::vector<uint8_t>> rows;

    explicit slb_matrix(int64_t count) : n(count), rows(static_cast<size_t>(count)) {}

    int get(int64_t i, int64_t j) const
    {
        if (i == j)
            return -1;
        if (i > j)
            std::swap(i, j);
        const std::vector<uint8_t>& row = rows[static_cast<size_t>(i)];
        if (row.empty())
            return -1;
        // For n = 10 and (2, 7): k = 4, so the entry is byte 1, bits 0 and 1.
        const int64_t k = j - i - 1;
        const int bits = (row[static_cast<size_t>(k >> 2)] >> ((k & 3) * 2)) & 3;
        return bits - 1;
    }
    void set(int64_t i, int64_t j, int value)
    {
        if (i == j)
            return;
        if (i > j)
            std::swap(i, j);
        std::vector<uint8_t>& row = rows[static_cast<size_t>(i)];
        if (row.empty())
            row.assign(static_cast<size_t>((n - i - 1 + 3) / 4), 0);
        const int64_t k = j - i - 1;
        uint8_t& cell = row[static_cast<size_t>(k >> 2)];
        const int shift = static_cast<int>((k & 3) * 2);
        cell = static_cast<uint8_t>((cell & ~(3 << shift)) | ((value + 1) << shift));
    }
};

// A depth-first frame for next_common_event_run over the pair (x, y).
struct slb_frame {
    int64_t x, y;
    size_t ti = 0;
    int64_t x_target = 0;
    size_t tj = 0, tj_end = 0;
};

// The pairwise test of (k, j), whose pair is already in `pairs`: 9 or 10.
// On 10 every pair on the way to the failure is marked incompatible.
int slb_pair_test(reduction_data& data, slb_matrix& m, wait_list& pairs, int64_t k, int64_t j,
                  reduction_inconsistency inconsistent)
{
    const std::vector<reduction_state_info>& info = data.state_info;
    std::vector<slb_frame> stack;
    stack.push_back({k, j});
    bool failed = false;
    // Depth-first over the successor pairs reached by common events. A pair already in `pairs`
    // counts as passing, which ends walks around cycles.
    while (!stack.empty()) {
        slb_frame& f = stack.back();
        next_common_event_run(info, f);
        if (f.tj == f.tj_end) {
            stack.pop_back();  // 9 for this pair; its caller goes on
            continue;
        }
        const int64_t xt = f.x_target;
        const int64_t yt = info[static_cast<size_t>(f.y)].by_event[f.tj++].target;
        // Equal targets are one state and need no test.
        if (xt == yt)
            continue;
        const int entry = m.get(xt, yt);
        if (entry == 0)
            continue;
        if (entry == 1) {
            failed = true;
            break;
        }
        if (wait_list_contains(pairs, xt, yt))
            continue;
        if (inconsistent(info[static_cast<size_t>(xt)], info[static_cast<size_t>(yt)])) {
            failed = true;
            break;
        }
        wait_list_append(pairs, xt, yt);
        stack.push_back({xt, yt});
    }
    if (!failed)
        return MERGE_TEST_OK;
    // The frames still on the stack are the chain from (k, j) down to the failing pair; pairs that
    // were already popped keep their entries.
    for (const slb_frame& f : stack)
        m.set(f.x, f.y, 1);
    return MERGE_TEST_FAILED;
}

}  // namespace

int64_t reduce_slb_estimate(reduction_data& data, reduction_inconsistency inconsistent)
{
    std::vector<reduction_state_info>& info = data.state_info;
    const int64_t n = static_cast<int64_t>(info.size());
    // Every state is reset to its own representative, so the estimate ignores the cells of the
    // merge.
    for (int64_t x = 0; x < n; ++x)
        info[static_cast<size_t>(x)].rep = x;
    if (n == 0)
        return 0;
    slb_matrix m(n);
    wait_list pairs;
    wait_list_init(pairs, n, std::numeric_limits<int64_t>::max(), nullptr);
    for (int64_t k = 0; k + 1 < n; ++k)
        for (int64_t j = k + 1; j < n; ++j) {
            // Pairs already settled by an earlier test are skipped; each test can settle many
            // pairs at once.
            if (m.get(k, j) != -1)
                continue;
            // An inconsistent pair stays unknown, so the greedy step counts it as not compatible.
            if (inconsistent(info[static_cast<size_t>(k)], info[static_cast<size_t>(j)]))
                continue;
            wait_list_reset(pairs);
            wait_list_append(pairs, k, j);
            if (slb_pair_test(data, m, pairs, k, j, inconsistent) == MERGE_TEST_FAILED) {
                m.set(k, j, 1);
                continue;
            }
            // Pair p sits in slots 2p and 2p+1. The walk passed, so every pair it gathered is
            // marked compatible.
            const int64_t count = wait_list_pairs(pairs);
            for (int64_t p = 0; p < count; ++p)
                m.set(wait_list_slot(pairs, 2 * p), wait_list_slot(pairs, 2 * p + 1), 0);
        }
    // Greedy: remove the state with the most known-compatible partners
    // until no two remaining states are known compatible.
    std::vector<int64_t> c(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j)
            if (m.get(i, j) == 0) {
                ++c[static_cast<size_t>(i)];
                ++c[static_cast<size_t>(j)];
            }
    std::vector<uint8_t> removed(static_cast<size_t>(n), 0);
    int64_t left = n;
    for (;;) {
        // The first state with the highest count wins a tie, so the lowest index goes first. For
        // 0~1 and 1~2: c = [1,2,1], state 1 is removed, both other counts drop to 0, and the
        // result is 2.
        int64_t best = -1;
        for (int64_t s = 0; s < n; ++s)
            if (!removed[static_cast<size_t>(s)] && (best < 0 || c[static_cast<size_t>(s)] > c[static_cast<size_t>(best)]))
                best = s;
        if (best < 0 || c[static_cast<size_t>(best)] == 0)
            break;
        for (int64_t t = 0; t < n; ++t)
            if (t != best && !removed[static_cast<size_t>(t)] && m.get(best, t) == 0)
                --c[static_cast<size_t>(t)];
        removed[static_cast<size_t>(best)] = 1;
        --left;
    }
    // The remaining states include no two known to be compatible.
    return left;
}

// ---------------------------------------------------------------------------
// Clean-up

void supreduce_cleanup_selfloops(des& d, const des& control)
{
    // An event is marked used if it is on any control transition or on a transition of d to
    // another state. All marks are set before anything is erased, so a removal cannot change them.
    std::vector<uint8_t> used(65536, 0);
    for (const des_state& s : control)
        for (const des_transition& t : s.transitions)
            used[t.event] = 1;
    for (size_t x = 0; x < d.size(); ++x)
        for (const des_transition& t : d[x].transitions)
            if (t.target != static_cast<int64_t>(x))
                used[t.event] = 1;
    for (size_t x = 0; x < d.size(); ++x) {
        std::vector<des_transition>& list = d[x].transitions;
        // Removes a selfloop only when its event is marked in neither place. For example, an event
        // that appears only in d's selfloops loses all of them.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const des_transition& t) {
                                      return t.target == static_cast<int64_t>(x) && !used[t.event];
                                  }),
                   list.end());
    }
}
