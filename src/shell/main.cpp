// Entry point of kav: the interactive program, the -autotest script run, the
// -cmdline procedure child, or typing out a file.
#include <signal.h>

#include "shell/startup.h"

int main(int argc, char** argv)
{
    // A write past the file-size limit (ulimit -f) fails with EFBIG and goes
    // through the failure path of that write, instead of ending the program
    // without its terminal restored. Ignored in every mode; the -cmdline
    // child, started from here, ignores it the same way.
    signal(SIGXFSZ, SIG_IGN);

    return kav_main(argc, argv);
}
