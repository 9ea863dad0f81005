// Path-to-block and Shortest-path: one shortest path of DES1 written as a
// new DES. Path-to-block lists the blocking (deadlock or livelock) states
// that are reachable, lets the user pick one and writes the path from the
// initial state to it; Shortest-path writes the path between two states the
// user names. Both compute in this process.
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "des/des_file.h"
#include "des/dev_cores.h"
#include "des/supcon.h"
#include "devtools/dev_procedures.h"
#include "dialogs/dev_frame.h"
#include "dialogs/frame.h"
#include "output/page_stack.h"
#include "services/console.h"
#include "services/directory_lock.h"
#include "services/filing.h"
#include "services/input.h"
#include "services/makeit.h"
#include "base/oom.h"
#include "services/settings.h"

namespace {

void show_path_to_block_banner()
{
    show_banner("PATH-TO-BLOCK", "DES2 = PATH-TO-BLOCK (DES1)");
}

void new_screen()
{
    show_path_to_block_banner();
    show_esc_hint();
}

void show_block_heading()
{
    newline_if_room();
    console_puts("Block states:       ");
    newline_if_room();
    newline_if_room();
}

// One key of the pager, read until it is one the pager acts on: 'd' (or
// Enter) pages on, 'u' pages back (ignored on the first page), 'h' and Esc
// end the listing. At the end of the list 'd' is ignored and Enter ends the
// listing too. Returned as KEY_ENTER, 'd', 'u', 'h' or KEY_ESC.
int block_states_pager_key(bool at_end, const page_stack<size_t>& pages)
{
    move_cursor(0, STATUS_ROW);
    clear_to_eol();
    console_puts(" D(own)  U(p)  H(ead)  Esc (Exit Show)  ");
    for (;;) {
        const int key = read_key();
        if (key == KEY_ENTER || key == KEY_ESC || key == 'h' || key == 'H')
            return key == 'H' ? 'h' : key;
        if (key == 'd' && !at_end)
            return 'd';
        if (key == 'u' && !pages.empty())
            return 'u';
    }
}

}  // namespace

// The block list, 8 states to a line, a page at a time from row 20 on. The
// page stack holds, for every page shown before the current one, the list
// position of that page's last state; the next page starts behind it.
// True when the listing was left with Esc.
bool show_block_states(const state_set& list)
{
    page_stack<size_t> pages;
    bool paged = false;
    int on_line = 0;
    size_t i = 0;
    while (i < list.size()) {
        console_printf("%7" PRId64 "  ", list[i]);
        if (++on_line == 8) {
            newline_if_room();
            on_line = 0;
        }
        const bool last = i + 1 == list.size();
        if (last ? !paged : cursor_row() < 20) {
            ++i;
            continue;
        }
        paged = true;
        const int key = block_states_pager_key(last, pages);
        if (key == KEY_ESC || key == 'h')
            return key == KEY_ESC;
        if (key == KEY_ENTER && last) {
            show_path_to_block_banner();
            return false;
        }
        if (key == 'u') {
            std::optional<size_t> restart;
            pages.pop(restart);
            i = restart ? *restart + 1 : 0;
        } else {
            pages.push(i);
            ++i;
        }
        show_path_to_block_banner();
        show_block_heading();
        on_line = 0;
    }
    return false;
}

namespace {

struct path_to_block_run {
    int64_t selected = 0;
    bool report = false;
    state_set reported;  // the block list, when it goes into the log
};

// The reachable blocking states of d in ascending order: deadlock states
// (unmarked, without transitions) or, in livelock mode, every reachable
// state that cannot reach a marker state.
state_set find_block_states(des& d, bool livelock)
{
    state_set block;
    if (d.empty())
        return block;
    for (des_state& s : d)
        s.flags &= static_cast<uint8_t>(~STATE_REACHED);
    d[0].flags |= STATE_REACHED;
    reach_bfs(0, d);
    if (livelock)
        coreach_all_quiet(d);
    for (size_t i = 0; i < d.size(); ++i) {
        const des_state& s = d[i];
        if (!(s.flags & STATE_REACHED))
            continue;
        const bool blocked = livelock ? !(s.flags & STATE_COREACHED)
                                      : s.transitions.empty() && !(s.flags & STATE_MARKED);
        if (blocked)
            block.push_back(static_cast<int64_t>(i));
    }
    return block;
}

// One key answer, echoed unless Enter; true when it was Esc (cancelled).
void path_to_block_dialog(procedure_filing& filing, path_to_block_run& run, des& result)
{
    show_path_to_block_banner();
    if (dev_ask_input_name(filing, "Enter name of DES1 .......... ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 ...........", dev_des2_name))
        return;
    if (cursor_row() >= 20)
        new_screen();
    console_puts("Find deadlock states or livelock states ? (*d/l) ");
    int key = 0;
    if (dev_read_answer_key(key))
        return;
    newline_if_room();
    const bool livelock = key == 'l' || key == 'L';

    des d;
    int64_t init = 0;
    if (read_des_file(dev_name_slots[0], d, init) != 1)
        return;  // no result: the entry only waits for Enter
    const int64_t n = static_cast<int64_t>(d.size());
    const state_set block = find_block_states(d, livelock);
    if (block.empty()) {
        free_des(d);
        newline_if_room();
        console_printf("There does not exist blocked state in %s", dev_name_slots[0].c_str());
        return;
    }

    if (cursor_row() > 17)
        new_screen();
    show_block_heading();
    show_block_states(block);
    newline_if_room();
    for (;;) {
        if (cursor_row() > 20)
            new_screen();
        newline_if_room();
        console_puts("Enter one of block states ... ");
        if (dev_read_number(0, static_cast<long>(n - 1), run.selected, true))
            return;
        if (find_state(block, run.selected))
            break;
        if (cursor_row() > 17)
            new_screen();
        newline_if_room();
        console_printf("State %" PRId64 " is nonblocking; select the block state from block state list:",
                       run.selected);
        newline_if_room();
        newline_if_room();
        show_block_states(block);
        newline_if_room();
    }

    if (cursor_row() >= 20)
        new_screen();
    newline_if_room();
    newline_if_room();
    console_puts("Report block state list in MAKEIT.TXT? (y/n*) ");
    if (dev_read_answer_key(key))
        return;
    newline_if_room();
    run.report = key == 'y' || key == 'Y';
    if (run.report)
        run.reported = block;

    const int col = cursor_col(), row = cursor_row();
    if (!dev_show_processing("Processing: Please wait..."))
        return;
    note_run_start_time();
    des path;
    shortest_path_des(std::move(d), path, 0, run.selected);
    const bool written = dev_write_result(filing, dev_des2_name, path);
    free_des(path);
    note_run_end_time();
    move_cursor(col, row);
    if (written)
        dev_read_back(dev_des2_name, result);
}

void log_path_to_block(procedure_filing& filing, const path_to_block_run& run, const des& result)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Path-to-block(%s,%" PRId64 ")", dev_des2_name.c_str(),
                     dev_name_slots[0].c_str(), run.selected);
        std::fprintf(f, "  (%ld,%ld)", static_cast<long>(result.size()),
                     static_cast<long>(count_transitions(result)));
        if (run.report) {
            std::fputs("  Block states = [", f);
            for (size_t i = 0; i < run.reported.size(); ++i)
                std::fprintf(f, i ? ",%" PRId64 : "%" PRId64, run.reported[i]);
            std::fputs("]  ", f);
        }
    });
}

