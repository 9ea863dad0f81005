// The premises of a procedure's results and their comparison when the
// user-directory lock is taken anew.
#include "services/premises.h"

#include <sys/stat.h>

#include <vector>

#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing_state.h"
#include "services/input.h"
#include "services/makeit.h"
#include "services/settings.h"

namespace {

// The premises are the choice's (filing_now().premises); `verified`: every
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

void note_result_premise(const std::string& path)
{
    note_result_premise(path, identify_file(path));
}

void note_result_premise(const std::string& path, const file_identity& seen)
{
    std::vector<result_premise>& premises = filing_now().premises;
    for (result_premise& p : premises)
        if (p.path == path) {
            p.seen = seen;
            return;
        }
    premises.push_back({path, name_in_directory(path), seen});
}

void forget_result_premises()
{
    procedure_filing::state& filing = filing_now();
    filing.premises.clear();
    filing.premises_verified = false;
    filing.premises_declined = false;
}

bool settle_result_premises(const std::string& redraw_line)
{
    procedure_filing::state& filing = filing_now();
    bool& verified = filing.premises_verified;
    bool& declined = filing.premises_declined;
    verified = false;
    if (declined && procedure_cancelled()) {
        release_directory_lock();
        return false;
    }
    declined = false;
    for (result_premise& p : filing.premises) {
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

void premises_before_release()
{
    procedure_filing::state& filing = filing_now();
    if (!filing.premises_verified)
        return;
    filing.premises_verified = false;
    for (result_premise& p : filing.premises)
        p.seen = identify_file(p.path);
}
