// Entry point of kav: the interactive program, the -autotest script run, the
// -cmdline procedure child, or typing out a file.
#include "shell/startup.h"

int main(int argc, char** argv)
{
    return kav_main(argc, argv);
}
