// The child's hooks (runner/child_hooks.h).
#include "runner/child_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "base/files.h"
#include "base/oom.h"
#include "des/des_file.h"
#include "services/child_results.h"
#include "services/core_screens.h"
#include "services/settings.h"
#include "services/workfiles.h"

void child_core_message(int row, const std::string& text)
{
    if (row >= 0) {
        draw_core_message(row, text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// exit rather than _exit: the console's exit hook must still give the
// terminal back if the child had taken it for a question.
static void child_out_of_memory()
{
    rst_write_code(RESULT_OUT_OF_MEMORY);
    std::exit(0);
}

core_hooks child_core_hooks()
{
    core_hooks hooks = interactive_core_hooks();
    hooks.message = child_core_message;
    // The parent holds the user directory for the whole run, so the child
    // waits for no person: the label question about an input was asked at
    // its prompt, and a conflict still found here keeps the file's numbers,
    // as the answer "n" there does.
    hooks.ask_label_status = nullptr;
    return hooks;
}

void install_child_hooks()
{
    install_core_hooks(child_core_hooks());
    // Every result, whoever writes it, under its work name.
    install_child_write_paths();
    set_out_of_memory_reaction(child_out_of_memory);
}

// What the fault handler needs, made before it is installed: it may only make
// async-signal-safe calls, so nothing is built or allocated there.
namespace {

std::string fault_rst_path;
std::string fault_prm_path;
std::string fault_rst_text;
struct sigaction fault_previous;

void on_mapped_input_fault(int sig, siginfo_t* info, void* context)
{
    if (info && inside_mapped_des_file(info->si_addr)) {
        // Only a regular file, without blocking (stat, open and fstat are
        // all async-signal-safe): a FIFO at mola.rst must not hold the child.
        // Never through a link: one at a work file's name is no one's to follow.
        int fd = open_regular_for_writing(fault_rst_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            ssize_t n = ::write(fd, fault_rst_text.data(), fault_rst_text.size());
            (void)n;  // a short answer reads as no answer, as any failed write
            ::close(fd);
        }
        ::unlink(fault_prm_path.c_str());
        ::_exit(0);
    }
    if (fault_previous.sa_flags & SA_SIGINFO) {
        if (fault_previous.sa_sigaction) {
            fault_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (fault_previous.sa_handler != SIG_DFL && fault_previous.sa_handler != SIG_IGN) {
        fault_previous.sa_handler(sig);
        return;
    }
    // The default effect: the signal, raised again, ends the process as soon
    // as this handler returns (it stays blocked until then).
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    ::raise(SIGBUS);
}

}  // namespace

void install_mapped_input_fault_handler()
{
    fault_rst_path = workfile_rst_path();
    fault_prm_path = workfile_prm_path();
    fault_rst_text = std::to_string(RESULT_INPUT_UNREADABLE) + "\n";
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_mapped_input_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    struct sigaction previous;
    if (::sigaction(SIGBUS, &sa, &previous) != 0)
        return;
    // Installed again (a second dispatch in one process): the disposition
    // before the first stays the one to pass other faults to.
    if (!((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == on_mapped_input_fault))
        fault_previous = previous;
}

namespace {

// What the answer to a failed allocation needs, made before any allocation
// of the child: nothing is built when it is written.
constexpr size_t ALLOCATION_RESERVE_BYTES = 64 * 1024;
void* allocation_reserve = nullptr;
volatile int allocation_failed = 0;
char handed_rst_path[PATH_MAX + 16];
std::terminate_handler previous_terminate = nullptr;

void on_failed_allocation()
{
    allocation_failed = 1;
    if (allocation_reserve) {
        std::free(allocation_reserve);
        allocation_reserve = nullptr;
    }
    throw std::bad_alloc();
}

// mola.rst of the user directory, written with system calls and a path made
// without the heap. Only a regular file (or none yet) is written, without
// blocking, as every writer of the user's files does, and never through a
// link.
void answer_out_of_memory_now()
{
    char in_force[PATH_MAX + 16];
    const char* path = handed_rst_path;
    if (!*path) {
        if (user_directory_prefix.empty())
            return;
        if (std::snprintf(in_force, sizeof in_force, "%smola.rst", user_directory_prefix.c_str()) >=
            static_cast<int>(sizeof in_force))
            return;
        path = in_force;
    }
    struct stat st;
    if (::stat(path, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", RESULT_OUT_OF_MEMORY);
    ssize_t written = ::write(fd, text, static_cast<size_t>(n));
    (void)written;  // a short answer reads as no answer, as any failed write
    ::close(fd);
}

[[noreturn]] void on_terminate()
{
    // No exception at hand after a failed allocation: the std::bad_alloc
    // itself could not be made.
    const std::type_info* what = abi::__cxa_current_exception_type();
    if (allocation_failed && (!what || *what == typeid(std::bad_alloc))) {
        answer_out_of_memory_now();
        ::_exit(0);
    }
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

}  // namespace

void install_child_allocation_failure_answer()
{
    if (const char* dir = std::getenv(USER_DIRECTORY_VARIABLE)) {
        // The separator is added even when the directory ends in one, as the
        // prefix of the user directory is made (settings_load).
        if (std::snprintf(handed_rst_path, sizeof handed_rst_path, "%s/mola.rst", dir) >=
            static_cast<int>(sizeof handed_rst_path))
            handed_rst_path[0] = '\0';
    }
    allocation_reserve = std::malloc(ALLOCATION_RESERVE_BYTES);
    std::set_new_handler(on_failed_allocation);
    previous_terminate = std::set_terminate(on_terminate);
}
