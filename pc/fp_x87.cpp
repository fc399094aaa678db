#include "pc/fp_x87.h"

#if NUMLINES_HAVE_X87

#include <array>

namespace pc {

namespace {

// Each operation: keep the process's control word, clear the flags, run under the
// system's rounding and precision with everything masked, read the flags, and put
// the process's control word and clean flags back.
#define X87_ENTER "fnstcw %[saved]\n\tfnclex\n\tfldcw %[cw]\n\t"
#define X87_LEAVE "fnstsw %[sw]\n\tfnclex\n\tfldcw %[saved]\n\t"

constexpr uint16_t condition_c0 = 0x0100;
constexpr uint16_t condition_c1 = 0x0200;
constexpr uint16_t condition_c2 = 0x0400;
constexpr uint16_t condition_c3 = 0x4000;

// FXAM's C3 C2 C0, as a number 0 to 7.
constexpr std::array<FpClass, 8> examined_class{
    FpClass::unsupported, FpClass::nan,   FpClass::normal,   FpClass::infinity,
    FpClass::zero,        FpClass::empty, FpClass::denormal, FpClass::empty,
};

unsigned condition_index(uint16_t status) {
    return ((status & condition_c3) != 0 ? 4U : 0U) | ((status & condition_c2) != 0 ? 2U : 0U) |
           ((status & condition_c0) != 0 ? 1U : 0U);
}

// FCOM's C3 C2 C0.
constexpr std::array<FpOrder, 8> compared_order{
    FpOrder::greater,   FpOrder::less,      FpOrder::unordered, FpOrder::unordered,
    FpOrder::equal,     FpOrder::unordered, FpOrder::unordered, FpOrder::unordered,
};

}  // namespace

uint16_t X87Unit::initial_control_word() const {
    std::array<uint8_t, 108> saved_state{};
    uint16_t word = 0;
    asm volatile("fnsave %[state]\n\tfnstcw %[word]\n\tfrstor %[state]"
                 : [state] "+m"(saved_state), [word] "=m"(word));
    return word;
}

Extended X87Unit::load_single(uint32_t bits) {
    Extended r;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "flds %[x]\n\tfstpt %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(bits), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fld_m32);
    return r;
}

Extended X87Unit::load_int16(int16_t value) {
    Extended r;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "filds %[x]\n\tfstpt %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(value), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fild_m16);
    return r;
}

Extended X87Unit::load_int32(int32_t value) {
    Extended r;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fildl %[x]\n\tfstpt %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(value), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fild_m32);
    return r;
}

Extended X87Unit::load_int64(int64_t value) {
    Extended r;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fildll %[x]\n\tfstpt %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(value), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fild_m64);
    return r;
}

Extended X87Unit::load_constant(FpConstant constant) {
    Extended r;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    uint16_t opcode = x87_opcode::fld1;
    switch (constant) {
        case FpConstant::one:
            asm volatile(X87_ENTER "fld1\n\tfstpt %[r]\n\t" X87_LEAVE
                         : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                         : [cw] "m"(cw)
                         : "st");
            break;
        case FpConstant::log2_10:
            asm volatile(X87_ENTER "fldl2t\n\tfstpt %[r]\n\t" X87_LEAVE
                         : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                         : [cw] "m"(cw)
                         : "st");
            opcode = x87_opcode::fldl2t;
            break;
        case FpConstant::log10_2:
            asm volatile(X87_ENTER "fldlg2\n\tfstpt %[r]\n\t" X87_LEAVE
                         : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                         : [cw] "m"(cw)
                         : "st");
            opcode = x87_opcode::fldlg2;
            break;
    }
    finish(sw, opcode);
    return r;
}

// st0 = a, st1 = b; the instruction leaves its result in st0.
#define X87_BINARY(instruction)                                                                  \
    Extended r;                                                                                  \
    uint16_t sw = 0, saved = 0;                                                                  \
    const uint16_t cw = hardware_control_word();                                                 \
    asm volatile(X87_ENTER "fldt %[b]\n\tfldt %[a]\n\t" instruction                              \
                           "\n\tfstpt %[r]\n\tfstp %%st(0)\n\t" X87_LEAVE                        \
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                               \
                 : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)                                          \
                 : "st", "st(1)")

