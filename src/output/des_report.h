// Plain-text reports of a DES and of control data, written to a stream the
// caller has opened (a printer stream, a .PDS/.PDT file, <name>.TXT). The
// layouts are fixed to the column; line ends are "\n" only. The reports
// never fail on their own: stream errors are the caller's to check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "des/des.h"

// The DES report: header line, marker states, vocal states, transitions.
// `init` is the init value of the file header, printed as the initial state.
// `allow_all_marked` permits the short form "marker states: all".
void des_text_report(FILE* out, const std::string& name, const des& d, int64_t init,
                     bool allow_all_marked);
void write_des_report_header(FILE* out, const std::string& name, const des& d, int64_t init);
void write_des_report_marker_states(FILE* out, const des& d, bool allow_all_marked);
void write_des_report_vocal_states(FILE* out, const des& d);
void write_des_report_transitions(FILE* out, const des& d);
// True when some state has a vocal output (the reports and SHOW list the
// vocal states then, else "vocal states: none").
bool has_vocal_state(const des& d);

// The control-data report: heading with the controllability verdict, then
// "empty.\n" or the list of disabled events per supervisor state and "\n".
void dat_text_report(FILE* out, const std::string& name, const des& table);
// The heading; the verdict is all_events_controllable over the table.
void write_dat_report_header(FILE* out, const std::string& name, const des& table);
// The body: "\n", the entries with disabled events, "\n". Written only for a
// table that disables some event.
void write_dat_report_control_data(FILE* out, const des& table);
// The entries with disabled events in the report's line layout, shared by the
// text report and the PostScript one: `start_line(indent)` starts each line
// (indent 4 before an entry, 9 before the continuation of a long one), and
// the state numbers, events and padding go to `out`. Two entries share a
// line when both have at most 6 events and the first began the line; the
// first then fills seven event fields.
void write_dat_entries(FILE* out, const des& table, const std::function<void(int indent)>& start_line);
// True when some entry disables an event.
bool control_table_disables_any(const des& table);
