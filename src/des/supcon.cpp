// Reach, coreach, trim, Supcon, Condat, nonconflict.
#include "des/supcon.h"

void reach_bfs(int64_t, des&) {}
void coreach_all(des&) {}
void compact_des_by_map(des&, const std::vector<keep_map_entry>&) {}
void compact_des_by_map_with_pair_map(des&, const std::vector<keep_map_entry>&, product_state_map&) {}
void trim_des(des&) {}
void trim_des_with_pair_map(des&, product_state_map&) {}
void reach_compact(des&) {}
void purge_unflagged(des&) {}
void supcon_shave(const des&, des&, product_state_map&) {}
void supcon_des(const des&, const des&, des& s) { s.clear(); }
void condat_table(const des&, int64_t, const des&, const product_state_map&, des&) {}
void add_disabled_events(const std::vector<des_transition>&, const std::vector<des_transition>&, int64_t, des&) {}
bool all_states_coreachable(des&) { return true; }
bool nonconflict_test(const des&, const des&) { return true; }
