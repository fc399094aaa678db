#pragma once
// Installing the system's interrupt hooks for the run and putting the saved vectors
// back; each vector is exchanged in the table with interrupts disabled.

namespace numlines {

struct System;

void install_hooks(System& system);
void remove_hooks(System& system);

}  // namespace numlines
