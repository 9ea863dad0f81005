// mola.rst with extra values: the isomorphism answer, a verdict, the DES
// dump, the partition map of Sup(s)qc and the observability answer.
#include "services/child_protocol.h"

#include <cstdio>
#include <functional>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/basic_ops.h"
#include "des/project.h"
#include "services/workfiles.h"

// mola.rst written by `write` whole or not at all, as rst_write_code writes
// it: an answer cut short on a full disk (a partition map or a dump that
// ends early) would read as a success with less than the answer, so a
// failed write leaves none, and the parent says that the procedure gave no
// result. 0 when it is in place, -1 when not.
static int write_answer(const std::function<void(FILE*)>& write)
{
    return replace_file_with(workfile_rst_path(), write) ? 0 : -1;
}

int rst_write_isomorph(uint8_t isomorphic, uint8_t identical, const std::vector<int64_t>& map)
{
    return write_answer([&](FILE* f) {
        std::fprintf(f, "%d\n%d\n%d\n", RESULT_OK, isomorphic, identical);
        for (int64_t image : map)
            std::fprintf(f, "%lld\n ", static_cast<long long>(image));
    });
}

int rst_write_verdict(uint8_t verdict)
{
    return write_answer([&](FILE* f) { std::fprintf(f, "%d\n%d\n\n", RESULT_OK, verdict); });
}

int rst_write_des_dump(const des& d, bool control_data)
{
    return write_answer([&](FILE* out) {
        std::fprintf(out, "%d\n%lld\n%lld\n%d\n%d\n", RESULT_OK, static_cast<long long>(d.size()),
                     static_cast<long long>(count_transitions(d)), is_deterministic(d) ? 1 : 0,
                     control_data && all_events_controllable(d) ? 1 : 0);
        for (size_t s = 0; s < d.size(); ++s)
            for (const des_transition& t : d[s].transitions)
                std::fprintf(out, "%lld\n%d\n%lld\n", static_cast<long long>(s), t.event,
                             static_cast<long long>(t.target));
        std::fputs("-1\n", out);
        for (size_t s = 0; s < d.size(); ++s)
            if (d[s].flags & STATE_MARKED)
                std::fprintf(out, "%lld\n", static_cast<long long>(s));
        std::fputs("\n", out);
    });
}

int rst_write_partition_map(const std::vector<int64_t>& map)
{
    return write_answer([&](FILE* f) {
        std::fprintf(f, "%d\n", RESULT_OK);
        for (int64_t representative : map)
            std::fprintf(f, "%lld\n ", static_cast<long long>(representative));
    });
}

int rst_write_observable(uint8_t verdict, const std::string& fail_des_name)
{
    return write_answer([&](FILE* f) {
        std::fprintf(f, "%d\n%d\n%s\n", RESULT_OK, verdict, fail_des_name.c_str());
    });
}

int rst_write_supreduce(int64_t slb, float ratio)
{
    return write_answer([&](FILE* f) {
        std::fprintf(f, "%d\n%lld %f\n", RESULT_OK, static_cast<long long>(slb),
                     static_cast<double>(ratio));
    });
}
