// Name buffers of the procedures-menu dialogs: the DES names typed for a
// procedure, without directory or extension, read directly by the
// parameter-file writers and some operations of the interactive process.
#pragma once

#include <array>
#include <string>

constexpr int MAX_NAME_LENGTH = 20;   // names of DES, DAT, TXT, ADS and GIF files as typed
constexpr int MAX_NAME_SLOTS = 30;    // names of a k-way procedure

extern std::string des1_name;
extern std::string des2_name;
extern std::string des3_name;
extern std::string des4_name;
extern std::array<std::string, MAX_NAME_SLOTS> des_name_slots;
// Controller names LOC1 to LOCk of Localize, beside des_name_slots.
extern std::array<std::string, MAX_NAME_SLOTS> loc_name_slots;
