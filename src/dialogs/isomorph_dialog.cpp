// The isomorph dialog of the procedures menu.
#include "dialogs/dialogs.h"

void isomorph_procedure()
{
}
