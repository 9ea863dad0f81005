// Shared pieces of the reduction tests: a user directory for the files of a
// run, supervisors made by Supcon with their control data, and the run of
// Supreduce on them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "des/products.h"
#include "des/supcon.h"
#include "reduction/supreduce.h"
#include "test_support.h"

// A scratch user directory for the DES, DAT and TmpData of the runs.
struct reduction_dir {
    scratch_dir dir;
    reduction_dir()
    {
        set_core_directory_prefix(dir.path + "/");
        set_supreduce_test_hooks({});
    }
    ~reduction_dir() { set_supreduce_test_hooks({}); }
    std::string des_path(const std::string& name) const { return dir.file(name + ".DES"); }
    std::string dat_path(const std::string& name) const { return dir.file(name + ".DAT"); }
    void save(const std::string& name, const des& d, int64_t init = 0) const
    {
        ASSERT_EQ(write_des_file(name, d, init), 0) << name;
    }
    des load(const std::string& name, int64_t init = 0) const
    {
        des d;
        EXPECT_EQ(read_des_file(name, d, init), 1) << name;
        return d;
    }
};

// SUPER = Supcon(plant, spec) and DAT = Condat(plant, SUPER), saved as
// PLANT, SUPER and SUPER.DAT.
inline des save_supervisor(const reduction_dir& rd, const des& plant, const des& spec)
{
    des super;
    supcon_des(plant, spec, super);
    des product;
    product_state_map map;
    if (!plant.empty() && !super.empty())
        meet_product(plant, super, product, nullptr, map);
    des table;
    condat_table(plant, static_cast<int64_t>(super.size()), product, map, table);
    rd.save("PLANT", plant);
    rd.save("SUPER", super);
    rd.save("SUPER", table, -1);
    return super;
}

struct reduce_outcome {
    int code = 0;
    int64_t slb = 0;
    float ratio = 0;
    supreduce_details details;
};

inline reduce_outcome run_supreduce(const reduction_dir& rd, const std::string& result = "RED",
                                    uint8_t slb_flag = 1, bool in_memory = false)
{
    reduce_outcome o;
    auto run = in_memory ? supreduce_run_in_memory : supreduce_run;
    o.code = run(rd.des_path("PLANT"), rd.des_path("SUPER"), rd.dat_path("SUPER"), rd.des_path(result),
                 o.slb, o.ratio, slb_flag, &o.details);
    return o;
}
