#pragma once
#include <cstdint>

namespace numlines {

struct System;

// Settles the code (a pending floating-point error first), writes the error report
// with the pgm-ctr of the call under way, and ends the run.
[[noreturn]] void raise_error(System& system, uint16_t recorded_code);

}  // namespace numlines