Extended X87Unit::add(Extended a, Extended b) {
    X87_BINARY("fadd %%st(1), %%st");
    finish(sw, x87_opcode::fadd);
    return r;
}

Extended X87Unit::subtract(Extended a, Extended b) {
    X87_BINARY("fsub %%st(1), %%st");
    finish(sw, x87_opcode::fsub);
    return r;
}

Extended X87Unit::multiply(Extended a, Extended b) {
    X87_BINARY("fmul %%st(1), %%st");
    finish(sw, x87_opcode::fmul);
    return r;
}

Extended X87Unit::divide(Extended a, Extended b) {
    X87_BINARY("fdiv %%st(1), %%st");
    finish(sw, x87_opcode::fdiv);
    return r;
}

Extended X87Unit::scale(Extended x, Extended by) {
    const Extended& a = x;
    const Extended& b = by;
    X87_BINARY("fscale");
    finish(sw, x87_opcode::fscale);
    return r;
}

#define X87_UNARY(instruction)                                                                   \
    Extended r;                                                                                  \
    uint16_t sw = 0, saved = 0;                                                                  \
    const uint16_t cw = hardware_control_word();                                                 \
    asm volatile(X87_ENTER "fldt %[x]\n\t" instruction "\n\tfstpt %[r]\n\t" X87_LEAVE            \
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)                               \
                 : [x] "m"(x), [cw] "m"(cw)                                                      \
                 : "st")

Extended X87Unit::round_to_integer(Extended x) {
    X87_UNARY("frndint");
    finish(sw, x87_opcode::frndint);
    return r;
}

Extended X87Unit::two_to_x_minus_1(Extended x) {
    X87_UNARY("f2xm1");
    finish(sw, x87_opcode::f2xm1);
    return r;
}

FpParts X87Unit::extract_exponent(Extended x) {
    FpParts parts;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fldt %[x]\n\tfxtract\n\tfstpt %[s]\n\tfstpt %[e]\n\t" X87_LEAVE
                 : [s] "=m"(parts.significand), [e] "=m"(parts.exponent), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(x), [cw] "m"(cw)
                 : "st", "st(1)");
    finish(sw, x87_opcode::fxtract);
    return parts;
}

FpOrder X87Unit::compare(Extended a, Extended b) {
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fldt %[b]\n\tfldt %[a]\n\tfcompp\n\t" X87_LEAVE
                 : [sw] "=m"(sw), [saved] "=m"(saved)
                 : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)
                 : "st", "st(1)");
    finish(sw, x87_opcode::fcompp);
    return compared_order[condition_index(sw)];
}

FpExamined X87Unit::examine(Extended x) {
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    uint16_t examined = 0;  // read before the pop, which changes C1
    asm volatile(X87_ENTER "fldt %[x]\n\tfxam\n\tfnstsw %[examined]\n\tfstp %%st(0)\n\t" X87_LEAVE
                 : [examined] "=m"(examined), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(x), [cw] "m"(cw)
                 : "st");
    // fxam raises nothing; the pop of a loaded register cannot fault either.
    return {examined_class[condition_index(examined)], (examined & condition_c1) != 0};
}

uint32_t X87Unit::store_single(Extended x) {
    uint32_t r = 0;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fldt %[x]\n\tfstps %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(x), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fstp_m32);
    return r;
}

int64_t X87Unit::store_int64(Extended x) {
    int64_t r = 0;
    uint16_t sw = 0, saved = 0;
    const uint16_t cw = hardware_control_word();
    asm volatile(X87_ENTER "fldt %[x]\n\tfistpll %[r]\n\t" X87_LEAVE
                 : [r] "=m"(r), [sw] "=m"(sw), [saved] "=m"(saved)
                 : [x] "m"(x), [cw] "m"(cw)
                 : "st");
    finish(sw, x87_opcode::fistp_m64);
    return r;
}

}  // namespace pc

#endif
