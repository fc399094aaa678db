#include "pc/host/process/host_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "pc/host/host_machine.h"
#include "pc/host/process/own_descriptors.h"

extern char** environ;

namespace pc::host {

namespace {

// One line on standard error and status 1: the start went no further, and nothing
// was opened or created.
int refuse_start(const char* what) {
    std::fprintf(stderr, "numlines: cannot start: %s\n", what);
    return 1;
}

// Once the descriptors, the cache and the thread are taken, the run's few small
// allocations come from the heap's slack. Made sure of while a refusal is still clean;
// it also catches a runtime so short of memory that it could not even report it.
bool heap_has_slack() {
    constexpr size_t slack_bytes = size_t{96} * 1024;  // below the size that malloc maps on its own
    static void* volatile probe = nullptr;  // volatile: the allocation must really happen
    probe = std::malloc(slack_bytes);
    if (probe == nullptr) return false;
    std::free(probe);
    return true;
}

}  // namespace

int host_main(int argc, char** argv, SystemEntry entry) {
    // Before anything else takes a descriptor.
    if (!hold_closed_standard_descriptors()) return refuse_start("no descriptor to hold a closed standard one");
    if (!heap_has_slack()) return refuse_start("not enough memory");
    // A DOS shell passes the arguments joined by blanks, behind one leading blank,
    // which counts against the 127 characters of the tail.
    std::string tail;
    for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
    constexpr size_t dos_tail_limit = 127;
    if (tail.size() > dos_tail_limit) {
        std::fprintf(stderr, "numlines: the name has %zu characters; DOS allows at most %zu\n", tail.size() - 1,
                     dos_tail_limit - 1);
        return 1;
    }
    // A full disk or a file-size limit is a short count for DOS, and a closed pipe an
    // error number, never the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    // Everything the run needs from the host is taken here, before the input is opened.
    HostMachine* machine = nullptr;
    try {
        std::vector<std::string> environment;
        size_t entries = 0;
        while (environ != nullptr && environ[entries] != nullptr) ++entries;
        environment.reserve(entries);
        for (size_t i = 0; i < entries; ++i) environment.emplace_back(environ[i]);
        static HostMachine host_machine(tail, environment);
        machine = &host_machine;
    } catch (const std::system_error& failure) {
        return refuse_start(failure.what());
    } catch (const std::bad_alloc&) {
        return refuse_start("not enough memory");
    }
    entry(*machine);
    return 0;
}

}  // namespace pc::host
