// The installed hooks of the algorithm libraries and their quiet defaults.
#include "des/core_hooks.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Value-initialised, so every hook pointer starts null and each wrapper below takes its quiet
// default until install_core_hooks replaces the set whole.
core_hooks current_hooks;
minimizer minimizer_value = minimizer::refinement;

std::string vformat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, because vsnprintf consumes a va_list and the second
    // pass needs `args` unread; a result of 0 or a negative error code yields an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One extra byte for the terminator vsnprintf writes, then trimmed: "%d" with 42 measures n=2,
    // fills three bytes, and leaves "42".
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

const core_hooks& installed_core_hooks() { return current_hooks; }
void install_core_hooks(const core_hooks& hooks) { current_hooks = hooks; }

std::string& core_directory_prefix_storage()
{
    // A function-local object, so that the program's reference to it may be
    // bound during static initialisation in any order.
    static std::string prefix;
    return prefix;
}
const std::string& core_directory_prefix() { return core_directory_prefix_storage(); }
void set_core_directory_prefix(const std::string& prefix) { core_directory_prefix_storage() = prefix; }

minimizer core_minimizer() { return minimizer_value; }
void set_core_minimizer(minimizer method) { minimizer_value = method; }

bool core_tracing()
{
    // Tracing needs both pointers, and the tracing callback is consulted only once trace is
    // installed.
    return current_hooks.trace && current_hooks.tracing && current_hooks.tracing();
}

void core_trace(const char* format, ...)
{
    // Checked before formatting, so a trace with tracing off costs no formatting.
    if (!core_tracing())
        return;
    va_list args;
    va_start(args, format);
    std::string line = vformat(format, args);
    va_end(args);
    current_hooks.trace(line);
}

void core_message(int row, const char* format, ...)
{
    if (!current_hooks.message)
        return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    current_hooks.message(row, text);
}

label_answer core_ask_label_status(const std::vector<std::string>& labels)
{
    if (!current_hooks.ask_label_status)
        return label_answer::unanswered;
    return current_hooks.ask_label_status(labels);
}

int core_run_supcon_child(const std::string& result, const std::string& plant,
                          const std::string& spec)
{
    // With no hook installed, the child is reported as a failed command.
    if (!current_hooks.run_supcon_child)
        return -2;
    return current_hooks.run_supcon_child(result, plant, spec);
}
