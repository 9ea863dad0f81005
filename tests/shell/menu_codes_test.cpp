// The menus against the child's dispatcher: every row of the three menu
// tables that runs a dialog says here which procedure codes that dialog
// runs in a child (none for a procedure computed in this process), and each
// of those codes has its handler. A new row fails until it is listed; a
// code named here that the dispatch table lacks (a code added without
// raising PROC_CODE_COUNT and without its row) fails at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/create_dialog.h"
#include "dialogs/dialogs.h"
#include "output/directory_listing.h"
#include "output/file_ads.h"
#include "output/graphviz.h"
#include "output/print_file.h"
#include "output/show_des.h"
#include "output/show_text.h"
#include "runner/dispatch.h"
#include "services/child_protocol.h"
#include "shell/menus.h"

namespace {

struct dialog_codes {
    void (*target)(procedure_filing& filing);
    std::vector<int> codes;  // the codes its child runs write into mola.prm
};

// Read from each dialog's source: the prm writer or prm_write_file it calls.
const std::vector<dialog_codes>& child_codes()
{
    static const std::vector<dialog_codes> table = {
        // The procedures menu.
        {create_procedure, {}},
        {selfloop_procedure, {PROC_SELFLOOP}},
        {trim_procedure, {PROC_TRIM}},
        {sync_procedure, {PROC_SYNC}},
        {meet_procedure, {PROC_MEET}},
        {supcon_procedure, {PROC_SUPCON}},
        {mutex_procedure, {PROC_MUTEX}},
        {condat_procedure, {PROC_CONDAT}},
        {supreduce_procedure, {PROC_CONDAT, PROC_SUPREDUCE}},
        {minstate_procedure, {PROC_MINSTATE}},
        {complement_procedure, {PROC_COMPLEMENT}},
        {localize_procedure, {PROC_SYNC}},  // the product check
        {force_procedure, {PROC_FORCE}},
        {project_procedure, {PROC_PROJECT}},
        {relabel_procedure, {PROC_RELABEL}},
        {vocalize_procedure, {PROC_VOCALIZE}},
        {outconsis_procedure, {PROC_OUTCONSIS}},
        {hiconsis_procedure, {PROC_HICONSIS}},
        {higen_procedure, {PROC_HIGEN}},
        {allevents_procedure, {PROC_ALLEVENTS}},
        {supnorm_procedure, {PROC_SUPNORM}},
        {supscop_procedure, {PROC_SUPSCOP}},
        {supconrobs_procedure, {PROC_SUPCONROBS}},
        {supqc_procedure, {PROC_SUPQC}},
        {isomorph_procedure, {PROC_ISOMORPH}},
        {nonconflict_procedure, {PROC_NONCONFLICT}},
        {observable_procedure, {PROC_OBSERVABLE}},
        {natobs_procedure, {}},
        {suprobs_procedure, {PROC_SUPROBS}},
        {uncertmod_procedure, {PROC_UNCERTMOD}},
        {edit_procedure, {}},
        {recode_procedure, {PROC_RECODE}},
        {list_user_directory, {}},
        {show_des_procedure, {}},
        {show_dat_procedure, {}},
        {show_txt_procedure, {}},
        {file_des_procedure, {}},
        {file_dat_procedure, {}},
        {file_ads_procedure, {}},
        {convert_des_procedure, {}},
        {display_gif_procedure, {}},
        {open_makeit_log, {}},
        {print_des_procedure, {}},
        {print_dat_procedure, {}},
        {print_txt_procedure, {}},
        {development_menu_1, {}},
        {development_menu_2, {}},
        // The development menus: all computed in this process.
        {path_to_block_procedure, {}},
        {shortestpath_procedure, {}},
        {extendocc_procedure, {}},
        {exlocalize_procedure, {}},
        {supqc_lcc_procedure, {}},
        {suprobs_language_procedure, {}},
        {supcon_components_procedure, {}},
        {attach_procedure, {}},
        {ehmeet_procedure, {}},
        {ehsync_procedure, {}},
        {project_dev_procedure, {}},
        {relobs_procedure, {}},
        {suprcoobs_procedure, {}},
        {uncertaintyset_procedure, {}},
        {statemap_procedure, {}},
        {invrelabel_procedure, {}},
    };
    return table;
}

const dialog_codes* codes_of(void (*target)(procedure_filing& filing))
{
    for (const dialog_codes& d : child_codes())
        if (d.target == target)
            return &d;
    return nullptr;
}

TEST(MenuCodes, EveryRowRunsOnlyCodesWithAHandler)
{
    for (const menu_row& row : menu_rows()) {
        if (!row.target)
            continue;
        SCOPED_TRACE(std::string(row.menu) + " menu, keys " + row.keys);
        const dialog_codes* d = codes_of(row.target);
        if (!d) {
            ADD_FAILURE() << "a menu row not listed in child_codes(): add it with the codes its "
                             "dialog runs in a child";
            continue;
        }
        for (int code : d->codes)
            EXPECT_TRUE(procedure_code_handled(code))
                << "code " << code << " has no row in the dispatch table (PROC_CODE_COUNT is "
                << PROC_CODE_COUNT << ")";
    }
}

// A listed dialog that no row runs any more is an entry left behind.
TEST(MenuCodes, EveryListedDialogIsOnAMenu)
{
    const std::vector<menu_row> rows = menu_rows();
    for (const dialog_codes& d : child_codes()) {
        bool found = false;
        for (const menu_row& row : rows)
            found = found || row.target == d.target;
        EXPECT_TRUE(found) << "a dialog of child_codes() is on no menu";
    }
}

}  // namespace
