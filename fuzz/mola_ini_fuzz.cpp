// libFuzzer target for the settings file mola.ini. Each input is stored as
// mola.ini in a private folder and loaded. Whatever the file holds, the
// settings in force must name a directory (no control character, the prefix
// the directory and one '/'), the current directory must stay as it was, and
// loading the file left behind must give the same settings and leave the
// same bytes: what one process leaves, the next one reads as it was meant.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "services/settings.h"

static std::string dir;
static std::string here;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dir = fuzz::make_work_dir("mola_ini_fuzz");
    here = current_directory();
    return 0;
}

static void check_settings()
{
    if (user_directory.empty())
        fuzz::fail("no user directory is in force");
    for (unsigned char c : user_directory)
        if (c < 0x20 || c == 0x7f)
            fuzz::fail("the user directory holds a control character");
    if (user_directory_prefix != user_directory + "/")
        fuzz::fail("the prefix is not the user directory and one separator");
    if (current_directory() != here)
        fuzz::fail("loading the settings changed the current directory");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = dir + "/mola.ini";
    settings_file_path = path;
    fuzz::write_file(path, data, size);
    user_directory.clear();
    user_directory_prefix.clear();
    clock_flag = 0;
    settings_load(path);
    check_settings();
    const std::string directory = user_directory;
    const int clock = clock_flag;
    const std::string left = fuzz::read_file(path);

    user_directory.clear();
    user_directory_prefix.clear();
    clock_flag = clock == 0 ? 1 : 0;  // the file alone must give the mode back
    settings_load(path);
    check_settings();
    if (user_directory != directory || clock_flag != clock)
        fuzz::fail("the settings left in mola.ini load as other settings");
    if (fuzz::read_file(path) != left)
        fuzz::fail("loading the settings left behind rewrote them differently");
    return 0;
}
