// Linked into a copy of numlines for the tests: once the file named by
// NUMLINES_TEST_FAULT_FILE exists, the screen's own thread faults (a read of a page
// that may not be read), as a fault of its own code would.
//
// The screen's thread is told apart by its name.

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool on_screen_thread() {
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strcmp(name, "numlines-screen") == 0;
}

void fault_once_asked() {
    const char* trigger = std::getenv("NUMLINES_TEST_FAULT_FILE");
    if (trigger == nullptr || !on_screen_thread() || access(trigger, F_OK) != 0) return;
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    [[maybe_unused]] const volatile char byte = *static_cast<volatile char*>(page);
}

}  // namespace

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout_ms) {
    fault_once_asked();
    const timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
    return ppoll(descriptors, count, timeout_ms < 0 ? nullptr : &limit, nullptr);
}
