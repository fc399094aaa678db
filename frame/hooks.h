#pragma once
// Installing the system's interrupt hooks for the run and putting the saved vectors
// back; each vector is exchanged in the table directly, through the bus, which
// disables interrupts around the change.

namespace numlines {

struct System;

// Hooks 00h, 02h, 04h, 09h and 24h in that order, and saves the timer vector 08h.
void install_hooks(System& system);
// Puts the five hooked vectors back; nothing when they are not installed.
void remove_hooks(System& system);

}  // namespace numlines
