// The two console calls of the child runner (services/workfiles.cpp), for
// fuzz targets that link the work-file readers without the console: they
// start no child, so there is no screen to hand over.
#include "services/console.h"

void console_before_child() {}
void console_after_child() {}
