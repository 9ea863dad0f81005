// Child handlers of supervisor reduction and of localization: Supreduce,
// Localize in its child form and ExLocalize (the last two written by no
// parent of this program).
#include <span>
#include <string>
#include <vector>

#include "des/des_file.h"
#include "reduction/localize.h"
#include "reduction/supreduce.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"
#include "services/child_results.h"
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
    prm_need_des_names(prm, 4);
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
    if (code == SUPREDUCE_RESULT_UNWRITABLE)
        child_end(RESULT_OUTPUT_UNWRITABLE);
    if (code > 0)
        child_end(RESULT_REDUCTION_FAILED);
    end_with_estimate(slb, ratio);
}

// A localization that failed without running out of memory leaves no
// answer: the parent then reads RESULT_NO_RST.
[[noreturn]] static void end_after_localize_failure()
{
    child_check_memory();
    child_end_without_result();
}

// Localize (code 11): plant, supervisor, k and the k plant components, m and
// the m local controllers. The controller of each component is made from
// that component's events, so there can be no more controllers than
// components.
void handle_localize_old(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    const int k = prm_need_name_slots(prm, child_name_slots);
    const int m = prm_need_name_slots(prm, child_loc_name_slots);
    if (m > k)
        prm_reject(prm);
    // The inputs are read again from their files while the controllers are
    // written: a controller named like one of them would replace it.
    for (int v = 0; v < m; ++v) {
        const std::string& loc = child_loc_name_slots[static_cast<size_t>(v)];
        if (loc == child_des1_name || loc == child_des2_name)
            prm_reject(prm);
        for (int i = 0; i < k; ++i)
            if (loc == child_name_slots[static_cast<size_t>(i)])
                prm_reject(prm);
    }
    prm_done(prm);
    const std::span<const std::string> components(child_name_slots.data(), static_cast<size_t>(k));
    const std::span<const std::string> controllers(child_loc_name_slots.data(),
                                                   static_cast<size_t>(m));
    // Each controller's control data is written, reduced and read back: the
    // run works on the work names throughout (services/child_results.h), so
    // that its reads see its writes.
    std::vector<std::string> files;
    for (const std::string& loc : controllers)
        files.push_back(child_result_name(loc, 0));
    if (localize_run(k, m, child_des1_name, child_des2_name, components, controllers, 0, 0, nullptr,
                     files) != 0)
        end_after_localize_failure();
    child_check_memory();
}

// ExLocalize's two algorithms.
constexpr int EXLOCALIZE_ORIGINAL = 1;
constexpr int EXLOCALIZE_QUADRATIC = 2;
// The sub-mode of one controller per event; any other sub-mode makes one
// controller for a whole list.
constexpr int EXLOCALIZE_ONE_PER_EVENT = 1;

// ExLocalize (code 35): the algorithm, the sub-mode, plant, supervisor, then
// either a count and that many (event, controller) line pairs, or one
// controller name and its events up to the end. Every call must succeed:
// the first that fails decides the answer, and the controllers after it are
// not made.
void handle_exlocalize(unique_file& prm)
{
    const int algorithm = prm_need_number(prm);
    if (algorithm != EXLOCALIZE_ORIGINAL && algorithm != EXLOCALIZE_QUADRATIC)
        prm_reject(prm);
    const int sub_mode = prm_need_number(prm);
    prm_need_des_names(prm, 2);

    struct exlocalize_call {
        std::string controller;
        event_set events;
    };
    std::vector<exlocalize_call> calls;
    if (sub_mode == EXLOCALIZE_ONE_PER_EVENT) {
        const int count = prm_need_number(prm);
        if (count < 1 || count > MAX_NAME_SLOTS)
            prm_reject(prm);
        event_set events;
        for (int i = 0; i < count; ++i) {
            const int event = prm_need_number(prm);
            if (event < 0 || event > UINT16_MAX)
                prm_reject(prm);
            insert_event_sorted(events, static_cast<uint16_t>(event));
            prm_need_name(prm, child_loc_name_slots[static_cast<size_t>(i)]);
        }
        // An event given twice would leave one controller without an event.
        if (events.size() < static_cast<size_t>(count))
            prm_reject(prm);
        prm_done(prm);
        // The i-th smallest event goes with the i-th name: the writer gives
        // the pairs in ascending event order. The empty event (and the other
        // internal numbers below the labels) stands for no event: the
        // original algorithm then reduces by marking alone, the quadratic
        // one has nothing to do. Labels are events like the numbered ones.
        for (size_t i = 0; i < events.size(); ++i) {
            const bool real_event = events[i] < EMPTY_EVENT || events[i] >= LABEL_EVENT_BASE;
            if (!real_event && algorithm == EXLOCALIZE_QUADRATIC)
                continue;
            exlocalize_call call{child_loc_name_slots[i], {}};
            if (real_event)
                call.events.push_back(events[i]);
            calls.push_back(std::move(call));
        }
    } else {
        prm_need_name(prm, child_des3_name);
        event_set events = prm_read_events(prm.get());
        prm_done(prm);
        calls.push_back({child_des3_name, std::move(events)});
    }

    // The controller's old file is removed before the reduction reads the
    // plant and the supervisor from theirs, so it cannot take either name.
    for (const exlocalize_call& call : calls)
        if (call.controller == child_des1_name || call.controller == child_des2_name)
            child_end(RESULT_MISSING_ARGUMENT);

    // The reduction removes the controller's old file and looks for the new
    // one by name: both are its work name (services/child_results.h).
    for (const exlocalize_call& call : calls) {
        const std::string controller = child_result_name(call.controller, 0);
        const int code =
            algorithm == EXLOCALIZE_ORIGINAL
                ? exlocalize_original(child_des1_name, child_des2_name, controller, call.events, 0)
                : exlocalize_quadratic(child_des1_name, child_des2_name, controller, call.events,
                                       0);
        if (code != 0)
            end_after_localize_failure();
    }
    child_check_memory();
}
