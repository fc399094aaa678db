#pragma once
// Vector 02h: the coprocessor's (and the software unit's) trapped exceptions become
// a pending error code; any other NMI goes on to the routine that was there before.

#include <cstdint>

#include "numtext/fp_mode.h"
#include "pc/machine.h"

namespace numlines {

// The code a trapped exception is reported with, from the status word and the opcode
// of the failing instruction; 0 when the status holds no trapped arithmetic exception.
uint16_t fp_error_code(uint16_t status_word, uint16_t opcode);

class FpExceptionHook final : public pc::InterruptRoutine {
public:
    FpExceptionHook(FpMode& mode, pc::InterruptRoutine* saved) : mode_(mode), saved_(saved) {}
    void enter(pc::InterruptFrame& frame) override;

private:
    FpMode& mode_;
    pc::InterruptRoutine* saved_;
};

}  // namespace numlines
