#pragma once
// The hook on the keyboard's hardware interrupt (09h): Ctrl+Break becomes a request to
// stop after the current record; every other key goes on to the saved handler.

#include <atomic>
#include <cstdint>

#include "pc/machine.h"

namespace numlines {

struct System;

class KeyboardHook final : public pc::InterruptRoutine {
public:
    explicit KeyboardHook(System& system) : system_(system) {}
    void enter(pc::InterruptFrame& frame) override;

    // Forgets the last scan code byte, as at the start of the run.
    void forget_last_scan_code() { last_scan_code_.store(0, std::memory_order_relaxed); }

private:
    System& system_;
    // Written only by the interrupt; an atomic because the run resets it.
    std::atomic<uint8_t> last_scan_code_{0};
};

}  // namespace numlines
