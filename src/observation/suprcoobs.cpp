// SupRelCoObs by removal passes (see observation/suprcoobs.h).
#include "observation/suprcoobs.h"

#include <cstdio>
#include <new>

#include "base/files.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "des/products.h"
#include "des/project.h"
#include "observation/relobs.h"

const char* const SUPRCOOBS_CANDIDATE_DES = "$$$$$$$$1";
const char* const SUPRCOOBS_AMBIENT_DES = "$$$$$$$$2";

namespace {

// Deletes both work DES when the computation ends, however it ends.
struct suprcoobs_work_files {
    ~suprcoobs_work_files()
    {
        try {
            for (const char* name : {SUPRCOOBS_CANDIDATE_DES, SUPRCOOBS_AMBIENT_DES})
                delete_file(des_file_path(name, 0));
        } catch (const std::bad_alloc&) {
            // Unwinding from an allocation failure: a path that cannot even
            // be built leaves its file behind.
        }
    }
};

bool read_named(const std::string& name, des& d)
{
    int64_t init = 0;
    return read_des_file(name, d, init) == 1;
}

suprcoobs_outcome write_failure(const std::string& name)
{
    suprcoobs_outcome outcome;
    outcome.status = suprcoobs_status::output_unwritable;
    outcome.failed_file = des_file_path(name, 0);
    return outcome;
}

// Each supervisor's refinement of the legal language: K || P_i(K), so that
// the ambient's states carry what every supervisor has seen.
des refined_ambient(des k, const std::vector<supervisor_observation>& observations)
{
    for (const supervisor_observation& o : observations) {
        des first = k, second = k;
        if (!o.null_list.empty())
            project_stepwise(second, o.null_list);
        des refined;
        std::vector<int64_t> codes;
        sync_product_hashed(first, second, refined, codes);
        k.swap(refined);
    }
    return k;
}

}  // namespace

suprcoobs_outcome suprcoobs_compute(const std::string& plant, const std::string& legal,
                                    const std::string& result,
                                    std::vector<supervisor_observation>& observations)
{
    suprcoobs_outcome unreadable;
    unreadable.status = suprcoobs_status::input_unreadable;
    const suprcoobs_work_files work_files;
    des g, ambient;
    {
        des k;
        if (!read_named(plant, g) || !read_named(legal, k))
            return unreadable;
        for (supervisor_observation& o : observations) {
            if (o.kind == SUPERVISOR_NULL_LIST)
                add_events_not_in_list(o.image_list, g, o.null_list);
            else
                add_events_not_in_list(o.null_list, g, o.image_list);
        }
        ambient = refined_ambient(std::move(k), observations);
        for (const char* name : {SUPRCOOBS_CANDIDATE_DES, SUPRCOOBS_AMBIENT_DES})
            if (write_des_file(name, ambient, 0) != 0)
                return write_failure(name);
    }

    suprcoobs_outcome outcome;
    des candidate = ambient;
    for (;;) {
        ++outcome.passes;
        des before = candidate;
        // Every step's result is the next step's candidate; a step whose
        // result cannot be written ends the passes, whichever step it is.
        for (const supervisor_observation& o : observations) {
            des c = candidate;
            des r;
            transition_removal_loop(g, ambient, c, o.null_list,
                                    make_checked_event_list(o.null_list, o.image_list), false, r);
            if (write_des_file(result, r, 0) != 0)
                return write_failure(result);
            if (write_des_file(SUPRCOOBS_CANDIDATE_DES, r, 0) != 0)
                return write_failure(SUPRCOOBS_CANDIDATE_DES);
            candidate.swap(r);
        }
        if (candidate.empty())
            break;
        des after = candidate;
        minimize_des(before);
        minimize_des(after);
        std::vector<int64_t> map;
        if (isomorph_test(before, after, map))
            break;
    }
    return outcome;
}
