// Child handler of supervisor reduction.
#include "des/des_file.h"
#include "reduction/supreduce.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"
#include "services/input.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/workfiles.h"

// The answer with the estimate and the ratio; the writer's own result is all
// the parent can get, so a mola.rst that cannot be written is left as it is.
[[noreturn]] static void end_with_estimate(int64_t slb, float ratio)
{
    rst_write_supreduce(slb, ratio);
    child_end_without_result();
}

// Supreduce (code 8): plant DES1, supervisor DES2, control data DAT2, result
// DES3, the engine mode (0: the in-memory engine only) and the slb flag.
void handle_supreduce(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    prm_need_name(prm, child_des3_name);
    prm_need_name(prm, child_des4_name);
    const int mode = prm_need_number(prm);
    const uint8_t slb_flag = prm_need_number(prm) != 0 ? 1 : 0;
    prm_done(prm);

    const std::string plant = make_user_path(child_des1_name, ".DES");
    const std::string supervisor = make_user_path(child_des2_name, ".DES");
    const std::string control = make_user_path(child_des3_name, ".DAT");
    const std::string result = make_user_path(child_des4_name, ".DES");
    int64_t slb = 0;
    float ratio = 0.0f;
    // An allocation failure escapes to the dispatcher, which answers with the
    // out-of-memory code.
    const int code = mode != 0
                         ? supreduce_run(plant, supervisor, control, result, slb, ratio, slb_flag)
                         : supreduce_run_in_memory(plant, supervisor, control, result, slb,
                                                   ratio, slb_flag);

    if (code == RESULT_REDUCTION_ABORTED)
        child_end(RESULT_REDUCTION_ABORTED);
    // "No room" is the engine's way of saying it ran out of memory.
    if (out_of_memory_flag || code == SUPREDUCE_NO_ROOM)
        child_end(RESULT_OUT_OF_MEMORY);
    if (code == SUPREDUCE_NOTHING_TO_REDUCE) {
        // A supervisor of a single transition is its own reduction.
        des copy;
        child_load(child_des2_name, copy);
        const int64_t states = static_cast<int64_t>(copy.size());
        child_save(child_des4_name, copy);
        free_des(copy);
        end_with_estimate(states, 1.0f);
    }
    if (code == SUPREDUCE_EMPTY_INPUT) {
        // The engine answers -1 only for a plant or supervisor without
        // states; every failure to reduce is a positive code.
        child_save(child_des4_name, des{});
        end_with_estimate(slb, ratio);
    }
    if (code > 0)
        child_end(RESULT_REDUCTION_FAILED);
    end_with_estimate(slb, ratio);
}
