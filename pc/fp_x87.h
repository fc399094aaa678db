#pragma once
// The host's own x87, for x86 builds. Every operation runs with all exceptions masked
// in the hardware and leaves the register stack empty, so the process never takes a
// floating-point trap; the status word then tells which exceptions the system's
// control word would have trapped, and those are signalled as on a PC.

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

private:
    // The system's control word with every exception masked.
    uint16_t hardware_control_word() const { return control_word() | fp_control::exception_masks; }
    void finish(uint16_t hardware_status, uint16_t opcode) {
        raise_exceptions(hardware_status & fp_status::exceptions, opcode);
    }
};

#endif

}  // namespace pc
