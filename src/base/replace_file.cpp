// Temporary file plus rename, so that a file is replaced whole or not at all.
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/files.h"

bool replacement_file::open(const std::string& path)
{
    abandon();
    if (!before_file_write(path))
        return false;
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

bool replace_file_with(const std::string& path, const std::function<void(FILE*)>& write)
{
    replacement_file out;
    if (!out.open(path))
        return false;
    write(out.stream);
    return out.commit();
}

bool append_whole(const std::string& path, const std::string& text)
{
    if (!before_file_write(path))
        return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    off_t start = -1;  // where this append began, once a first piece is written
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        if (start < 0) {
            // With O_APPEND the offset is the end of what was just written.
            off_t end = ::lseek(fd, 0, SEEK_CUR);
            start = end < 0 ? -1 : end - n;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && start >= 0 && ::ftruncate(fd, start) != 0) {
        // Nothing more can be done: the error is reported all the same.
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}
