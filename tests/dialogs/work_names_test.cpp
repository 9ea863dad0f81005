// The work names of the procedures typed at the prompts of the procedures
// menu: refused as inputs and as results with the frame's message, and the
// user's file of that name left alone (no child is started).
#include <gtest/gtest.h>

#include <string>

#include "dialogs/dialogs.h"
#include "test_support.h"
#include "work_names_fixture.h"

namespace {

const std::string ESC(1, 27);

const work_name_case prompt_cases[] = {
    {"an input of the frame", trim_procedure, "TEST4\r" + ESC, "TEST4"},
    {"a result of the frame", trim_procedure, "A\ryTEST4\r" + ESC, "TEST4"},
    // Supconrobs deletes its work DES $$$$$$ after the run.
    {"Supconrobs's plant", supconrobs_procedure, "$$$$$$\r" + ESC, "$$$$$$"},
    {"Supconrobs's legal language", supconrobs_procedure, "A\r$$$$$$$$2\r" + ESC, "$$$$$$$$2"},
    // (S)Observable writes its fail DES as $$$.
    {"(S)Observable's DES2", observable_procedure, "o\rA\r$$$\r" + ESC, "$$$"},
    {"Localize's plant", localize_procedure, "AMBIENT$$$$0\r" + ESC, "AMBIENT$$$$0"},
    // Supreduce's child writes the reduction as $$$$$$$$ and it is deleted
    // once read.
    {"Supreduce's supervisor", supreduce_procedure, "A\r$$$$$$$$\r" + ESC, "$$$$$$$$"},
    // Relabel's child writes DES2 under the same work name when new labels
    // are to be asked about.
    {"Relabel's DES2", relabel_procedure, "A\r$$$$$$$$\r" + ESC, "$$$$$$$$"},
    // Allevents reads its source by a prompt of its own; after the
    // refusal the source question comes again.
    {"Allevents's DES1", allevents_procedure, "d$$$\r" + ESC, "$$$"},
};

class WorkNames : public work_names_test, public ::testing::WithParamInterface<work_name_case> {};

TEST_P(WorkNames, RefusedAtInputAndResultPrompts)
{
    expect_refused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Prompts, WorkNames, ::testing::ValuesIn(prompt_cases), test_support::case_name());

}  // namespace
