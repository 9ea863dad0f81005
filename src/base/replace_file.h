// Replacing a file only once its new content is complete: the content is
// written to a temporary file in the same directory, which is renamed over
// the old file after every write, the flush and the close have succeeded. A
// failed write therefore never destroys the old file, and a symbolic link
// at the path is replaced by the new file instead of being written through
// (unless the writer asks for the user's own link to be followed).
//
// The temporary is named "." + the target's name + ".tmp" + the writer's pid
// + "-" + six random letters or digits, so that it is hidden and a later
// writer can tell a leftover of a process that was killed mid-write from the
// file of one that still writes: each successful commit removes the
// leftovers of its own target whose writer no longer exists, and
// remove_dead_writers_temporaries those of every target in a directory.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>


struct replacement_file {
    std::string final_path;
    std::string temp_path;
    FILE* stream = nullptr;
    // Written durably: the content reaches the disk (fsync) before the
    // rename, and the directory holds the new name (fsync) after it, so that
    // a power cut after the commit finds the whole new file, never an empty
    // or short one under the name. Every replacement is: the only ones
    // that are not results, the child's mola.prm and mola.rst, cost a file
    // and a directory sync each per child run, which is not worth a second
    // kind of replacement (bench/filing_session.sh). The test builds abort
    // on a rename of a file not synced (sync_file).
    bool durable = true;
    // Set before open() for a file that the user may keep elsewhere behind
    // a link of their own (the label list shared by several projects): a
    // link at the path that is this user's or root's is followed, and the
    // file it leads to is replaced beside it (its temporary in that file's
    // directory), so that the link stays; a link of another user refuses
    // the write (errno EACCES). Otherwise a link at the path is replaced.
    bool through_own_link = false;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file() { abandon(); }

    // Create the temporary file beside `path` (mode 0666 less the umask, as a
    // plain fopen would give); false when it cannot be created.
    bool open(const std::string& path);
    // Flush, close and rename over final_path; false on any error, in which
    // case the temporary file is removed and the old file is left as it was.
    // After the rename, the temporaries of final_path that writers which no
    // longer run left behind are removed (one pass over the directory).
    // commit() is finish() and then put_in_place().
    bool commit();
    // Flush and close: true when the temporary holds the whole content
    // (otherwise it is removed). The old file is not touched yet.
    bool finish();
    // After finish(): the temporary renamed over final_path (removed when
    // the rename fails), then the dead writers' temporaries of final_path.
    bool put_in_place();
    // Close and remove the temporary file (nothing when not open).
    void abandon();
};

// Where a whole-file replacement or an append of `path` really goes: `path`
// itself, another path beside it, or "" when the write is refused (it then
// fails like any other, with errno EPERM). replacement_file::open (and so
// every replace_file_with, replacement_group::add and DES file written) and
// append_whole ask it first thing. None is installed by default; a child of
// the program installs one that sends its results to their work names
// (services/child_results.h), so that no caller can write a result of the
// user directory under its own name.
enum class write_kind { replace, append };
using write_path_map = std::string (*)(const std::string& path, write_kind kind);
void set_write_path_map(write_path_map map);

// Remove every replacement temporary in the directory `dir` whose writer no
// longer runs, whatever its target (one read of the directory): the
// leftovers of writers that were killed mid-write, which nothing else would
// remove until their target is written again. Never the temporary of this
// process or of a process that still runs (a zombie, ended but not yet
// reaped by its parent, writes no more: it counts as gone), and never a kept
// copy of an earlier file (keep_earlier_file, fresh_kept_name) that is its
// file's only name: with no record left to name it, it may be the last copy
// of a user's earlier file.
void remove_dead_writers_temporaries(const std::string& dir);

// What the sweeps of dead writers' temporaries (remove_dead_writers_temporaries
// and the one after each commit) must leave: true for a name of the
// directory `dir` that a record of a filing still names (a kept copy of an
// earlier file). None by default.
using sweep_guard = bool (*)(const std::string& dir, const std::string& name);
void set_sweep_guard(sweep_guard guard);

// Remove the replacement temporaries of `target` that the process `writer`
// made (its name in them), whether or not a process of that id runs now:
// for a writer known to be gone whose id may have been given to another
// process since (another pid namespace, a reused id). The guard applies,
// and a kept copy that is its file's only name stays as above.
void remove_writers_temporaries(const std::string& target, long long writer);

// True for a name (no directory) that has the form of a replacement
// temporary, whoever wrote it.
bool is_replacement_temporary(const std::string& name);

// The whole of `path` written by `write` and put in place with a
// replacement_file; false when it could not be created or any byte of it
// could not be written (the old file is then as it was).
bool replace_file_with(const std::string& path, const std::function<void(FILE*)>& write);

