// The screen at the moment the keys run out: the program then ends with the
// script's status, as a -autotest run does, so the run happens in a
// death-test child that writes its screen to a file at exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "services/console.h"
#include "services/input.h"
#include "test_support.h"

inline std::string& screen_capture_path()
{
    static std::string path;
    return path;
}

inline void write_screen_capture()
{
    write_text_file(screen_capture_path(), screen_dump());
}

// Run `run` with `keys` in a child that must end with `status`; the dump of
// its last screen, one "\n"-ended line per row. `dump_path` holds it.
inline std::string screen_when_keys_run_out(const std::string& dump_path, const std::string& keys,
                                            const std::function<void()>& run,
                                            int status = AUTOTEST_EXIT_CODE)
{
    screen_capture_path() = dump_path;
    EXPECT_EXIT(
        {
            std::atexit(write_screen_capture);
            console_set_test_keys(keys);
            run();
            std::exit(0);
        },
        ::testing::ExitedWithCode(status), "");
    return read_text_file(dump_path);
}

// The rows of such a dump.
inline std::vector<std::string> dump_rows(const std::string& dump)
{
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t nl; (nl = dump.find('\n', start)) != std::string::npos; start = nl + 1)
        rows.push_back(dump.substr(start, nl - start));
    return rows;
}
