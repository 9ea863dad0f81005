// One procedure at a time in a user directory. Instances of the program that
// share a user directory also share its work files (mola.prm, mola.rst,
// mola.out, mola.err, the $$$ files) and its results, so a procedure writes
// them only while its instance holds an advisory lock (flock) on the lock
// file mola.lck there. The kernel releases the lock when the process ends,
// however it ends, so a crashed instance never blocks the others.
//
// No wait for a person stands under the lock. The lock is held in two ways:
// - loosely: a write into the user directory (the file-write hook) or a
//   child run takes it and keeps it while the procedure computes; every
//   wait for a key (read_key, services/input.h: questions, prompts, pagers,
//   the closing wait) gives it back first, and the next write takes it again;
// - in a scope (directory_lock_scope): a stretch that must not be cut, such
//   as a label step or the filing of a result from its first write to its
//   log entry. A key read while a scope is open is a fault of the program:
//   with the check on (KEY_UNDER_LOCK_CHECK_VARIABLE=1, as the tests run)
//   the program stops at once, saying so on stderr; otherwise the lock is
//   given back all the same, and a filing open then is cut (below).
// A child never takes the lock: its parent holds it for the whole run, so a
// child reads no key (with the check on, a key read in a child stops it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/settings.h"
#include "services/work_names.h"

// Hold the lock of the user directory in force. While another instance
// holds it, DIRECTORY_LOCK_WAITING stands on the status row until the lock
// is free, and `redraw_line` is put back there once it is held; the cursor
// is left where it was. Esc stops waiting (on a terminal any Esc typed;
// under -autotest only an Esc at the head of the script) and names the
// procedure cancelled (set_procedure_cancelled, services/makeit.h), so that
// what then fails for want of the lock is silent; other keys typed
// meanwhile are kept for the questions that follow.
// True when held, or when no lock file can be had there (a directory that
// cannot be written holds no work files either); false when the user gave
// up, or, with the cause named (set_procedure_failure), when something that
// cannot be locked stands at the lock's name. The file locked is checked to
// be the one at the lock's name still (another was put there, or none, in
// between: it is opened and locked anew), so that no two instances ever
// both hold it. Taking a lock already held is immediate; one held loosely
// whose file is no longer at the name (removed, by a user clearing the
// work files) is given back and taken anew. A lock newly taken first
// undoes the filing that a killed instance left half done
// (recover_filing_record, services/filing_record.h), brings the event-label
// table up to date with EVENTLIST.TXT (eventlist_reload), which other
// instances may have added to meanwhile,
// removes the replacement temporaries whose writers no longer run
// (remove_dead_writers_temporaries, base/replace_file.h), the results of
// children and the reserved work DES and DAT files that killed procedures
// left, then asks the choice's filing (lock_watch::taken, below), which
// compares the procedure's results with what its prompts saw: false, the
// procedure cancelled, when the user declines to replace one changed
// meanwhile.
bool hold_directory_lock(const std::string& redraw_line);
// Before anything of the user directory is read (the program's start, the
// beginning of a menu choice): a record of a torn filing that stands there
// is recovered under the lock, which is given back then; a few lstat calls
// when none stands. False, with the cause named (set_procedure_failure), when
// the recovery stopped, when another user's link stands where the program
// writes in place (services/foreign_links.h: taking the lock stops there as
// well), or the user gave up waiting (no cause then).
bool recover_before_reading();
// Give the lock back (nothing when none is held), whatever holds it: for a
// change of user directory and the return to a menu, where no scope is open.
void release_directory_lock();
bool directory_lock_held();
// Whether the lock held is still on the file at mola.lck (one lstat): a
// lock file removed (or replaced) meanwhile leaves this process locking a
// file that no other instance opens, while another may create and take a
// new one. True when this process holds none (a child, whose parent holds
// it; a directory where no lock can be had).
bool directory_lock_still_ours();

// A stretch under the lock that no other instance may cut into. Scopes nest
// (a count): the outermost one's end gives the lock back, unless it was held
// loosely when that scope began (the hold then stays loose, for the next key
// read to give back). The lock is taken as hold_directory_lock takes it,
// with the status row put back as it stands; held() is false when the user
// gave up waiting or the cause is named, and such a scope counts for
// nothing. The end runs on every way out, an exception included.
// A scope given `on_interrupt` is told when its stretch is cut into (a key
// read under it without the check, the lock released while it is open):
// once, before the lock is given back.
class directory_lock_scope {
public:
    directory_lock_scope();
    explicit directory_lock_scope(std::function<void()> on_interrupt);
    ~directory_lock_scope();
    bool held() const { return held_; }
    directory_lock_scope(const directory_lock_scope&) = delete;
    directory_lock_scope& operator=(const directory_lock_scope&) = delete;

private:
    bool held_;
    int interrupt_id_ = 0;
};
bool directory_lock_scope_open();

// Before a wait for a person: a loose hold is given back. True when nothing
// is held now; false when a scope is open (the lock stays held, and waiting
// for a person there would be the fault that read_key stops at). read_key
// calls it; a question asked in the middle of a write (after the write hook
// has taken the lock) calls it first and asks only on true.
bool give_back_loose_directory_lock();

// The check of keys read under the lock: KEY_UNDER_LOCK_CHECK_VARIABLE and
// program_fault_check (services/settings.h).
// read_key's side: give a loose hold back, and with a scope open stop the
// program (check on) or give the lock back all the same (check off).
void before_key_read();

// The filing of a menu choice, the transaction that holds the lock from a
// result's first write to its entry, is services/filing.h. While it stands
// it tells the lock what the choice's prompts decided (a lock_watch): the
// lock knows nothing else of it.
//
// What the lock asks the filing of the choice in progress: `taken`, once the
// lock is newly taken and its torn filings recovered, before its taker does
// anything under it (the results compared with what their prompts saw;
// false when the procedure is to end: the lock is given back then);
// `before_release`, right before the lock is given back; `read_as_input`,
// whether a file that a recovery put back was read by the choice as an
// input (nothing may then be computed from what it read). An empty member
// asks nothing.
struct lock_watch {
    std::function<bool(const std::string& redraw_line)> taken;
    std::function<void()> before_release;
    std::function<bool(const std::string& path)> read_as_input;
};
void set_lock_watch(const lock_watch& watch);
const lock_watch& installed_lock_watch();

// The status-row text while waiting.
constexpr const char* DIRECTORY_LOCK_WAITING =
    "Waiting for another KAV in this directory...  Press <ESC> to cancel";

// eventlist_lookup_or_add for a label typed at a prompt: a new label is
// appended in a label step; one whose line cannot be appended to EVENTLIST.TXT is
// said at the closing wait (note_label_not_listed, services/makeit.h). EVENT_LOOKUP_FAILED with procedure_cancelled() set when
// the user gave up waiting for it.
uint16_t typed_label_event(const std::string& text, uint16_t& index, bool* appended = nullptr);

// Install the file-write hook (base/files.h) of the interactive program: a
// write into the user directory holds the lock first (waiting, with the
// status row put back as it was), so that no procedure writes there without
// it, whichever way it writes. A filing adds its own checks of the writes,
// removals and renames of its results while it lasts (services/filing.h):
// a file of the user's (not a work file) that a procedure removes is
// removed in its filing, so that a rollback puts it back; one written or
// removed with no filing begun is a fault of the program, at which the
// test builds stop ("<NAME> was removed with no filing begun") and the
// program begins the filing there. Each label step of des/event_labels.h
// is a directory_lock_scope.
void install_directory_lock_hook();
