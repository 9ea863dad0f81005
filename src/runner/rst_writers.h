// Writers of mola.rst for the handlers that answer with extra values behind
// the result code. Each creates or replaces the file; 0, or -1 when it cannot
// be written in full.
#pragma once

#include <cstdint>
#include <string>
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
// "0\n", then the class representative of every state of DES1 in state
// order, each followed by "\n ".
int rst_write_partition_map(const std::vector<int64_t>& map);
// "0\n", the verdict "%d\n", then the name of the failure DES the child
// wrote into the user directory on a line of its own.
int rst_write_observable(uint8_t verdict, const std::string& fail_des_name);
