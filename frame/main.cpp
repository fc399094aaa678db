// numlines: numbers the lines of a text file into "outfile.txt".

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame/start_up.h"
#include "frame/system.h"
#include "pc/host/host_machine.h"

extern char** environ;

int main(int argc, char** argv) {
    // A DOS shell passes the arguments joined by blanks, behind one leading blank.
    std::string tail;
    for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
    constexpr size_t dos_tail_limit = 127;
    if (tail.size() > dos_tail_limit) {
        std::fprintf(stderr, "numlines: the command line is %zu characters long; DOS allows at most %zu\n",
                     tail.size(), dos_tail_limit);
        return 1;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);

    static pc::host::HostMachine machine(tail, environment);
    static numlines::System system(machine);
    numlines::start_up(system);
}
