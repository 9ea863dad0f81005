// The journal of a filing in progress, so that a kill cannot tear it. A
// procedure files its results by renames into the user directory (a result
// written in the program, the members of a replacement_group, a child's
// results) and then appends its entry to MAKEIT.TXT; a process killed
// between two of those steps would leave some files new and some old, with
// no entry. So before the first rename of a filing the program writes a
// small record in the user directory (FILING_RECORD_NAME, one of its work
// files, hidden from the listing), and before each further rename it writes
// it anew, whole and durable (fsync of the file and of the directory). The
// record names its writer (its process id) and each file put in place: its
// name, the staged file renamed over it, the new files staged for it (each
// its device, inode, size and modification time as they are once it is
// synced: a file written over by hand, or a new file given the same inode,
// is not the filing's), and a second name (in the form of a replacement
// temporary of the target) that keeps the earlier file, or that there was
// none. The second name is a hard link; where the file system refuses
// links (exFAT, FAT) the earlier file is renamed to it once the record on
// the disk names it, so that a kill between that rename and the new file's
// is undone like any other. Before the entry is appended, the record is
// written once more with the entry's text and the identity and size of
// MAKEIT.TXT then (a log not there yet made empty first). Once the entry
// is in the log the record is removed, and then the kept copies. A record
// is created only where none stands (a link, or where links are refused a
// rename that replaces nothing, never a rename over another's): a filing
// never writes over a record that is not its own.
//
// The recovery. Whoever holds the directory's lock and finds a record that
// is not its own open filing treats it as a dead writer's, whatever process
// id it names (without any lock, on a file system that has none, a record
// is recovered only once the process it names has ended). It acts only on
// what a filing of this program could have written: a record owned by
// another user is not obeyed (it is said with its owner, and no procedure
// files while it stands); one that names one of the program's own files
// (MAKEIT.TXT, EVENTLIST.TXT, mola.*, the records, work files; the fixed
// names in any letters, as a file system that ignores case takes them) as
// a target, two members for one target, a staged file or kept copy that is
// not one a filing makes for its target (its replacement temporary, a
// child's result under its work name, a $/# work file), that is both, or
// that is a link, another user's file or a second name of the log, the
// label list, the lock or the record, or a log
// size that is negative or past the log as it stands, is set aside as one
// that cannot be read, and nothing it names is touched. Where the log
// holds the record's whole entry right after the size recorded, the filing
// was committed: its files stay and only the kept copies and the record go.
// Otherwise it is undone, in this order, each step checked:
// - every file put back, last member first: a kept copy is renamed over a
//   target only while that target is one of the new files the record names
//   (or gone), a target that had no earlier file removed only while it is a
//   new file; a target that is another file (put there by hand, or written
//   over in place after the filing's rename) is kept with its earlier file,
//   and once every other member is put back the recovery stops, naming each
//   such target and its kept copy;
// - the staged files not renamed yet removed (only the recorded ones);
// - MAKEIT.TXT cut back to the size recorded, only through a descriptor of
//   the file whose identity the record holds (never through a link) and
//   only over bytes that are a beginning of the recorded entry; bytes that
//   are not this filing's stop the recovery;
// - the kept copies removed, and the record last.
// At the first step that fails, the recovery stops, keeps the record and
// every file it names, changes nothing more and says why (the path and the
// cause). A log that is gone since the entry was journaled, or was replaced,
// stops it too (nothing tells whether the filing had committed); one that
// is the user's symbolic link is read through it, never cut. While such a
// record stands no procedure files in the directory; the recovery is tried
// again each time the lock is taken. Where the file system numbers its
// files anew once they leave the kernel's cache or are mounted again (the
// FAT family, exFAT, FUSE), the recorded device and inode name nothing
// after a power cut or an unplugged stick: there the new files are known
// by their size and modification time alone and the log by its bytes. An
// earlier file written in the same second with the same size has the new
// file's stamp; what else the record shows tells them apart: a staged file
// still at its staged name was never renamed over its target, and an
// earlier file kept by a rename stands at its kept name from that rename
// until it is put back (a target whose kept copy is gone is taken for the
// earlier file, put back by a recovery that was killed, and stays).
// Each step looks
// at the files as they are, so a recovery killed in turn is taken up by the
// next. A record that cannot be read or understood (a link, one whose
// names run past MAX_FILING_RECORD_BYTES, one whose size is not what it
// says, or malformed) is renamed aside to
// FILING_RECORD_UNREAD_NAME; while one set aside earlier stands, the recovery
// stops instead (replacing it would leave what it names to the sweeps). The files that a
// standing record or a record set aside names are never swept as leftovers
// while it stands (filing_record_spares). Only what is no regular file
// (a directory at a result's name) has no kept copy where links are refused.
#pragma once

#include <string>
#include <vector>

#include "base/replace_file.h"

