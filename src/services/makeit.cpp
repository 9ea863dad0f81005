// MAKEIT.TXT: direct and staged entries, the computing-time line, and the
// closing messages of the procedure dialogs.
#include "services/makeit.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "services/console.h"
#include "base/files.h"
#include "base/oom.h"
#include "base/replace_file.h"
#include "des/event_labels.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/settings.h"

namespace {

const char* const PROGRAM_NAME = "KAV";

int clamp_indent(int indent)
{
    return std::clamp(indent, 0, MAX_TIME_INDENT);
}

// What the closing wait of the choice's procedure is to say
// (services/outcome.h): a lost entry (cleared at each closing
// wait, which reports it), the procedure's failure, whether the user gave
// up waiting for the directory, whether row 22 holds the error line of a
// file the procedure could not write (a log entry lost after it, from the
// same full or read-only directory, leaves that line standing, as the first
// cause of a procedure is the one kept), and a new label whose line could
// not be appended to EVENTLIST.TXT (said at a closing wait while the list
// has not been saved whole since, on a row 22 that holds nothing else).
procedure_outcome& closing_now()
{
    return procedure_outcome_now();
}

void press_enter_line(procedure_filing* filing)
{
    // Nothing more is filed for this procedure (also when it logs nothing):
    // the wait for Enter gives the lock back, and another instance may go on.
    // A filing left with staged results and no commit is a fault (close).
    if (filing)
        filing->close();
    // A filing cut by a key read is said here when the procedure's own
    // report of its failure came before the cut; an undo that stopped
    // (its record stands, and no procedure files until it is taken up) is
    // said before anything else.
    const std::string undo_failure = filing ? filing->take_undo_failure() : std::string();
    // So is a commit rolled back for want of its entry, with the first
    // cause named.
    const bool say_cut = !undo_failure.empty() || closing_now().not_filed ||
                         closing_now().failure_text == FAILURE_FILING_INTERRUPTED ||
                         closing_now().failure_text == FAILURE_NOTHING_FILED;
    if (say_cut) {
        const std::string cause = undo_failure.empty() ? closing_now().failure_text : undo_failure;
        closing_now().failure_text.clear();
        closing_now().log_entry_lost = false;
        closing_now().not_filed = false;
        if (!cause.empty()) {  // else said already (report_procedure_failure)
            closing_now().error_line_shown = false;
            show_message(cause);
        }
    }
    const bool say_lost = closing_now().log_entry_lost && !closing_now().error_line_shown;
    bool say_label = false;
    if (closing_now().label_not_listed && !eventlist_labels_unsaved())
        closing_now().label_not_listed = false;
    if (closing_now().label_not_listed && !say_lost && !closing_now().error_line_shown &&
        screen_row_trimmed(MESSAGE_ROW).empty()) {
        say_label = true;
        closing_now().label_not_listed = false;
    }
    // A lost entry and an unlisted label of the same procedure are said
    // together: the one row holds both.
    const bool say_both = say_lost && closing_now().label_not_listed;
    if (say_both)
        closing_now().label_not_listed = false;
    closing_now().log_entry_lost = false;
    closing_now().error_line_shown = false;
    if (say_lost || say_label) {
        move_cursor(0, MESSAGE_ROW);
        clear_to_eol();
        console_puts(say_both   ? LOG_ENTRY_AND_LABEL_LOST
                     : say_lost ? LOG_ENTRY_LOST
                                : LABEL_NOT_LISTED);
    }
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_printf("Press <Enter> to return to %s Procedures  ", PROGRAM_NAME);
}

}  // namespace

// Computing time

int64_t computing_clock_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The exact moment behind run_start_time, so that the computing time is the
// whole seconds that really passed, not a difference of two rounded clock
// readings (a run of 0.3 s across a second boundary is 0 seconds, not 1).
static std::chrono::steady_clock::time_point noted_start;
static int64_t noted_start_seconds = -1;

void note_run_start_time()
{
    noted_start = std::chrono::steady_clock::now();
    run_start_time = computing_clock_seconds();
    noted_start_seconds = run_start_time;
}

void note_run_end_time()
{
    using namespace std::chrono;
    if (noted_start_seconds >= 0 && run_start_time == noted_start_seconds) {
        auto elapsed = duration_cast<seconds>(steady_clock::now() - noted_start).count();
        run_end_time = run_start_time + elapsed;
    } else {
        run_end_time = computing_clock_seconds();
    }
}

