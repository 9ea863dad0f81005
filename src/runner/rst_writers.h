// Writers of mola.rst for the handlers that answer with extra values behind
// the result code. Each creates or replaces the file; 0, or -1 when it cannot
// be written in full.
#pragma once

#include <cstdint>
#include <vector>

#include "des/des.h"

// "0\n", isomorphic and identical ("%d\n" each), then one image state per
// state of DES1, each followed by "\n ".
int rst_write_isomorph(uint8_t isomorphic, uint8_t identical, const std::vector<int64_t>& map);
// "0\n", the verdict "%d\n", then an empty line.
int rst_write_verdict(uint8_t verdict);
// The DES dump: "0", the state count, the transition count, the
// deterministic flag and the all-controllable flag (control data only, 0
// for a DES), then source, event and target of every transition, "-1",
// every marked state and an empty line; one value a line.
int rst_write_des_dump(const des& d, bool control_data);

// Supreduce: "0\n", then the slb estimate ("%d ") and the compression ratio
// ("%f\n").
int rst_write_supreduce(int64_t slb, float ratio);
