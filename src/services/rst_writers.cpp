// mola.rst with extra values: the isomorphism answer and a verdict.
#include "services/child_protocol.h"

#include <cstdio>

#include "base/files.h"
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
