#pragma once
// dos_call: the one wrapper through which every file operation calls DOS. A critical
// error met during the call, or DOS's own error number, becomes the RunError code.

#include <array>
#include <atomic>
#include <cstdint>

#include "frame/run_error.h"
#include "pc/machine.h"

namespace numlines {

// DOS error number (0 to 18) to RunError code; above 18 counts as 0.
inline constexpr std::array<uint16_t, 19> dos_error_codes = {
    51, 51, 53, 76, 67, 75, 51, 51, 7, 51, 51, 51, 51, 51, 51, 53, 75, 74, 53,
};

// DOS critical-error class (0 to 15) to RunError code.
inline constexpr std::array<uint16_t, 16> critical_error_codes = {
    70, 57, 71, 51, 72, 51, 72, 72, 72, 27, 72, 72, 57, 51, 51, 51,
};

constexpr uint16_t run_error_of_dos_error(uint16_t dos_error) {
    return dos_error_codes[dos_error < dos_error_codes.size() ? dos_error : 0];
}

// The handler on vector 24h: notes class + 1 and tells DOS to ignore the error, so
// DOS never prompts.
class CriticalErrorHandler final : public pc::InterruptRoutine {
public:
    void enter(pc::InterruptFrame& frame) override {
        note.store(static_cast<uint16_t>((frame.di & 0x0F) + 1), std::memory_order_relaxed);
        frame.ax = static_cast<uint16_t>(frame.ax & 0xFF00);  // AL = 0: ignore
    }
    std::atomic<uint16_t> note{0};  // critical_error_note
};

// Performs one DOS call (a callable taking the machine and giving its DosReply) and
// returns DOS's results, or throws the mapped RunError.
template <typename DosFunction>
pc::DosReply dos_call(pc::Machine& machine, CriticalErrorHandler& handler, DosFunction&& function) {
    handler.note.store(0, std::memory_order_relaxed);
    const pc::DosReply reply = function(machine);
    if (const uint16_t note = handler.note.load(std::memory_order_relaxed)) {
        throw RunError{critical_error_codes[(note - 1) & 0x0F]};
    }
    if (reply.carry) throw RunError{run_error_of_dos_error(reply.ax)};
    return reply;
}

}  // namespace numlines