// The identity of a file: its device and inode.
struct file_id {
    unsigned long long device = 0, inode = 0;
    bool operator==(const file_id&) const = default;
};

// A new file of a filing as it was once synced: its identity, size and
// modification time (a rename keeps these; it changes the change time).
// A file is that one only while all of them are as recorded. Size -1: a
// record of the earlier format, which held the identity alone.
struct file_stamp {
    file_id id;
    long long size = -1;
    long long mtime_sec = 0, mtime_nsec = 0;
};

// One file that a filing puts in place, by its name in the directory
// (services/filing_record.h).
struct record_member {
    std::string target;
    std::string source;    // the staged file renamed over the target last
    std::string kept;      // the earlier file's second name, or ""
    bool had_old = false;  // a file stood at the target before the filing
    // The earlier file was renamed to `kept` (no hard links), not linked:
    // the target may be gone in between.
    bool kept_by_rename = false;
    std::vector<file_stamp> made;  // every new file staged for the target, the last one last
};

// What a filing's record says.
struct filing_record {
    long long writer = 0;
    std::vector<record_member> members;
    // The entry, once it is about to be appended: its text, and MAKEIT.TXT
    // as it was then (its size, -1 when missing, and its identity).
    bool has_entry = false;
    long long log_size = -1;
    file_id log;
    bool log_through_link = false;  // MAKEIT.TXT was a symbolic link: the file behind it
    std::string entry;
};

// The journal of one filing: its record while it is open, and the
// directory it is in. Owned by the filing (services/filing.h), which hands
// it to each step below.
struct filing_journal {
    bool record_open = false;
    filing_record record;
    std::string record_directory;
    // The record as this process last wrote it (lstat): to tell, before
    // each step, that it is still the one it wrote.
    file_id record_written;
    long long record_written_size = -1;
    // Its modification time, which tells it where the file system numbers
    // its files anew.
    long long record_written_mtime_sec = 0, record_written_mtime_nsec = 0;
    // The filing stopped because its lock or its record was no longer its
    // own: its record is forgotten, never undone here, and nothing more of
    // it is filed until its undo has said so.
    bool record_given_up = false;
    // Files of the user's are in place under the record.
    bool files_in_place() const { return record_open && !record.members.empty(); }
};


constexpr const char* FILING_RECORD_NAME = ".kavfiling";
constexpr const char* FILING_RECORD_UNREAD_NAME = ".kavfiling.unread";
// A record is read up to this size, its entry aside: real records name a
// few files (a few kilobytes). An entry may be as long as the DES it lists
// (Create, FD): one that runs past the bound is compared with the log in
// the record file, piece by piece, never read whole; its length must be
// the record's own. So no record makes the recovery read or hold more than
// the bound and a piece.
constexpr long long MAX_FILING_RECORD_BYTES = 4LL << 20;

// The check of the lock that each step below makes
// (directory_lock_still_ours), installed by the lock
// (install_directory_lock_hook): the journal sits below the lock.
void install_filing_lock_check(bool (*still_ours)());

// The recovery under the lock is sound only while no two instances both
// hold it. So each step of a filing below (the three that write its
// record, each right before its renames, its removal or its entry) first
// checks that its lock is still on the file at mola.lck
// (directory_lock_still_ours) and that its record is still the one it
// wrote (one lstat each; where the file system numbers its files anew,
// as exFAT does once they leave the kernel's cache, the record is known
// by its size and modification time). Where either is not (mola.lck was removed, and
// another instance may have made a new one, taken it and be recovering
// this filing), the step is refused and nothing more of the filing is
// done: no rename, no entry, no undo by this process (its files are left
// to that recovery, or to the next), its record forgotten and the cause
// named (FAILURE_LOCK_REMOVED).
// Row 22 holds 79 characters: the text is said whole there.
constexpr const char* FAILURE_LOCK_REMOVED =
    "The directory's lock (mola.lck) was removed while filing; nothing was logged";

// What a step of the journal came to. The journal says nothing on the
// screen and decides nothing of the procedure: its caller (the filing,
// services/filing.h) turns a failure into the cause the procedure says.
enum class journal_status {
    ok,
    other_record,       // the record of another filing stands in the user directory
    record_unwritable,  // the record cannot be written (`error`)
    earlier_not_kept,   // the earlier file `path` (as the user sees it) cannot be kept (`error`)
    lock_lost,          // the lock or the record is no longer the filing's: given up now
    given_up,           // given up at an earlier step, which answered lock_lost
    refused,            // a file outside the directory, or one the filing put in place
};
struct journal_answer {
    journal_status status = journal_status::ok;
    int error = 0;     // errno of the failure (also left in errno)
    std::string path;  // the file of earlier_not_kept
    explicit operator bool() const { return status == journal_status::ok; }
};

