// Shared fixtures of the tests: scratch directories and a private program
// directory holding a hard link of the kav binary (mola.ini lives beside it).
#pragma once

#include <sys/types.h>

#include <concepts>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A fresh directory under the system temporary folder, removed with its
// contents when the object goes.
struct scratch_dir {
    std::string path;  // ends without '/'
    scratch_dir();
    // Made in `base` instead of the temporary directory ("" for that).
    explicit scratch_dir(const std::string& base);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Write `text` to `path` in binary mode.
void write_text_file(const std::string& path, const std::string& text);
// The whole content of `path` ("" when missing).
std::string read_text_file(const std::string& path);
// The soft and hard "Max address space" fields of a /proc/<pid>/limits text
// (both "" when it has no such line).
std::pair<std::string, std::string> address_space_fields(const std::string& limits);

// Link (or copy) the kav binary into `dir`; returns the new path.
std::string install_kav_binary(const std::string& dir);

struct process_result {
    int exit_status = -1;  // -1 when killed by a signal
    int signal = 0;
    std::string out;       // standard output
};
// Run `argv` (argv[0] the program) in `cwd`, standard input from `stdin_path`
// ("" for /dev/null), capturing standard output; `as_limit` > 0 sets RLIMIT_AS.
process_result run_process(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& stdin_path = "", long long as_limit = 0);

// `text` with every run that matches `shape` replaced by `with`; in `shape`
// '9' stands for any digit and every other character for itself. Masks the
// times and dates that differ between runs.
std::string mask_digits(const std::string& text, const std::string& shape, const std::string& with);

// A tmpfs of `size` (a mount option such as "1m") over `dir`, seen by this
// process (and its children) alone, in a mount namespace of its own (a user
// namespace too when this process may not mount); false when none can be had.
bool mount_private_tmpfs(const std::string& dir, const std::string& size);

// Whether a program of that name is found on the PATH.
bool program_on_path(const std::string& name);

// `argv` (argv[0] looked up on the PATH) run as it is, no shell, with its
// standard streams on /dev/null: its wait status.
int run_quietly(const std::vector<std::string>& argv);

// In a forked child: `argv` executed (argv[0] looked up on the PATH with
// `search_path`), no shell; the child ends with status 127 when it cannot be.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv, bool search_path);

// A second user of the machine, `name` (a system user with no home, made
// when missing, by root alone); false when there is none to have. Tests
// that run at once may add the same user: useradd then finds /etc/passwd
// locked or the user made, and is tried again.
struct second_user {
    uid_t uid = 0;
    gid_t gid = 0;
    // setpriv's words that run what follows them as this user.
    std::vector<std::string> as_user() const;
};
bool have_second_user(const std::string& name, second_user& user);

// `tmux ARGS` on the private server of `socket` (no user configuration),
// its standard output.
std::string tmux_command(const std::string& socket, const std::string& args);
// The rows of pane t of that server as shown, each without its trailing blanks.
std::vector<std::string> tmux_pane_rows(const std::string& socket);

namespace test_support {
// A table case prints as its name: GoogleTest shows a parameter with the test's
// name (ctest lists it), and a byte dump of the record says nothing. A test file
// brings it into its own namespace with `using test_support::PrintTo;`.
template <class Case>
    requires requires(const Case& c, std::ostream& os) { os << c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// `text` as a test name: its words run together, each begun with a capital,
// everything but letters and digits dropped ("seeds 0 to 49" gives Seeds0To49).
std::string test_name_of(const std::string& text);

// The name generator of a table of cases with a `name`:
// INSTANTIATE_TEST_SUITE_P(Shards, Suite, ::testing::ValuesIn(cases), test_support::case_name()).
struct case_name {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return test_name_of(info.param.name);
    }
};
}  // namespace test_support
