// Localize and ExLocalize: local controllers of a monolithic supervisor.
// localize_run builds one controller per plant component (SUPER's control
// restricted to the component's events, reduced by localize_reduce_supervisor)
// and localize_control_equ_check tests whether the components under their
// controllers behave as the plant under SUPER. The three ExLocalize forms
// build one controller for an event list: by control (or, with no events, by
// marking), under partial observation, and by the quadratic pass.
//
// Names are DES names without directory or extension, found under
// core_directory_prefix(). What the caller shows while a controller is made
// comes as plain events (localize_report); nothing is drawn here. Out of memory escapes as
// std::bad_alloc (also when a reduction reports it has no room); the work
// files of ExLocalize are removed on every exit, that one included.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "des/des.h"
#include "des/products.h"
#include "des/sets.h"

// Work names of ExLocalize.
constexpr char EXLOCALIZE_PLANT_WORK_NAME[] = "#######";
constexpr char EXLOCALIZE_WORK_NAME[] = "$$$$$$$";

// What a localization tells its caller, controller by controller (names
// are DES names): it is about to be made (v its position, 0-based; 0 for
// ExLocalize), its reduction has ended (Localize only), it was made, or it
// cannot be made. An empty member is not called.
struct localize_report {
    std::function<void(int64_t v, const std::string& name)> generating;
    std::function<void(const std::string& name)> reduced;
    std::function<void(const std::string& name)> generated;
    std::function<void(const std::string& name)> not_generated;
    // A file of the controller that could not be written: its name with
    // extension (LOC1.DES, LOC1.DAT), as the controller is told.
    std::function<void(const std::string& file)> not_written;
};

// localize_run's code for a file that could not be written (not_written).
constexpr int LOCALIZE_WRITE_FAILED = -2;

// Control data restricted to `events`: one entry per supervisor state y
// holding (e, 0) for every listed e that the plant enables at x and the
// product does not at some product state (x, y). `product` and `map` are
// meet_product(plant, supervisor) (pair code x + N_plant * y).
des build_component_control_data(const des& plant, int64_t supervisor_count, const des& product,
                                 const product_state_map& map, const event_set& events);
// One product state's contribution to entry `entry`.
void control_data_for_state(const des_state& plant_state, const des_state& product_state,
                            const event_set& events, des_state& entry);

// Local controllers controllers[v] for v < controller_count, each from
// components[v]'s alphabet. 0 on success; -1 when an input cannot be read
// or a controller cannot be made; LOCALIZE_WRITE_FAILED when a file of a
// controller cannot be written (told by not_written). With `files`, the
// files of controller v are written as files[v].DES and files[v].DAT (work
// names that the caller puts in place) while the report names controllers[v].
// With `console` (the interactive run) a controller whose file the
// reduction did not leave also ends the run with -1 (the child goes on to
// the next), and `report`, when given, is told of every controller. Unless
// skip_cleanup or k < 2, each controller then loses its selfloops that
// neither its control data nor a state change uses, and its LOCv.DAT is
// deleted; otherwise the .DAT files stay.
int localize_run(int64_t k, int64_t controller_count, const std::string& plant_name,
                 const std::string& supervisor_name, std::span<const std::string> components,
                 std::span<const std::string> controllers, int skip_cleanup, int console,
                 const localize_report* report = nullptr,
                 std::span<const std::string> files = {});

// The ControlEqu check over the first k components and controllers: true
// when the composition of (PLANTi || ALL) x (LOCi || ALL) over i is SUPER up
// to isomorphism (after minimising both when the first test fails), ALL
// being one marked state with a selfloop on every event of SUPER. False is
// returned, and `verdict` left alone, when a file cannot be read.
bool localize_control_equ_check(int64_t k, const std::string& supervisor_name,
                                std::span<const std::string> components,
                                std::span<const std::string> controllers, uint8_t& verdict);

// ExLocalize: 0 when <controller>.DES was made; -1 when an input cannot be
// read, the reduction fails or no controller results. An old controller
// file is removed first (delete_file, whose hook the program installs), so
// it never passes for a new one; -1 when it cannot be. `report`, when
// given, is told of the controller.
int exlocalize_original(const std::string& plant_name, const std::string& supervisor_name,
                        const std::string& controller_name, const event_set& events,
                        const localize_report* report);
int exlocalize_quadratic(const std::string& plant_name, const std::string& supervisor_name,
                         const std::string& controller_name, const event_set& events,
                         const localize_report* report);
// Under partial observation: plant and supervisor are replaced by their
// observers over `null_events` (each observer state selflooped on the null
// events of its members), the control data moved onto the observer states
// through the uncertainty sets, and the result reduced by control. With no
// null transition in the supervisor, its states keep their own control data.
int exlocalize_partial_observation(const std::string& plant_name, const std::string& supervisor_name,
                                   const std::string& controller_name, const event_set& events,
                                   const event_set& null_events, const localize_report* report = nullptr);