// `text` appended to `path` (created when missing) in one piece: when it
// cannot all be written, the file is cut back to where the append began, so
// a reader never finds half of it. False in that case or when the file
// cannot be opened: also through a link of another user (errno EACCES), or
// one swapped in meanwhile (open_through_trusted_links, base/files.h).
bool append_whole(const std::string& path, const std::string& text);

// A second name for the existing file `target` beside it (a hard link in
// the form of this process's kept copy, so that a leftover of a writer
// killed meanwhile goes as a temporary while `target` still names its
// file, and stays once it is the file's only name): `kept` empty and `had_old` false
// when there is no file at `target`; `kept` empty and true when the file
// system has no hard links (nothing can be kept); false when the link
// cannot be made for want of room or by another error.
bool keep_earlier_file(const std::string& target, std::string& kept, bool& had_old);
// The hard link `to` of `from`; false with errno as link(2) leaves it. With
// NO_HARD_LINKS_VARIABLE set (a test hook) every link fails as it does on a
// file system without hard links (exFAT, FAT): errno EPERM.
bool make_hard_link(const std::string& from, const std::string& to);
constexpr const char* NO_HARD_LINKS_VARIABLE = "KAV_NO_HARD_LINKS";
// Whether a link failed with `error` because the file system (or the file)
// takes no hard links, rather than for want of room or by another error.
bool links_refused(int error);
// A name beside `target` in the form of this process's kept copy on which
// nothing stands now (a second name to rename its file
// to where it cannot be linked); "" when none can be had.
std::string fresh_kept_name(const std::string& target);
// Whether the name `name` is a replacement temporary of the file named
// `target` (both names without directory), whoever wrote it.
bool is_temporary_of(const std::string& name, const std::string& target);

// Syncing what is put in place. A file renamed into place (a
// replacement's temporary, a group's member, a child's result) is synced
// first and its directory after the rename(s), once per step. In the test
// builds (NDEBUG not defined) this process keeps the identity (device and
// inode) of every file it synced and not yet renamed, and before_renames
// aborts, naming the file, on a source that this process did not sync: so
// every test that files a result checks that it was synced. A child's
// result synced by the child is synced again by the process that files it
// (cheap: nothing of it is left to write), so that the check needs nothing
// of another process.
// The open file `fd` synced (fsync); false when that fails.
bool sync_file(int fd);
// The regular file at `path` (not through a link) synced; false when there
// is none or it cannot be synced.
bool sync_file_at(const std::string& path);
// The directory that holds `path` synced, so that its new names last; a
// directory that cannot be opened or synced is left as it is (the renames
// are made, and a later sync of it takes them).
void sync_directory_of_file(const std::string& path);

// Files replaced together: every member is written whole to its own
// temporary beside its target (a replacement_file), and only once all of
// them are complete are they renamed into place, one after the other. A
// rename that fails puts the members already renamed back as they were:
// inside a filing whose record journals the renames (before_renames), the
// filing's rollback, which every failed commit of a procedure comes to,
// does; elsewhere the earlier files are kept for the step by the installed
// keeper (keep_earlier_files) and put back by it. So when commit fails, or
// the group is dropped without it, every target is as it was. A procedure
// that files several results writes them as one group and appends its log
// entry only after the commit.
struct replacement_group {
    // The target of the member that could not be written or renamed, for
    // the error line; empty while nothing failed.
    std::string failed_path;

    replacement_group() = default;
    replacement_group(const replacement_group&) = delete;
    replacement_group& operator=(const replacement_group&) = delete;
    ~replacement_group() { abandon(); }

    // A new member for `path`: the stream its content is written to, or
    // nullptr when its temporary cannot be created (the group has then
    // failed: commit returns false).
    FILE* add(const std::string& path);
    // A member whose content a finished file already holds: `work_path`, a
    // file of the target's directory, is renamed over `path` at the commit
    // (it stays at its own name when the commit fails before the renames
    // begin; a rename failing part way removes it with the other new files).
    void adopt(const std::string& work_path, const std::string& path);
    // A member's content that its writer could not make whole: the group
    // has failed at `path`.
    void fail(const std::string& path);
    // Every written member finished (synced), every adopted work file
    // synced, then every member renamed into place, in the order they were
    // added, and each directory of the targets synced once. False, with
    // failed_path set and every target as it was, when anything failed.
    bool commit();
    // Every temporary removed; the targets stay as they were.
    void abandon();

private:
    struct member {
        std::unique_ptr<replacement_file> file;  // null for an adopted work file
        std::string source;                      // the file renamed over the target
        std::string target;
    };
    std::vector<member> members;
    bool broken = false;
};

