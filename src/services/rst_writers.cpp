// mola.rst with extra values: the isomorphism answer, a verdict, the DES
// dump, the partition map of Sup(s)qc and the observability answer.
#include "services/child_protocol.h"

#include <cstdio>

#include "base/files.h"
#include "des/basic_ops.h"
#include "des/project.h"
#include "services/workfiles.h"

// Close the file and report whether everything reached it.
static int finish(unique_file& f)
{
    bool failed = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0 || failed)
        return -1;
    return 0;
}

int rst_write_isomorph(uint8_t isomorphic, uint8_t identical, const std::vector<int64_t>& map)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    std::fprintf(f.get(), "%d\n%d\n%d\n", RESULT_OK, isomorphic, identical);
    for (int64_t image : map)
        std::fprintf(f.get(), "%lld\n ", static_cast<long long>(image));
    return finish(f);
}

int rst_write_verdict(uint8_t verdict)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    std::fprintf(f.get(), "%d\n%d\n\n", RESULT_OK, verdict);
    return finish(f);
}

int rst_write_des_dump(const des& d, bool control_data)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    FILE* out = f.get();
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
    return finish(f);
}

int rst_write_partition_map(const std::vector<int64_t>& map)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    std::fprintf(f.get(), "%d\n", RESULT_OK);
    for (int64_t representative : map)
        std::fprintf(f.get(), "%lld\n ", static_cast<long long>(representative));
    return finish(f);
}

int rst_write_observable(uint8_t verdict, const std::string& fail_des_name)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    std::fprintf(f.get(), "%d\n%d\n%s\n", RESULT_OK, verdict, fail_des_name.c_str());
    return finish(f);
}

int rst_write_supreduce(int64_t slb, float ratio)
{
    unique_file f = open_file(workfile_rst_path(), "w");
    if (!f)
        return -1;
    std::fprintf(f.get(), "%d\n%lld %f\n", RESULT_OK, static_cast<long long>(slb),
                 static_cast<double>(ratio));
    return finish(f);
}
