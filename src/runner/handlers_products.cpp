// Child handlers of the k-way products (Sync, Meet) and of Mutex.
#include <functional>

#include "des/basic_ops.h"
#include "des/mutex.h"
#include "des/products.h"
#include "des/sets.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/workfiles.h"

// The inputs named in slots 0..k-1, combined from the left into `result`:
// `step` forms in `product` the product of `result` so far and input `i`.
static void combine_name_slots(int k, des& result,
                               const std::function<void(int i, des& next, des& product)>& step)
{
    child_load(child_name_slots[0], result);
    for (int i = 1; i < k; ++i) {
        des next;
        child_load(child_name_slots[static_cast<size_t>(i)], next);
        des product;
        step(i, next, product);
        result.swap(product);
    }
}

// Sync (code 3): the result name, k, then k input names. A first pass reads
// every input once for the union of their alphabets; the product is then
// formed step by step over that union, so each component is selflooped on
// every event it lacks.
void handle_sync(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    int k = prm_need_number(prm);
    if (k < 1 || k > MAX_NAME_SLOTS)
        prm_reject(prm);
    event_set all_events;
    for (int i = 0; i < k; ++i) {
        std::string& name = child_name_slots[static_cast<size_t>(i)];
        prm_need_name(prm, name);
        des input;
        child_load_reading(prm, name, input);
        collect_event_set(input, all_events);
    }
    prm_done(prm);

    des result;
    combine_name_slots(k, result, [&](int i, des& next, des& product) {
        product_state_map map;
        if (i == 1) {
            if (!result.empty())
                sync_product_over_events(result, next, product, false, all_events, nullptr, map);
        } else if (!result.empty() && !next.empty()) {
            event_set own, missing, unused;
            collect_event_set(next, own);
            event_set_differences(all_events, own, missing, unused);
            selfloop_all_states(next, missing);
            meet_product(result, next, product, nullptr, map);
        }
        free_des(next);
    });
    child_check_memory();
    child_save(child_des1_name, result);
}

// Meet (code 4): the result name, k, then k input names; the product is
// formed step by step. The handler writes mola.rst itself.
void handle_meet(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    int k = prm_need_name_slots(prm);
    prm_done(prm);

    des result;
    combine_name_slots(k, result, [&](int, des& next, des& product) {
        std::vector<int64_t> codes;
        meet_product_hashed(result, next, product, codes);
    });
    child_check_memory();
    child_save(child_des1_name, result);
    child_end(RESULT_OK);
}

// Mutex (code 6): DES1, DES2, the result DES3, then the excluded state pairs
// (state of DES1, state of DES2).
void handle_mutex(unique_file& prm)
{
    prm_need_des_names(prm, 3);
    std::vector<state_pair> excluded = prm_read_pairs(prm.get());
    prm_done(prm);
    des first, second;
    child_load(child_des1_name, first);
    child_load(child_des2_name, second);
    des result;
    mutex_compute(first, second, excluded, result);
    child_check_memory();
    child_save(child_des3_name, result);
}
