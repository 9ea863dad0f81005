// Parameter-file writers: the parent's side of mola.prm. Each procedure code
// has a fixed line order after the three header lines; the child's handlers
// read exactly that order, so a line moved here breaks the protocol.
#include "services/child_protocol.h"

#include <cinttypes>
#include <cstdio>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/core_hooks.h"
#include "services/names.h"
#include "services/settings.h"
#include "services/workfiles.h"

int prm_write_file(int code, const std::vector<std::string>& body)
{
    // The run is the user directory's from here on (its lock, held already
    // by a dialog that showed its "Processing" line).
    if (!before_file_write(workfile_prm_path()))
        return RESULT_CANCELLED;
    // Whole or not at all: a file that could not be written in full would
    // hand the child a truncated argument list, and one left empty on a full
    // disk would stay behind as a work file. Either is reported like one
    // that was never created, and no mola.prm is left.
    const bool written = replace_file_with(workfile_prm_path(), [&](FILE* f) {
        std::fprintf(f, "%d\n%d\n%d\n", debug_flag, minimize_switch, code);
        for (const std::string& line : body)
            std::fprintf(f, "%s\n", line.c_str());
    });
    return written ? RESULT_OK : RESULT_PRM_NOT_CREATED;
}

static void add_number(std::vector<std::string>& body, long long value)
{
    body.push_back(std::to_string(value));
}

static void add_events(std::vector<std::string>& body, const std::vector<uint16_t>& events)
{
    for (uint16_t e : events)
        add_number(body, e);
}

// Write the file, then run the plain child: the common case of the table.
static int write_and_run(int code, const std::vector<std::string>& body)
{
    int rc = prm_write_file(code, body);
    return rc != RESULT_OK ? rc : run_child_procedure();
}

// The name lines, then the events: the layout of every code that takes one
// list of events after its names.
static int write_names_and_events(int code, std::vector<std::string> body,
                                  const std::vector<uint16_t>& events)
{
    add_events(body, events);
    return write_and_run(code, body);
}

int prm_write_selfloop(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_SELFLOOP, {des1_name, des2_name}, events);
}

int prm_write_trim()
{
    return write_and_run(PROC_TRIM, {des1_name, des2_name});
}

int prm_write_sync(const std::string& result_name, int k)
{
    std::vector<std::string> body = {result_name};
    add_number(body, k);
    for (int i = 0; i < k && i < MAX_NAME_SLOTS; ++i)
        body.push_back(des_name_slots[static_cast<size_t>(i)]);
    return write_and_run(PROC_SYNC, body);
}

int prm_write_meet(int k)
{
    std::vector<std::string> body = {des3_name};
    add_number(body, k);
    for (int i = 0; i < k && i < MAX_NAME_SLOTS; ++i)
        body.push_back(des_name_slots[static_cast<size_t>(i)]);
    return write_and_run(PROC_MEET, body);
}

int prm_write_supcon(const std::string& result, const std::string& plant,
                     const std::string& specification)
{
    // The result comes last: the handler reads plant, specification, result.
    return write_and_run(PROC_SUPCON, {plant, specification, result});
}

void install_supcon_child_hook()
{
    core_hooks hooks = installed_core_hooks();
    hooks.run_supcon_child = prm_write_supcon;
    install_core_hooks(hooks);
}

static void add_pairs(std::vector<std::string>& body, const std::vector<state_pair>& pairs)
{
    char line[64];
    for (const state_pair& p : pairs) {
        std::snprintf(line, sizeof line, "%" PRId64 " %" PRId64,
                      static_cast<int64_t>(p.first), static_cast<int64_t>(p.second));
        body.push_back(line);
    }
}

int prm_write_mutex(const std::vector<state_pair>& pairs)
{
    std::vector<std::string> body = {des1_name, des2_name, des3_name};
    add_pairs(body, pairs);
    return write_and_run(PROC_MUTEX, body);
}

int prm_write_condat()
{
    return prm_write_condat(des3_name);
}

int prm_write_condat(const std::string& dat)
{
    return write_and_run(PROC_CONDAT, {des1_name, des2_name, dat});
}

int prm_write_supreduce(long* slb, float* ratio, uint8_t slb_flag)
{
    return prm_write_supreduce(slb, ratio, slb_flag, des3_name, des4_name);
}

