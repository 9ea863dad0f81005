// Child handlers of the observation procedures: Supnorm, Supscop, Sup(s)qc,
// the (strong) observability test, the natural observer, Uncertmod, Suprobs
// and Supconrobs. The reduction and localization codes have handlers of
// their own.
//
// Where an operation wants an image list beside the null list, the image is
// every event of DES1's transitions outside the null list, so the two lists
// split DES1's alphabet between them.
#include <string>
#include <vector>

#include "des/des.h"
#include "des/sets.h"
#include "observation/natobs.h"
#include "observation/observer.h"
#include "observation/quasi_congruence.h"
#include "observation/relobs.h"
#include "services/child_results.h"
#include "observation/supnorm.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"
#include "services/workfiles.h"

// The failure DES of the observability test, left in the user directory for
// the parent, which reads and deletes it.
static const char OBSERVABLE_FAIL_DES[] = "$$$";

// The events of <name>.DES that are not in `list`; the DES is loaded for
// this only (unreadable: RESULT_INPUT_UNREADABLE).
static event_set events_outside(const std::string& name, const event_set& list,
                                int64_t* state_count = nullptr)
{
    des d;
    child_load(name, d);
    event_set rest;
    add_events_not_in_list(rest, d, list);
    if (state_count)
        *state_count = static_cast<int64_t>(d.size());
    free_des(d);
    return rest;
}

// The events that end mola.prm, which is then done with, and the rest of
// DES1's events beside them: the null list and the image, in either role.
static void read_split_events(unique_file& prm, event_set& listed, event_set& rest,
                              int64_t* state_count = nullptr)
{
    listed = prm_read_events(prm.get());
    prm_done(prm);
    rest = events_outside(child_des1_name, listed, state_count);
}

// An operation that failed without running out of memory leaves no answer:
// the parent then reads RESULT_NO_RST.
[[noreturn]] static void end_after_failure()
{
    child_check_memory();
    child_end_without_result();
}

using normality_operation = void (*)(const des& legal, const des& plant, des& result,
                                     const event_set& null_events);

// Supnorm and Supscop: the legal DES (the dialog's DES2) on the first line,
// the plant on the second, the result on the third, then the null events.
static void normality_handler(unique_file& prm, normality_operation operation)
{
    prm_need_des_names(prm, 3);
    event_set null_events = prm_read_events(prm.get());
    prm_done(prm);
    des legal, plant;
    child_load(child_des1_name, legal);
    child_load(child_des2_name, plant);
    des result;
    operation(legal, plant, result, null_events);
    free_des(legal);
    free_des(plant);
    child_check_memory();
    child_save(child_des3_name, result);
}

static void supscop_operation(const des& legal, const des& plant, des& result,
                              const event_set& null_events)
{
    supscop_compute(legal, plant, result, null_events);
}

// Supnorm (code 20).
void handle_supnorm(unique_file& prm)
{
    normality_handler(prm, supnorm_compute);
}

// Supscop (code 21).
void handle_supscop(unique_file& prm)
{
    normality_handler(prm, supscop_operation);
}

// Sup(s)qc (code 23): the mode (2 strong), DES1, DES2, the null events.
// DES2 is the quotient; mola.rst gets the class representative of every
// state of DES1.
void handle_supqc(unique_file& prm)
{
    int mode = prm_need_number(prm);
    prm_need_des_names(prm, 2);
    event_set null_events, image;
    int64_t state_count = 0;
    read_split_events(prm, null_events, image, &state_count);
    std::vector<int64_t> class_map;
    if (supqc_compute(child_des1_name, child_des2_name, null_events, image, class_map, mode) !=
        QC_OK)
        end_after_failure();
    child_check_memory();
    // With nothing observable every state falls into the one class of state
    // 0, for which the computation hands back no map; the parent's report
    // must not show that as a partition of singletons.
    if (class_map.empty())
        class_map.assign(static_cast<size_t>(state_count), 0);
    rst_write_partition_map(class_map);
    child_end_without_result();
}

