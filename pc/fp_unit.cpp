/*
 * Keeps the exception state shared by the units and builds the default fused sequences from the
 * virtual one-instruction operations. Each operation may trap on its own, so the order of calls
 * decides which opcode is recorded last. Status flags accumulate until initialize clears them.
 */
#include "pc/fp_unit.h"

#include "pc/bus.h"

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
    // Without a slot, the flags and opcode stay recorded but no routine runs.
    if (nmi_slot_ == nullptr) return;
    if (InterruptRoutine* routine = *nmi_slot_) {
        InterruptFrame frame;
        routine->enter(frame);
    }
}

uint32_t FpUnit::increment_single(uint32_t bits) {
    const Extended one = load_constant(FpConstant::one);
    const Extended count = load_single(bits);
    return store_single(add(one, count));
}

FpDecimalScan FpUnit::scan_decimal(Extended x, int32_t whole_k_limit) {
    FpDecimalScan scan;
    scan.examined = examine(x);
    if (scan.examined.fp_class != FpClass::normal) return scan;
    const Extended a{x.significand, static_cast<uint16_t>(x.sign_exponent & 0x7FFF)};  // FABS clears the sign
    scan.parts = extract_exponent(a);
    const Extended log10_2 = load_constant(FpConstant::log10_2);
    // With rounding to nearest, x = 8 has exponent 3, and 3 * 0.30103 = 0.903 gives k = 1, one
    // above the true decimal exponent.
    scan.k = static_cast<int32_t>(store_int64(round_to_integer(multiply(scan.parts.exponent, log10_2))));
    // Leaving here also avoids the precision flag that rounding a fraction would raise.
    if (scan.k < 0 || scan.k > whole_k_limit) return scan;
    if (compare(round_to_integer(a), a) != FpOrder::equal) return scan;
    scan.whole = true;
    // Under rounding to nearest, k <= 18 means an exponent of at most 61, so a fits in int64_t.
    scan.whole_value = static_cast<uint64_t>(store_int64(a));
    return scan;
}

FpDecimalScan FpUnit::scan_single_decimal(uint32_t bits, int32_t whole_k_limit) {
    return scan_decimal(load_single(bits), whole_k_limit);
}

}  // namespace pc
