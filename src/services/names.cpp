// Name buffers of the procedures-menu dialogs.
#include "services/names.h"

std::string des1_name;
std::string des2_name;
std::string des3_name;
std::string des4_name;
std::array<std::string, MAX_NAME_SLOTS> des_name_slots;
std::array<std::string, MAX_NAME_SLOTS> loc_name_slots;
