// SHOW DES: the status line and the marker, vocal and transition sections,
// each paged on its own stack; the shared SHOW name prompt.
#include "output/show_des.h"

#include "services/console.h"
#include "services/files.h"
#include "services/input.h"
#include "services/settings.h"

std::string show_name;

bool show_read_name(const char* prompt, const char* ext)
{
    for (;;) {
        if (cursor_row() > 22) {
            clear_screen();
            newline_if_room();
        }
        console_puts(prompt);
        show_esc_hint();
        int key = read_name(show_name, MAX_NAME_LENGTH);
        newline_if_room();
        if (key == KEY_ESC)
            return false;
        if (file_exists(make_user_path(show_name, ext)))
            return true;
        msg_not_in_directory(show_name);
        newline_if_room();
    }
}
