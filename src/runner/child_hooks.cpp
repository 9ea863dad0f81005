// The child's hooks (runner/child_hooks.h).
#include "runner/child_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "base/oom.h"
#include "services/core_screens.h"
#include "services/workfiles.h"

void child_core_message(int row, const std::string& text)
{
    if (row >= 0) {
        draw_core_message(row, text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// exit rather than _exit: the console's exit hook must still give the
// terminal back if the child had taken it for a question.
static void child_out_of_memory()
{
    rst_write_code(RESULT_OUT_OF_MEMORY);
    std::exit(0);
}

core_hooks child_core_hooks()
{
    core_hooks hooks = interactive_core_hooks();
    hooks.message = child_core_message;
    return hooks;
}

void install_child_hooks()
{
    install_core_hooks(child_core_hooks());
    set_out_of_memory_reaction(child_out_of_memory);
}
