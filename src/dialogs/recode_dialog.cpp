// The recode dialog of the procedures menu.
#include "dialogs/dialogs.h"

void recode_procedure()
{
}
