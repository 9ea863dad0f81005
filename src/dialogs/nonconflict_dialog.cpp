// The nonconflict dialog of the procedures menu.
#include "dialogs/dialogs.h"

void nonconflict_procedure()
{
}
