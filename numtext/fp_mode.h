#pragma once
// The floating-point mode of the run: the control word, the unit in use and the
// first trapped exception, which waits here until the next check or RunError.

#include <atomic>
#include <cstdint>

namespace pc {
class FpUnit;
}

namespace numlines {

struct FpMode {
    pc::FpUnit* unit = nullptr;      // the coprocessor or the software unit, chosen at start-up
    uint16_t fp_control_word = 0x0372;
    std::atomic<uint16_t> pending_fp_error{0};  // written by fp_exception_hook
};

// Chooses the unit and derives fp_control_word from its start-up control word.
void select_fp_unit(FpMode& mode, pc::FpUnit& unit);
// FNINIT, then FLDCW fp_control_word.
void reset_fp_unit(FpMode& mode);
// Throws the pending code, if any, and clears it.
void check_fp_error(FpMode& mode);

}  // namespace numlines
