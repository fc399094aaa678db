#pragma once
// dos_call: the one wrapper through which every file operation calls DOS. A critical
// error met during the call, or DOS's own error number, becomes the RunError code.

#include "files/critical_error_handler.h"
#include "files/dos_error_codes.h"
#include "frame/run_error.h"
#include "pc/machine.h"

namespace numlines {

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
