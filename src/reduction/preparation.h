// Preparation of the reduction: one record per supervisor state holding its
// plant state, its marking, its disabled events and its transitions.
//
// The supervisor is taken to be a sub-generator of the plant's behaviour:
// the string that leads from state 0 to supervisor state x leads from plant
// state 0 to one plant state, found by a depth-first spanning tree of the
// supervisor and a replay of each tree edge in the plant. Every driver runs
// the steps in this order: build_reduction_state_records (records and tree),
// free supervisor_triples, map_plant_states, free plant_triples,
// build_reduction_state_info (with the control data), free the records.
//
// Costs: records, tree and plant map are linear in n + m (state s's record
// is record s, so no search is needed); the plant map scans each tree
// parent's plant run once per edge. No recursion: the tree search keeps an
// explicit stack, so any depth is safe.
#pragma once

#include <string>

#include "reduction/reduction_files.h"

// Records from supervisor_triples (one per state: the state's run of
// triples, plant state -1, parent -1), then reduction_tree_parents.
void build_reduction_state_records(reduction_data& data);

// Depth-first search from state 0 in transition-list order: a state gets as
// parent the state from which it was first reached; tree_order lists the
// states in discovery order.
void reduction_tree_parents(reduction_data& data);

// Plant state of every record whose tree path replays in plant_triples; the
// others (unreached, or a path the plant does not have) keep -1 with their
// whole subtree. Returns 0.
int map_plant_states(reduction_data& data);
// The same map, strict: 1 when some supervisor state has no tree path that
// the plant replays (the driver reports that as code 40), else 0.
int map_plant_states_recursive(reduction_data& data);

// The state_info records from the records, the marker lists and the control
// data at `dat_path`: returns the code of reduce_read_dat_flat (0 success).
// With a non-zero code the records are built but no disabled list is set.
int build_reduction_state_info(reduction_data& data, const std::string& dat_path);

// The per-state summaries of the control tests (enabled_filter,
// disabled_filter) from by_event and disabled; run after the disabled lists
// change.
void build_event_filters(reduction_data& data);
