// The work names of the procedures typed at the prompts of the development
// procedures and the editor: refused as inputs and as results with the
// frame's message, and the user's file of that name left alone.
#include <gtest/gtest.h>

#include <string>

#include "devtools/dev_procedures.h"
#include "devtools/editor.h"
#include "dialogs/dev_frame.h"
#include "dialogs/work_names_fixture.h"
#include "test_support.h"

namespace {

const std::string ESC(1, 27);

const work_name_case prompt_cases[] = {
    {"an input of the development frame", path_to_block_procedure, "$$$$$$$$2\r" + ESC, "$$$$$$$$2"},
    {"a result of the development frame", path_to_block_procedure, "A\rAMBIENT$$$$0\r" + ESC,
     "AMBIENT$$$$0"},
    {"a component carried in place", ehsync_procedure, "2\rTEST4\r" + ESC, "TEST4"},
    {"the DES to edit", edit_procedure, "$$$\r" + ESC, "$$$"},
};

class WorkNames : public work_names_test, public ::testing::WithParamInterface<work_name_case> {};

TEST_P(WorkNames, RefusedAtInputAndResultPrompts)
{
    dev_cancel_flag = 0;
    expect_refused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Prompts, WorkNames, ::testing::ValuesIn(prompt_cases), test_support::case_name());

}  // namespace
