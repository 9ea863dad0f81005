// Child handlers of the conversion, dump and report codes: a GIF of a DES,
// a DES or DAT as a table in mola.rst, and the text reports to <name>.TXT.
#include <cstdio>
#include <functional>

#include "des/des_file.h"
#include "output/des_report.h"
#include "output/graphviz.h"
#include "runner/child_names.h"
#include "runner/handler_args.h"
#include "runner/handlers.h"
#include "services/child_protocol.h"
#include "services/child_results.h"
#include "services/input.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "services/settings.h"
#include "services/workfiles.h"

// Load `name` and keep the init value of its file header.
static void load_with_init(const std::string& name, des& d, int64_t& init)
{
    if (!read_des_file(name, d, init))
        child_end(RESULT_INPUT_UNREADABLE);
}

// The DES (or DAT) name and the report's name of a text report. A report
// may not take a name reserved for the program's files (reserved_result_name):
// one named MAKEIT or EVENTLIST would write over the log or the label list.
// Such a name is said on standard output and refused as a bad argument is,
// before anything is written.
static void prm_need_report_names(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    const std::string refused = reserved_result_name(child_des2_name);
    if (refused.empty())
        return;
    std::printf("%s\n", refused.c_str());
    std::fflush(stdout);
    prm_reject(prm);
}

// <user directory>name.TXT written by `write` under its work name, for the
// parent to file; a report that cannot be created or written in full ends
// the child with RESULT_OUTPUT_UNWRITABLE and leaves the earlier one as it
// was. The write path would map the name by itself, except for a report
// named EVENTLIST, whose file the write path leaves to the label list: the
// work name is taken here so that a report never lands on the list.
static void write_text_report(const std::string& name, const std::function<void(FILE*)>& write)
{
    if (!replace_file_with(child_result_path(user_directory_prefix + name + ".TXT"), write))
        child_end(RESULT_OUTPUT_UNWRITABLE);
}

// Convert (code 30): DES name, GIF name; no colours. A failed conversion
// leaves no mola.rst unless it ran out of memory.
void handle_convert_gif(unique_file& prm)
{
    prm_need_des_names(prm, 2);
    prm_done(prm);
    if (convert_des_to_gif(child_des1_name, child_des2_name, 0) == 0)
        return;
    child_check_memory();
    child_end_without_result();
}

// DES dump (code 31): name, kind (-1 control data, else a DES); the table
// goes into mola.rst and the child ends.
void handle_des_dump(unique_file& prm)
{
    prm_need_name(prm, child_des1_name);
    int kind = prm_need_number(prm);
    prm_done(prm);
    const bool control_data = kind == -1;
    des d;
    int64_t init = control_data ? -1 : 0;
    load_with_init(child_des1_name, d, init);
    child_check_memory();
    rst_write_des_dump(d, control_data);
    child_end_without_result();
}

// DES text report (code 33): DES name, text name; the long form, which
// lists the marked states even when every state is marked.
void handle_file_des_text(unique_file& prm)
{
    prm_need_report_names(prm);
    prm_done(prm);
    des d;
    int64_t init = 0;
    load_with_init(child_des1_name, d, init);
    child_check_memory();
    write_text_report(child_des2_name, [&](FILE* f) {
        des_text_report(f, child_des1_name, d, init, false);
    });
}

// Control-data text report (code 34): DAT name, text name.
void handle_file_dat_text(unique_file& prm)
{
    prm_need_report_names(prm);
    prm_done(prm);
    des d;
    int64_t init = -1;
    load_with_init(child_des1_name, d, init);
    child_check_memory();
    write_text_report(child_des2_name, [&](FILE* f) { dat_text_report(f, child_des1_name, d); });
}
