// The merge engine of supervisor reduction: supervisor states are merged
// into cells such that merged states never disagree on control or marking,
// and merging two states also merges the states they reach by a common event.
//
// Representatives: state_info[x].rep names the state heading x's cell;
// a cell is headed by its smallest member, which lists the members in
// state_info[r].cell (r first, then the states merged in, in merge order).
// Cells only grow; a cell merged into a smaller one is gone for good.
//
// The pair loop is greedy in state order: for i < j, both heading cells,
// the closure of merging i and j is tried, and kept when consistent. A
// closure fails as soon as it reaches a cell headed below i: those cells are
// final. Three interchangeable passes compute the same cells:
//   variant 1  supreduce_merge_union_find: union-find over groups whose
//              event lists are the unions of their members'; an undo log
//              restores a failed attempt;
//   variant 2  supreduce_merge_memory: pairwise merge tests with an explicit
//              wait list of tentatively merged pairs in memory;
//   variant 3  supreduce_merge_files: variant 2 with the wait list in files.
// Variants 2 and 3 take the consistency test as a parameter (the contract of
// reduction_inconsistency below), so other reductions reuse them.
//
// Costs: the pair loop visits O(n^2) pairs of representatives; a rejected
// pair costs O(1) with at most 64 distinct events (summary filters) and
// O(lists) otherwise; a closure costs in proportion to the pairs it visits
// (variant 1: the groups' list lengths per union; variants 2 and 3: the
// member pairs of the cells involved). Memory O(n + m) plus the wait list.
// No recursion anywhere: the tests keep explicit stacks.
#pragma once

#include <cstdint>
#include <vector>

#include "reduction/pair_search.h"
#include "reduction/reduction_files.h"
#include "reduction/waitlist.h"

// Contract of a consistency test: true when states x and y must never share
// a cell. It must be symmetric and depend only on the two states' own
// records (flags, disabled and by_event lists, filters), never on cells.
using reduction_inconsistency = bool (*)(const reduction_state_info& x, const reduction_state_info& y);

// Supreduce's test: x and y are inconsistent when their plant_marked flags
// are equal and their supervisor_marked flags differ, or when an event that
// one disables is the event of a real transition of the other.
bool supreduce_inconsistent(const reduction_state_info& x, const reduction_state_info& y);
// The control half of it alone (either way round).
bool control_inconsistent(const reduction_state_info& x, const reduction_state_info& y);
// Marking alone: the supervisor_marked flags differ (control data ignored).
bool supervisor_marking_inconsistent(const reduction_state_info& x, const reduction_state_info& y);

// The merge test's answers (MERGE_TEST_OK, _FAILED, _FULL) are the pair
// search's (reduction/pair_search.h).

enum class merge_pass_status {
    done,     // cells final, reduced_triples built
    no_room,  // variant 1: no room for reduced_triples (cells final, not built);
              // variant 3: the work files could not be made or mapped
    full,     // variant 2: the wait list overflowed (cells merged so far stay)
};

// Variant 1 (Supreduce consistency). On success the representatives are
// final, every cell list is rebuilt (members ascending) and reduced_triples
// is built. `result_room_fails` makes the result allocation fail, so that
// the fallback after a finished variant 1 can be exercised.
// `kind` picks the consistency of the groups: Supreduce's, control alone
// (control_inconsistent) or supervisor marking alone
// (supervisor_marking_inconsistent); the cells are those variant 2 finds
// with the same test.
enum class merge_consistency { supreduce, control, marking };
merge_pass_status supreduce_merge_union_find(reduction_data& data, bool result_room_fails = false,
                                             merge_consistency kind = merge_consistency::supreduce);

// Give every representative the cell list of the states that name it, in
// ascending order (the cells after variant 1, for a variant that follows).
void rebuild_cells_from_reps(reduction_data& data);

// Variant 2: the wait list in memory with `capacity_slots` slots.
merge_pass_status supreduce_merge_memory(reduction_data& data, int64_t capacity_slots,
                                         reduction_inconsistency inconsistent = supreduce_inconsistent);
// Variant 3: the wait list in `files` (opened by the caller).
merge_pass_status supreduce_merge_files(reduction_data& data, waitlist_files& files,
                                        reduction_inconsistency inconsistent = supreduce_inconsistent);

// The merge test of the pair (a, b), already in `wl`, in the pass whose
// outer pair starts at c: 9, 10 or 12. On 9 every pair of `wl` may merge.
int supreduce_merge_test(reduction_data& data, wait_list& wl, int64_t a, int64_t b, int64_t c,
                         reduction_inconsistency inconsistent = supreduce_inconsistent);

// Merge the cell headed by `large` into the one headed by `small`: its
// members are appended, in their order, and name `small` as representative.
void merge_cells(reduction_data& data, int64_t small, int64_t large);

// The pair loop: visit(i, j) for every i < j heading cells, in ascending
// order of i, then j. A state stops heading a cell only by being merged into
// a smaller one, so a cell merged away during a visit is passed over from
// then on. Stops, returning false, at the first visit that returns false.
template <class Visit>
bool for_each_representative_pair(const std::vector<reduction_state_info>& info, Visit visit)
{
    const int64_t n = static_cast<int64_t>(info.size());
    for (int64_t i = 0; i < n; ++i) {
        if (info[static_cast<size_t>(i)].rep != i)
            continue;
        for (int64_t j = i + 1; j < n; ++j)
            if (info[static_cast<size_t>(j)].rep == j && !visit(i, j))
                return false;
    }
    return true;
}

// reduced_triples: (rep(x), e, rep(y)) for every transition of every state in
// state order, pads included; supervisor_marker_list: the representatives of
// the supervisor-marked states, ascending.
void build_reduced_triples(reduction_data& data);
