// Localize and ExLocalize: local controllers of a monolithic supervisor.
// localize_run builds one controller per plant component (SUPER's control
// restricted to the component's events, reduced by localize_reduce_supervisor)
// and localize_control_equ_check tests whether the components under their
// controllers behave as the plant under SUPER. The three ExLocalize forms
// build one controller for an event list: by control (or, with no events, by
// marking), under partial observation, and by the quadratic pass.
//
// Names are DES names without directory or extension, found under
// core_directory_prefix(). Progress and failure lines go through
// core_message; nothing is drawn here. Out of memory escapes as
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
// components[v]'s alphabet. 0 on success; -1 when an input cannot be read,
// a control-data file cannot be written or a controller cannot be made
// (with `console`, "<LOC>.DES cannot be generated: ..." is shown). Unless
// skip_cleanup or k < 2, each controller then loses its selfloops that
// neither its control data nor a state change uses, and its LOCv.DAT is
// deleted; otherwise the .DAT files stay. With `console`, `before_controller`
// (when given) runs before the progress line of each controller v (0-based),
// so that the caller can redraw its screen around the lines that follow.
int localize_run(int64_t k, int64_t controller_count, const std::string& plant_name,
                 const std::string& supervisor_name, std::span<const std::string> components,
                 std::span<const std::string> controllers, int skip_cleanup, int console,
                 const std::function<void(int64_t v)>& before_controller = {});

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
// file is removed first, so it never passes for a new one.
int exlocalize_original(const std::string& plant_name, const std::string& supervisor_name,
                        const std::string& controller_name, const event_set& events, uint8_t show);
int exlocalize_quadratic(const std::string& plant_name, const std::string& supervisor_name,
                         const std::string& controller_name, const event_set& events, uint8_t show);
// Under partial observation: plant and supervisor are replaced by their
// observers over `null_events` (each observer state selflooped on the null
// events of its members), the control data moved onto the observer states
// through the uncertainty sets, and the result reduced by control. With no
// null transition in the supervisor, its states keep their own control data.
int exlocalize_partial_observation(const std::string& plant_name, const std::string& supervisor_name,
                                   const std::string& controller_name, const event_set& events,
                                   const event_set& null_events);
