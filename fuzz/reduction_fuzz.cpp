// libFuzzer target for the reduction loaders and writer, driven through
// Supreduce and ExLocalize. An input is
//     mode byte, two bytes of an event mask, one byte of a null-event mask,
//     the plant file, SEPARATOR, the supervisor file, SEPARATOR, the control data
// (missing parts are empty files). The mode picks the driver: Supreduce with
// or without the lower-bound estimate, its in-memory form, its wait-list
// variants 2 and 3 (small work files, so that they fill up), or one of the
// three ExLocalize forms over the events of the mask (0 to 15).
//
// Every successful result must read back, with the DES reader and with the
// reduction's own loader, as a valid generator no larger than the
// supervisor; a failed run must leave no result of its own (a failed
// ExLocalize may keep the old controller file put there first, never one it
// made); every run must leave no work file behind.
//
// With KAV_FUZZ_WRITE_SEEDS=<dir> in the environment the program instead
// writes seeds made by Supcon and Condat into <dir> and exits.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/sets.h"
#include "des/supcon.h"
#include "fuzz_support.h"
#include "reduction/localize.h"
#include "reduction/reduction_files.h"
#include "reduction/supreduce.h"

static const char SEPARATOR[] = "@@KAV-NEXT-FILE@@";
static std::string dir;

static std::string des_path(const std::string& name) { return dir + "/" + name + ".DES"; }
static std::string dat_path(const std::string& name) { return dir + "/" + name + ".DAT"; }

// The inputs as files of a seed, joined as the target splits them.
static void write_seed(const std::string& path, uint8_t mode, uint16_t events, uint8_t nulls,
                       const std::string& plant, const std::string& super, const std::string& dat)
{
    std::string seed;
    seed += static_cast<char>(mode);
    seed += static_cast<char>(events & 0xFF);
    seed += static_cast<char>(events >> 8);
    seed += static_cast<char>(nulls);
    seed += plant + SEPARATOR + super + SEPARATOR + dat;
    fuzz::write_file(path, seed);
}

static des random_des(std::mt19937& rng, int states, int events, int density)
{
    des d(static_cast<size_t>(states));
    for (int s = 0; s < states; ++s) {
        for (int e = 0; e < events; ++e)
            if (static_cast<int>(rng() % 100) < density)
                add_transition_grow(d, s, static_cast<uint16_t>(e), static_cast<int64_t>(rng() % states));
        if (rng() % 3 == 0)
            d[static_cast<size_t>(s)].flags |= STATE_MARKED;
    }
    return d;
}

static void write_seeds(const std::string& seed_dir)
{
    dir = seed_dir;
    set_core_directory_prefix(dir + "/");
    std::mt19937 rng(2024);
    int written = 0;
    for (int n = 0; written < 16 && n < 400; ++n) {
        des plant = random_des(rng, 2 + n % 5, 4, 45);
        des spec = random_des(rng, 1 + n % 4, 4, 60);
        des super;
        supcon_des(plant, spec, super);
        if (super.size() < 2)
            continue;
        des product;
        product_state_map map;
        meet_product(plant, super, product, nullptr, map);
        des table;
        condat_table(plant, static_cast<int64_t>(super.size()), product, map, table);
        if (write_des_file("P", plant, 0) != 0 || write_des_file("S", super, 0) != 0 ||
            write_des_file("S", table, -1) != 0)
            std::exit(1);
        uint8_t mode = static_cast<uint8_t>(written % 8);
        write_seed(dir + "/seed" + std::to_string(written), mode,
                   static_cast<uint16_t>(rng() & 0xF), static_cast<uint8_t>(rng() & 0x5),
                   fuzz::read_file(des_path("P")), fuzz::read_file(des_path("S")),
                   fuzz::read_file(dat_path("S")));
        ++written;
    }
    for (const char* f : {"P.DES", "S.DES", "S.DAT", "EVENTLIST.TXT"})
        std::remove((dir + "/" + f).c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = getenv("KAV_FUZZ_WRITE_SEEDS")) {
        write_seeds(seeds);
        std::exit(0);
    }
    dir = fuzz::make_work_dir("reduction_fuzz");
    set_core_directory_prefix(dir + "/");
    // Supreduce tests pairs of states: a few hundred states keep a run short.
    set_des_file_state_limit(300);
    return 0;
}

// Split the input after the 4-byte header at the separators.
static std::vector<std::string> split_files(const uint8_t* data, size_t size)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    const std::string sep = SEPARATOR;
    size_t at = 0;
    while (parts.size() < 2) {
        size_t next = rest.find(sep, at);
        if (next == std::string::npos)
            break;
        parts.push_back(rest.substr(at, next - at));
        at = next + sep.size();
    }
    parts.push_back(rest.substr(at));
    parts.resize(3);
    return parts;
}

