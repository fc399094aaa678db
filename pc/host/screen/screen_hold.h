#pragma once
// Who may touch the painter and the terminal: the run, or while the run waits, the
// screen's own thread (see pc/host/process/threads.h for how long each keeps it). The
// run gives the hold up before it waits and takes it back when it goes on, waiting, if
// the screen's thread has it, until that thread lets go or the wait's bound ends: it
// is woken at once when the thread lets go. Taking it for the run is async-signal-safe,
// so a fatal signal's handler on the run's thread may take it too.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pc::host {

class ScreenHold {
public:
    // The run holds it from the start.
    ScreenHold() = default;
    ScreenHold(const ScreenHold&) = delete;
    ScreenHold& operator=(const ScreenHold&) = delete;

    // On the run's thread.
    void give_up() { holder_.store(nobody, std::memory_order_release); }
    // Waits at most the bound; false when the screen's thread held it all that time.
    bool take_within(std::chrono::milliseconds bound) noexcept;

    // On the screen's thread: never waits.
    bool try_take_for_thread() noexcept;
    void give_back_from_thread() noexcept;

private:
    static constexpr uint32_t run = 0;
    static constexpr uint32_t nobody = 1;
    static constexpr uint32_t screen_thread = 2;

    bool try_take_for_run() noexcept;

    std::atomic<uint32_t> holder_{run};
};

}  // namespace pc::host
