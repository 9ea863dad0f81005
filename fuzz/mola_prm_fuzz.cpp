// libFuzzer target for mola.prm, read by the child's dispatcher and the
// argument readers of every handler. Each input is stored as mola.prm in a
// private user directory that holds a few small generators (plant A, a
// specification B, a third generator C, the supervisor S = Supcon(A, B)
// with its control data S.DAT), and the child's dispatcher runs on it with
// the real handlers, so that every procedure code reads its own lines and
// computes on what they name. Convert (code 30) is left out: it starts dot,
// and a started program is no parse. A nested child (Supconrobs) cannot
// start: the program path is empty.
//
// After each run: mola.prm is gone unless its code named no procedure (or
// Supconrobs wrote one for its nested child); no
// file was made outside the user directory; a mola.rst left behind starts
// with a code; every DES and DAT file in the directory reads as a valid
// generator; and no work folder of the reduction remains.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/event_labels.h"
#include "des/products.h"
#include "des/supcon.h"
#include "fuzz_support.h"
#include "runner/dispatch.h"
#include "runner/handler_args.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"

static std::string base;
static std::string dir;

// The inputs, as bytes, put back before every run (handlers may overwrite them).
struct input_file {
    std::string name;
    std::string bytes;
};
static std::vector<input_file> inputs;

static des make_des(int states, std::vector<transition_triple> triples, std::vector<int> marked)
{
    des d(static_cast<size_t>(states));
    for (const transition_triple& t : triples)
        add_transition_grow(d, t.source, t.event, t.target);
    for (int m : marked)
        d[static_cast<size_t>(m)].flags |= STATE_MARKED;
    return d;
}

static std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    base = fuzz::make_work_dir("mola_prm_fuzz");
    dir = base + "/USER";
    if (mkdir(dir.c_str(), 0777) != 0)
        std::abort();
    user_directory = dir;
    user_directory_prefix = dir + "/";
    settings_file_path = base + "/mola.ini";
    program_path.clear();
    child_flag = 1;
    // Small generators keep every procedure quick, whatever the file asks.
    set_des_file_state_limit(64);

    // A: a machine that starts (0, controllable), ends (1) or breaks (3) and
    // is repaired (2); B: no second start before an end; C: a buffer of one.
    des a = make_des(3, {{0, 1, 1}, {1, 0, 0}, {1, 3, 2}, {2, 2, 0}}, {0});
    des b = make_des(2, {{0, 1, 1}, {1, 0, 0}, {0, 3, 0}, {0, 2, 0}, {1, 3, 1}, {1, 2, 1}}, {0});
    des c = make_des(2, {{0, 0, 1}, {1, 5, 0}, {0, 10000, 0}}, {0, 1});
    c[1].vocal_output = vocal_word(12);
    des s;
    supcon_des(a, b, s);
    des product;
    product_state_map map;
    meet_product(a, s, product, nullptr, map);
    des table;
    condat_table(a, static_cast<int64_t>(s.size()), product, map, table);
    if (write_des_file("A", a, 0) != 0 || write_des_file("B", b, 0) != 0 ||
        write_des_file("C", c, 0) != 0 || write_des_file("S", s, 0) != 0 ||
        write_des_file("S", table, -1) != 0)
        std::abort();
    for (const char* name : {"A.DES", "B.DES", "C.DES", "S.DES", "S.DAT"})
        inputs.push_back({name, fuzz::read_file(dir + "/" + name)});
    return 0;
}

// The header as the dispatcher reads it; false when it is not complete.
static bool read_header(const std::string& path, int& code)
{
    unique_file f = open_file(path, "r");
    int value = 0;
    for (int i = 0; i < 3; ++i)
        if (!f || !prm_read_number_line(f.get(), &value))
            return false;
    code = value;
    return true;
}

static void check_generators()
{
    for (const std::string& name : list_dir(dir)) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            continue;
        std::string ext = name.substr(dot);
        if (ext != ".DES" && ext != ".DAT")
            continue;
        des d;
        int64_t init = ext == ".DAT" ? -1 : 0;
        if (read_des_file(name.substr(0, dot), d, init) != 1 || !verify_des(d))
            fuzz::fail("a file the handlers left does not read as a valid generator");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& name : list_dir(dir))
        fuzz::remove_path(dir + "/" + name);
    for (const input_file& in : inputs)
        fuzz::write_file(dir + "/" + in.name, in.bytes);
    event_label_table.clear();
    out_of_memory_flag = 0;
    debug_flag = 0;

    const std::string prm = workfile_prm_path();
    fuzz::write_file(prm, data, size);
    int code = -1;
    const bool header = read_header(prm, code);
    if (header && code == PROC_CONVERT_GIF)
        return 0;
    child_dispatch();
    debug_flag = 0;

    // Supconrobs writes the mola.prm of its nested Supcon child, which cannot
    // start here and so leaves it.
    const bool names_procedure =
        header && code >= 0 && code < PROC_CODE_COUNT && code != PROC_SUPCONROBS;
    if ((names_procedure || !header) && fuzz::exists(prm))
        fuzz::fail("mola.prm outlives the run of its procedure");
    for (const std::string& name : list_dir(base))
        if (name != "USER" && name != "mola.ini")
            fuzz::fail("a run made a file outside the user directory");
    if (fuzz::exists(dir + "/TmpData"))
        fuzz::fail("the reduction's work folder outlives the run");
    if (fuzz::exists(workfile_rst_path())) {
        unique_file f = open_file(workfile_rst_path(), "r");
        int value;
        if (!f || std::fscanf(f.get(), "%d", &value) != 1)
            fuzz::fail("mola.rst holds no result code");
    }
    check_generators();
    return 0;
}
