#pragma once
// The handler on vector 24h: DOS's critical errors come back to dos_call as a note,
// never as DOS's own prompt.

#include <atomic>
#include <cstdint>

#include "pc/machine.h"

namespace numlines {

// Notes class + 1 and tells DOS to ignore the error, so DOS never prompts.
class CriticalErrorHandler final : public pc::InterruptRoutine {
public:
    void enter(pc::InterruptFrame& frame) override {
        note.store(static_cast<uint16_t>((frame.di & 0x0F) + 1), std::memory_order_relaxed);
        frame.ax = static_cast<uint16_t>(frame.ax & 0xFF00);  // AL = 0: ignore
    }
    std::atomic<uint16_t> note{0};  // critical_error_note
};

}  // namespace numlines