// The renames that put files in place (a replacement_file's, a group's) are
// first shown to this hook, with every source and target of the step, so
// that a filing can keep a record of them (services/filing_record.h); false
// refuses them: nothing is renamed, and the write fails as on a full disk.
// None by default. In the test builds every source that exists must have
// been synced by this process (sync_file), or the process aborts.
struct file_move {
    std::string source;
    std::string target;
};
// The hook sets `journaled` when its record now keeps the earlier file of
// every target of the step and will put it back if the filing does not
// end well: the caller then needs no second names of its own.
using rename_hook = std::function<bool(const std::vector<file_move>& moves, bool& journaled)>;
void set_rename_hook(rename_hook hook);
// The hook in force (empty when none), for one that puts it back.
rename_hook installed_rename_hook();
// The hook's answer (true when none is installed); `journaled`, when given,
// gets whether the step's renames are in a filing's record.
bool before_renames(const std::vector<file_move>& moves, bool* journaled = nullptr);

// Outside a journaled filing, a step of several renames (a group's commit,
// a child's results filed) keeps the earlier files of its targets through
// the installed keeper, right after before_renames: a record in memory
// that keeps them as a filing's record does and whose undo puts them back
// (services/filing_record.h). `keep` is false, with errno and the target
// that could not be kept and nothing kept, when one cannot be (the renames
// must not be made then); `end`, after the step's renames, drops the kept
// copies when `done`, and otherwise puts every target back. None by
// default: every process of the program installs it (shell/startup.cpp,
// for a child too); without one (a test of this layer alone) nothing is
// kept, and a rename failing part way leaves the members renamed before it
// in place, which is all that a single rename, atomic, ever needs.
struct earlier_files_keeper {
    bool (*keep)(const std::vector<file_move>& moves, std::string& failed_target) = nullptr;
    void (*end)(bool done) = nullptr;
};
void set_earlier_files_keeper(earlier_files_keeper keeper);
// The keeper's `keep` for a step of more than one rename (true, keeping
// nothing, for one or with no keeper); `end_kept_step` its `end`.
bool keep_earlier_files(const std::vector<file_move>& moves, std::string& failed_target);
void end_kept_step(bool done);

// Test hooks, the fault injection of the write path, all through one
// function (injected_fault), which every write, append and rename of a
// filing calls with its target's path:
// - TEST_FAIL_REPLACE_VARIABLE names one file (its name without directory):
//   every write of that file fails as on a full disk (errno ENOSPC);
// - with KAV_FAIL_WRITE=N in
// the environment (N > 0), the Nth write fails as on a full disk (errno
// ENOSPC); every other write runs as usual. A write is the finishing of one
// replacement_file (its content complete, before anything is renamed) or one
// append_whole. KAV_FAIL_WRITE=N:PATH counts in the file PATH (created when
// missing, a decimal count, updated under flock), so that the writes of a
// program and of the children it starts, which inherit the variable, are
// counted together; without PATH each process counts its own writes made
// while the variable is set. A test walks N = 1, 2, 3, ... (removing PATH
// before each run) until a run has no failed write: PATH then holds fewer
// than N. Renames are not counted here.
// - with KAV_KILL_AT=N[:PATH] the process raises SIGKILL at the Nth point
//   counted, where every write and append above is a point, and so is every
//   rename that puts a result of a filing in place, and the write, the
//   rename and the removal of a filing's record; counted as KAV_FAIL_WRITE
//   counts (in PATH, across the program and its children). A test walks N
//   until a run is not killed, and then lets another instance take the
//   directory (its recovery, services/filing_record.h).
// - KAV_FAIL_STEP=N[:PATH] (when KAV_FAIL_WRITE is not set) fails the Nth
//   point as KAV_KILL_AT counts them, renames included, as on a full disk.
// - KAV_PAUSE_AT=N:PATH:FLAG makes the Nth step of a filing (injected_pause,
//   which each step calls before anything of it is done; counted in PATH
//   as above, its own count) wait until the file FLAG exists, a minute at
//   most, so that a test may act on the directory between two steps.
// - KAV_NO_HARD_LINKS (NO_HARD_LINKS_VARIABLE) set: every hard link that
//   make_hard_link would make fails with EPERM, as on exFAT or FAT.
// Never set in normal use.
constexpr const char* TEST_FAIL_REPLACE_VARIABLE = "KAV_TEST_FAIL_REPLACE";
constexpr const char* FAIL_WRITE_VARIABLE = "KAV_FAIL_WRITE";
constexpr const char* FAIL_STEP_VARIABLE = "KAV_FAIL_STEP";
constexpr const char* KILL_AT_VARIABLE = "KAV_KILL_AT";
enum class fault_site { write, append, rename, record };
// True when the step at `site` on `path` is to fail (errno ENOSPC); does not
// return when it is to be killed.
bool injected_fault(fault_site site, const std::string& path);
// injected_fault(fault_site::write, path).
bool injected_write_failure(const std::string& path);
constexpr const char* PAUSE_AT_VARIABLE = "KAV_PAUSE_AT";
// The pause of KAV_PAUSE_AT, where it is due: at the start of each step of
// a filing (services/filing_record.h).
void injected_pause();
