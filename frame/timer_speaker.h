#pragma once
// The PC speaker and channel 0 of the system timer, as start-up and the end of the run
// leave them.

namespace numlines {

struct System;

// Speaker off; the timer vector back to its saved handler; timer channel 0 at mode 3 with count 0 (divisor 65,536, about 18.2
// interrupts a second).
void standard_timer_and_quiet_speaker(System& system);

}  // namespace numlines
