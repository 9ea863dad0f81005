// Results of a child kept under work names until they are filed.
#include "services/child_results.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/replace_file.h"
#include "des/des_file.h"
#include "services/child_protocol.h"
#include "services/filing_record.h"
#include "services/input.h"
#include "services/settings.h"
#include "services/workfiles.h"

namespace {

struct child_result {
    std::string final_path;
    std::string work_path;
    bool own;  // written by this process (a child), filed by the one that runs it
};

std::vector<child_result> results;
bool holding_for_entry = false;

constexpr size_t PREFIX_LENGTH = sizeof CHILD_RESULT_PREFIX - 1;

std::string work_path_of(const std::string& final_path)
{
    const size_t slash = final_path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return final_path.substr(0, base) + CHILD_RESULT_PREFIX + final_path.substr(base);
}

bool known(const std::string& work_path)
{
    for (const child_result& r : results)
        if (r.work_path == work_path)
            return true;
    return false;
}

// The names of result work files in the user directory that this process
// does not know of yet.
std::vector<std::string> unknown_work_names()
{
    std::vector<std::string> names;
    std::string dir = user_directory_prefix.empty() ? "." : user_directory_prefix;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > PREFIX_LENGTH && name.compare(0, PREFIX_LENGTH, CHILD_RESULT_PREFIX) == 0 &&
            !known(user_directory_prefix + name))
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// Forget (and delete the work files of) every result taken from a child;
// a child's own stay for the one that runs it.
void forget_taken(bool delete_work_files)
{
    std::vector<child_result> kept;
    for (child_result& r : results) {
        if (r.own)
            kept.push_back(std::move(r));
        else if (delete_work_files)
            ::unlink(r.work_path.c_str());
    }
    results.swap(kept);
    holding_for_entry = false;
}

}  // namespace

std::string child_result_path(const std::string& final_path)
{
    // A directory at the result's name could never be replaced: the write
    // is left to fail on it, in the child, as it always did. A child that no
    // program of ours started (`kav -cmdline` run by hand or by a script, to
    // compute unattended) has nobody to file its results: it writes them
    // under their own names.
    if (directory_exists(final_path) || !std::getenv(PARENT_PID_VARIABLE))
        return final_path;
    std::string work = work_path_of(final_path);
    if (!known(work))
        results.push_back({final_path, work, true});
    return work;
}

std::string child_result_name(const std::string& name, long long init)
{
    const std::string final_path = des_file_path(name, init);
    return child_result_path(final_path) == final_path ? name : CHILD_RESULT_PREFIX + name;
}

