// The higen dialog of the procedures menu.
#include "dialogs/dialogs.h"

void higen_procedure()
{
}
