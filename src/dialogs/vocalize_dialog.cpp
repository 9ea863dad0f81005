// The vocalize dialog of the procedures menu.
#include "dialogs/dialogs.h"

void vocalize_procedure()
{
}
