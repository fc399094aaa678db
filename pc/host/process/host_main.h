#pragma once
// The host side of the program's entry: the command tail and environment as DOS would
// hand them over, then the system's start on the host machine.

namespace pc {
class Machine;
}

namespace pc::host {

using SystemEntry = void (*)(Machine& machine);

// Refuses a command line longer than DOS allows, or a start for which the host lacks
// a descriptor, the thread or memory (one line on standard error, status 1), else
// runs the entry.
int host_main(int argc, char** argv, SystemEntry entry);

}  // namespace pc::host
