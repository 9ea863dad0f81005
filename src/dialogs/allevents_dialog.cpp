// The allevents dialog of the procedures menu.
#include "dialogs/dialogs.h"

void allevents_procedure()
{
}
