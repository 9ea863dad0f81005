// Localize and ExLocalize over the localization engine.
#include "reduction/localize.h"

#include <sys/stat.h>

#include <new>

#include "base/files.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/minimize.h"
#include "observation/observer.h"
#include "reduction/localize_engine.h"
#include "reduction/supreduce.h"

namespace {

// Builds the path of the DES form of `name`; the second argument 0 matches the init value read_des
// passes, and -1 (next line) selects the DAT form that write_des_file produces when given -1.
std::string des_path(const std::string& name) { return des_file_path(name, 0); }
std::string dat_path(const std::string& name) { return des_file_path(name, -1); }

// A read counts as a success only when read_des_file returns exactly 1; any other result,
// including an out-of-memory stop, is reported as false.
bool read_des(const std::string& name, des& d)
{
    int64_t init = 0;
    return read_des_file(name, d, init) == 1;
}

// Same as read_des, but an init of -1 reads the control-data (DAT) form of `name`.
bool read_dat(const std::string& name, des& d)
{
    int64_t init = -1;
    return read_des_file(name, d, init) == 1;
}

// The report's events, each told only when there is a report to tell.
void tell_generating(const localize_report* report, int64_t v, const std::string& name)
{
    // A null report, or a report whose callback is unset, makes each of these calls a no-op, so
    // callers never test the report themselves.
    if (report && report->generating)
        report->generating(v, name);
}
void tell_reduced(const localize_report* report, const std::string& name)
{
    if (report && report->reduced)
        report->reduced(name);
}
void tell_generated(const localize_report* report, const std::string& name)
{
    if (report && report->generated)
        report->generated(name);
}
void tell_not_generated(const localize_report* report, const std::string& name)
{
    if (report && report->not_generated)
        report->not_generated(name);
}
// LOCALIZE_WRITE_FAILED, `file` told.
int tell_not_written(const localize_report* report, const std::string& file)
{
    if (report && report->not_written)
        report->not_written(file);
    // Returning the failure code lets each write check end its caller in one statement, `return
    // tell_not_written(...)`.
    return LOCALIZE_WRITE_FAILED;
}

// The supervisor, its plant and their meet with its pair map.
struct localization_inputs {
    des plant, supervisor, product;
    product_state_map map;