std::string format_computing_time(int64_t s)
{
    if (s < 0)
        s = 0;
    int64_t days = s / 86400;
    int64_t hours = s / 3600 - 24 * days;
    int64_t minutes = s / 60 - 60 * (s / 3600);
    int64_t secs = s % 60;
    char buf[64];
    if (days == 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(hours),
                      static_cast<int>(minutes), static_cast<int>(secs));
    else
        std::snprintf(buf, sizeof buf, "%lld (days) %02d:%02d:%02d", static_cast<long long>(days),
                      static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(secs));
    return buf;
}

std::string format_computing_time()
{
    return format_computing_time(run_end_time - run_start_time);
}

void write_computing_time(FILE* stream, int indent)
{
    if (!clock_flag || !stream)
        return;
    std::fputc('\n', stream);
    for (int i = clamp_indent(indent); i > 0; --i)
        std::fputc(' ', stream);
    std::fprintf(stream, "Computing time = %s", format_computing_time().c_str());
}

// Direct entries

// What `write` puts into a stream; false when no memory stream can be had.
static bool entry_text(const std::function<void(FILE*)>& write, std::string& text)
{
    char* buf = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&buf, &size);
    if (!mem)
        return false;
    write(mem);
    std::fclose(mem);
    text.assign(buf, size);
    std::free(buf);
    return true;
}

// A log entry that could not be added is kept in mind for the closing wait.
static bool entry_added(bool added)
{
    if (!added && !closing_now().cancelled_while_waiting)
        closing_now().log_entry_lost = true;
    return added;
}

bool log_entry_lost_unsaid()
{
    return closing_now().log_entry_lost || closing_now().not_filed;
}


// The filing's commit with the entry that `compose` puts together: the
// results of the procedure's children put in place right before it, or,
// when one cannot be, none, the failure said and no entry written.
static bool commit_entry(procedure_filing& filing, const std::function<bool(std::string&)>& compose)
{
    std::string failed;
    switch (filing.commit_begun(compose, failed)) {
    case commit_outcome::done:
        return entry_added(true);
    case commit_outcome::entry_lost:
        return entry_added(false);
    case commit_outcome::not_filed:
        show_error_writing_line(failed);
        return false;
    case commit_outcome::rolled_back:
        // Said at the closing wait, which a dialog reaches next.
        if (!closing_now().cancelled_while_waiting)
            closing_now().not_filed = true;
        return false;
    case commit_outcome::cut:
        break;  // said as the procedure's failure
    }
    return false;
}

// An entry into MAKEIT.TXT as the filing's commit, or into the batch while
// one lives (its append is the commit then).
static bool add_entry(procedure_filing& filing, const std::function<bool(std::string&)>& compose)
{
    if (!closing_now().batch_text)
        return commit_entry(filing, compose);
    std::string text;
    const bool made = compose(text);
    if (made)
        closing_now().batch_text->append(text);
    else
        closing_now().batch_failed = true;
    return made;
}

log_batch::log_batch(procedure_filing& filing) : filing_(filing)
{
    if (!closing_now().batch_text) {
        closing_now().batch_text = &text;
        closing_now().batch_failed = false;
        active = true;
    }
}

log_batch::~log_batch()
{
    if (active)
        closing_now().batch_text = nullptr;
}

bool log_batch::append()
{
    if (!active)
        return true;  // a batch within a batch: the outer one appends
    closing_now().batch_text = nullptr;
    active = false;
    return commit_entry(filing_, [this](std::string& all) {
        all = text;
        return !closing_now().batch_failed;
    });
}

bool makeit_write_direct(procedure_filing& filing, const std::function<void(FILE*)>& write)
{
    return add_entry(filing, [&](std::string& text) { return entry_text(write, text); });
}

// Staged entries

std::string wrap_log_text(const std::string& text, int indent)
{
    indent = clamp_indent(indent);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    int c = 0;  // characters on the current output line
    for (char ch : text) {
        if (ch == '\0')
            break;
        if (ch == '\n') {
            c = 0;
        } else if (++c > LOG_LINE_WIDTH) {
            out.push_back('\n');
            out.append(static_cast<size_t>(indent), ' ');
            c = indent + 1;
        }
        out.push_back(ch);
    }
    return out;
}

int makeit_write_staged(procedure_filing& filing, int indent, const std::function<void(FILE*)>& write)
{
    // The entry is staged in this process's memory, never in a shared file:
    // instances started from one current directory would otherwise append
    // one another's entries, or lose them.
    return add_entry(filing, [&](std::string& text) {
               std::string raw;
               if (!entry_text(write, raw))
                   return false;
               text = wrap_log_text(raw, indent);
               return true;
           })
               ? 0
               : -1;
}

// Procedure failures

std::string error_writing_text(const std::string& path)
{
    // The path's end, the file's name, stays whole: a long directory is
    // shortened in its middle so that the text keeps to row 22.
    const std::string head = "Error writing file: ";
    return head + path_shortened(path, SCREEN_COLUMNS - static_cast<int>(head.size()));
}

