// Child handlers of the supervisor computations.
#include "des/products.h"
#include "des/supcon.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"

// Supcon (code 5): DES1 the plant, DES2 the specification, DES3 the result,
// the largest controllable and trim part of their meet.
void handle_supcon(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    prm_need_name(prm, child_des3_name);
    prm_done(prm);
    des plant, specification;
    child_load(child_des1_name, plant);
    child_load(child_des2_name, specification);

    des product;
    product_state_map map;
    if (!plant.empty())
        meet_product(plant, specification, product, nullptr, map);
    free_des(specification);
    trim_des_with_pair_map(product, map);
    supcon_shave(plant, product, map);
    child_check_memory();
    child_save(child_des3_name, product);
}
