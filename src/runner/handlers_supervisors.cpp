// Child handlers of the supervisor computations.
#include "des/products.h"
#include "des/supcon.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"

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

    des supervisor;
    supcon_des(plant, specification, supervisor);
    free_des(specification);
    child_check_memory();
    child_save(child_des3_name, supervisor);
}

// Condat (code 7): the plant DES1, the supervisor DES2 and the name of the
// control data, written as a .DAT file: per supervisor state, the plant
// events that the supervisor disables there.
void handle_condat(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    prm_need_name(prm, child_des3_name);
    prm_done(prm);
    des plant, supervisor;
    child_load(child_des1_name, plant);
    child_load(child_des2_name, supervisor);

    des product;
    product_state_map map;
    if (!plant.empty())
        meet_product(plant, supervisor, product, nullptr, map);
    const int64_t supervisor_count = static_cast<int64_t>(supervisor.size());
    free_des(supervisor);
    des table;
    condat_table(plant, supervisor_count, product, map, table);
    child_check_memory();
    child_save(child_des3_name, table, -1);
}

// Nonconflict (code 25): DES1, DES2; the verdict (1: every reachable state
// of their meet can reach a marked one) goes into mola.rst.
void handle_nonconflict(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    prm_done(prm);
    des first, second;
    child_load(child_des1_name, first);
    child_load(child_des2_name, second);
    des reversed;
    if (!first.empty())
        meet_product_reversed(first, second, reversed);
    free_des(first);
    free_des(second);
    const bool nonconflicting = all_states_coreachable(reversed);
    child_check_memory();
    rst_write_verdict(nonconflicting ? 1 : 0);
    child_end_without_result();
}
