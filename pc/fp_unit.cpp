#include "pc/fp_unit.h"

#include "pc/machine.h"

namespace pc {

void FpUnit::initialize() {
    control_word_ = initial_control_word();
    status_word_ = 0;
    opcode_ = 0;
}

void FpUnit::raise_exceptions(uint16_t exceptions, uint16_t opcode) {
    status_word_ |= exceptions & fp_status::exceptions;
    const uint16_t unmasked = exceptions & ~control_word_ & fp_control::exception_masks;
    if (unmasked == 0) return;
    status_word_ |= fp_status::error_summary | fp_status::busy;
    opcode_ = opcode;
    if (nmi_slot_ == nullptr) return;
    if (InterruptRoutine* routine = *nmi_slot_) {
        InterruptFrame frame;
        routine->enter(frame);
    }
}

}  // namespace pc