namespace {

// A file of the user directory that the child writes as it is named.
bool child_own_file(const std::string& name)
{
    if (name.rfind("mola.", 0) == 0 || name.rfind(CHILD_RESULT_PREFIX, 0) == 0 ||
        name == "EVENTLIST.TXT" || is_replacement_temporary(name))
        return true;
    const size_t dot = name.rfind('.');
    return !reserved_work_name(dot == std::string::npos ? name : name.substr(0, dot)).empty();
}

// Whether `dir` is the user directory (the same directory, however named).
bool is_user_directory(const std::string& dir)
{
    const std::string user = user_directory_prefix.empty() ? "." : user_directory_prefix;
    const file_identity a = identify_file(dir), b = identify_file(user);
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace

std::string child_write_path(const std::string& path, write_kind kind)
{
    if (!std::getenv(PARENT_PID_VARIABLE))
        return path;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (child_own_file(name) || !is_user_directory(dir))
        return path;
    // An append would have to be filed as the whole file it extends: no
    // child of the program appends to a file of the user directory.
    if (kind == write_kind::append)
        return std::string();
    return child_result_path(path);
}

namespace {

// A child of the program removes no file of the user's: an earlier file
// must stay until the parent's filing of the child's results commits. Such
// a removal is a fault of the program: the test builds stop, naming the
// file; otherwise it is refused and the file stays.
bool child_removal(const std::string& path)
{
    // Nothing there, or a directory (which delete_file never removes).
    if (!std::getenv(PARENT_PID_VARIABLE) || !file_exists(path) || directory_exists(path))
        return true;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (child_own_file(name) || !is_user_directory(dir))
        return true;
    if (program_fault_check()) {
        std::fprintf(stderr, "kav: %s was removed by a child\n", name.c_str());
        std::abort();
    }
    errno = EPERM;
    return false;
}

}  // namespace

void install_child_write_paths()
{
    set_write_path_map(child_write_path);
    set_file_removal_hook(child_removal);
}

void clear_stale_child_results()
{
    // Never one that a standing filing record names: its recovery decides.
    for (const std::string& name : unknown_work_names())
        if (!filing_record_spares(user_directory_prefix, name))
            ::unlink((user_directory_prefix + name).c_str());
}

void take_child_results()
{
    for (const std::string& name : unknown_work_names())
        results.push_back(
            {user_directory_prefix + name.substr(PREFIX_LENGTH), user_directory_prefix + name, false});
}

int settle_child_results(int code)
{
    if (holding_for_entry)
        return code;
    std::string failed;
    if (code != RESULT_OK)
        drop_child_results();
    else if (!file_child_results(failed))
        return RESULT_OUTPUT_UNWRITABLE;
    return code;
}

void hold_child_results_for_entry()
{
    holding_for_entry = true;
}

std::string held_child_result_name(const std::string& name, long long init)
{
    const std::string final_path = des_file_path(name, init);
    for (const child_result& r : results)
        if (!r.own && r.final_path == final_path)
            return CHILD_RESULT_PREFIX + name;
    return name;
}

bool file_child_results(std::string& failed_path)
{
    std::vector<child_result> taken;
    for (const child_result& r : results)
        if (!r.own)
            taken.push_back(r);
    if (taken.empty()) {
        holding_for_entry = false;
        return true;
    }
    auto fail = [&](const std::string& path) {
        failed_path = path;
        forget_taken(true);
        return false;
    };
    // Every result may be written (the lock, and whatever else the hook
    // checks) before the first one replaces anything. Each is on the disk
    // before its rename: the child synced it, and the sync here (which has
    // nothing left to write then) is this process's own, that the test
    // builds check at the rename.
    for (const child_result& r : taken)
        if (!file_exists(r.work_path) || !before_file_write(r.final_path) || !sync_file_at(r.work_path))
            return fail(r.final_path);
    // The filing's record names them before the first is renamed, and
    // keeps their earlier files. Elsewhere (a nested child's parent, a
    // test), with several results, the step keeps them in memory the same
    // way until all are in place, so that a rename that fails part way
    // puts the earlier ones back.
    std::vector<file_move> moves;
    for (const child_result& r : taken)
        moves.push_back({r.work_path, r.final_path});
    bool journaled = false;
    if (!before_renames(moves, &journaled))
        return fail(taken.front().final_path);
    std::string unkept;
    if (!journaled && !keep_earlier_files(moves, unkept))
        return fail(unkept);
    size_t placed = 0;
    while (placed < taken.size()) {
        if (injected_fault(fault_site::rename, taken[placed].final_path) ||
            std::rename(taken[placed].work_path.c_str(), taken[placed].final_path.c_str()) != 0)
            break;
        ++placed;
    }
    const bool ok = placed == taken.size();
    // Within a journaled filing its rollback puts the placed ones back.
    if (!journaled)
        end_kept_step(ok);
    if (!ok)
        return fail(taken[placed].final_path);
    // The new names last before the entry that names them is appended
    // (every result is in the user directory: one sync).
    sync_directory_of_file(taken.front().final_path);
    forget_taken(false);
    return true;
}

void drop_child_results()
{
    forget_taken(true);
}

bool child_results_held()
{
    for (const child_result& r : results)
        if (!r.own)
            return true;
    return false;
}