    // Returns true even when either DES is empty; the product and map are then left empty, and
    // control_data yields a table with no disablings at all.
    bool read(const std::string& plant_name, const std::string& supervisor_name)
    {
        if (!read_des(plant_name, plant) || !read_des(supervisor_name, supervisor))
            return false;
        if (!plant.empty() && !supervisor.empty())
            meet_product(plant, supervisor, product, nullptr, map);
        return true;
    }
    des control_data(const event_set& events) const
    {
        // The table has one entry per supervisor state, including states that no product state
        // maps to; those entries stay empty.
        return build_component_control_data(plant, static_cast<int64_t>(supervisor.size()), product, map, events);
    }
};

// The ExLocalize work files, removed however the run ends.
struct work_files {
    // Declared first in each ExLocalize run, so it is destroyed last, after every return and also
    // when a bad_alloc propagates out of the reduction.
    ~work_files()
    {
        delete_file(dat_path(EXLOCALIZE_WORK_NAME));
        delete_file(des_path(EXLOCALIZE_WORK_NAME));
        delete_file(des_path(EXLOCALIZE_PLANT_WORK_NAME));
    }
};

// The controller's earlier file removed before the reduction, so that it
// never passes for a new one. The removal goes through delete_file, whose
// hook the program installs: there it is part of the procedure's filing,
// and a reduction that fails gets the earlier file back. False when a file
// stays at the name; a directory in the way stays, and the controller's
// write fails on it.
bool remove_earlier_controller(const std::string& path)
{
    // A successful delete needs no further check. Otherwise true when nothing is at the path
    // (lstat fails) or the object there is not a regular file; false only when a regular file is
    // still there.
    if (delete_file(path))
        return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

// Both transition lists must be sorted by event, since `j` only moves forward. For example, with
// plant events {1,3,5}, product events {3} and `events` {1,5}, events 1 and 5 are added to `entry`
// with target 0. Entries accumulate, so several product states that share a supervisor state add
// to one entry.
void control_data_for_state(const des_state& plant_state, const des_state& product_state,
                            const event_set& events, des_state& entry)
{
    const std::vector<des_transition>& xs = plant_state.transitions;
    const std::vector<des_transition>& ps = product_state.transitions;
    size_t j = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const uint16_t e = xs[i].event;
        while (j < ps.size() && ps[j].event < e)
            ++j;
        if (j < ps.size() && ps[j].event == e)
            continue;
        if (find_event(events, e))
            insert_transition_sorted(entry.transitions, e, 0);
    }
}

// The map codes each product state as supervisor state * p + plant state; with p = 4, c = 9 gives
// plant state 1 and supervisor state 2. A negative count gives an empty table, and an empty event
// set or an empty plant gives only empty entries.
des build_component_control_data(const des& plant, int64_t supervisor_count, const des& product,
                                 const product_state_map& map, const event_set& events)
{
    des table(static_cast<size_t>(supervisor_count < 0 ? 0 : supervisor_count));
    const int64_t p = static_cast<int64_t>(plant.size());
    if (events.empty() || p == 0)
        return table;
    for (size_t i = 0; i < product.size(); ++i) {
        const int64_t c = map[i];
        control_data_for_state(plant[static_cast<size_t>(c % p)], product[i], events,
                               table[static_cast<size_t>(c / p)]);
    }
    return table;
}

// ---------------------------------------------------------------------------
// Localize

int localize_run(int64_t k, int64_t controller_count, const std::string& plant_name,
                 const std::string& supervisor_name, std::span<const std::string> components,
                 std::span<const std::string> controllers, int skip_cleanup, int console,
                 const localize_report* report, std::span<const std::string> files)
{
    // Progress is reported only on console runs; otherwise every tell_* call below does nothing.
    const localize_report* tell = console ? report : nullptr;
    // Each controller needs a component, a name and, when `files` is given, a file; any shortage
    // rejects the run before anything is read.
    if (controller_count > static_cast<int64_t>(components.size()) ||
        controller_count > static_cast<int64_t>(controllers.size()) || controller_count < 0 ||
        (!files.empty() && controller_count > static_cast<int64_t>(files.size())))
        return -1;
    // `files`, when given, names where controller v is written. Messages keep using the
    // controller's own name.
    auto file_of = [&](int64_t v) -> const std::string& {
        return files.empty() ? controllers[static_cast<size_t>(v)] : files[static_cast<size_t>(v)];
    };
    // Every component is read before the supervisor. Only its event set is kept, as the events its
    // controller may disable.
    std::vector<event_set> alphabets(static_cast<size_t>(controller_count));
    localization_inputs in;
    if (!read_des(plant_name, in.plant))
        return -1;
    for (int64_t v = 0; v < controller_count; ++v) {
        des component;
        if (!read_des(components[static_cast<size_t>(v)], component))
            return -1;
        collect_event_set(component, alphabets[static_cast<size_t>(v)]);
    }
    if (!read_des(supervisor_name, in.supervisor))
        return -1;
    if (!in.plant.empty() && !in.supervisor.empty())
        meet_product(in.plant, in.supervisor, in.product, nullptr, in.map);

    for (int64_t v = 0; v < controller_count; ++v) {
        const std::string& loc = controllers[static_cast<size_t>(v)];
        const std::string& file = file_of(v);
        tell_generating(tell, v, loc);
        // The control data is written as DAT and checked on disk; the reduction reads it from the
        // file, not from memory.
        if (write_des_file(file, in.control_data(alphabets[static_cast<size_t>(v)]), -1) != 0 ||
            !file_exists(dat_path(file)))
            return tell_not_written(tell, loc + ".DAT");
        float ratio = 0;
        int64_t reduced = 0;
        const int code = localize_reduce_supervisor(des_path(plant_name), des_path(supervisor_name),
                                                    dat_path(file), des_path(file), ratio, reduced);
        // A reduction without room ends the whole run as out of memory, with no controller
        // reported.
        if (code == SUPREDUCE_NO_ROOM)
            throw std::bad_alloc();
        // With empty input the controller is an empty DES. When there is nothing to reduce, the
        // supervisor itself is written as the controller.
        if (code == SUPREDUCE_EMPTY_INPUT) {
            if (write_des_file(file, des(), 0) != 0)
                return tell_not_written(tell, loc + ".DES");
        } else if (code == SUPREDUCE_NOTHING_TO_REDUCE) {
            if (write_des_file(file, in.supervisor, 0) != 0)
                return tell_not_written(tell, loc + ".DES");
        } else if (code == LOCALIZE_RESULT_UNWRITABLE) {
            return tell_not_written(tell, loc + ".DES");
        } else if (code > 0) {
            tell_not_generated(tell, loc);
            return -1;
        }
        tell_reduced(tell, loc);
        // A missing result ends a console run. A non-console run silently goes on to the next
        // controller.
        if (!file_exists(des_path(file))) {
            if (console) {
                tell_not_generated(tell, loc);
                return -1;
            }
            continue;
        }
        tell_generated(tell, loc);
    }
    // The inputs are released before the cleanup pass, which reads each controller again from
    // disk.
    free_des(in.plant);
    free_des(in.supervisor);
    free_des(in.product);

    // Runs only when cleanup is not suppressed and k is at least 2. Each DAT is deleted once read.
    // A read failure stops the pass but the run still returns 0, with earlier controllers already
    // rewritten.
    if (skip_cleanup == 0 && k >= 2) {
        for (int64_t v = 0; v < controller_count; ++v) {
            const std::string& file = file_of(v);
            des control, controller;
            if (!read_dat(file, control))
                break;
            delete_file(dat_path(file));
            if (!read_des(file, controller))
                break;
            supreduce_cleanup_selfloops(controller, control);
            if (write_des_file(file, controller, 0) != 0)
                return tell_not_written(tell, controllers[static_cast<size_t>(v)] + ".DES");
        }
    }
    return 0;
}

bool localize_control_equ_check(int64_t k, const std::string& supervisor_name,
                                std::span<const std::string> components,
                                std::span<const std::string> controllers, uint8_t& verdict)
{
    // On a bad k or an unreadable file the function returns false and `verdict` is left unset.
    if (k < 0 || k > static_cast<int64_t>(components.size()) || k > static_cast<int64_t>(controllers.size()))
        return false;
    des super;
    if (!read_des(supervisor_name, super))
        return false;
    event_set events;
    collect_event_set(super, events);
    // A single marked state with a self-loop on every supervisor event. Its synchronous product
    // with each component or controller extends that DES to the supervisor's whole alphabet.
    des all(1);
    all[0].flags = STATE_MARKED;
    for (uint16_t e : events)
        all[0].transitions.push_back({0, e});

    des accumulated;
    for (int64_t i = 0; i < k; ++i) {
        des component, controller;
        if (!read_des(components[static_cast<size_t>(i)], component) ||
            !read_des(controllers[static_cast<size_t>(i)], controller))
            return false;
        des all_a, all_b, a, b, c;
        std::vector<int64_t> codes;
        copy_des(all_a, all);
        sync_product_hashed(component, all_a, a, codes);
        copy_des(all_b, all);
        sync_product_hashed(controller, all_b, b, codes);
        product_state_map map;
        meet_product(a, b, c, nullptr, map);
        // The first pair's meet starts the accumulation; each further pair is met into it, so the
        // result is the meet over all k pairs.
        if (i == 0) {
            accumulated.swap(c);
        } else {
            des next;
            meet_product(accumulated, c, next, nullptr, map);
            accumulated.swap(next);
        }
    }
    std::vector<int64_t> iso;
    // A plain isomorphism test is tried first, and both sides are minimized only when it fails.
    // With k = 0 the meet stays empty, and the verdict is 1 only when the supervisor is empty too.
    if (!accumulated.empty()) {
        if (super.empty()) {
            verdict = 0;
        } else if (isomorph_test(accumulated, super, iso)) {
            verdict = 1;
        } else {
            minimize_des(accumulated);
            minimize_des(super);
            verdict = isomorph_test(accumulated, super, iso) ? 1 : 0;
        }
    } else {
        verdict = super.empty() ? 1 : 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// ExLocalize

namespace {

enum class exlocalize_kind { original, quadratic };

// How an ExLocalize reduction ended, told to the report: 0 when the
// controller was written to `result`, -1 when not; a reduction that had no
// room ends the operation as out of memory.
int exlocalize_outcome(int code, const std::string& result, const localize_report* report,
                       const std::string& controller_name)
{
    if (code == SUPREDUCE_NO_ROOM)
        throw std::bad_alloc();
    // A positive code, or a result file that is absent after the earlier one was removed, counts
    // as not generated.
    if (code > 0 || !file_exists(result)) {
        tell_not_generated(report, controller_name);
        return -1;
    }
    tell_generated(report, controller_name);
    return 0;
}

int exlocalize_run(exlocalize_kind kind, const std::string& plant_name, const std::string& supervisor_name,
                   const std::string& controller_name, const event_set& events,
                   const localize_report* report)
{
    // Constructed first so that the work files are removed after every exit path below.
    work_files cleanup;
    localization_inputs in;
    if (!in.read(plant_name, supervisor_name))
        return -1;
    tell_generating(report, 0, controller_name);
    // The control data goes to the shared work name in DAT form, which the reduction reads back.
    if (write_des_file(EXLOCALIZE_WORK_NAME, in.control_data(events), -1) != 0 ||
        !file_exists(dat_path(EXLOCALIZE_WORK_NAME)))
        return -1;
    const std::string result = des_path(controller_name);
    // Without this removal, an earlier controller file could pass the existence check in
    // exlocalize_outcome as the new result.
    if (!remove_earlier_controller(result))
        return -1;
    int code = 0;
    if (kind == exlocalize_kind::original) {
        int64_t bound = 0, reduced = 0;
        float ratio = 0;
        // An empty event set selects the marking reduction; otherwise the control reduction is
        // used.
        code = events.empty()
                   ? localize_reduce_marking(des_path(plant_name), des_path(supervisor_name),
                                             dat_path(EXLOCALIZE_WORK_NAME), result, bound, ratio, reduced)
                   : localize_reduce_control(des_path(plant_name), des_path(supervisor_name),
                                             dat_path(EXLOCALIZE_WORK_NAME), result, bound, ratio, reduced);
    } else {
        float ratio = 0;
        code = localize_reduce_quadratic(des_path(plant_name), des_path(supervisor_name),
                                         dat_path(EXLOCALIZE_WORK_NAME), result, ratio);
        // In these two cases the controller is written here, and the code becomes the write's
        // result, so a failed write is reported as not generated.
        if (code == SUPREDUCE_EMPTY_INPUT)
            code = write_des_file(controller_name, des(), 0);
        else if (code == SUPREDUCE_NOTHING_TO_REDUCE)
            code = write_des_file(controller_name, in.supervisor, 0);
    }
    return exlocalize_outcome(code, result, report, controller_name);
}

// `d` replaced by its observer over `null_events`, each observer state
// selflooped on the null events of its members; `sets` the members. False
// (and `d` unchanged) when no transition of `d` is null.
bool project_with_selfloops(des& d, const event_set& null_events, std::vector<keyed_state_set>& sets)
{
    // The copy keeps the unprojected transitions; the self-loops are taken from it because `d` is
    // replaced by its observer.
    des original;
    copy_des(original, d);
    if (!build_observer_uncertainty_sets(d, null_events, sets))
        return false;
    for (const keyed_state_set& s : sets)
        for (int64_t x : s.states)
            for (const des_transition& t : original[static_cast<size_t>(x)].transitions)
                if (find_event(null_events, t.event))
                    insert_transition_sorted(d[static_cast<size_t>(s.key)].transitions, t.event, s.key);
    return true;
}

}  // namespace

int exlocalize_original(const std::string& plant_name, const std::string& supervisor_name,
                        const std::string& controller_name, const event_set& events,
                   const localize_report* report)
{
    return exlocalize_run(exlocalize_kind::original, plant_name, supervisor_name, controller_name, events, report);
}

int exlocalize_quadratic(const std::string& plant_name, const std::string& supervisor_name,
                         const std::string& controller_name, const event_set& events,
                   const localize_report* report)
{
    return exlocalize_run(exlocalize_kind::quadratic, plant_name, supervisor_name, controller_name, events, report);
}

int exlocalize_partial_observation(const std::string& plant_name, const std::string& supervisor_name,
                                   const std::string& controller_name, const event_set& events,
                                   const event_set& null_events, const localize_report* report)
{
    work_files cleanup;
    localization_inputs in;
    if (!in.read(plant_name, supervisor_name))
        return -1;
    tell_generating(report, 0, controller_name);
    // The control data is taken from the unprojected plant and supervisor before projection. The
    // product and map are released once it is built, as nothing later uses them.
    des control = in.control_data(events);
    free_des(in.product);
    in.map.clear();

    std::vector<keyed_state_set> plant_sets, supervisor_sets;
    // The plant is projected if it has null transitions and used unchanged otherwise; the boolean
    // result is not needed.
    project_with_selfloops(in.plant, null_events, plant_sets);
    des projected_control;
    if (project_with_selfloops(in.supervisor, null_events, supervisor_sets)) {
        // Each observer state receives the union of its member states' disablings, all as
        // self-loops on that observer state.
        projected_control = des(in.supervisor.size());
        for (const keyed_state_set& s : supervisor_sets)
            for (int64_t x : s.states)
                for (const des_transition& t : control[static_cast<size_t>(x)].transitions)
                    insert_transition_sorted(projected_control[static_cast<size_t>(s.key)].transitions, t.event,
                                             s.key);
    } else {
        // Without null transitions in the supervisor, the control data is used unchanged.
        projected_control.swap(control);
    }
    // The projected supervisor and its control data share one work name, as its DES and DAT forms.
    // The projected plant has a name of its own.
    if (write_des_file(EXLOCALIZE_PLANT_WORK_NAME, in.plant, 0) != 0 ||
        write_des_file(EXLOCALIZE_WORK_NAME, in.supervisor, 0) != 0 ||
        write_des_file(EXLOCALIZE_WORK_NAME, projected_control, -1) != 0 ||
        !file_exists(dat_path(EXLOCALIZE_WORK_NAME)))
        return -1;
    const std::string result = des_path(controller_name);
    if (!remove_earlier_controller(result))
        return -1;
    int64_t bound = 0, reduced = 0;
    float ratio = 0;
    // The reduction runs on the projected work files, not on the named plant and supervisor.
    const int code = localize_reduce_control(des_path(EXLOCALIZE_PLANT_WORK_NAME), des_path(EXLOCALIZE_WORK_NAME),
                                             dat_path(EXLOCALIZE_WORK_NAME), result, bound, ratio, reduced);
    return exlocalize_outcome(code, result, report, controller_name);
}
