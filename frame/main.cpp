// numlines: numbers the lines of a text file into "outfile.txt".

#include "frame/start_up.h"
#include "frame/system.h"
#include "pc/host/host_main.h"

// Built with the bulk lane unless told otherwise.
#ifndef NUMLINES_BULK_LANE
#define NUMLINES_BULK_LANE 1
#endif

int main(int argc, char** argv) {
    return pc::host::host_main(argc, argv, [](pc::Machine& machine) {
        static numlines::System system(machine);
        system.bulk_lane.enabled = NUMLINES_BULK_LANE != 0;
        numlines::start_up(system);
    });
}