static event_set mask_events(unsigned mask, int width)
{
    event_set events;
    for (int e = 0; e < width; ++e)
        if (mask & (1u << e))
            insert_event_sorted(events, static_cast<uint16_t>(e));
    return events;
}

// A result file: readable by both readers, a valid generator of at most
// `limit` states. The empty generator is a result only where `may_be_empty`
// (a localization whose plant and supervisor have no common behaviour gets
// the empty controller).
static void check_result(const std::string& name, int64_t limit, bool may_be_empty = false)
{
    des d;
    int64_t init = 0;
    if (read_des_file(name, d, init) != 1)
        fuzz::fail("a result file does not read back");
    if (d.empty()) {
        if (!may_be_empty)
            fuzz::fail("a result file holds the empty generator");
        return;
    }
    if (!verify_des(d) || static_cast<int64_t>(d.size()) > limit)
        fuzz::fail("a result file holds no valid generator of the supervisor's size");
    reduction_data data;
    if (reduce_read_des_flat(data, REDUCE_ROLE_SUPERVISOR, des_path(name)) != REDUCE_LOAD_OK ||
        data.reduction_state_count != static_cast<int64_t>(d.size()))
        fuzz::fail("a result file does not load back into the reduction");
}

// No work file of a driver may outlive it.
static void check_no_work_files()
{
    struct stat st;
    if (stat((dir + "/TmpData").c_str(), &st) == 0)
        fuzz::fail("the wait list's folder TmpData is left behind");
    for (const char* name : {EXLOCALIZE_PLANT_WORK_NAME, EXLOCALIZE_WORK_NAME})
        if (fuzz::exists(des_path(name)) || fuzz::exists(dat_path(name)))
            fuzz::fail("an ExLocalize work file is left behind");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t mode = data[0] % 8;
    const unsigned event_mask = data[1] | (data[2] << 8);
    const unsigned null_mask = data[3];
    std::vector<std::string> files = split_files(data + 4, size - 4);
    fuzz::write_file(des_path("P"), files[0]);
    fuzz::write_file(des_path("S"), files[1]);
    fuzz::write_file(dat_path("S"), files[2]);
    std::remove(des_path("R").c_str());
    event_label_table.clear();
    std::remove((dir + "/EVENTLIST.TXT").c_str());

    // The supervisor's size bounds every result.
    reduction_data probe;
    int64_t limit = reduce_read_des_flat(probe, REDUCE_ROLE_SUPERVISOR, des_path("S")) == REDUCE_LOAD_OK
                        ? probe.reduction_state_count
                        : INT64_MAX;

    if (mode < 5) {
        supreduce_test_hooks hooks;
        if (mode == 3)
            hooks = {0, 4, 2, false};  // variant 2, a small in-memory wait list
        if (mode == 4)
            hooks = {1024, 0, 3, false};  // variant 3, small work files
        set_supreduce_test_hooks(hooks);
        int64_t slb = 0;
        float ratio = 0;
        supreduce_details details;
        int code = mode == 2 ? supreduce_run_in_memory(des_path("P"), des_path("S"), dat_path("S"),
                                                       des_path("R"), slb, ratio, 1, &details)
                             : supreduce_run(des_path("P"), des_path("S"), dat_path("S"), des_path("R"),
                                             slb, ratio, mode == 1, &details);
        set_supreduce_test_hooks({});
        if (code == SUPREDUCE_OK) {
            check_result("R", limit);
            if (slb < 0 || slb > limit)
                fuzz::fail("the lower-bound estimate exceeds the supervisor");
        } else if (fuzz::exists(des_path("R"))) {
            fuzz::fail("a failed Supreduce leaves a result file");
        }
    } else {
        fuzz::write_file(des_path("L"), "stale");
        event_set events = mask_events(event_mask, 16);
        int code;
        if (mode == 5)
            code = exlocalize_original("P", "S", "L", events, 0);
        else if (mode == 6)
            code = exlocalize_quadratic("P", "S", "L", events, 0);
        else
            code = exlocalize_partial_observation("P", "S", "L", events, mask_events(null_mask, 8));
        if (code == 0)
            check_result("L", INT64_MAX, true);
        else if (fuzz::exists(des_path("L")) && fuzz::read_file(des_path("L")) != "stale")
            fuzz::fail("a failed ExLocalize leaves a controller file it made");
    }
    check_no_work_files();
    return 0;
}
