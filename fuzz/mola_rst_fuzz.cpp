// libFuzzer target for the readers of mola.rst, the child's answer. Each
// input is stored as mola.rst in a private user directory and read by every
// reader in turn (each deletes the file, so it is stored again before each).
// The readers must agree on the result code, must delete the file, and the
// values they read must come back through the child's writers unchanged.
// The observability reader also reads the failure DES the answer names; the
// user directory holds one, $$$.DES, and nothing outside the user directory
// may be read or deleted through that name.
#include <cstdint>
#include <string>
#include <vector>

#include "des/core_hooks.h"
#include "des/des.h"
#include "des/des_file.h"
#include "fuzz_support.h"
#include "services/child_protocol.h"
#include "services/settings.h"
#include "services/workfiles.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string base = fuzz::make_work_dir("mola_rst_fuzz");
    // The user directory is a folder inside the private one, so that a file
    // beside it stands for the rest of the machine.
    dir = base + "/USER";
    if (mkdir(dir.c_str(), 0777) != 0)
        std::abort();
    user_directory = dir;
    user_directory_prefix = dir + "/";
    set_des_file_state_limit(1 << 12);
    return 0;
}

static void store(const uint8_t* data, size_t size)
{
    fuzz::write_file(workfile_rst_path(), data, size);
}

static void check_deleted()
{
    if (fuzz::exists(workfile_rst_path()))
        fuzz::fail("a reader left mola.rst behind");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string outside = dir + "/../OUT.DES";
    des one(1);
    one[0].flags |= STATE_MARKED;
    if (write_des_file("$$$", one, 0) != 0 || write_des_file("../OUT", one, 0) != 0)
        std::abort();

    store(data, size);
    const int code = rst_read_code();
    check_deleted();

    store(data, size);
    long slb = -77;
    float ratio = -77;
    if (rst_read_supreduce(&slb, &ratio) != code)
        fuzz::fail("the Supreduce reader reads another code");
    check_deleted();

    store(data, size);
    int64_t count = 0;
    std::vector<int64_t> map;
    if (rst_read_partition_map(&count, &map) != code)
        fuzz::fail("the partition-map reader reads another code");
    check_deleted();
    if (count != static_cast<int64_t>(map.size()))
        fuzz::fail("the partition map's count is not its size");

    store(data, size);
    uint8_t isomorphic = 7, identical = 7;
    int64_t iso_count = 0;
    std::vector<int64_t> iso_map;
    if (rst_read_isomorph(&isomorphic, &identical, &iso_count, &iso_map) != code)
        fuzz::fail("the Isomorph reader reads another code");
    check_deleted();

    store(data, size);
    uint8_t verdict = 7;
    if (rst_read_verdict(&verdict) != code)
        fuzz::fail("the verdict reader reads another code");
    check_deleted();

    store(data, size);
    des fail;
    uint8_t observable = 7;
    int observed = rst_read_observable(&fail, &observable);
    if (observed != code && observed != -1)
        fuzz::fail("the observability reader reads another code");
    check_deleted();
    if (!fuzz::exists(outside))
        fuzz::fail("a name in mola.rst deleted a file outside the user directory");
    if (observed != -1 && !verify_des(fail))
        fuzz::fail("the failure DES read is not valid");

    // What the readers took, written by the child's writers, reads back.
    if (code == RESULT_OK) {
        if (rst_write_partition_map(map) != 0)
            std::abort();
        int64_t back_count = 0;
        std::vector<int64_t> back;
        if (rst_read_partition_map(&back_count, &back) != RESULT_OK || back != map)
            fuzz::fail("a written partition map reads back as another");
        if (rst_write_isomorph(isomorphic, identical, iso_map) != 0)
            std::abort();
        uint8_t iso2 = 9, ident2 = 9;
        back.clear();
        back_count = 0;
        if (rst_read_isomorph(&iso2, &ident2, &back_count, &back) != RESULT_OK || iso2 != isomorphic ||
            ident2 != identical || back != iso_map)
            fuzz::fail("a written Isomorph answer reads back as another");
        if (rst_write_verdict(verdict) != 0)
            std::abort();
        uint8_t verdict2 = 9;
        if (rst_read_verdict(&verdict2) != RESULT_OK || verdict2 != verdict)
            fuzz::fail("a written verdict reads back as another");
        if (slb != -77) {
            if (rst_write_supreduce(slb, 0.5f) != 0)
                std::abort();
            long slb2 = -1;
            float ratio2 = -1;
            if (rst_read_supreduce(&slb2, &ratio2) != RESULT_OK || slb2 != slb || ratio2 != 0.5f)
                fuzz::fail("a written Supreduce answer reads back as another");
        }
    }
    return 0;
}
