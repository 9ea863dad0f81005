// Placeholder of the main loop until the main options screen exists: the
// program ends as soon as it is reached.
#include "shell/main_loop.h"

void main_loop()
{
}