int prm_write_supreduce(long* slb, float* ratio, uint8_t slb_flag, const std::string& dat,
                        const std::string& result)
{
    std::vector<std::string> body = {des1_name, des2_name, dat, result};
    add_number(body, 1);  // engine mode
    add_number(body, slb_flag);
    int rc = prm_write_file(PROC_SUPREDUCE, body);
    return rc != RESULT_OK ? rc : run_child_procedure_supreduce(slb, ratio);
}

int prm_write_minstate()
{
    return write_and_run(PROC_MINSTATE, {des1_name, des2_name});
}

int prm_write_complement(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_COMPLEMENT, {des1_name, des2_name}, events);
}

int prm_write_force(const std::vector<uint16_t>& forcible,
                    const std::vector<uint16_t>& preemptible, uint16_t timeout)
{
    // The timeout event comes first; -1 ends the forcible list.
    std::vector<std::string> body = {des1_name, des2_name};
    add_number(body, timeout);
    add_events(body, forcible);
    add_number(body, -1);
    add_events(body, preemptible);
    return write_and_run(PROC_FORCE, body);
}

int prm_write_project(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_PROJECT, {des1_name, des2_name}, events);
}

int prm_write_relabel(const std::vector<state_pair>& pairs)
{
    return prm_write_relabel(pairs, des2_name);
}

int prm_write_relabel(const std::vector<state_pair>& pairs, const std::string& result)
{
    std::vector<std::string> body = {des1_name, result};
    add_pairs(body, pairs);
    return write_and_run(PROC_RELABEL, body);
}

int prm_write_vocalize(const std::vector<vocal_quad>& quads)
{
    std::vector<std::string> body = {des1_name, des2_name};
    char line[96];
    for (const vocal_quad& q : quads) {
        std::snprintf(line, sizeof line, "%" PRId64 " %d %" PRId64 " %d",
                      static_cast<int64_t>(q.exit), static_cast<int>(q.event),
                      static_cast<int64_t>(q.entrance), static_cast<int>(q.output));
        body.push_back(line);
    }
    return write_and_run(PROC_VOCALIZE, body);
}

int prm_write_outconsis()
{
    return write_and_run(PROC_OUTCONSIS, {des1_name, des2_name});
}

int prm_write_hiconsis(uint8_t option)
{
    std::vector<std::string> body = {des1_name, des2_name};
    add_number(body, option);
    return write_and_run(PROC_HICONSIS, body);
}

int prm_write_higen()
{
    return write_and_run(PROC_HIGEN, {des1_name, des2_name});
}

int prm_write_allevents(int mode, const std::vector<uint16_t>& events)
{
    std::vector<std::string> body = {des1_name, des2_name};
    add_number(body, mode);
    add_events(body, events);
    return write_and_run(PROC_ALLEVENTS, body);
}

// Supnorm and Supscop: the dialog's DES2 comes first, as the handler takes
// the first name line as the first operand.
int prm_write_supnorm(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_SUPNORM, {des2_name, des1_name, des3_name}, events);
}

int prm_write_supscop(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_SUPSCOP, {des2_name, des1_name, des3_name}, events);
}

int prm_write_supconrobs(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_SUPCONROBS, {des1_name, des2_name, des3_name}, events);
}

int prm_write_supqc(const std::vector<uint16_t>& events, int64_t* map_count,
                    std::vector<int64_t>* map, int mode)
{
    // The mode line comes before the names.
    std::vector<std::string> body;
    add_number(body, mode);
    body.push_back(des1_name);
    body.push_back(des2_name);
    add_events(body, events);
    int rc = prm_write_file(PROC_SUPQC, body);
    return rc != RESULT_OK ? rc : run_child_procedure_partition_map(map_count, map);
}

int prm_write_nonconflict(uint8_t* verdict)
{
    int rc = prm_write_file(PROC_NONCONFLICT, {des1_name, des2_name});
    return rc != RESULT_OK ? rc : run_child_procedure_verdict(verdict);
}

int prm_write_suprobs(const std::vector<uint16_t>& events)
{
    std::vector<std::string> body = {des1_name, des2_name, des3_name};
    add_number(body, 1);
    add_events(body, events);
    return write_and_run(PROC_SUPROBS, body);
}

int prm_write_recode()
{
    return write_and_run(PROC_RECODE, {des1_name, des2_name});
}

int prm_write_uncertmod(const std::vector<uint16_t>& events)
{
    return write_names_and_events(PROC_UNCERTMOD, {des1_name, des2_name}, events);
}
