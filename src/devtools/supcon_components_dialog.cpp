// Supcon over plant components: SUPER = SUPCON ((PLANT1, PLANT2, ...), SPEC).
// The plant is composed from 1 to 30 components into PLANT; the supervisor,
// its control data and a report of the component states behind every
// supervisor state with disabled events are written as DES3.DES, DES3.DAT
// and DES3.TXT.
#include <cstdio>

#include "des/des_file.h"
#include "devtools/compositions.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "services/console.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"
#include "services/filing.h"

static void show_banner_supcon_components()
{
    show_banner("SUPCON", "SUPER = SUPCON ((PLANT1, PLANT2, ...), SPEC)");
}

// PLANT is rewritten at every composition step: no input may be read from
// it, and the supervisor may not replace it.
static std::string refuse_plant_name(const std::string& name)
{
    if (name != dev_name_slots[0])
        return "";
    return "Filename " + name + " is the name of the composed plant!";
}

// Read component `name` and add the events of its transitions to `events`;
// false when it cannot be read (an allocation failure sets out_of_memory_flag).
static bool add_component_events(const std::string& name, event_set& events)
{
    des d;
    int64_t init = 0;
    if (read_des_file(name, d, init) != 1)
        return false;
    collect_event_set(d, events);
    return true;
}

static void supcon_components_dialog(procedure_filing& filing, des& result)
{
    show_banner_supcon_components();
    if (dev_ask_output_name(filing, "Enter name of PLANT ......... ", dev_name_slots[0]))
        return;
    console_printf("Enter number of independent plant components ... (between 1 and %d) ",
                   MAX_COMPONENTS);
    int k = 0;
    if (dev_read_number(1, MAX_COMPONENTS, k, true))
        return;
    newline_if_room();

    event_set events;  // every event of every component
    std::vector<std::string> plants;
    for (int i = 1; i <= k; ++i) {
        char prompt[40];
        std::snprintf(prompt, sizeof prompt, "Enter name of PLANT%d ........ ", i);
        if (cursor_row() > 19) {
            show_banner_supcon_components();
            show_esc_hint();
        }
        std::string& slot = dev_name_slots[static_cast<size_t>(i)];
        if (dev_ask_input_name(filing, prompt, slot, refuse_plant_name))
            return;
        if (!add_component_events(slot, events)) {
            if (!out_of_memory_flag)
                dev_fail(file_unreadable_text(slot + ".DES"));
            dev_cancel_flag = 1;
            return;
        }
        plants.push_back(slot);
    }
    if (cursor_row() > 19) {
        show_banner_supcon_components();
        show_esc_hint();
    }
    if (dev_ask_input_name_in_place(filing, "Enter name of legal language generator DES2 ....  ",
                                    dev_des2_name, refuse_plant_name))
        return;
    console_puts("Enter name of supremal");
    newline_if_room();
    if (dev_ask_output_name(filing, "  controllable sublanguage generator DES3 ......  ", dev_des3_name,
                            refuse_plant_name, result_report::text))
        return;

    if (!dev_show_processing())
        return;
    note_run_start_time();
    // Past the last prompt: the results' filing begins before their write.
    filing.begin_result();
    supcon_components_result computed;
    composition_outcome outcome = supcon_components_compute(
        plants, events, dev_name_slots[0], dev_des2_name, dev_des3_name, computed);
    note_run_end_time();
    if (dev_composition_failed(filing, outcome))
        return;
    // A report that cannot be written is said so; the results stand.
    const std::string report = make_user_path(dev_des3_name, ".TXT");
    if (!write_supcon_components_report(report, computed))
        show_error_writing_line(report);
    computed = supcon_components_result();
    dev_read_back(dev_des3_name, result);
}

static void supcon_components_log_entry(procedure_filing& filing, const des& result)
{
    write_log_entry(filing, log_way::direct, log_indent(dev_des3_name), &result, [&](FILE* f) {
        std::fprintf(f, "%s = Supcon(%s,%s)", dev_des3_name.c_str(), dev_name_slots[0].c_str(),
                     dev_des2_name.c_str());
    });
}

void supcon_components_procedure(procedure_filing& filing)
{
    run_dev_procedure(filing, supcon_components_dialog, supcon_components_log_entry);
}
