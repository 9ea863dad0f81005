// The force dialog of the procedures menu.
#include "dialogs/dialogs.h"

void force_procedure()
{
}
