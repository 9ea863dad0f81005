// Child handlers of the supervisor computations.
#include <sys/stat.h>

#include "des/des_file.h"
#include "des/des_file_view.h"
#include "des/products.h"
#include "des/supcon.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"

// True when <name>.DES can be read with an index (des/des_file.h).
static bool indexable(const std::string& name)
{
    struct stat st;
    return stat(des_file_path(name, 0).c_str(), &st) == 0 &&
           static_cast<uint64_t>(st.st_size) <= DES_INDEXED_FILE_LIMIT;
}

// An operand of Supcon opened as a view; failures end the child as
// child_load ends it.
static void child_open_view(const std::string& name, des_file_view& view)
{
    const des_read_status status = view.open(name).status;
    if (status == des_read_status::fresh_events_exhausted)
        child_fail(FIX_SEMI_FAIL_MESSAGE);
    if (status != des_read_status::ok)
        child_end(RESULT_INPUT_UNREADABLE);
}

// Supcon (code 5): DES1 the plant, DES2 the specification, DES3 the result,
// the largest controllable and trim part of their meet. Where Supcon builds
// the sparse product, the operands are checked whole but their lists read
// only as the product reaches them.
void handle_supcon(unique_file& prm)
{
    prm_need_des_names(prm, 3);
    prm_done(prm);
    int64_t plant_states = 0, specification_states = 0;
    des supervisor;
    if (des_file_state_count(child_des1_name, plant_states) &&
        des_file_state_count(child_des2_name, specification_states) &&
        supcon_reads_sparse(plant_states, specification_states) && indexable(child_des1_name) &&
        indexable(child_des2_name)) {
        des_file_view plant, specification;
        child_open_view(child_des1_name, plant);
        child_open_view(child_des2_name, specification);
        try {
            supcon_rows(plant, specification, supervisor);
        } catch (const des_file_view_error&) {
            child_end(RESULT_INPUT_UNREADABLE);
        }
    } else {
        des plant, specification;
        child_load(child_des1_name, plant);
        child_load(child_des2_name, specification);
        supcon_des(plant, specification, supervisor);
    }
    child_check_memory();
    child_save(child_des3_name, supervisor);
}

// Condat (code 7): the plant DES1, the supervisor DES2 and the name of the
// control data, written as a .DAT file: per supervisor state, the plant
// events that the supervisor disables there.
void handle_condat(unique_file& prm)
{
    prm_need_des_names(prm, 3);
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
    prm_need_des_names(prm, 2);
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
