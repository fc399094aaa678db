// Stands for a system source: it may include the faces and the system's own folders.
#include "frame/system.h"
#include "pc/machine.h"
