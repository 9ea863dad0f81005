// Temporary file plus rename, so that a file is replaced whole or not at all.
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

bool replacement_file::open(const std::string& path)
{
    abandon();
    final_path = path;
    std::vector<char> templ(path.begin(), path.end());
    const char suffix[] = ".tmpXXXXXX";
    templ.insert(templ.end(), suffix, suffix + sizeof suffix);  // with the NUL
    int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return false;
    temp_path = templ.data();
    // mkstemp creates 0600; give the file the mode that fopen would have given.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream = ::fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        temp_path.clear();
        return false;
    }
    return true;
}

bool replacement_file::commit()
{
    if (!stream)
        return false;
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    ok = (std::fclose(stream) == 0) && ok;
    stream = nullptr;
    if (ok)
        ok = std::rename(temp_path.c_str(), final_path.c_str()) == 0;
    if (!ok)
        ::unlink(temp_path.c_str());
    temp_path.clear();
    return ok;
}

void replacement_file::abandon()
{
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temp_path.empty()) {
        ::unlink(temp_path.c_str());
        temp_path.clear();
    }
}
