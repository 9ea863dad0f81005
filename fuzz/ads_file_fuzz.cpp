// libFuzzer target for the two ADS readers. Each input is stored as F.ADS and
// read by both: the reader that lists every error and the one that stops at
// the first. They share one grammar, so they must agree: both succeed with
// the same generator, or the first listed error is the one the stream reader
// stops at (code, line and, for a nondeterministic transition, the earlier
// line). A generator that reads is written as ADS again and must read back as
// itself through both readers.
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"
#include "des/ads_file.h"
#include "des/des.h"
#include "fuzz_support.h"

static std::string dir;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dir = fuzz::make_work_dir("ads_fuzz");
    return 0;
}

// Both readers on `path`; aborts when they disagree. True with the
// generator in `d` when the file reads.
static bool read_both(const std::string& path, des& d)
{
    std::vector<ads_error> errors;
    des listed;
    int count = read_ads_file(path, errors, listed);
    if (count != static_cast<int>(errors.size()))
        fuzz::fail("read_ads_file: count is not the number of errors listed");

    int32_t line = -7, earlier = -7;
    des stopped;
    int code = read_ads_stream(line, earlier, stopped, open_file(path, "rb"));
    if (count == 0) {
        if (code != 0)
            fuzz::fail("the stream reader fails a file the listing reader reads");
        if (!verify_des(listed))
            fuzz::fail("the generator read is not valid");
        if (!fuzz::same_des(listed, stopped))
            fuzz::fail("the readers give different generators");
        d = std::move(listed);
        return true;
    }
    if (!listed.empty())
        fuzz::fail("read_ads_file fills the generator of a file with errors");
    if (code == 0)
        fuzz::fail("the stream reader reads a file the listing reader fails");
    if (!stopped.empty())
        fuzz::fail("read_ads_stream fills the generator of a file with errors");
    const ads_error& first = errors.front();
    if (code != first.code || line != first.line)
        fuzz::fail("the readers stop at different errors");
    if (code == ADS_NONDETERMINISTIC ? earlier != first.earlier_line : earlier != -7)
        fuzz::fail("the earlier line of the readers differs");
    for (const ads_error& e : errors)
        if (e.code <= 0 || e.code >= ADS_MESSAGE_COUNT)
            fuzz::fail("an error code without a message");
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = dir + "/F.ADS";
    fuzz::write_file(path, data, size);
    des d;
    if (!read_both(path, d))
        return 0;

    std::string again = dir + "/G.ADS";
    {
        unique_file f = open_file(again, "wb");
        if (!f || write_ads_file(f.get(), d, "G") != 0)
            fuzz::fail("write_ads_file fails");
    }
    des back;
    if (!read_both(again, back))
        fuzz::fail("a written ADS file does not read back");
    if (!fuzz::same_des(d, back))
        fuzz::fail("a written ADS file reads back as another generator");
    return 0;
}
