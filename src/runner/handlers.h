// The child's procedure handlers, one per procedure code (runner/dispatch.h
// holds the table that selects them).
#pragma once

#include "runner/dispatch.h"

// One-DES operations
void handle_trim(unique_file& prm);

// Products and supervisors
void handle_supcon(unique_file& prm);
