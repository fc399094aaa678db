#pragma once
// The PC speaker and channel 0 of the system timer, as start-up and the end of the run
// leave them.

#include "pc/machine.h"

namespace numlines {

// Speaker off; the timer vector back to the handler saved at start-up; timer channel 0
// at mode 3 with count 0 (divisor 65,536, about 18.2 interrupts a second).
void standard_timer_and_quiet_speaker(pc::Machine& machine, pc::InterruptRoutine* saved_timer);

}  // namespace numlines