void log_shortestpath(procedure_filing& filing, const des& path, int64_t p, int64_t q)
{
    write_log_entry(filing, log_way::staged, log_indent(dev_des2_name), nullptr, [&](FILE* f) {
        std::fprintf(f, "%s = Shortestpath(%s,", dev_des2_name.c_str(), dev_name_slots[0].c_str());
        std::fprintf(f, "start [%" PRId64 "], end [%" PRId64 "])", p, q);
        std::fprintf(f, "  (%ld,%ld)  ", static_cast<long>(path.size()),
                     static_cast<long>(count_transitions(path)));
    });
}

// The Shortest-path dialog up to the computed path; false when it ended
// without one (Esc, or DES1 unreadable: named for the close).
bool shortestpath_dialog(procedure_filing& filing, des& path, int64_t& p, int64_t& q)
{
    show_banner("SHORTESTPATH", "DES2 = SHORTESTPATH (DES1, START [p], END [q])");
    show_esc_hint();
    if (dev_ask_input_name(filing, "Enter name of DES1 .... ", dev_name_slots[0]) ||
        dev_ask_output_name(filing, "Enter name of DES2 .... ", dev_des2_name))
        return false;
    des d;
    if (!dev_read_back(dev_name_slots[0], d))
        return false;
    const long last = static_cast<long>(d.size()) - 1;
    console_printf("Enter start state p of DES2 ... (between 0 and %ld) ", last);
    if (dev_read_number(0, last, p, false))
        return false;
    newline_if_room();
    newline_if_room();
    console_printf("Enter end state q of DES2 ... (between 0 and %ld) ", last);
    if (dev_read_number(0, last, q, false))
        return false;
    note_run_start_time();
    shortest_path_des(std::move(d), path, p, q);
    note_run_end_time();
    newline_if_room();
    newline_if_room();
    return true;
}

}  // namespace

void path_to_block_procedure(procedure_filing& filing)
{
    path_to_block_run run;
    run_dev_procedure(filing,
                      [&](procedure_filing& f, des& result) { path_to_block_dialog(f, run, result); },
                      [&](procedure_filing& f, const des& result) {
                          if (result.empty())
                              return;
                          log_path_to_block(f, run, result);
                          for (int r = 20; r <= MESSAGE_ROW; ++r) {
                              move_cursor(0, r);
                              clear_to_eol();
                          }
                          move_cursor(0, 21);
                          console_printf("Shortest path to selected block state is reported in %s%s",
                                         dev_des2_name.c_str(), ".DES");
                      });
    dev_cancel_flag = 0;
}

void shortestpath_procedure(procedure_filing& filing)
{
    dev_cancel_flag = 0;
    des path;
    int64_t p = 0, q = 0;
    bool computed = false;
    run_guarded([&] { computed = shortestpath_dialog(filing, path, p, q); });
    if (out_of_memory_flag) {
        out_of_memory_flag = 0;
        msg_out_of_memory();
    } else if (!computed) {
        report_procedure_failure(filing);
        return;
    } else {
        // The path is written even when it is empty, so that DES2 never
        // stands for an older result; a failed write has been reported.
        if (!dev_write_result(filing, dev_des2_name, path))
            return;
        if (count_transitions(path) > 0) {
            run_guarded([&] { log_shortestpath(filing, path, p, q); });
            out_of_memory_flag = 0;
        } else {
            // The message stands in for the entry: the empty path is filed
            // without one.
            filing.commit_without_entry();
            newline_if_room();
            if (p == q)
                console_printf("State [%" PRId64 "] is not reachable from itself along a nonempty path", q);
            else
                console_printf("State [%" PRId64 "] is not reachable from state [%" PRId64 "]", q, p);
        }
    }
    press_enter_to_return(filing);
}