std::string file_unreadable_text(const std::string& file)
{
    return file + " cannot be read";
}

// The cause said, the wait for Enter; `filing` (when the procedure has one)
// is ended first: a failure files nothing, so what it staged goes back
// before the cause is said.
static bool report_failure(procedure_filing* filing)
{
    if (closing_now().failure_text.empty())
        return false;
    if (filing)
        filing->end_uncommitted();
    std::string text = closing_now().failure_text;
    closing_now().failure_text.clear();
    show_message(text);
    press_enter_line(filing);
    wait_for_enter_key();
    return true;
}

bool report_procedure_failure(procedure_filing& filing)
{
    return report_failure(&filing);
}

bool report_procedure_failure_outside_choice()
{
    return report_failure(nullptr);
}

void show_notice_before_choice(const std::string& text)
{
    show_message(text);
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(NOTICE_BEFORE_CHOICE_WAIT);
    wait_for_enter_key();
    for (int row = MESSAGE_ROW + 1 - static_cast<int>(message_rows(text).size()); row <= STATUS_ROW; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
}

// Closing messages

// The closing wait, ending `filing` first when there is one.
static int return_after_enter(procedure_filing* filing)
{
    press_enter_line(filing);
    wait_for_enter_key();
    return KEY_ENTER;
}

int press_enter_to_return(procedure_filing& filing)
{
    return return_after_enter(&filing);
}

int press_enter_to_return_outside_choice()
{
    return return_after_enter(nullptr);
}

bool press_enter_to_return_watching(procedure_filing& filing, const std::function<bool()>& watch,
                                    int watch_ms)
{
    press_enter_line(&filing);
    return wait_for_enter_key_watching(watch, watch_ms);
}

void log_event_list(FILE* stream, const event_set& events)
{
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0)
            std::fputc(',', stream);
        print_event(stream, events[i]);
    }
}

bool report_out_of_memory(procedure_filing& filing)
{
    if (!out_of_memory_flag)
        return false;
    out_of_memory_flag = 0;
    msg_out_of_memory();
    press_enter_to_return(filing);
    return true;
}

void show_filed_as(procedure_filing& filing, const std::string& name)
{
    for (int row = 20; row <= MESSAGE_ROW; ++row) {
        move_cursor(0, row);
        clear_to_eol();
    }
    if (closing_now().not_filed) {
        // Its commit was rolled back: the wait says why, and nothing is
        // announced as filed.
        press_enter_line(&filing);
        wait_for_enter_key();
        return;
    }
    move_cursor(0, 21);
    console_printf("%s has been filed as ", name.c_str());
    std::string path = user_directory_prefix + name + ".DES";
    const size_t lead = name.size() + std::string(" has been filed as ").size();
    if (lead + std::min<size_t>(path.size(), SCREEN_COLUMNS - 1) >= SCREEN_COLUMNS)
        move_cursor(0, MESSAGE_ROW);
    if (path.size() < SCREEN_COLUMNS) {
        console_puts(path);
    } else {
        // 79 characters: the head of the prefix, "...", the tail of the
        // prefix, then the file name itself.
        std::string file = name + ".DES";
        const std::string& prefix = user_directory_prefix;
        size_t room = SCREEN_COLUMNS - 1 - 6 - std::min<size_t>(file.size(), SCREEN_COLUMNS - 7);
        std::string tail = prefix.size() > room ? prefix.substr(prefix.size() - room) : prefix;
        std::string shown = prefix.substr(0, 3) + "..." + tail + file;
        console_puts(shown.substr(0, SCREEN_COLUMNS - 1));
    }
    press_enter_line(&filing);
    wait_for_enter_key();
}

void show_freeing_memory()
{
    move_cursor(0, MESSAGE_ROW);
    clear_to_eol();
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts("Freeing memory:  Please wait...");
    console_refresh();  // seen while the memory is given back
}

void show_error_writing_file(procedure_filing& filing, const std::string& name)
{
    show_error_writing_path(filing, user_directory_prefix + name + ".DES");
}

void show_error_writing_line(const std::string& path)
{
    if (closing_now().cancelled_while_waiting)
        return;  // the write failed because the user stopped waiting for it
    show_message(error_writing_text(path));
    closing_now().error_line_shown = true;
}

void show_error_writing_path(procedure_filing& filing, const std::string& path)
{
    cancel_flag = 1;
    if (closing_now().cancelled_while_waiting)
        return;
    show_error_writing_line(path);
    press_enter_line(&filing);
    wait_for_enter_key();
}
