// The prompts that the k-way dialogs Sync and Meet share.
#pragma once

#include <functional>
#include <string>

class procedure_filing;  // services/filing.h: the menu choice's, handed down by its frame

// The banner (drawn by `banner` on a cleared screen), k at `k_prompt`, the k
// input names into des_name_slots and the result name into des3_name. After
// each input name `take_input` sees it and returns false to end the dialog
// (having set the outcome flags itself). True when the dialog ended there
// (Esc sets cancel_flag), false when every name is in.
bool ask_k_way_names(procedure_filing& filing, void (*banner)(), const char* k_prompt, int& k,
                     const std::function<bool(const std::string& name)>& take_input);
