// Child handler of the isomorphism test.
#include "des/basic_ops.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"
#include "services/workfiles.h"

// Isomorph (code 24): DES1, DES2. mola.rst gets the answer, whether the two
// names are the same, and, for two generators of equal non-zero size, the
// image in DES2 of every state of DES1.
void handle_isomorph(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des first, second;
    child_load(child_des1_name, first);
    child_load(child_des2_name, second);

    uint8_t isomorphic = 0;
    uint8_t identical = 0;
    std::vector<int64_t> map;
    if (child_des1_name == child_des2_name) {
        isomorphic = identical = 1;
    } else if (first.empty()) {
        isomorphic = identical = second.empty() ? 1 : 0;
    } else if (first.size() == second.size()) {
        isomorphic = isomorph_test(first, second, map) ? 1 : 0;
    }
    free_des(first);
    free_des(second);
    child_check_memory();
    rst_write_isomorph(isomorphic, identical, map);
    child_end_without_result();
}
