// main's modes and the start-up shared by the interactive program and its child.
#include "shell/startup.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/oom.h"
#include "services/settings.h"
#include "services/workfiles.h"

void startup()
{
    std::string dir = program_directory();
    settings_file_path = dir + "mola.ini";
    info_file_path = dir + "KAV_Info.PDF";
    settings_load(settings_file_path);
}

int kav_main(int argc, char** argv)
{
    {
        // The child is this very executable, found through /proc/self/exe
        // rather than argv[0], which may be a bare name found on PATH.
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) {
            buf[n] = '\0';
            program_path = buf;
        } else {
            program_path = argv[0];
        }
    }
    if (argc > 1 && std::strcmp(argv[1], "-cmdline") == 0) {
        child_flag = 1;
        apply_child_memory_limit();
        startup();
        // The dispatcher is not built yet: an empty answer.
        return 0;
    }
    startup();
    return 0;
}
