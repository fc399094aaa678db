/*
 * Passes the right to use the screen between the run and the screen's thread through one atomic
 * word, which is also the futex the run sleeps on. The thread takes the word only from nobody and
 * gives up at once otherwise, while the run retries until its deadline. Taking it acquires and
 * giving it up releases, so each holder sees what the previous one wrote.
 */
#include "pc/host/screen/screen_hold.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace pc::host {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the hold is waited for as a plain word");

uint32_t* word_of(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while the word holds the value, until woken or the timeout ends.
void wait_while(std::atomic<uint32_t>& word, uint32_t value, std::chrono::nanoseconds timeout) noexcept {
    // A timespec's nanoseconds must stay below one billion, so 1500 ms becomes 1 s and 500000000
    // ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
    syscall(SYS_futex, word_of(word), FUTEX_WAIT_PRIVATE, value, &relative, nullptr, 0);
}

}  // namespace

bool ScreenHold::try_acquire_for_run() noexcept {
    uint32_t expected = nobody;
    // A run that already has the hold succeeds without changing it, so a handler that interrupts
    // the holding run does not wait for itself.
    return holder_.load(std::memory_order_acquire) == run ||
           holder_.compare_exchange_strong(expected, run, std::memory_order_acquire);
}

bool ScreenHold::acquire_within(std::chrono::milliseconds bound) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        if (try_acquire_for_run()) return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        // If the thread let go after the failed try, the word no longer matches and the kernel
        // returns at once, so no wake-up is lost.
        wait_while(holder_, screen_thread, left);
    }
}

bool ScreenHold::try_acquire_for_thread() noexcept {
    uint32_t expected = nobody;
    return holder_.compare_exchange_strong(expected, screen_thread, std::memory_order_acquire);
}

void ScreenHold::release_from_thread() noexcept {
    holder_.store(nobody, std::memory_order_release);
    // The run may be waiting for it: only the run ever waits.
    syscall(SYS_futex, word_of(holder_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace pc::host
