// The report of the Supcon over plant components (the computation itself is
// des/compositions.h).
#pragma once

#include <string>

#include "des/compositions.h"

// One line per supervisor state with disabled events: the component states
// of its plant state, its DES2 state, the state and the events:
// "(    1     0 ), (    1 ) -- --    1:     3 ". False when the file cannot
// be written whole (an earlier report of that name then stays as it was).
bool write_supcon_components_report(const std::string& path, const supcon_components_result& r);
