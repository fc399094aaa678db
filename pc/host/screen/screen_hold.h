#pragma once
// Who may touch the painter and the terminal: the run, or while the run waits, the
// screen's own thread (pc/host/process/threads.h says how long each keeps it). The run
// releases the hold before it waits and acquires it again when it goes on, waiting, if
// the screen's thread has it, until that thread releases it or the wait's bound ends:
// it is woken at once when the thread releases it. Acquiring it for the run is
// async-signal-safe, so a fatal signal's handler on the run's thread may acquire it too.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pc::host {

class ScreenHold {
public:
    // The run has it from the start.
    ScreenHold() = default;
    ScreenHold(const ScreenHold&) = delete;
    ScreenHold& operator=(const ScreenHold&) = delete;

    // On the run's thread.
    void release() { holder_.store(nobody, std::memory_order_release); }
    // Waits at most the bound; false when the screen's thread had it all that time.
    bool acquire_within(std::chrono::milliseconds bound) noexcept;

    // On the screen's thread: never waits.
    bool try_acquire_for_thread() noexcept;
    void release_from_thread() noexcept;

private:
    static constexpr uint32_t run = 0;
    static constexpr uint32_t nobody = 1;
    static constexpr uint32_t screen_thread = 2;

    bool try_acquire_for_run() noexcept;

    std::atomic<uint32_t> holder_{run};
};

}  // namespace pc::host
