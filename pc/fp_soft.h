#pragma once
// Double-extended arithmetic in software, for machines without a coprocessor: a 64-bit
// significand, a 15-bit exponent, the rounding control of the control word and the
// x87's masked responses and exception flags.

#include "pc/fp_unit.h"

namespace pc {

class SoftFpUnit final : public FpUnit {
public:
    uint16_t initial_control_word() const override { return fp_control::after_init; }

    Extended load_single(uint32_t bits) override;
    Extended load_int16(int16_t value) override;
    Extended load_int32(int32_t value) override;
    Extended load_int64(int64_t value) override;
    Extended load_constant(FpConstant constant) override;

    Extended add(Extended a, Extended b) override;
    Extended subtract(Extended a, Extended b) override;
    Extended multiply(Extended a, Extended b) override;
    Extended divide(Extended a, Extended b) override;
    Extended round_to_integer(Extended x) override;
    Extended scale(Extended x, Extended by) override;
    Extended two_to_x_minus_1(Extended x) override;
    FpParts extract_exponent(Extended x) override;
    FpOrder compare(Extended a, Extended b) override;
    FpExamined examine(Extended x) override;

    uint32_t store_single(Extended x) override;
    int64_t store_int64(Extended x) override;

    FpDecimalScan scan_decimal(Extended x, int32_t whole_k_limit) override;
    FpDecimalScan scan_single_decimal(uint32_t bits, int32_t whole_k_limit) override;

private:
    Extended add_signed(Extended a, Extended b, bool negate_b, uint16_t opcode);
    // The scan by whole-number arithmetic for a normal x under the system's precision
    // and rounding; false where only the sequence gives the outcome.
    bool scan_normal(Extended x, int32_t whole_k_limit, FpDecimalScan& scan);
};

}  // namespace pc
