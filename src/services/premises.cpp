// What a procedure's prompts decided about the files it is to write: each
// result name accepted at a prompt notes the file as it stood then (missing,
// or its device, inode, size and time). Another instance of the directory
// may file the same name while this one computes or waits for keys, so
// every time this instance takes the user-directory lock anew, the files
// are compared with their premises before anything is written under it: a
// result that exists now and did not, or that changed since, is not
// replaced silently. The lock is given back and the user asked; y takes the
// file as it is now and the lock again (compared once more), n, Enter or
// Esc ends the procedure as Esc at the lock's wait does (nothing written,
// nothing logged, nothing said); the lock then fails at once for the rest of
// the procedure, whose later writes ask nothing more.
//
// Invariant: between a comparison that found every premise holding and the
// lock's release, only this instance writes the user directory, so at the
// release every premise becomes the file as it is then (this instance's own
// result included: a procedure that writes a result twice asks nothing).
// The premises are the menu choice's own: its filing's (services/filing.h).
#include "services/filing.h"

#include <sys/stat.h>

#include <vector>

#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing_state.h"
#include "services/input.h"
#include "services/outcome.h"
#include "services/settings.h"

namespace {

// The premises are the filing's (state::premises); `verified`: every
// premise held when the lock was last taken, and the lock is held since;
// `declined`: the user declined to replace a result, so the procedure
// writes nothing more, and a later write of it fails at once instead of
// asking again.

std::string name_in_directory(const std::string& path)
{
    const std::string& prefix = user_directory_prefix;
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0)
        return path.substr(prefix.size());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The question on rows 22 and 23, which are put back as they were, with
// the cursor, once it is answered. True for y.
bool ask_replace(const std::string& name)
{
    const int col = cursor_col(), row = cursor_row();
    const std::vector<screen_cell> saved = screen_read_rect(0, MESSAGE_ROW, SCREEN_COLUMNS, 2);
    for (int r = MESSAGE_ROW; r <= STATUS_ROW; ++r) {
        move_cursor(0, r);
        clear_to_eol();
    }
    move_cursor(0, MESSAGE_ROW);
    console_printf("%s was changed by another KAV meanwhile. Overwrite it? (y/*n)  ", name.c_str());
    console_refresh();
    const int key = read_key();
    screen_write_rect(0, MESSAGE_ROW, SCREEN_COLUMNS, 2, saved);
    move_cursor(col, row);
    console_refresh();
    return key == 'y' || key == 'Y';
}

}  // namespace

void procedure_filing::note_premise(const std::string& path, const file_identity& seen)
{
    std::vector<result_premise>& premises = state_->premises;
    for (result_premise& p : premises)
        if (p.path == path) {
            p.seen = seen;
            return;
        }
    premises.push_back({path, name_in_directory(path), seen});
}

void procedure_filing::forget_premises()
{
    state_->premises.clear();
    state_->premises_verified = false;
    state_->premises_declined = false;
}

// The lock newly taken (services/directory_lock.h), before its taker does
// anything under it: true when every premise holds, or the user agreed to
// replace each changed file and the lock is held again (`redraw_line` as
// hold_directory_lock takes it); false, with the procedure cancelled
// (set_procedure_cancelled) and the lock given back, when the user did not
// agree or gave up waiting for the lock again.
bool procedure_filing::settle_premises(const std::string& redraw_line)
{
    bool& verified = state_->premises_verified;
    bool& declined = state_->premises_declined;
    verified = false;
    if (declined && procedure_cancelled()) {
        release_directory_lock();
        return false;
    }
    declined = false;
    for (result_premise& p : state_->premises) {
        const file_identity now = identify_file(p.path);
        // A result gone meanwhile loses nothing when it is written again.
        if (!now.exists || same_identity(now, p.seen))
            continue;
        // The user may take a while: no other instance waits meanwhile.
        release_directory_lock();
        if (!ask_replace(p.name)) {
            declined = true;
            set_procedure_cancelled();
            return false;
        }
        p.seen = now;
        // Taken anew, the lock compares every premise again: a file changed
        // while the question stood is asked about once more.
        return hold_directory_lock(redraw_line);
    }
    verified = true;
    return true;
}

// The lock about to be given back.
void procedure_filing::premises_before_release()
{
    if (!state_->premises_verified)
        return;
    state_->premises_verified = false;
    for (result_premise& p : state_->premises)
        p.seen = identify_file(p.path);
}
