// numlines: numbers the lines of a text file into "outfile.txt".

#include "frame/start_up.h"
#include "frame/system.h"
#include "pc/host/host_main.h"

int main(int argc, char** argv) {
    return pc::host::host_main(argc, argv, [](pc::Machine& machine) {
        static numlines::System system(machine);
        numlines::start_up(system);
    });
}
