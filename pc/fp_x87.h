#pragma once
// The host's own x87, for x86 builds. Every operation runs with all exceptions masked
// in the hardware and leaves the register stack empty, so the process never takes a
// floating-point trap; the status word then tells which exceptions the system's
// control word would have trapped, and those are signalled as on a PC. The hardware
// flags are cleared only when they show something new, which leaves them set for the
// rest of the process now and then.

#include "pc/fp_unit.h"

#if defined(__x86_64__) || defined(__i386__)
#define NUMLINES_HAVE_X87 1
#else
#define NUMLINES_HAVE_X87 0
#endif

namespace pc {

constexpr bool host_has_x87() { return NUMLINES_HAVE_X87 != 0; }

#if NUMLINES_HAVE_X87

class X87Unit final : public FpUnit {
public:
    uint16_t initial_control_word() const override;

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

    uint32_t increment_single(uint32_t bits) override;
    FpDecimalScan scan_decimal(Extended x, int32_t whole_k_limit) override;
    FpDecimalScan scan_single_decimal(uint32_t bits, int32_t whole_k_limit) override;

private:
    // The system's control word with every exception masked.
    uint16_t hardware_control_word() const { return control_word() | fp_control::exception_masks; }
    // Runs one instruction's block and passes on the exceptions it raised.
    template <typename Block>
    auto execute(uint16_t opcode, Block block);
    // Runs the scan's block; false when its flags say the unit's own sequence must run
    // instead.
    template <typename Block>
    bool scan_block(Block block, int32_t whole_k_limit, FpDecimalScan& scan);
};

#endif

}  // namespace pc
