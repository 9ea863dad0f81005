// The state partition of a quasi-congruence as MAKEIT.TXT shows it, shared by
// the Sup(s)qc dialog and the development SupQC&LCC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The classes of more than one state from `map` (per state, the smallest
// state of its class), each as "[e,i,...]" with e its smallest state and the
// others ascending; classes by ascending e, separated by ",". Classes of one
// state are left out, so a map without such classes writes nothing.
void write_partition_classes(FILE* f, const std::vector<int64_t>& map);
