// The hiconsis dialog of the procedures menu.
#include "dialogs/dialogs.h"

void hiconsis_procedure()
{
}
