// The DES and control-data text reports. Cell layouts:
//   marker states  "%7ld "              eight a line
//   vocal states   "[%5ld,%4d]   "      five a line (state numbers widen
//                                       with the state count, cells stay 15)
//   transitions    "[%5ld,%3d,%5ld]  "  four a line (widths fixed; larger
//                                       numbers widen the cell)
//   control data   "%4ld:" then 5-character event fields, 13 on an entry's
//                  first line and 12 on each continuation; two short entries
//                  (at most 6 events each) may share a line.
// Label events (12000 up) print as their numbers here, the empty event as "e".
#include "output/des_report.h"

#include "des/basic_ops.h"

// Prints the name, the state count, the state range 0 to n-1 and `init` on one line; a DES with no
// states prints "empty" and "none" instead of the range and initial state. For 3 states and init 0
// this gives "# states: 3    state set: 0 ... 2    initial state: 0".
void write_des_report_header(FILE* out, const std::string& name, const des& d, int64_t init)
{
    const long n = static_cast<long>(d.size());
    std::fprintf(out, "%s    # states: %ld", name.c_str(), n);
    if (n <= 0) {
        std::fputs("    state set: empty ", out);
        std::fputs("    initial state: none\n", out);
    } else {
        std::fprintf(out, "    state set: 0 ... %ld", n - 1);
        std::fprintf(out, "    initial state: %ld\n", static_cast<long>(init));
    }
}

void write_des_report_marker_states(FILE* out, const des& d, bool allow_all_marked)
{
    // The marked states are counted first so one of three forms can be chosen: "none", "all" (only
    // when `allow_all_marked` holds and every state is marked), or the full list.
    size_t marked = 0;
    for (const des_state& s : d)
        if (s.flags & STATE_MARKED)
            ++marked;
    if (marked == 0) {
        std::fputs("marker states: none\n", out);
        std::fputs("\n", out);
        return;
    }
    if (allow_all_marked && marked == d.size()) {
        std::fputs("marker states: all\n", out);
        std::fputs("\n", out);
        return;
    }
    std::fputs("marker states:       ", out);
    std::fputs("\n", out);
    std::fputs("\n", out);
    size_t cells = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (!(d[i].flags & STATE_MARKED))
            continue;
        std::fprintf(out, "%7ld ", static_cast<long>(i));
        // A line ends after every eighth cell. With 10 marked states, 8 share the first line and 2
        // the second, which the newline after the loop ends.
        if (++cells % 8 == 0)
            std::fputs("\n", out);
    }
    std::fputs("\n", out);
}

bool has_vocal_state(const des& d)
{
    // Stops at the first state whose vocal output is above zero.
    for (const des_state& s : d)
        if (vocal_of(s) > 0)
            return true;
    return false;
}

void write_des_report_vocal_states(FILE* out, const des& d)
{
    if (!has_vocal_state(d)) {
        std::fputs("\n", out);
        std::fputs("vocal states: none\n", out);
        std::fputs("\n", out);
        return;
    }
    std::fputs("\n", out);
    std::fputs("vocal states:       \n", out);
    // The state-number width grows with the state count while the trailing spaces shrink, so every
    // cell stays 15 characters. With 200000 states the middle format "[%6ld,%4d]  " is used.
    const char* format = d.size() <= 100000    ? "[%5ld,%4d]   "
                         : d.size() <= 1000000 ? "[%6ld,%4d]  "
                                               : "[%7ld,%4d] ";
    size_t cells = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        int output = vocal_of(d[i]);
        if (output <= 0)
            continue;
        std::fprintf(out, format, static_cast<long>(i), output);
        if (++cells % 5 == 0)
            std::fputs("\n", out);
    }
    std::fputs("\n", out);
}

