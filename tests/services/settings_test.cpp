// mola.ini loading, defaults and rewrites.
#include <gtest/gtest.h>

#include "services/settings.h"
#include "test_support.h"
