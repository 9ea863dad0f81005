// Name buffers of a procedure child, filled by its handler from mola.prm
// before the operation runs; the operations that take their operands by name
// (Force, Sup(s)qc, the observability test, Suprobs, Supconrobs) read them.
#pragma once

#include <array>
#include <string>

#include "services/names.h"

extern std::string child_des1_name;
extern std::string child_des2_name;
extern std::string child_des3_name;
extern std::string child_des4_name;
extern std::array<std::string, MAX_NAME_SLOTS> child_name_slots;  // k-way procedures
// The local controllers of the localization codes, beside their plant
// components in child_name_slots.
extern std::array<std::string, MAX_NAME_SLOTS> child_loc_name_slots;
