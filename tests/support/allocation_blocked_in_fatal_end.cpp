// Linked into a copy of numlines for the tests: every C++ allocation or release made
// inside a fatal signal's handler waits for good, as one would whose signal came while
// the interrupted code held the allocator's lock. A handler that allocates (or frees)
// then never ends.
//
// Inside the fatal end, in its handler or where it waited for screen work, the fatal
// signals are blocked and SIGINT is not; nowhere else is that so for long (the helper
// threads block SIGINT too).

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

bool inside_fatal_handler() {
    sigset_t blocked{};
    return pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGQUIT) == 1 &&
           sigismember(&blocked, SIGINT) == 0;
}

void wait_for_good_inside_fatal_handler() {
    if (inside_fatal_handler()) {
        for (;;) pause();
    }
}

void* allocate(std::size_t size) {
    wait_for_good_inside_fatal_handler();
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* block) {
    if (block == nullptr) return;
    wait_for_good_inside_fatal_handler();
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
