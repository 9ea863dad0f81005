// The handler contract: arguments from mola.prm, deletion of mola.prm before
// the computation, inputs and outputs, and the ways a child ends.
#include "runner/handler_args.h"

#include <cstdio>
#include <cstdlib>

#include "base/oom.h"
#include "des/basic_ops.h"
#include "des/des_file.h"
#include "des/hiconsis.h"
#include "des/relabel.h"
#include "runner/child_names.h"
#include "services/input.h"
#include "services/workfiles.h"

std::string child_des1_name;
std::string child_des2_name;
std::string child_des3_name;
std::string child_des4_name;
std::array<std::string, MAX_NAME_SLOTS> child_name_slots;
std::array<std::string, MAX_NAME_SLOTS> child_loc_name_slots;

void child_end(int code)
{
    rst_write_code(code);
    throw child_process_end{};
}

void child_end_without_result()
{
    throw child_process_end{};
}

void child_fail(const std::string& message)
{
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    std::exit(1);
}

void child_end_on_relabel_status(relabel_status status, int64_t bad_target)
{
    switch (status) {
    case relabel_status::ok:
        return;
    case relabel_status::corrupted_target:
        child_fail(corrupted_target_message(bad_target));
    case relabel_status::fresh_events_exhausted:
        child_fail(FIX_SEMI_FAIL_MESSAGE);
    }
}

void child_end_on_vocal_status(vocal_status status, int64_t bad_target)
{
    switch (status) {
    case vocal_status::ok:
        return;
    case vocal_status::initial_state_vocal:
        child_end(RESULT_INITIAL_STATE_VOCAL);
    case vocal_status::outputs_exhausted:
        child_end(RESULT_VOCAL_OVERFLOW);
    case vocal_status::events_exhausted:
        child_fail(HIGEN_REMAP_FAIL_MESSAGE);
    case vocal_status::fresh_events_exhausted:
        child_fail(FIX_SEMI_FAIL_MESSAGE);
    case vocal_status::corrupted_target:
        child_fail(corrupted_target_message(bad_target));
    }
}

void prm_done(unique_file& prm)
{
    prm.reset();
    delete_file(workfile_prm_path());
}

void prm_reject(unique_file& prm)
{
    prm_done(prm);
    child_end(RESULT_MISSING_ARGUMENT);
}

// A line that is missing or cannot be read: the child never acts on it.
[[noreturn]] static void missing_argument(unique_file& prm)
{
    prm_reject(prm);
}

bool prm_read_name(FILE* prm, std::string& name)
{
    return read_text_line(prm, name);
}

bool prm_name_is_plain(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The parent's dialogs never send such a name, but mola.prm is only a file in
// the user directory: whatever wrote it, the child writes and reads nothing
// outside that directory.
void prm_need_name(unique_file& prm, std::string& name)
{
    if (!prm_read_name(prm.get(), name) || !prm_name_is_plain(name))
        missing_argument(prm);
}

void prm_need_des_names(unique_file& prm, int count)
{
    std::string* const names[] = {&child_des1_name, &child_des2_name, &child_des3_name,
                                  &child_des4_name};
    for (int i = 0; i < count; ++i)
        prm_need_name(prm, *names[i]);
}

void prm_need_optional_name(unique_file& prm, std::string& name)
{
    if (!prm_read_name(prm.get(), name) || (!name.empty() && !prm_name_is_plain(name)))
        missing_argument(prm);
}

bool prm_read_number_line(FILE* prm, int* value)
{
    if (std::fscanf(prm, "%d", value) != 1)
        return false;
    // Consume the rest of this line only: a following empty name line is a
    // line of its own and must not be swallowed as white space.
    int c;
    while ((c = std::fgetc(prm)) != EOF && c != '\n') {
    }
    return true;
}

int prm_need_number(unique_file& prm)
{
    int value = 0;
    if (!prm_read_number_line(prm.get(), &value))
        missing_argument(prm);
    return value;
}

int prm_need_name_slots(unique_file& prm)
{
    return prm_need_name_slots(prm, child_name_slots);
}

int prm_need_name_slots(unique_file& prm, std::array<std::string, MAX_NAME_SLOTS>& slots)
{
    int k = prm_need_number(prm);
    if (k < 1 || k > MAX_NAME_SLOTS)
        missing_argument(prm);
    for (int i = 0; i < k; ++i)
        prm_need_name(prm, slots[static_cast<size_t>(i)]);
    return k;
}

std::vector<uint16_t> prm_read_events(FILE* prm, bool stop_at_minus_one)
{
    event_set events;
    int value;
    while (std::fscanf(prm, "%d", &value) == 1) {
        if (stop_at_minus_one && value == -1)
            break;
        insert_event_sorted(events, static_cast<uint16_t>(value));
    }
    return events;
}

std::vector<state_pair> prm_read_pairs(FILE* prm)
{
    std::vector<state_pair> pairs;
    long long a, b;
    while (std::fscanf(prm, "%lld %lld", &a, &b) == 2)
        insert_pair_sorted(pairs, a, b);
    return pairs;
}

std::vector<vocal_quad> prm_read_quads(FILE* prm)
{
    std::vector<vocal_quad> quads;
    long long exit_state, entrance;
    int event, output;
    while (std::fscanf(prm, "%lld %d %lld %d", &exit_state, &event, &entrance, &output) == 4)
        insert_quad_sorted(quads, exit_state, static_cast<uint16_t>(event), entrance,
                           static_cast<int16_t>(output));
    return quads;
}

// Read an input; false when it cannot be read. A relabelling that ran out of
// fresh events ends the child as it ends a Relabel.
static bool child_read(const std::string& name, des& d, int64_t init)
{
    d.clear();
    int64_t file_init = init;
    des_read_status status = read_des(name, d, file_init).status;
    if (status == des_read_status::fresh_events_exhausted)
        child_fail(FIX_SEMI_FAIL_MESSAGE);
    return status == des_read_status::ok;
}

void child_load(const std::string& name, des& d, int64_t init)
{
    if (!child_read(name, d, init))
        child_end(RESULT_INPUT_UNREADABLE);
}

void child_load_reading(unique_file& prm, const std::string& name, des& d, int64_t init)
{
    if (!child_read(name, d, init)) {
        prm_done(prm);
        child_end(RESULT_INPUT_UNREADABLE);
    }
}

void child_check_memory()
{
    if (out_of_memory_flag)
        child_end(RESULT_OUT_OF_MEMORY);
}

void child_save(const std::string& name, const des& d, int64_t init)
{
    // In a child of the program the write path sends a result to its work
    // name, for the parent to file once this child's answer is in
    // (install_child_write_paths); a work file (Observable's failure DES, a
    // nested Supcon's answer) keeps its own name.
    if (write_des_file(name, d, init) != 0)
        child_end(RESULT_OUTPUT_UNWRITABLE);
}
