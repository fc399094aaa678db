#pragma once

namespace numlines {

struct System;

// The one termination path: timer and speaker, close all files, restore the console
// and the vectors, then DOS terminate with exit_code, or DOS's Ctrl+Break exit when
// the user stopped the run.
[[noreturn]] void end_run(System& system);

}  // namespace numlines
