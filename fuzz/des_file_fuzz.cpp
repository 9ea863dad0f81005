// libFuzzer target for the binary DES reader. Each input is stored as F.DES in
// a private temporary user directory and read with a small label table in
// place, so that label merging, the control-status question (answered by the
// question hook of the core), relabelling and the rewrite all run. A file that
// reads must hold a valid generator and survive write -> read unchanged.
//
// With KAV_FUZZ_WRITE_SEEDS=<dir> in the environment the program instead
// writes a seed corpus of valid files into <dir> and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/sets.h"

static std::string work_dir;
static label_answer next_answer = label_answer::keep_global;

static label_answer answer_label_question(const std::vector<std::string>&)
{
    return next_answer;
}

static void remove_work_dir()
{
    for (const char* f : {"F.DES", "G.DES", "G.DAT", "EVENTLIST.TXT"})
        unlink((work_dir + "/" + f).c_str());
    rmdir(work_dir.c_str());
}

static void reset_labels()
{
    event_label_table = {{"GO", 12001}, {"STOP", 12002}, {"A:B", 12005}, {"UNC", 12006}};
}

static void write_seeds(const std::string& dir)
{
    set_core_directory_prefix(dir + "/");
    reset_labels();
    std::mt19937 rng(4711);
    const uint16_t events[] = {0, 1, 2, 3, 10000, 12001, 12002, 12005, 12006};
    for (int n = 0; n < 24; ++n) {
        int64_t states = n % 8;
        des d(static_cast<size_t>(states));
        for (int64_t s = 0; s < states; ++s) {
            for (int j = static_cast<int>(rng() % 4); j > 0; --j)
                add_transition_grow(d, s, events[rng() % 9], static_cast<int64_t>(rng() % states));
            if (rng() % 3 == 0) d[s].flags |= STATE_MARKED;
            if (rng() % 4 == 0) d[s].vocal_output = vocal_word(static_cast<int>(rng() % 200) - 100);
        }
        write_des_file("SEED" + std::to_string(n), d, n % 5 == 4 ? -1 : 0);
    }
    unlink((dir + "/EVENTLIST.TXT").c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seeds = getenv("KAV_FUZZ_WRITE_SEEDS")) {
        write_seeds(seeds);
        exit(0);
    }
    // A memory-backed directory when there is one: every input is written and
    // read back as files, so the file system sets the pace.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ_text = base + "/kav_des_fuzz_XXXXXX";
    std::vector<char> templ(templ_text.begin(), templ_text.end());
    templ.push_back(0);
    if (!mkdtemp(templ.data())) {
        perror("mkdtemp");
        exit(1);
    }
    work_dir = templ.data();
    atexit(remove_work_dir);
    set_core_directory_prefix(work_dir + "/");
    core_hooks hooks;
    hooks.ask_label_status = answer_label_question;
    install_core_hooks(hooks);
    // Keep a claimed state count from allocating more than a few megabytes.
    set_des_file_state_limit(1 << 16);
    return 0;
}

static bool same_des(const des& a, const des& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i].flags & STATE_MARKED) != (b[i].flags & STATE_MARKED)) return false;
        if (vocal_of(a[i]) != vocal_of(b[i])) return false;
        const auto& x = a[i].transitions;
        const auto& y = b[i].transitions;
        if (x.size() != y.size()) return false;
        for (size_t j = 0; j < x.size(); ++j)
            if (!transition_equal(x[j], y[j])) return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = work_dir + "/F.DES";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);

    reset_labels();
    // One answer to the control-status question when it is asked.
    next_answer = size % 3 == 0   ? label_answer::keep_file
                  : size % 3 == 1 ? label_answer::keep_global
                                  : label_answer::cancelled;
    des d;
    int64_t init = 0;
    int ok = read_des_file("F", d, init);
    if (!ok) {
        if (!d.empty()) abort();
        return 0;
    }
    if (!verify_des(d)) abort();
    if (!d.empty() && !(d[0].flags & STATE_REACHED)) abort();

    // What was read must write and read back as itself (the labels now agree
    // with the table, so no question is asked).
    if (write_des_file("G", d, init) != 0) abort();
    des back;
    int64_t init_back = init;
    if (read_des_file("G", back, init_back) != 1) abort();
    if (init_back != init || !same_des(d, back)) abort();
    return 0;
}
