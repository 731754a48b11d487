// Code 128 drawn from its symbol values with the standard's bar patterns, so
// that every function character and code set change prints as it was sent.
#pragma once

#include <vector>

#include "render_symbol.h"

namespace sim {

// Symbol values: a start value 103-105 first, then data values 0-102. The
// check character and the stop pattern are added here; the matrix is one
// row of modules without quiet zones.
ModuleMatrix Code128Modules(const std::vector<int>& values);

}  // namespace sim
