#pragma once

namespace numlines {

struct System;

// The program's entry: probes the machine, installs the hooks, runs the start-up
// checks, prepares the run and hands over to it. Never returns.
[[noreturn]] void start_up(System& system);

}  // namespace numlines
