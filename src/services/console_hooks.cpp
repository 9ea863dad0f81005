// The console's side of the algorithm libraries' message hook.
#include "services/console_hooks.h"

#include "services/console.h"

// A row of 0 or more is cleared before the text is written at its column 0; a negative row writes
// at the cursor.
static void console_message(int row, const std::string& text)
{
    if (row >= 0) {
        move_cursor(0, row);
        clear_to_eol();
    }
    console_puts(text);
}

core_hooks console_core_hooks()
{
    // Only the message hook is replaced; the other installed hooks are kept.
    core_hooks hooks = installed_core_hooks();
    hooks.message = console_message;
    return hooks;
}

// The hooks found are saved before the console's are installed, so the destructor can put them
// back.
console_hooks_scope::console_hooks_scope() : saved_(installed_core_hooks())
{
    install_core_hooks(console_core_hooks());
}

console_hooks_scope::~console_hooks_scope()
{
    install_core_hooks(saved_);
}
