// Linked into a copy of numlines for the tests: once the file named by
// NUMLINES_TEST_FAULT_FILE exists, the screen's own thread faults (a read of a page
// that may not be read), as a fault of its own code would.
//
// The screen's thread is told apart by its wait: a poll of two descriptors, an event
// descriptor first, on a thread other than the process's first.

#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool on_screen_thread(const pollfd* descriptors, nfds_t count) {
    if (count != 2 || syscall(SYS_gettid) == getpid()) return false;
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptors[0].fd);
    return readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strstr(target, "eventfd") != nullptr;
}

void fault_once_asked(const pollfd* descriptors, nfds_t count) {
    const char* trigger = std::getenv("NUMLINES_TEST_FAULT_FILE");
    if (trigger == nullptr || access(trigger, F_OK) != 0 || !on_screen_thread(descriptors, count)) return;
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    [[maybe_unused]] const volatile char byte = *static_cast<volatile char*>(page);
}

}  // namespace

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout_ms) {
    fault_once_asked(descriptors, count);
    const timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
    return ppoll(descriptors, count, timeout_ms < 0 ? nullptr : &limit, nullptr);
}
