// The outconsis dialog of the procedures menu.
#include "dialogs/dialogs.h"

void outconsis_procedure()
{
}
