// The outcome of the procedure in progress.
#include "services/outcome.h"

namespace {

// The one outcome that every function below reads and changes.
procedure_outcome outcome_now;

}  // namespace

procedure_outcome& procedure_outcome_now()
{
    return outcome_now;
}

void begin_procedure_outcome()
{
    // Resets every field, the lost-entry, label and batch fields included, which
    // clear_procedure_failure leaves as they are.
    outcome_now = procedure_outcome{};
}

void set_procedure_cancelled()
{
    outcome_now.cancelled_while_waiting = true;
}

bool procedure_cancelled()
{
    return outcome_now.cancelled_while_waiting;
}

void set_procedure_failure(const std::string& text)
{
    // Once the user gave up waiting, later causes are dropped, so the procedure stays silent.
    if (outcome_now.cancelled_while_waiting)
        return;
    // Only the first cause named is kept.
    if (outcome_now.failure_text.empty())
        outcome_now.failure_text = text;
}

const std::string& procedure_failure()
{
    return outcome_now.failure_text;
}

void clear_procedure_failure()
{
    outcome_now.failure_text.clear();
    outcome_now.error_line_shown = false;
    outcome_now.cancelled_while_waiting = false;
}

void note_label_not_listed()
{
    // After a cancel the label's loss stays unsaid as well.
    if (!outcome_now.cancelled_while_waiting)
        outcome_now.label_not_listed = true;
}
