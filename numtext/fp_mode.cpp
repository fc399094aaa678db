#include "numtext/fp_mode.h"

#include "frame/run_error.h"
#include "pc/fp_unit.h"
#include "pc/machine.h"

namespace numlines {

namespace {

// Precision 64 bits, round to nearest, projective infinity; invalid, zero-divide and
// overflow trapped; denormal, underflow and precision masked.
constexpr uint16_t system_control_bits = 0x0332;
// What the unit's own start-up word contributes: the reserved top bits and bit 6.
constexpr uint16_t inherited_control_bits = 0xE040;

// Bit 1 of the BIOS equipment word: a coprocessor is fitted.
constexpr uint16_t equipment_coprocessor = 0x0002;

}  // namespace

pc::FpUnit& choose_fp_unit(pc::Machine& machine, CoprocessorSetting setting) {
    pc::FpUnit* coprocessor = nullptr;
    switch (setting) {
        case CoprocessorSetting::yes:
            coprocessor = machine.processor().coprocessor();
            break;
        case CoprocessorSetting::not_set:
            // From the 80286 on the status-word probe decides (the machine makes it);
            // an 8086 or 8088 trusts the equipment word.
            if (machine.processor().is_286_or_later() || (machine.bios().equipment_word() & equipment_coprocessor) != 0) {
                coprocessor = machine.processor().coprocessor();
            }
            break;
        case CoprocessorSetting::no:
            break;
    }
    return coprocessor != nullptr ? *coprocessor : machine.processor().software_fp_unit();
}

void select_fp_unit(FpMode& mode, pc::FpUnit& unit) {
    mode.unit = &unit;
    unit.initialize();
    mode.fp_control_word = system_control_bits | (unit.control_word() & inherited_control_bits);
}

void reset_fp_unit(FpMode& mode) {
    mode.unit->initialize();
    mode.unit->load_control_word(mode.fp_control_word);
}

bool fp_saturated_count_stays(const FpMode& mode) {
    const uint16_t control = mode.unit->control_word();
    return (control & pc::fp_control::rounding_mask) == pc::fp_control::round_nearest &&
           (control & pc::fp_status::precision) != 0;
}

void check_fp_error(FpMode& mode) {
    // A zero read means nothing is pending at this point, just as the exchange would
    // find; the exchange (a locked instruction) is kept for when there is a code to take.
    if (mode.pending_fp_error.load(std::memory_order_relaxed) == 0) return;
    const uint16_t code = mode.pending_fp_error.exchange(0);
    if (code != 0) throw RunError{code};
}

}  // namespace numlines
