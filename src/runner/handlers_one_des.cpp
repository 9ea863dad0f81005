// Child handlers of the operations on one DES.
#include <cstdio>

#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/force.h"
#include "des/hiconsis.h"
#include "des/minimize.h"
#include "des/outconsis.h"
#include "des/project.h"
#include "des/relabel.h"
#include "des/supcon.h"
#include "des/vocalize.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/workfiles.h"

// A number that mola.prm holds for a 16-bit event field.
static bool fits_event(long long value)
{
    return value >= 0 && value <= 0xFFFF;
}

// Create (code 0): the name; the state count; marker states up to -1 or the
// end; then triples (exit state, event, entrance state) up to the end. A
// count, state or event out of range is refused as a broken argument list
// rather than written into a corrupt file.
void handle_create(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    int count = prm_need_number(prm);
    std::vector<int> marked;
    int value;
    while (std::fscanf(prm.get(), "%d", &value) == 1) {
        if (value == -1)
            break;
        marked.push_back(value);
    }
    std::vector<transition_triple> triples;
    int exit_state, event, entrance;
    while (std::fscanf(prm.get(), "%d %d %d", &exit_state, &event, &entrance) == 3) {
        if (exit_state < 0 || exit_state >= count || entrance < 0 || entrance >= count ||
            !fits_event(event))
            prm_reject(prm);
        triples.push_back({exit_state, static_cast<uint16_t>(event), entrance});
    }
    if (count < 0 || count > des_file_state_limit())
        prm_reject(prm);
    for (int m : marked)
        if (m < 0 || m >= count)
            prm_reject(prm);
    prm_done(prm);

    des d = alloc_state_array(count);
    for (int m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    for (const transition_triple& t : triples)
        insert_transition_sorted(d[static_cast<size_t>(t.source)].transitions, t.event, t.target);
    child_check_memory();
    child_save(child_des1_name, d);
}

// Selfloop (code 1): DES1, DES2, the events; each state gets the selfloops
// of the listed events that it does not define.
void handle_selfloop(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    event_set events = prm_read_events(prm.get());
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    selfloop_where_undefined(events, d);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Trim (code 2): DES1, DES2; DES2 = the trim part of DES1.
void handle_trim(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    trim_des(d);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Minstate (code 9): DES1, DES2; the reachable part, minimised by the method
// that the minimiser switch names.
void handle_minstate(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    reach_compact(d);
    minimize_des(d);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Complement (code 10): DES1, DES2, auxiliary events that join the alphabet.
void handle_complement(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    event_set events = prm_read_events(prm.get());
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    complement_des(d, events);
    reach_compact(d);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Force (code 12): DES1, DES2, the timeout event, forcible events up to -1,
// preemptible events up to the end. force_des reads and writes the files.
void handle_force(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    int timeout = prm_need_number(prm);
    event_set forcible = prm_read_events(prm.get(), true);
    event_set preemptible = prm_read_events(prm.get());
    prm_done(prm);
    if (!fits_event(timeout))
        child_end(RESULT_MISSING_ARGUMENT);
    int rc = force_des(forcible, preemptible, static_cast<uint16_t>(timeout), child_des1_name,
                       child_des2_name);
    if (rc == FORCE_FRESH_EVENTS_EXHAUSTED)
        child_fail(FIX_SEMI_FAIL_MESSAGE);
    if (rc == FORCE_INPUT_UNREADABLE)
        child_end(RESULT_INPUT_UNREADABLE);
    child_check_memory();
    if (rc == FORCE_OUT_OF_MEMORY)
        child_end(RESULT_OUT_OF_MEMORY);
    if (rc == FORCE_WRITE_FAILED)
        child_end(RESULT_OUTPUT_UNWRITABLE);
}

// Project (code 13): DES1, DES2, the null events to erase.
void handle_project(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    event_set erased = prm_read_events(prm.get());
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    project_stepwise_minimize(d, erased);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Relabel (code 14): DES1, DES2, (old, new) event pairs. A relabelling that
// merges transitions into nondeterminism is made deterministic with fresh
// events, which are then projected away.
void handle_relabel(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    std::vector<state_pair> pairs = prm_read_pairs(prm.get());
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    des result;
    event_set fresh;
    // Both failures print their message and end the process with status 1; a
    // result is never written after one.
    int64_t bad_target = 0;
    const relabel_status status = relabel_des_events(d, result, pairs, fresh, &bad_target);
    child_end_on_relabel_status(status, bad_target);
    free_des(d);
    if (!fresh.empty())
        project_stepwise_minimize(result, fresh);
    child_check_memory();
    child_save(child_des2_name, result);
}

// Vocalize (code 15): DES1, DES2, quadruples (exit state, event, entrance
// state, output). An entry whose numbers do not fit their fields (a negative
// state, an event beyond 16 bits, an output beyond the signed 13-bit range)
// is refused instead of being cut down to another entry.
void handle_vocalize(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    std::vector<vocal_quad> quads;
    long long exit_state, entrance;
    int event, output;
    while (std::fscanf(prm.get(), "%lld %d %lld %d", &exit_state, &event, &entrance, &output) ==
           4) {
        if (exit_state < 0 || entrance < 0 || !fits_event(event) || output < -4096 ||
            output > 4095)
            prm_reject(prm);
        insert_quad_sorted(quads, exit_state, static_cast<uint16_t>(event), entrance,
                           static_cast<int16_t>(output));
    }
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    vocalize_des(d, quads);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Outconsis (code 16): DES1, DES2. A vocal initial state is refused.
void handle_outconsis(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    child_end_on_vocal_status(outconsis_compute(d), 0);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Hiconsis (code 17): DES1, DES2, the option (1: multiple new state outputs,
// 0: one output shared by all new vocal states). A vocal initial state or an
// exhausted range of outputs ends the child without a result file.
void handle_hiconsis(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    int option = prm_need_number(prm);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    child_end_on_vocal_status(hiconsis_compute(d, option == 0), 0);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Higen (code 18): DES1, DES2; the high-level generator, projected and, when
// at least two states are left, reduced and minimised.
void handle_higen(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    int64_t bad_target = 0;
    const vocal_status status = higen_compute(d, &bad_target);
    child_end_on_vocal_status(status, bad_target);
    child_check_memory();
    child_save(child_des2_name, d);
}

// Allevents (code 19): DES1 (a DES in mode 1, control data in mode 2, unused
// otherwise), DES2, the mode, then the events of the other modes. DES2 is one
// marked state with a selfloop on each event.
void handle_allevents(unique_file& prm)
{
    // DES1 is read only in modes 1 and 2; with a typed list its line may be
    // empty (nothing was asked for it), but it must never name a way out.
    prm_need_optional_name(prm, child_des1_name);
    prm_need_name(prm, child_des2_name);
    int mode = prm_need_number(prm);
    if ((mode == 1 || mode == 2) && child_des1_name.empty())
        prm_reject(prm);
    event_set events;
    if (mode != 1 && mode != 2)
        events = prm_read_events(prm.get());
    prm_done(prm);
    if (mode == 1 || mode == 2) {
        des input;
        child_load(child_des1_name, input, mode == 2 ? -1 : 0);
        collect_event_set(input, events);
    }
    des d = alloc_state_array(1);
    d[0].flags = STATE_MARKED;
    for (uint16_t e : events)
        insert_transition_sorted(d[0].transitions, e, 0);
    child_check_memory();
    child_save(child_des2_name, d);
}

// BFS-recode (code 29): DES1, DES2; the reachable part numbered breadth-first.
void handle_recode(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    des d;
    child_load(child_des1_name, d);
    reach_compact(d);
    if (!d.empty()) {
        std::vector<int64_t> map;
        bfs_recode(d, map);
    }
    child_check_memory();
    child_save(child_des2_name, d);
}