void write_des_report_transitions(FILE* out, const des& d)
{
    // Counting comes first so that a DES without transitions gets the single "empty" line, with
    // none of the headings and blank lines.
    const int64_t total = count_transitions(d);
    if (total == 0) {
        std::fputs("transition table : empty\n", out);
        return;
    }
    std::fputs("\n", out);
    std::fprintf(out, "# transitions: %ld\n", static_cast<long>(total));
    std::fputs("\n", out);
    std::fputs("transitions: \n", out);
    std::fputs("\n", out);
    int64_t cells = 0;
    // Transitions are listed state by state, in the order each state stores them, four cells to a
    // line.
    for (size_t i = 0; i < d.size(); ++i) {
        for (const des_transition& t : d[i].transitions) {
            // The empty event prints as "e" in the same three-character field a numbered event
            // uses, so the columns stay aligned.
            if (t.event == EMPTY_EVENT)
                std::fprintf(out, "[%5ld,  e,%5ld]  ", static_cast<long>(i),
                             static_cast<long>(t.target));
            else
                std::fprintf(out, "[%5ld,%3d,%5ld]  ", static_cast<long>(i), t.event,
                             static_cast<long>(t.target));
            if (++cells % 4 == 0)
                std::fputs("\n", out);
        }
    }
    std::fputs("\n", out);
}

void des_text_report(FILE* out, const std::string& name, const des& d, int64_t init,
                     bool allow_all_marked)
{
    write_des_report_header(out, name, d, init);
    std::fputs("\n", out);
    write_des_report_marker_states(out, d, allow_all_marked);
    write_des_report_vocal_states(out, d);
    write_des_report_transitions(out, d);
}

bool control_table_disables_any(const des& table)
{
    // One entry with any stored event is enough for the table to disable something.
    for (const des_state& entry : table)
        if (!entry.transitions.empty())
            return true;
    return false;
}

void write_dat_report_header(FILE* out, const std::string& name, const des& table)
{
    std::fprintf(out, "%s\n", name.c_str());
    std::fputs("\n\n", out);
    std::fputs("Control data are displayed as a list of supervisor states\n", out);
    std::fputs("where disabling occurs, together with the events that must\n", out);
    std::fputs("be disabled there.\n\n", out);
    std::fprintf(out, "%s is ", name.c_str());
    std::fputs(all_events_controllable(table) ? "CONTROLLABLE" : "NOT CONTROLLABLE", out);
    std::fputs("\n\n", out);
    std::fputs("control data:\n", out);
}

void write_dat_entries(FILE* out, const des& table, const std::function<void(int indent)>& start_line)
{
    // These three values describe the previous entry written. They decide whether the next entry
    // may share its line.
    bool have_previous = false;
    bool previous_began_line = false;
    size_t previous_count = 0;
    for (size_t state = 0; state < table.size(); ++state) {
        const std::vector<des_transition>& events = table[state].transitions;
        const size_t k = events.size();
        if (k == 0)
            continue;
        bool begins_line = true;
        // Sharing needs the previous entry to have started its line, so at most two entries ever
        // share one. The padding fills the previous entry out to seven event fields: after 3
        // events, four fields of five spaces are written.
        if (have_previous && previous_began_line && previous_count <= 6 && k <= 6) {
            for (size_t f = previous_count; f < 7; ++f)
                std::fputs("     ", out);
            begins_line = false;
        } else {
            start_line(4);
        }
        std::fprintf(out, "%4ld:", static_cast<long>(state));
        for (size_t j = 0; j < k; ++j) {
            if (events[j].event == EMPTY_EVENT)
                std::fputs("e    ", out);
            else
                std::fprintf(out, "%4d ", events[j].event);
            // A continuation line starts after event index 12 and after every 12 events beyond it,
            // never after the last event. With 14 events, 13 go on the first line and 1 on a line
            // indented 9. With exactly 13 events there is no break.
            if (j > 0 && j % 12 == 0 && j + 1 != k)
                start_line(9);
        }
        have_previous = true;
        previous_began_line = begins_line;
        previous_count = k;
    }
}

void write_dat_report_control_data(FILE* out, const des& table)
{
    std::fputs("\n", out);
    // Each line start writes a newline and then `indent` spaces, so the first entry also begins on
    // a new line after the blank line written just before.
    write_dat_entries(out, table, [out](int indent) { std::fprintf(out, "\n%*s", indent, ""); });
    std::fputs("\n", out);
}

void dat_text_report(FILE* out, const std::string& name, const des& table)
{
    write_dat_report_header(out, name, table);
    // A table with no disabled events ends the report with "empty." and skips the body along with
    // its closing blank line.
    if (!control_table_disables_any(table)) {
        std::fputs("empty.\n", out);
        return;
    }
    write_dat_report_control_data(out, table);
    std::fputs("\n", out);
}
