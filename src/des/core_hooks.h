// The few ways the algorithm libraries (des, observation, reduction) reach the
// program around them. The algorithms never draw, read a key, print or end the
// process: they trace, show progress lines, ask the label question and start a
// nested child only through the hooks installed here. The interactive program
// and the -cmdline child install their own at start-up; with none installed
// every hook has a quiet default (no trace, no message, the question left
// unanswered, a nested child that cannot run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Answers of the label control-status question.
enum class label_answer {
    keep_global,   // make the file's labels follow the global table (y)
    keep_file,     // keep the file's own control status (n)
    cancelled,     // Esc: the read fails
    unanswered,    // nobody to ask: the file's numbers are kept and the caller told
};

struct core_hooks {
    // Is tracing on (debug mode)? Null: off.
    bool (*tracing)() = nullptr;
    // One debug line (B_REACH, SHAVE1, MINIMIZE, ...), called only when tracing.
    void (*trace)(const std::string& line) = nullptr;
    // A progress or status line: drawn at screen row `row` (0..24) after
    // clearing it, or at the cursor when row < 0; `text` may hold '\n'.
    void (*message)(int row, const std::string& text) = nullptr;
    // The control-status question of labels whose status in a file differs
    // from the global table; `labels` names them.
    label_answer (*ask_label_status)(const std::vector<std::string>& labels) = nullptr;
    // Run Supcon(plant, spec) as a child into <result>.DES and hand back its
    // result code (0 success; the child protocol's codes otherwise).
    int (*run_supcon_child)(const std::string& result, const std::string& plant,
                            const std::string& spec) = nullptr;
};

// The hooks in force; install replaces them whole.
const core_hooks& installed_core_hooks();
void install_core_hooks(const core_hooks& hooks);

// The directory every named DES, DAT and EVENTLIST.TXT lives in, ending in
// '/' (the program sets it with the user directory). Empty: current directory.
const std::string& core_directory_prefix();
void set_core_directory_prefix(const std::string& prefix);
// The string itself: the program's user_directory_prefix (services/settings.h)
// is bound to it, so every assignment of that prefix sets the core's too.
std::string& core_directory_prefix_storage();

// Which minimiser minimize_des runs (des/minimize.h): the partition
// refinement (the default) or the pairwise lockstep test. The child sets it
// from the minimiser switch of mola.prm.
enum class minimizer { refinement, pairwise };
minimizer core_minimizer();
void set_core_minimizer(minimizer method);

// Convenience forms over the installed hooks. core_trace formats nothing
// unless tracing is on.
bool core_tracing();
void core_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void core_message(int row, const char* format, ...) __attribute__((format(printf, 2, 3)));
label_answer core_ask_label_status(const std::vector<std::string>& labels);
// -2 (the child command failed) when no child can be run.
int core_run_supcon_child(const std::string& result, const std::string& plant,
                          const std::string& spec);
