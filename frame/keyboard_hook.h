#pragma once
// The hook on the keyboard's hardware interrupt (09h): Ctrl+Break becomes a request to
// stop after the current record; every other key goes on to the saved handler.

#include <atomic>
#include <cstdint>

#include "frame/hooked_vectors.h"
#include "pc/machine.h"

namespace numlines {

class KeyboardHook final : public pc::InterruptRoutine {
public:
    // Sets break_pending on Ctrl+Break; hands every other key to what the vector held.
    KeyboardHook(pc::Machine& machine, std::atomic<bool>& break_pending, const HookedVectors& hooked)
        : machine_(machine), break_pending_(break_pending), hooked_(hooked) {}
    void enter(pc::InterruptFrame& frame) override;

    // Forgets the last scan code byte, as at the start of the run.
    void forget_last_scan_code() { last_scan_code_.store(0, std::memory_order_relaxed); }

private:
    pc::Machine& machine_;
    std::atomic<bool>& break_pending_;
    const HookedVectors& hooked_;
    // Written only by the interrupt; an atomic because the run resets it.
    std::atomic<uint8_t> last_scan_code_{0};
};

}  // namespace numlines