// Before `moves` (staged file -> result, in the user directory) are renamed
// in this process's filing: the earlier files kept and the record written.
// A failure keeps nothing (the renames must not be made then).
journal_answer record_filing_moves(filing_journal& journal, const std::vector<file_move>& moves);
// Before `path` (a file of the user directory) is removed in this
// process's filing: its earlier file kept and named, so that the undo puts
// it back. Where it cannot be linked it is renamed to its kept name, and so
// is gone from `path` already when this returns (the removal that follows
// finds nothing to remove). A file that this filing put in place is kept
// by its member already. A failure leaves `path` as it was (the file must
// not be removed then).
journal_answer record_filing_removal(filing_journal& journal, const std::string& path);
// Whether this process's open record names every target of `moves` with
// its earlier file kept (or none there was), so that its undo can put each
// back: a caller then needs no second names of its own.
bool filing_record_keeps(const filing_journal& journal, const std::vector<file_move>& moves);
// Before the entry `text` is appended to the log `log_path`: the record
// (opened now when the filing renamed nothing) names the entry and the log
// as it is. An empty `text` marks the filing committed without an entry:
// its files stay whatever ends it. A failure for a filing that put files
// in place: the entry must not be appended then (a filing of no file
// appends it unjournaled, answered ok); a failure too, for any filing,
// when the log is or leads to another user's link, through which no entry
// is appended (answered refused).
journal_answer record_filing_entry(filing_journal& journal, const std::string& log_path,
                                   const std::string& text);
// The filing is over with its files in place (its entry appended, or lost
// and said, or none to follow): the log synced, the record removed, then
// the kept copies.
void close_filing_record(filing_journal& journal);
// This process's filing is given up: every file it put in place gets its
// earlier file back, the log is cut back, the record removed. False, with
// the cause in `why` and the record standing for the next recovery, when a
// step failed. A filing stopped for its lock or its record is not undone
// here: its first undo after the stop is false with FAILURE_LOCK_REMOVED in
// `why` (for the closing wait to say), touching no file.
// `log_may_hold_entry` false: the journaled entry is known not to be in the
// log (its append failed where no regular file stands), so the log is left
// out of the undo.
bool undo_filing_record(filing_journal& journal, std::string& why, bool log_may_hold_entry = true);

// A step of several renames outside a journaled filing (a nested child's
// parent filing its results, a dialog that a test runs by itself, `kav
// -cmdline` run by hand): the earlier files of its targets kept in a record
// in memory by hard links, with no record written. Where links are refused
// nothing keeps them: a rename to a kept name that no record on the disk
// names would lose the earlier file to a kill, so such a target is replaced
// as a plain rename replaces it (old or new, never gone). False, with
// errno, the target that could not be kept in `failed_target` and nothing
// kept, when one cannot be. The keeper of base/replace_file.h
// (install_earlier_files_keeper, which every process of the program runs).
bool keep_unjournaled_files(const std::vector<file_move>& moves, std::string& failed_target);
// The step's renames are over: `done`, every kept copy dropped; otherwise
// every target given its earlier file back by the record's undo (a file
// changed since stops it as it stops a recovery, keeping what is there),
// then the kept copies removed. Nothing when no step is kept.
void end_unjournaled_files(bool done);
void install_earlier_files_keeper();

// What a recovery came to.
enum class recovery_outcome {
    none,         // no record, or this process's own open one
    undone,       // a torn filing undone (its files as before it, no entry)
    completed,    // a committed filing whose record was left: finished
    set_aside,    // an unreadable record renamed aside
    writer_runs,  // judged by process id (no lock): its writer still runs
    stopped,      // a step failed or the files are not as recorded: see `why`
};
// Run by whoever newly holds the directory's lock (`by_lock`), or without a
// lock (judging by process id). `changed` gets the paths of the files put
// back or removed, so that a procedure that read one may stop; `why` the
// text to say when stopped (the path and the cause).
recovery_outcome recover_filing_record(bool by_lock, std::vector<std::string>& changed,
                                       std::string& why);
// Whether a filing record (FILING_RECORD_NAME) stands in the user directory:
// one lstat.
bool filing_record_stands();
bool filing_record_set_aside();  // FILING_RECORD_UNREAD_NAME stands
// Row 22 while a record set aside stands.
constexpr const char* FILING_RECORD_SET_ASIDE_TEXT =
    "A filing record that could not be read is kept as .kavfiling.unread";
// Row 22 while a record of another user stands (`owner`: the user name, or
// the uid where there is none): it is not obeyed, and nothing is filed.
std::string filing_record_of_other_user_text(const std::string& owner);
// Whether the file `name` of the directory `dir` is named by a standing
// record or by one set aside, and so is not to be swept as a leftover. Also
// installed as the sweep guard of base/replace_file.h.
bool filing_record_spares(const std::string& dir, const std::string& name);
void install_filing_record_guard();
