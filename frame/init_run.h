#pragma once

namespace numlines {

struct System;

// The run's first step: variables, string space, error state, exit code, break
// request and the floating-point unit back to their starting state.
void init_run(System& system);

}  // namespace numlines
