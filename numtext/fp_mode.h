#pragma once
// The floating-point mode of the run: the control word, the unit in use and the
// first trapped exception, which waits here until the next check or RunError.

#include <atomic>
#include <cstdint>

namespace pc {
class FpUnit;
class Machine;
}

namespace numlines {

struct FpMode {
    pc::FpUnit* unit = nullptr;      // the coprocessor or the software unit, chosen at start-up
    uint16_t fp_control_word = 0x0372;
    std::atomic<uint16_t> pending_fp_error{0};  // written by fp_exception_hook
};

// What the "87" environment variable says.
enum class CoprocessorSetting : uint8_t { not_set, yes, no };

// The coprocessor when the setting and the machine allow it, the software unit
// otherwise (also for "yes" on a machine that has none).
pc::FpUnit& choose_fp_unit(pc::Machine& machine, CoprocessorSetting setting);

// Chooses the unit and derives fp_control_word from its start-up control word.
void select_fp_unit(FpMode& mode, pc::FpUnit& unit);
// FNINIT, then FLDCW fp_control_word.
void reset_fp_unit(FpMode& mode);
// Throws the pending code, if any, and clears it.
void check_fp_error(FpMode& mode);

// Whether the bulk lane may number another line: no trapped exception waits, since one
// belongs to the next line's checks, which only the per-line run makes.
inline bool fp_lets_lane_go_on(const FpMode& mode) {
    return mode.pending_fp_error.load(std::memory_order_relaxed) == 0;
}
// Whether the counter's increment at 2^24 gives 2^24 back and traps nothing, so that the
// lane may number lines there with the same number: the unit rounds to nearest and
// masks the precision exception.
bool fp_saturated_count_stays(const FpMode& mode);

}  // namespace numlines
