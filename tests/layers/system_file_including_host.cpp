// Stands for a system source that reaches past the faces; it must not build.
#include "frame/system.h"
#include "pc/host/host_machine.h"
