// Products: meet, synchronous product, reversed and hashed meet.
#include "des/products.h"

int64_t pair_table_lookup(const pair_state_table&, int64_t, int64_t) { return -1; }
int64_t pair_table_lookup_code(const pair_state_table&, int64_t) { return -1; }
void meet_product(const des&, const des&, des& product, pair_state_table*, product_state_map&) { product.clear(); }
void meet_product_reversed(const des&, const des&, des& product) { product.clear(); }
void meet_product_hashed(const des&, const des&, des& product, std::vector<int64_t>&) { product.clear(); }
void sync_product_over_events(des&, des&, des& product, bool, const std::vector<uint16_t>&,
                              pair_state_table*, product_state_map&) { product.clear(); }
void sync_product_hashed(des&, des&, des& product, std::vector<int64_t>&) { product.clear(); }
