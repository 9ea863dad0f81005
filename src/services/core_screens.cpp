// The core's hooks drawn on the console (services/core_screens.h).
#include "services/core_screens.h"

#include "services/child_protocol.h"
#include "services/console.h"
#include "services/input.h"
#include "services/settings.h"

bool debug_tracing()
{
    return debug_flag != 0;
}

void trace_on_status_row(const std::string& line)
{
    debug_trace("%s", line.c_str());
}

// Drawn on the screen model like every other text, so the terminal never
// shows a line the model does not know of (which no later repaint would
// erase). A line feed starts the next row at column 0, as on a terminal, but
// never below the status row.
void draw_core_message(int row, const std::string& text)
{
    if (row >= 0) {
        move_cursor(0, row);
        clear_to_eol();
    }
    for (char c : text) {
        if (c == '\n')
            newline_if_room();
        else
            console_putc(static_cast<unsigned char>(c));
    }
    console_refresh();
}

label_answer ask_label_status_on_console(const std::vector<std::string>& labels)
{
    newline_if_room();
    console_printf("The events listed below has different control status with the global events: ");
    newline_if_room();
    newline_if_room();
    set_cursor_col(5);
    bool row_open = false;  // the current name row holds at least one name
    for (const std::string& name : labels) {
        console_printf("%10s", name.c_str());
        row_open = true;
        if (cursor_col() > 70) {
            newline_if_room();
            set_cursor_col(5);
            row_open = false;
        }
    }
    // One empty line between the names and the question, however the last
    // name row ended.
    if (row_open)
        newline_if_room();
    newline_if_room();
    console_printf("Keep control status of these events be consistent with global events? (*y/n)");
    int key = read_key();
    if (key == KEY_ESC)
        return label_answer::cancelled;
    if (key != KEY_ENTER)
        console_printf("%c", key);
    newline_if_room();
    return (key == 'n' || key == 'N') ? label_answer::keep_file : label_answer::keep_global;
}

int run_supcon_as_child(const std::string& result, const std::string& plant,
                        const std::string& spec)
{
    return prm_write_supcon(result, plant, spec);
}

core_hooks interactive_core_hooks()
{
    core_hooks hooks;
    hooks.tracing = debug_tracing;
    hooks.trace = trace_on_status_row;
    hooks.message = draw_core_message;
    hooks.ask_label_status = ask_label_status_on_console;
    hooks.run_supcon_child = run_supcon_as_child;
    return hooks;
}

void install_interactive_core_hooks()
{
    install_core_hooks(interactive_core_hooks());
}
