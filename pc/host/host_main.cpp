#include "pc/host/host_main.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/host/host_machine.h"

extern char** environ;

namespace pc::host {

int host_main(int argc, char** argv, SystemEntry entry) {
    // A DOS shell passes the arguments joined by blanks, behind one leading blank.
    std::string tail;
    for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
    constexpr size_t dos_tail_limit = 127;
    if (tail.size() > dos_tail_limit) {
        std::fprintf(stderr, "numlines: the command line is %zu characters long; DOS allows at most %zu\n",
                     tail.size(), dos_tail_limit);
        return 1;
    }
    // A full disk or a file-size limit is a short count for DOS, and a closed pipe an
    // error number, never the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> environment;
    for (char** entry_string = environ; entry_string && *entry_string; ++entry_string) {
        environment.emplace_back(*entry_string);
    }
    static HostMachine machine(tail, environment);
    entry(machine);
    return 0;
}

}  // namespace pc::host
