// A stand-in for the -cmdline child in the runner's tests. KAV_FAKE_MODE
// chooses what it does; KAV_FAKE_DIR is the user directory.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Exit codes tell the runner's tests which path ran: 3 for a wrong argument list, 4 for an unset
// mode or directory, 6 for an unknown mode; each mode returns its own.
int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-cmdline") != 0)
        return 3;
    const char* mode = std::getenv("KAV_FAKE_MODE");
    const char* dir = std::getenv("KAV_FAKE_DIR");
    if (!mode || !dir)
        return 4;
    std::string rst = std::string(dir) + "/mola.rst";
    // Both streams get a line and are flushed before any mode acts, so the redirection files hold
    // them even in the signal mode, where SIGKILL ends the process without the usual flush at
    // exit.
    std::printf("to standard output\n");
    std::fprintf(stderr, "to standard error\n");
    std::fflush(nullptr);
    // Writes text to mola.rst, replacing any earlier content; gives 5 if the file cannot be
    // opened.
    auto answer = [&](const char* text) {
        FILE* f = std::fopen(rst.c_str(), "w");
        if (!f)
            return 5;
        std::fputs(text, f);
        std::fclose(f);
        return 0;
    };
    if (!std::strcmp(mode, "answer0"))
        return answer("0\n");
    if (!std::strcmp(mode, "check_redirect")) {
        struct stat out, err, fd1, fd2;
        std::string o = std::string(dir) + "/mola.out", e = std::string(dir) + "/mola.err";
        // Passes only when descriptors 1 and 2 have the same inode numbers as mola.out and
        // mola.err.
        bool ok = stat(o.c_str(), &out) == 0 && stat(e.c_str(), &err) == 0 &&
                  fstat(1, &fd1) == 0 && fstat(2, &fd2) == 0 &&
                  out.st_ino == fd1.st_ino && err.st_ino == fd2.st_ino;
        return answer(ok ? "0\n" : "9\n");
    }
    if (!std::strcmp(mode, "exit1")) {
        answer("0\n");
        return 1;
    }
    if (!std::strcmp(mode, "signal")) {
        answer("0\n");
        std::raise(SIGKILL);
    }
    if (!std::strcmp(mode, "silent"))
        return 0;
    return 6;
}
