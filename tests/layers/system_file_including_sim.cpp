// Stands for a system source that reaches past the faces; it must not build.
#include "frame/system.h"
#include "pc/sim/sim_machine.h"