// (S)Observable (code 26): the mode (1 observability, else strong), DES1 the
// plant, DES2 the specification, the null events. The verdict goes into
// mola.rst with the name of the failure DES, which is written whatever the
// verdict.
void handle_observable(unique_file& prm)
{
    int mode = prm_need_number(prm);
    prm_need_des_names(prm, 2);
    event_set null_events, image;
    read_split_events(prm, null_events, image);
    uint8_t verdict = 1;
    des fail;
    observability_status status = observability_test(child_des1_name, child_des2_name,
                                                     null_events, image, mode, fail, verdict);
    child_check_memory();
    if (status != observability_status::done)
        child_end(RESULT_INPUT_UNREADABLE);
    child_save(OBSERVABLE_FAIL_DES, fail);
    free_des(fail);
    rst_write_observable(verdict, OBSERVABLE_FAIL_DES);
    child_end_without_result();
}

// Natobs (code 27, written by no parent of this program): DES1 the input,
// DES2 the observer, DES3 the extended image as a DES, then the seed image
// events. Every other event of DES1 starts as null.
void handle_natobs(unique_file& prm)
{
    prm_need_des_names(prm, 3);
    event_set image, null_events;
    read_split_events(prm, image, null_events);
    event_set extended;
    std::vector<int64_t> class_map;
    des observer;
    if (natobs_compute(observer, child_des1_name, null_events, image, extended, class_map, 1) !=
        NATOBS_OK)
        end_after_failure();
    child_check_memory();
    child_save(child_des2_name, observer);
    free_des(observer);
    child_save(child_des3_name, alphabet_des(extended));
    child_end(RESULT_OK);
}

// Uncertmod (code 32): DES1, DES2, the null events. DES2 is the observer of
// DES1 in which every state carries, as selfloops, the null events that some
// DES1 state of its uncertainty set enables.
void handle_uncertmod(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    event_set null_events = prm_read_events(prm.get());
    prm_done(prm);
    des input;
    child_load(child_des1_name, input);
    des observer = input;
    std::vector<keyed_state_set> sets;
    build_observer_uncertainty_sets(observer, null_events, sets);
    for (const keyed_state_set& set : sets) {
        std::vector<des_transition>& list = observer[static_cast<size_t>(set.key)].transitions;
        for (int64_t member : set.states)
            for (const des_transition& t : input[static_cast<size_t>(member)].transitions)
                if (find_event(null_events, t.event))
                    insert_transition_sorted(list, t.event, set.key);
    }
    free_des(input);
    sets.clear();
    child_check_memory();
    child_save(child_des2_name, observer);
}

// Suprobs (code 28): DES1 the plant, DES2 the legal DES, DES3 the result, the
// mode, the null events. 1 is the only mode there is: any other would be
// reported as a success that computed nothing, so it is refused.
void handle_suprobs(unique_file& prm)
{
    prm_need_des_names(prm, 3);
    if (prm_need_number(prm) != 1)
        prm_reject(prm);
    event_set null_events, image;
    read_split_events(prm, null_events, image);
    if (suprobs_transition_removal(child_des1_name, child_des2_name, child_des3_name, null_events,
                                   image) != relobs_status::done)
        end_after_failure();
    child_check_memory();
}

// Supconrobs (code 22): DES1 the plant, DES2 the legal DES, DES3 the result,
// the null events. Each Supcon step runs as a nested child of this one, on
// the same work files.
void handle_supconrobs(unique_file& prm)
{
    prm_need_des_names(prm, 3);
    event_set null_events, image;
    read_split_events(prm, null_events, image);
    int nested_code = 0;
    // Every candidate and the result under the result's work name, for the
    // parent to file; the nested children read the candidates from there,
    // so they are handed that name (the write path alone would send the
    // writes there and leave the nested children reading the earlier file).
    relobs_status status = supconrobs_compute(child_des1_name, child_des2_name,
                                              child_result_name(child_des3_name, 0), null_events,
                                              image, nested_code);
    // A nested Supcon that ran out of memory ran out of it for this run.
    if (status == relobs_status::nested_failed && nested_code == RESULT_OUT_OF_MEMORY)
        child_end(RESULT_OUT_OF_MEMORY);
    if (status != relobs_status::done)
        end_after_failure();
    child_check_memory();
    child_end(RESULT_OK);
}
