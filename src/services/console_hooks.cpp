// The console's side of the algorithm libraries' screen hooks.
#include "services/console_hooks.h"

#include "services/console.h"

static void console_message(int row, const std::string& text)
{
    if (row >= 0) {
        move_cursor(0, row);
        clear_to_eol();
    }
    console_puts(text);
}

static void console_cursor_position(int& col, int& row)
{
    col = cursor_col();
    row = cursor_row();
}

static void console_move_cursor(int col, int row)
{
    move_cursor(col, row);
}

static void console_clear_screen()
{
    clear_screen();
}

core_hooks console_core_hooks()
{
    core_hooks hooks = installed_core_hooks();
    hooks.message = console_message;
    hooks.cursor_position = console_cursor_position;
    hooks.move_cursor = console_move_cursor;
    hooks.clear_screen = console_clear_screen;
    return hooks;
}

console_hooks_scope::console_hooks_scope() : saved_(installed_core_hooks())
{
    install_core_hooks(console_core_hooks());
}

console_hooks_scope::~console_hooks_scope()
{
    install_core_hooks(saved_);
}
