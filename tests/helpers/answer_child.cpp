// A stand-in child for the parameter-file writers' tests: leaves mola.prm in
// place for the test to read and answers with the text of KAV_ANSWER in
// mola.rst of the directory KAV_ANSWER_DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-cmdline") != 0)
        return 3;
    const char* answer = std::getenv("KAV_ANSWER");
    const char* dir = std::getenv("KAV_ANSWER_DIR");
    if (!answer || !dir)
        return 4;
    std::string rst = std::string(dir) + "/mola.rst";
    FILE* f = std::fopen(rst.c_str(), "w");
    if (!f)
        return 5;
    std::fputs(answer, f);
    std::fclose(f);
    return 0;
}
